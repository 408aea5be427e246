/*
 * Tests the conversion in place between the External and Internal layouts, together with the two
 * decisions it rests on: which layout the magic names and how many records a stored count gives.
 * Most tests build a LevelShape with the builder, convert a copy and compare it with the same
 * shape in the other layout or with its own start after a round trip. Levels that must be refused
 * are compared with a copy taken before the call, because ConvertLevel works on the caller's
 * buffer. Its result holds the layout written on success and a ConvertError otherwise.
 */
#include "level_builder.h"
#include "level_format.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The text is copied up to its terminating zero and the rest stays zero, so "POT1" alone gives a
// fifth byte of 0x00. length must be at least the text's length, or the copy would run past the
// buffer.
Bytes FromText(const char* text, std::size_t length) {
    Bytes level(length, std::byte{0});
    std::memcpy(level.data(), text, std::strlen(text));
    return level;
}

std::variant<LevelLayout, ConvertError> Convert(Bytes& level) {
    return ConvertLevel(level);
}

// layout is the one converted to, not the one the input had. The alternative is checked first
// because std::get throws on the wrong one.
bool Converted(const std::variant<LevelLayout, ConvertError>& result, LevelLayout layout) {
    return std::holds_alternative<LevelLayout>(result) && std::get<LevelLayout>(result) == layout;
}

bool Failed(const std::variant<LevelLayout, ConvertError>& result, ConvertError error) {
    return std::holds_alternative<ConvertError>(result) && std::get<ConvertError>(result) == error;
}

// The worked example of the format: 200 bytes, one record of two elements at 138, the moved
// value at 178 to 185 and a tail from 186 on.
TEST(ConvertLevel, WorkedExampleBothWays) {
    const LevelShape shape{1.0, {2}, 14};
    const Bytes external = MakeExternal(shape);
    ASSERT_EQ(external.size(), 200u);

    Bytes level = external;
    ASSERT_TRUE(Converted(Convert(level), LevelLayout::Internal));
    ASSERT_EQ(level.size(), 200u);
    EXPECT_EQ(std::memcmp(level.data(), "@@^!\x40", 5), 0);
    // 133 bytes are all that lies between the magic's five and offset 138. The block then moves 8
    // bytes on, from 138 to 146, while the value behind it moves from 178 to 138; both layouts end
    // this part at 186, so the tail stays in place.
    EXPECT_EQ(std::memcmp(level.data() + 5, external.data() + 5, 133), 0);
    EXPECT_EQ(std::memcmp(level.data() + 138, MovedValue.data(), 8), 0);
    EXPECT_EQ(std::memcmp(level.data() + 146, external.data() + 138, 40), 0);
    EXPECT_EQ(std::memcmp(level.data() + 186, external.data() + 186, 14), 0);
    EXPECT_EQ(level[150], std::byte{2}); // the element count moved with its record
    EXPECT_EQ(level, MakeInternal(shape));

    ASSERT_TRUE(Converted(Convert(level), LevelLayout::External));
    EXPECT_EQ(level, external);
}

