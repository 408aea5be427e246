/*
 * Checks what DescribeLevel reports about a level's bytes, whether it gets them as one buffer or
 * through a source that hands out windows. Levels come from the builder, and the broken ones are
 * then cut or patched. A report is either a description or a fault, so the tests take it apart
 * with std::get. The table of faults serves twice: against the buffer, together with
 * ConvertLevel's error, and against the windowed source, which must give the same text. The
 * wording of record counts is compared with std::to_chars.
 */
#include "level_builder.h"
#include "level_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Unwraps a report that must be a description. If it holds a fault instead, the EXPECT records the
// failure and std::get then throws std::bad_variant_access, which ends the calling test too.
LevelDescription Described(const LevelReport& report) {
    EXPECT_TRUE(std::holds_alternative<LevelDescription>(report));
    return std::get<LevelDescription>(report);
}

// One record of two elements takes 8 + 2 * 16 = 40 bytes. External puts the block at 138, the
// moved value behind it at 178 and the tail at 186; Internal puts the moved value first, at 138,
// and the block at 146. The tail thus starts at 186 in both, and 186 + 14 gives the size of 200.
TEST(DescribeLevel, GivesEveryPartOfTheWorkedExampleInBothLayouts) {
    const LevelShape shape{1.0, {2}, 14};
    const Bytes external = MakeExternal(shape);
    const LevelDescription e = Described(DescribeLevel(external));
    EXPECT_EQ(e.layout, LevelLayout::External);
    EXPECT_EQ(e.size, 200u);
    EXPECT_EQ(e.recordCount, 1.0);
    EXPECT_EQ(e.records, 1);
    EXPECT_EQ(e.blockOffset, 138u);
    EXPECT_EQ(e.blockLength, 40u);
    EXPECT_EQ(e.movedValueOffset, 178u);
    EXPECT_EQ(e.tailOffset, 186u);
    EXPECT_EQ(e.tailLength, 14u);
    EXPECT_EQ(e.elements, 2u);

    const LevelDescription i = Described(DescribeLevel(MakeInternal(shape)));
    EXPECT_EQ(i.layout, LevelLayout::Internal);
    EXPECT_EQ(i.blockOffset, 146u);
    EXPECT_EQ(i.blockLength, 40u);
    EXPECT_EQ(i.movedValueOffset, 138u);
    EXPECT_EQ(i.tailOffset, 186u);
    EXPECT_EQ(i.tailLength, 14u);
}

// The count is stored as a double, so it can be a fraction, negative or NaN. With no records the
// block is empty, the moved value sits where the block would start, and the tail follows 8 bytes
// later, at 146.
TEST(DescribeLevel, CountsNoRecordsForCountsThatGiveNone) {
    for (const double count : {0.0, 0.9, -7.0, std::numeric_limits<double>::quiet_NaN()}) {
        const LevelDescription d = Described(DescribeLevel(MakeExternal({count, {}, 20})));
        EXPECT_EQ(d.records, 0) << count;
        EXPECT_EQ(d.blockLength, 0u) << count;
        EXPECT_EQ(d.movedValueOffset, 138u) << count;
        EXPECT_EQ(d.tailOffset, 146u) << count;
        // NaN is unequal to itself, so comparing the counts directly would fail for the last case.
        EXPECT_EQ(std::isnan(d.recordCount), std::isnan(count)) << count;
    }
}

// A broken level and the whole diagnosis expected of it. Records are numbered from 1, and 0 means
// the fault belongs to no record. The elementCount is empty where the count itself could not be
// read or plays no part. The error is also the one ConvertLevel must return for the same bytes.
struct FaultCase {
    const char* name;
    std::function<Bytes()> make;
    LevelFaultKind kind;
    ConvertError error;
    std::int32_t record;
    std::uint64_t offset;
    std::optional<std::int32_t> elementCount;
    std::uint64_t needed;
    std::uint64_t remaining;
    const char* text;
};

// Takes the level by value, so the caller's copy stays whole. A size beyond the level's end would
// append zero bytes rather than cut.
Bytes Cut(Bytes level, std::size_t size) {
    level.resize(size);
    return level;
}

// Changes the stored count alone and adds no elements, so the record claims a length that the
// file's bytes do not bear out. A negative count is stored as its two's complement bits.
Bytes WithElementCount(Bytes level, std::size_t recordOffset, std::int32_t elements) {
    PutUint32Le(level, recordOffset + LeadWordSize, static_cast<std::uint32_t>(elements));
    return level;
}

