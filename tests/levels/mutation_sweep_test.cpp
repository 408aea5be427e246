// Every single-bit flip and every cut of two good levels, converted in exact-size buffers so
// that AddressSanitizer sees any read past the end.
#include "level_description.h"
#include "level_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace {

using Bytes = std::vector<std::byte>;
using Result = std::variant<LevelLayout, ConvertError>;

// Runs of records without elements, one of them last, so that in the Internal layout the last
// element count must not be the buffer's last four bytes.
const std::vector<std::int32_t> ElementCounts{2, 0, 0, 3, 1, 5, 0, 0, 0};
constexpr std::size_t TailLength = 20;

struct Level {
    const char* name;
    LevelLayout layout;
    Bytes bytes;
    std::size_t blockEnd;
    std::set<std::size_t> walkedOffsets; // bytes the conversion reads: magic, count, element counts
};

void PutLe(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[offset + i] = static_cast<std::byte>(value >> (8 * i));
    }
}

// A level of the given layout whose opaque bytes all differ from their neighbours.
Level MakeLevel(const char* name, LevelLayout layout) {
    const bool internal = layout == LevelLayout::Internal;
    Level level{name, layout, {}, internal ? InternalBlockStart : ExternalBlockStart, {}};
    std::size_t blockLength = 0;
    for (const std::int32_t elements : ElementCounts) {
        blockLength += LeadWordSize + ElementCountSize + ElementSize * std::size_t(elements);
    }
    level.bytes.resize(ExternalBlockStart + blockLength + MovedValueSize + TailLength);
    for (std::size_t i = 0; i < level.bytes.size(); ++i) {
        level.bytes[i] = static_cast<std::byte>(i * 29 + 11);
    }
    std::memcpy(level.bytes.data(), internal ? "@@^!\x40" : "POT1\x34", 5);
    PutLe(level.bytes, RecordCountOffset,
          std::bit_cast<std::uint64_t>(static_cast<double>(ElementCounts.size())), 8);
    for (std::size_t i = 0; i < 4; ++i) {
        level.walkedOffsets.insert(i);
    }
    for (std::size_t i = 0; i < RecordCountSize; ++i) {
        level.walkedOffsets.insert(RecordCountOffset + i);
    }
    for (const std::int32_t elements : ElementCounts) {
        const std::size_t countOffset = level.blockEnd + LeadWordSize;
        PutLe(level.bytes, countOffset, static_cast<std::uint32_t>(elements), 4);
        for (std::size_t i = 0; i < ElementCountSize; ++i) {
            level.walkedOffsets.insert(countOffset + i);
        }
        level.blockEnd = countOffset + ElementCountSize + ElementSize * std::size_t(elements);
    }
    return level;
}

const Level& Levels(std::size_t index) {
    static const Level levels[] = {MakeLevel("External", LevelLayout::External),
                                   MakeLevel("Internal", LevelLayout::Internal)};
    return levels[index];
}

// Converts a copy of the input in a buffer of exactly its length and checks what holds for
// any input: a failure leaves every byte as it was and is the one the description diagnoses,
// a success writes the other layout's magic.
Result ConvertChecked(std::span<const std::byte> input, const std::string& trace) {
    const auto storage = std::make_unique<std::byte[]>(input.size());
    const std::span<std::byte> buffer(storage.get(), input.size());
    std::memcpy(buffer.data(), input.data(), input.size());
    const LevelReport report = DescribeLevel(std::span<const std::byte>(buffer));
    const Result result = ConvertLevel(buffer);
    if (const auto* error = std::get_if<ConvertError>(&result)) {
        EXPECT_EQ(std::memcmp(buffer.data(), input.data(), input.size()), 0) << trace;
        const auto* fault = std::get_if<LevelFault>(&report);
        EXPECT_TRUE(fault && fault->error == *error) << trace;
    } else {
        EXPECT_TRUE(std::holds_alternative<LevelDescription>(report)) << trace;
        const bool internal = std::get<LevelLayout>(result) == LevelLayout::Internal;
        EXPECT_EQ(ClassifyLevel(input), internal ? LevelLayout::External : LevelLayout::Internal)
            << trace;
        EXPECT_EQ(std::memcmp(buffer.data(), internal ? "@@^!\x40" : "POT1\x34", 5), 0) << trace;
    }
    return result;
}

// Converts there and back and tells whether every byte but the fifth came back.
bool RoundTrips(std::span<const std::byte> input) {
    Bytes buffer(input.begin(), input.end());
    if (!std::holds_alternative<LevelLayout>(ConvertLevel(buffer)) ||
        !std::holds_alternative<LevelLayout>(ConvertLevel(buffer))) {
        return false;
    }
    buffer[4] = input[4];
    return std::equal(buffer.begin(), buffer.end(), input.begin());
}

class MutationSweep : public testing::TestWithParam<std::size_t> {};

TEST_P(MutationSweep, BitFlipsOutsideTheWalkedFieldsStillRoundTrip) {
    const Level& level = Levels(GetParam());
    for (std::size_t offset = 0; offset < level.bytes.size(); ++offset) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = level.bytes;
            flipped[offset] ^= std::byte{1} << bit;
            const std::string trace =
                "offset " + std::to_string(offset) + " bit " + std::to_string(bit);
            const Result result = ConvertChecked(flipped, trace);
            if (offset < 4) {
                EXPECT_EQ(result, Result{ConvertError::BadHeader}) << trace;
            } else if (!level.walkedOffsets.contains(offset)) {
                EXPECT_TRUE(RoundTrips(flipped)) << trace;
            }
        }
    }
}

TEST_P(MutationSweep, CutsConvertExactlyWhenTheRecordsStillFit) {
    const Level& level = Levels(GetParam());
    // External input needs the moved value behind the records; Internal input needs one byte
    // behind the last element count.
    const std::size_t shortestFit =
        level.blockEnd + (level.layout == LevelLayout::External ? MovedValueSize : std::size_t{1});
    for (std::size_t length = 0; length <= level.bytes.size(); ++length) {
        const std::string trace = "length " + std::to_string(length);
        const Result result =
            ConvertChecked(std::span<const std::byte>(level.bytes).first(length), trace);
        EXPECT_EQ(std::holds_alternative<LevelLayout>(result), length >= shortestFit) << trace;
        if (length < MinimumFileLength) {
            EXPECT_EQ(result, Result{ConvertError::BadSize}) << trace;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, MutationSweep, testing::Values(0, 1),
                         [](const testing::TestParamInfo<std::size_t>& row) {
                             return std::string(Levels(row.param).name);
                         });

} // namespace