TEST(ClassifyLevel, LooksAtTheFirstFourBytesOnly) {
    struct Case {
        const char* name;
        const char* start;
        std::optional<LevelLayout> expected;
    };
    const Case cases[] = {
        {"External magic, usual fifth byte", "POT1\x34", LevelLayout::External},
        {"External magic, fifth byte 0xFF", "POT1\xFF", LevelLayout::External},
        {"External magic, fifth byte 0x00", "POT1", LevelLayout::External},
        {"Internal magic, usual fifth byte", "@@^!\x40", LevelLayout::Internal},
        {"Internal magic, fifth byte 'x'", "@@^!x", LevelLayout::Internal},
        {"External magic in lower case", "pot1", std::nullopt},
        {"External magic, last byte changed", "POT2", std::nullopt},
        {"Internal magic, last byte changed", "@@^\"", std::nullopt},
        {"Internal magic reversed", "!^@@", std::nullopt},
        {"no magic at all", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const Bytes level = FromText(c.start, MinimumFileLength);
        EXPECT_EQ(ClassifyLevel(level), c.expected) << c.name;
    }
    EXPECT_EQ(ClassifyLevel(FromText("POT", 3)), std::nullopt) << "shorter than the magic";
}

TEST(RecordsFromCount, TruncatesTowardZeroAndClampsDamagedCounts) {
    struct Case {
        double count;
        std::int32_t records;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 2.9 tells truncation from rounding. 2147483647.9 still truncates to INT32_MAX, while
    // 2147483648.0 must be clamped to it. In C++ the conversion of NaN or of a double outside the
    // integer's range is undefined, so such counts must be sorted out before a cast.
    const Case cases[] = {
        {0.0, 0},
        {0.9, 0},
        {1.0, 1},
        {2.9, 2},
        {-0.5, 0},
        {-2.9, 0},
        {-7.0, 0},
        {2147483647.0, INT32_MAX},
        {2147483647.9, INT32_MAX},
        {2147483648.0, INT32_MAX},
        {1e300, INT32_MAX},
        {inf, INT32_MAX},
        {-inf, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordsFromCount(c.count), c.records) << "count " << c.count;
    }
}

// Without records nothing moves: the moved value stands at 138 in both layouts, and only the
// five magic bytes change. NaN and infinite counts come from damaged files.
TEST(ConvertLevel, CountsWithoutRecordsChangeOnlyTheMagic) {
    const double counts[] = {0.0,
                             0.7,
                             0.9,
                             -0.5,
                             -7.0,
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (const double count : counts) {
        // The minimum length exactly: the tail fills it up to 158 bytes.
        const Bytes external = MakeExternal({count, {}, MinimumFileLength - 146});
        ASSERT_EQ(external.size(), MinimumFileLength);
        Bytes level = external;
        ASSERT_TRUE(Converted(Convert(level), LevelLayout::Internal)) << "count " << count;
        EXPECT_EQ(std::memcmp(level.data(), "@@^!\x40", 5), 0);
        EXPECT_TRUE(std::equal(level.begin() + 5, level.end(), external.begin() + 5))
            << "count " << count;
        ASSERT_TRUE(Converted(Convert(level), LevelLayout::External)) << "count " << count;
        EXPECT_EQ(level, external) << "count " << count;
    }
}

TEST(ConvertLevel, FractionalCountWalksWholeRecordsOnly) {
    // 2.9 means two records: what follows the second is the moved value, even though it
    // could be read as a third record.
    const LevelShape shape{2.9, {1, 3}, 40};
    // The records take 24 and 56 bytes, so the External block ends at 138 + 80 = 218 and the moved
    // value is read from 218 to 225. A count rounded up to 3 would take it from a later place and
    // give other bytes than MakeInternal.
    Bytes level = MakeExternal(shape);
    ASSERT_TRUE(Converted(Convert(level), LevelLayout::Internal));
    EXPECT_EQ(level, MakeInternal(shape));
}

TEST(ConvertLevel, FifthByteIsWrittenNeverRead) {
    const LevelShape shape{3.0, {0, 2, 1}, 9};
    Bytes external = MakeExternal(shape);
    // A changed fifth byte neither stops the conversion nor survives it: 0x40 is written for
    // Internal and 0x34 for External.
    external[4] = std::byte{0x00};
    Bytes level = external;
    ASSERT_TRUE(Converted(Convert(level), LevelLayout::Internal));
    EXPECT_EQ(level[4], std::byte{0x40});

    Bytes internal = MakeInternal(shape);
    internal[4] = std::byte{0xFF};
    ASSERT_TRUE(Converted(Convert(internal), LevelLayout::External));
    EXPECT_EQ(internal[4], std::byte{0x34});
}

TEST(ConvertLevel, RoundTripsRestoreEveryByteButTheFifth) {
    // Starting from Internal, a level without a tail works when its last record has elements, as
    // in {3, 1}. The last shape ends in an empty record and has a tail of one byte, the least that
    // must follow the last element count.
    const LevelShape shapes[] = {
        {1.0, {2}, 14},
        {4.0, {0, 5, 0, 1}, 3},
        {2.0, {3, 1}, 0},
        {5.0, {0, 0, 0, 0, 0}, 1},
    };
    for (const LevelShape& shape : shapes) {
        const Bytes internal = MakeInternal(shape);
        Bytes level = internal;
        ASSERT_TRUE(Converted(Convert(level), LevelLayout::External));
        EXPECT_EQ(level, MakeExternal(shape));
        ASSERT_TRUE(Converted(Convert(level), LevelLayout::Internal));
        EXPECT_EQ(level, internal);
    }
}

// In the Internal layout the last record's element count moves 8 bytes further on. With no
// tail and no elements in the last record it then fills the file's last four bytes, and no
// byte follows it as the walk requires.
TEST(ConvertLevel, ExternalWithoutTailEndingInAnEmptyRecordDoesNotConvertBack) {
    // The block is 40 + 24 + 8 = 72 bytes. In External the last count stands at 206 to 209 with
    // the moved value behind it; in Internal it stands at 214 to 217, the end of the 218-byte
    // file.
    const LevelShape shape{3.0, {2, 1, 0}, 0};
    Bytes level = MakeExternal(shape);
    ASSERT_TRUE(Converted(Convert(level), LevelLayout::Internal));
    const Bytes internal = level;
    EXPECT_TRUE(Failed(Convert(level), ConvertError::BadSize));
    EXPECT_EQ(level, internal) << "a refused buffer is left as it was";
}

TEST(ConvertLevel, RecordBlockBounds) {
    struct Case {
        const char* name;
        Bytes level;
        std::variant<LevelLayout, ConvertError> expected;
    };
    Bytes externalNoTail = MakeExternal({2.0, {3, 1}, 0});
    // The block ends at 138 + 56 + 24 = 218. The full file has 226 bytes, just enough for the
    // moved value; this one leaves it 7 of its 8.
    Bytes externalShort(externalNoTail.begin(), externalNoTail.end() - 1);
    Bytes internalExact = MakeInternal({2.0, {3, 1}, 0});
    Bytes internalEmptyLast = MakeInternal({2.0, {3, 0}, 0});
    Bytes negative = MakeExternal({3.0, {1, 0, 2}, 100});
    PutUint32Le(negative, 138 + 24 + 4, 0xFFFFFFFF); // the second record's count: -1
    Bytes huge = MakeExternal({1.0, {0}, 100});
    PutUint32Le(huge, 142, 1u << 28); // 16 times that is 2^32: must not wrap to nothing
    Bytes tooManyRecords = MakeExternal({1e9, {1, 1}, 30});
    // The one record built ends at 146 + 24 = 170, which is also the end of the file, so the
    // second record that the count asks for has no bytes at all.
    Bytes walkPastTheEnd = MakeInternal({2.0, {1}, 0});
    const Case cases[] = {
        {"External ending in its moved value", externalNoTail, LevelLayout::Internal},
        {"the same one byte shorter", externalShort, ConvertError::BadSize},
        {"Internal block ending at the end of the file", internalExact, LevelLayout::External},
        {"Internal block ending in an empty record", internalEmptyLast, ConvertError::BadSize},
        {"a negative element count inside the file", negative, ConvertError::BadSize},
        {"an element count of 2^28", huge, ConvertError::BadSize},
        {"more records than the file holds", tooManyRecords, ConvertError::BadSize},
        {"a walk past the end before all records are counted", walkPastTheEnd,
         ConvertError::BadSize},
        {"shorter than the minimum length", FromText("POT1\x34", MinimumFileLength - 1),
         ConvertError::BadSize},
        {"an empty buffer", Bytes{}, ConvertError::BadSize},
    };
    for (const Case& c : cases) {
        // Convert changes its argument, so it gets a copy and the row keeps the bytes to compare
        // with.
        Bytes level = c.level;
        EXPECT_EQ(Convert(level), c.expected) << c.name;
        if (std::holds_alternative<ConvertError>(c.expected)) {
            EXPECT_EQ(level, c.level) << c.name << ": a refused buffer is left as it was";
        }
    }
}

TEST(ConvertLevel, UnknownMagicIsRefusedUntouched) {
    Bytes level = MakeExternal({1.0, {2}, 14});
    // The length and the records stay good, so the magic alone decides, and the error must be
    // BadHeader, not BadSize.
    std::memcpy(level.data(), "POT2", 4);
    const Bytes before = level;
    EXPECT_TRUE(Failed(Convert(level), ConvertError::BadHeader));
    EXPECT_EQ(level, before);
}

TEST(ConvertErrorText, NamesTheFailure) {
    EXPECT_STREQ(ConvertErrorText(ConvertError::BadHeader), "Error: header");
    EXPECT_STREQ(ConvertErrorText(ConvertError::BadSize), "Error: size");
}

} // namespace