// One case per fault, each at a record whose number and offset the text must give.
// External records start at 138; record 1 with one element is 24 bytes, so record 2 is at 162.
const FaultCase FaultCases[] = {
    {"file shorter than a level",
     [] {
         return Cut(MakeExternal({0.0, {}, 20}), 157);
     },
     LevelFaultKind::TooShort, ConvertError::BadSize, 0, 0, std::nullopt, 0, 0,
     "the file is 157 bytes long; a level has at least 158"},
    {"neither magic",
     [] {
         return Bytes(MakeExternal({0.0, {}, 20}).size(), std::byte{'P'});
     },
     LevelFaultKind::UnknownMagic, ConvertError::BadHeader, 0, 0, std::nullopt, 0, 0,
     "the file starts with 50 50 50 50, neither \"POT1\" (50 4F 54 31) nor \"@@^!\" (40 40 5E 21)"},
    {"last record runs past the end",
     [] {
         return Cut(MakeExternal({2.0, {1, 2}, 0}), 190);
     },
     LevelFaultKind::RecordPastEnd, ConvertError::BadSize, 2, 162, 2, 40, 28,
     "record 2 of 2 at offset 162 has 2 elements and needs 40 bytes, but only 28 remain"},
    {"a record before the last runs past the end",
     [] {
         return Cut(MakeExternal({3.0, {1, 2}, 0}), 190);
     },
     LevelFaultKind::RecordPastEnd, ConvertError::BadSize, 2, 162, 2, 40, 28,
     "record 2 of 3 at offset 162 has 2 elements and needs 40 bytes, but only 28 remain"},
    {"no room for a record's element count",
     [] {
         // The count promises two records but one is built: it fills 146 to 153, and the 6 bytes
         // of tail stand where record 2 should start. The level is already 160 bytes long, so the
         // cut removes nothing.
         return Cut(MakeInternal({2.0, {0}, 6}), 160);
     },
     LevelFaultKind::RecordPastEnd, ConvertError::BadSize, 2, 154, std::nullopt, 8, 6,
     "record 2 of 2 at offset 154 needs at least 8 bytes for its lead word and element count, "
     "but only 6 remain"},
    {"one byte left for a record",
     [] {
         return Cut(MakeExternal({2.0, {1, 0}, 20}), 163);
     },
     LevelFaultKind::RecordPastEnd, ConvertError::BadSize, 2, 162, std::nullopt, 8, 1,
     "record 2 of 2 at offset 162 needs at least 8 bytes for its lead word and element count, "
     "but only 1 remains"},
    {"a record count more than a level holds",
     [] {
         return Cut(MakeExternal({1e12, {1, 2}, 40}), 190);
     },
     LevelFaultKind::RecordPastEnd, ConvertError::BadSize, 2, 162, 2, 40, 28,
     "the record count 1e+12 is more than a level can hold; taken as 2147483647 records, record "
     "2 at offset 162 has 2 elements and needs 40 bytes, but only 28 remain"},
    {"an infinite record count",
     [] {
         return MakeInternal({std::numeric_limits<double>::infinity(), {0, 0}, 0});
     },
     LevelFaultKind::CountIsLastInFile, ConvertError::BadSize, 2, 154, 0, 8, 8,
     "the record count inf is more than a level can hold; taken as 2147483647 records, record 2 "
     "at offset 154 ends the file with its element count (0); at least one byte must follow "
     "every element count"},
    {"2^28 elements",
     [] {
         // The record needs 8 + 16 * 2^28 = 4294967304 bytes, which is 8 more than 2^32. Computed
         // in 32 bits that would wrap to 8 and seem to fit into the 36 bytes that remain.
         return WithElementCount(MakeExternal({1.0, {0}, 20}), 138, 1 << 28);
     },
     LevelFaultKind::RecordPastEnd, ConvertError::BadSize, 1, 138, 1 << 28, 4294967304u, 36,
     "record 1 of 1 at offset 138 has 268435456 elements and needs 4294967304 bytes, but only "
     "36 remain"},
    {"element count in the last four bytes",
     [] {
         return MakeInternal({2.0, {0, 0}, 0});
     },
     LevelFaultKind::CountIsLastInFile, ConvertError::BadSize, 2, 154, 0, 8, 8,
     "record 2 of 2 at offset 154 ends the file with its element count (0); at least one byte "
     "must follow every element count"},
    {"negative element count",
     [] {
         return WithElementCount(MakeExternal({2.0, {1, 0}, 20}), 162, -3);
     },
     LevelFaultKind::NegativeElementCount, ConvertError::BadSize, 2, 162, -3, 8, 36,
     "record 2 of 2 at offset 162 has a negative element count (-3)"},
    {"no room for the moved value",
     [] {
         return Cut(MakeExternal({1.0, {1}, 0}), 165);
     },
     LevelFaultKind::NoRoomForMovedValue, ConvertError::BadSize, 0, 162, std::nullopt, 8, 3,
     "the record block ends at offset 162, leaving 3 bytes for the 8-byte value that follows it"},
};

