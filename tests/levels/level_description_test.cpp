#include "level_builder.h"
#include "level_description.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace {

LevelDescription Described(const LevelReport& report) {
    EXPECT_TRUE(std::holds_alternative<LevelDescription>(report));
    return std::get<LevelDescription>(report);
}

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

TEST(DescribeLevel, CountsNoRecordsForCountsThatGiveNone) {
    for (const double count : {0.0, 0.9, -7.0, std::numeric_limits<double>::quiet_NaN()}) {
        const LevelDescription d = Described(DescribeLevel(MakeExternal({count, {}, 20})));
        EXPECT_EQ(d.records, 0) << count;
        EXPECT_EQ(d.blockLength, 0u) << count;
        EXPECT_EQ(d.movedValueOffset, 138u) << count;
        EXPECT_EQ(d.tailOffset, 146u) << count;
        EXPECT_EQ(std::isnan(d.recordCount), std::isnan(count)) << count;
    }
}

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

Bytes Cut(Bytes level, std::size_t size) {
    level.resize(size);
    return level;
}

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
         return Cut(MakeInternal({2.0, {0}, 6}), 160);
     },
     LevelFaultKind::RecordPastEnd, ConvertError::BadSize, 2, 154, std::nullopt, 8, 6,
     "record 2 of 2 at offset 154 needs at least 8 bytes for its lead word and element count, "
     "but only 6 remain"},
    {"2^28 elements",
     [] {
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

// Hands out a level's bytes as a file would, and can be told to fail.
class ChunkedBytes final : public LevelBytes {
public:
    explicit ChunkedBytes(const Bytes& level) : level_(level) {}

    bool Read(std::uint64_t offset, std::span<std::byte> bytes) override {
        EXPECT_GE(offset, lastOffset_);
        EXPECT_LE(offset + bytes.size(), level_.size());
        lastOffset_ = offset;
        if (reads_++ == failingRead) {
            return false;
        }
        std::memcpy(bytes.data(), level_.data() + offset, bytes.size());
        return true;
    }

    int failingRead = -1;

private:
    const Bytes& level_;
    std::uint64_t lastOffset_ = 0;
    int reads_ = 0;
};

TEST(DescribeLevel, ReadsThroughASourceInOrderAndWithinTheFile) {
    const Bytes level = MakeExternal({3.0, {1, 0, 2}, 5});
    ChunkedBytes source(level);
    const auto report = DescribeLevel(level.size(), source);
    ASSERT_TRUE(report);
    EXPECT_EQ(Described(*report).elements, 3u);
    EXPECT_EQ(Described(*report).tailLength, 5u);

    for (const FaultCase& c : FaultCases) {
        const Bytes broken = c.make();
        ChunkedBytes brokenSource(broken);
        const auto streamed = DescribeLevel(broken.size(), brokenSource);
        ASSERT_TRUE(streamed) << c.name;
        EXPECT_EQ(DescribeFault(std::get<LevelFault>(*streamed)),
                  DescribeFault(std::get<LevelFault>(DescribeLevel(broken))))
            << c.name;
    }
}

TEST(DescribeLevel, GivesNothingWhenTheSourceFails) {
    const Bytes level = MakeExternal({3.0, {1, 0, 2}, 5});
    for (const int failing : {0, 1, 3}) {
        ChunkedBytes source(level);
        source.failingRead = failing;
        EXPECT_FALSE(DescribeLevel(level.size(), source)) << failing;
    }
}

} // namespace