// Runs each case through the description, its text and the conversion. The level is not const
// because ConvertLevel works in place, on the same bytes.
TEST(DescribeLevel, DiagnosesEachFaultWhereItIs) {
    for (const FaultCase& c : FaultCases) {
        Bytes level = c.make();
        const LevelReport report = DescribeLevel(level);
        ASSERT_TRUE(std::holds_alternative<LevelFault>(report)) << c.name;
        const LevelFault& fault = std::get<LevelFault>(report);
        EXPECT_EQ(fault.kind, c.kind) << c.name;
        EXPECT_EQ(fault.error, c.error) << c.name;
        EXPECT_EQ(fault.size, level.size()) << c.name;
        EXPECT_EQ(fault.record, c.record) << c.name;
        EXPECT_EQ(fault.offset, c.offset) << c.name;
        EXPECT_EQ(fault.elementCount, c.elementCount) << c.name;
        // The two faults found before the walk have no record length to compare, so their needed
        // and remaining bytes are left unchecked.
        if (c.kind != LevelFaultKind::TooShort && c.kind != LevelFaultKind::UnknownMagic) {
            EXPECT_EQ(fault.needed, c.needed) << c.name;
            EXPECT_EQ(fault.remaining, c.remaining) << c.name;
        }
        EXPECT_EQ(DescribeFault(fault), c.text) << c.name;
        // The conversion fails the same way and leaves the file as it was.
        const Bytes before = level;
        EXPECT_EQ(ConvertLevel(level), (std::variant<LevelLayout, ConvertError>{c.error}))
            << c.name;
        EXPECT_EQ(level, before) << c.name;
    }
}

// Hands out a level's bytes in windows of a few bytes beyond those asked for, as a file read
// in pieces would, and can be told to fail.
class ChunkedBytes final : public LevelBytes {
public:
    // Keeps a reference to the level, which must outlive the source.
    ChunkedBytes(const Bytes& level, std::size_t spare) : level_(level), spare_(spare) {}

    // Also holds the reader to its side of the contract: offsets must not go backwards, and the
    // bytes asked for must lie within the level. The spare bytes are clipped at the level's end,
    // so a window can be shorter than least + spare_ but not shorter than least.
    std::span<const std::byte> Window(std::uint64_t offset, std::size_t least) override {
        EXPECT_GE(offset, lastOffset_);
        EXPECT_LE(offset + least, level_.size());
        lastOffset_ = offset;
        if (windows_++ == failingWindow) {
            return {};
        }
        const auto at = static_cast<std::size_t>(offset);
        return std::span(level_).subspan(at, std::min(least + spare_, level_.size() - at));
    }

    // The number, from 0, of the window that comes back empty. At -1 none fails, as windows_
    // counts up from 0.
    int failingWindow = -1;

private:
    const Bytes& level_;
    std::size_t spare_;
    std::uint64_t lastOffset_ = 0;
    int windows_ = 0;
};

// Windows that end inside an element count, on its edge, inside runs of records without
// elements and inside records with them.
constexpr std::size_t Spares[] = {0, 1, 5, 19, 4096};

// The 41 records hold 1 + 3 + 2 = 6 elements among runs of empty ones, so the block is 41 * 8 + 6
// * 16 = 424 bytes. Whatever the windows' size, the result must match that of the whole buffer.
TEST(DescribeLevel, ReadsThroughASourceInOrderAndWithinTheFile) {
    std::vector<std::int32_t> counts(41, 0);
    counts[6] = 1;
    counts[7] = 3;
    counts[30] = 2;
    const LevelShape shape{41.0, counts, 5};
    for (const Bytes& level : {MakeExternal(shape), MakeInternal(shape)}) {
        const LevelDescription whole = Described(DescribeLevel(level));
        EXPECT_EQ(whole.elements, 6u);
        for (const std::size_t spare : Spares) {
            ChunkedBytes source(level, spare);
            const auto report = DescribeLevel(level.size(), source);
            ASSERT_TRUE(report) << spare;
            const LevelDescription d = Described(*report);
            EXPECT_EQ(d.records, 41) << spare;
            EXPECT_EQ(d.blockLength, whole.blockLength) << spare;
            EXPECT_EQ(d.elements, whole.elements) << spare;
            EXPECT_EQ(d.tailOffset, whole.tailOffset) << spare;
        }
    }

    for (const FaultCase& c : FaultCases) {
        const Bytes broken = c.make();
        for (const std::size_t spare : Spares) {
            ChunkedBytes brokenSource(broken, spare);
            const auto streamed = DescribeLevel(broken.size(), brokenSource);
            ASSERT_TRUE(streamed) << c.name;
            EXPECT_EQ(DescribeFault(std::get<LevelFault>(*streamed)),
                      DescribeFault(std::get<LevelFault>(DescribeLevel(broken))))
                << c.name << ", " << spare;
        }
    }
}

// Runs of records without elements are stepped over many and then four at a time; a fault
// anywhere in one, in any byte of its count, is still found at its own record.
TEST(DescribeLevel, FindsAFaultAtItsRecordInsideARunOfEmptyRecords) {
    constexpr std::size_t Records = 75; // two blocks of 32 records, then a few
    // As signed numbers these are -2 and the lowest 32-bit value. The second has just its top bit
    // set, so a test for empty records that looked at the low bytes alone would step over it.
    for (const std::uint32_t count : {0xFFFFFFFEu, 0x80000000u}) {
        for (std::size_t broken = 0; broken < Records; ++broken) {
            Bytes level = MakeExternal({Records, std::vector<std::int32_t>(Records, 0), 20});
            const std::size_t recordOffset = ExternalBlockStart + 8 * broken;
            PutUint32Le(level, recordOffset + LeadWordSize, count);
            const LevelFault fault = std::get<LevelFault>(DescribeLevel(level));
            EXPECT_EQ(fault.kind, LevelFaultKind::NegativeElementCount) << broken;
            EXPECT_EQ(fault.record, static_cast<std::int32_t>(broken) + 1) << broken;
            EXPECT_EQ(fault.offset, recordOffset) << broken;
            EXPECT_EQ(fault.elementCount, static_cast<std::int32_t>(count)) << broken;
        }
    }
    // The level ends at 146 + 8 * records, right behind the last count. The lengths put that last
    // record at different places within the larger steps. They start at 2 because one record would
    // give 154 bytes, below the minimum of 158, and so another fault.
    for (const std::size_t records : std::initializer_list<std::size_t>{2, 4, 9, 33, 36, 70}) {
        // Internal with no tail: the last element count fills the last four bytes.
        const Bytes level =
            MakeInternal({static_cast<double>(records), std::vector<std::int32_t>(records, 0), 0});
        const LevelFault fault = std::get<LevelFault>(DescribeLevel(level));
        EXPECT_EQ(fault.kind, LevelFaultKind::CountIsLastInFile) << records;
        EXPECT_EQ(fault.record, static_cast<std::int32_t>(records)) << records;
        EXPECT_EQ(fault.offset, InternalBlockStart + 8 * (records - 1)) << records;
    }
}

// The shortest text of a double takes at most 24 characters, so the 40 here always suffice and the
// error code needs no look. The returned ptr marks the end of the text, as to_chars writes no
// terminator.
std::string ToChars(double value) {
    std::array<char, 40> text{};
    return std::string(text.data(),
                       std::to_chars(text.data(), text.data() + text.size(), value).ptr);
}

// The record count's text is the one std::to_chars gives, which the web build's library lacks.
TEST(RecordCountText, IsTheShortestTextThatReadsBackTheSame) {
    // The values lie on both sides of the choice between plain and exponent form, where the
    // shorter wins and a tie goes to plain: 100 stays 100, 1e12 becomes 1e+12, and 0.001 is as
    // long as 1e-03 and so stays plain.
    const double cases[] = {0.0,
                            -0.0,
                            1.0,
                            100.0,
                            33597433.0,
                            2147483648.0,
                            1e12,
                            3e9,
                            12345678900.0,
                            123456789012345680.0,
                            1e23,
                            0.1,
                            0.30000000000000004,
                            -1234567.25,
                            1e-7,
                            0.001,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN()};
    for (const double count : cases) {
        EXPECT_EQ(RecordCountText(count), ToChars(count)) << ToChars(count);
    }
    // Doubles of every exponent, from their bits, and whole numbers of every size.
    std::mt19937_64 random(42);
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double count;
        std::memcpy(&count, &bits, sizeof count);
        // The shift is 0 to 63 bits, so it is always defined, and it spreads the whole numbers
        // over all lengths: a shift of 60 leaves a number below 16. The fixed seed gives the same
        // values on every run.
        const double whole = static_cast<double>(bits >> (bits % 64));
        for (const double value : {count, whole}) {
            if (!std::isnan(value)) {
                ASSERT_EQ(RecordCountText(value), ToChars(value)) << ToChars(value);
            }
        }
    }
}

// With no spare bytes the windows are as small as can be, so this level takes at least three of
// them. A failing number that was not reached would let the description succeed, and the test
// would fail.
TEST(DescribeLevel, GivesNothingWhenTheSourceFails) {
    const Bytes level = MakeExternal({3.0, {1, 0, 2}, 5});
    for (const int failing : {0, 1, 2}) {
        ChunkedBytes source(level, 0);
        source.failingWindow = failing;
        EXPECT_FALSE(DescribeLevel(level.size(), source)) << failing;
    }
}

} // namespace
