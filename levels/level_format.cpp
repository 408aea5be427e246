#include "level_format.h"

#include "little_endian.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t MagicSize = 5;
constexpr std::array<std::byte, MagicSize> ExternalMagic{
    std::byte{'P'}, std::byte{'O'}, std::byte{'T'}, std::byte{'1'}, std::byte{0x34}};
constexpr std::array<std::byte, MagicSize> InternalMagic{
    std::byte{'@'}, std::byte{'@'}, std::byte{'^'}, std::byte{'!'}, std::byte{0x40}};
// Only the first four magic bytes identify a layout; the fifth is written, never read.
constexpr std::size_t IdentifyingMagicSize = 4;

bool StartsWith(std::span<const std::byte> level, const std::array<std::byte, MagicSize>& magic) {
    return std::memcmp(level.data(), magic.data(), IdentifyingMagicSize) == 0;
}

// Steps from record to record and returns the offset just past the last one, or nothing when
// an element count is negative or is not followed by at least one byte of the buffer. The
// cursor is 64-bit: one step adds at most 16 * INT32_MAX + 8, and it is checked against the
// length before each element count is read.
std::optional<std::int64_t> FindBlockEnd(std::span<const std::byte> level, std::size_t blockStart,
                                         std::int32_t records) {
    constexpr auto EmptyRecordSize = static_cast<std::int64_t>(LeadWordSize + ElementCountSize);
    const auto length = static_cast<std::int64_t>(level.size());
    auto cursor = static_cast<std::int64_t>(blockStart + LeadWordSize);
    // The last offset at which an element count still has a byte of the buffer behind it.
    const std::int64_t lastCountOffset = length - static_cast<std::int64_t>(ElementCountSize) - 1;
    std::int32_t record = 0;
    while (record < records) {
        // >=, not >: the file format requires a byte after every element count.
        if (cursor + static_cast<std::int64_t>(ElementCountSize) >= length) {
            return std::nullopt;
        }
        // A run of records without elements is skipped by a loop whose steps do not wait for
        // the loads, so the processor reads ahead. The run stops at the last record and at the
        // last element count that the test above would let through.
        const std::int64_t run = std::min<std::int64_t>(
            records - record, (lastCountOffset - cursor) / EmptyRecordSize + 1);
        std::int64_t empty = 0;
        while (empty < run && ReadInt32Le(level.data() + cursor + empty * EmptyRecordSize) == 0) {
            ++empty;
        }
        cursor += empty * EmptyRecordSize;
        record += static_cast<std::int32_t>(empty);
        if (empty == run) {
            continue;
        }
        const std::int32_t elements = ReadInt32Le(level.data() + cursor);
        if (elements < 0) {
            return std::nullopt;
        }
        // Past this element count, its elements and the next record's lead word.
        cursor += static_cast<std::int64_t>(ElementSize) * elements + EmptyRecordSize;
        ++record;
    }
    return cursor - static_cast<std::int64_t>(LeadWordSize);
}

std::variant<LevelLayout, ConvertError> ExternalToInternal(std::span<std::byte> level,
                                                           std::int32_t records) {
    const auto blockEnd = FindBlockEnd(level, ExternalBlockStart, records);
    if (!blockEnd || *blockEnd + static_cast<std::int64_t>(MovedValueSize) >
                         static_cast<std::int64_t>(level.size())) {
        return ConvertError::BadSize;
    }
    const auto end = static_cast<std::size_t>(*blockEnd);
    std::array<std::byte, MovedValueSize> moved;
    std::memcpy(moved.data(), level.data() + end, MovedValueSize);
    std::memmove(level.data() + InternalBlockStart, level.data() + ExternalBlockStart,
                 end - ExternalBlockStart);
    std::memcpy(level.data() + InternalMovedValueOffset, moved.data(), MovedValueSize);
    std::memcpy(level.data(), InternalMagic.data(), MagicSize);
    return LevelLayout::Internal;
}

std::variant<LevelLayout, ConvertError> InternalToExternal(std::span<std::byte> level,
                                                           std::int32_t records) {
    const auto blockEnd = FindBlockEnd(level, InternalBlockStart, records);
    if (!blockEnd || *blockEnd > static_cast<std::int64_t>(level.size())) {
        return ConvertError::BadSize;
    }
    const auto end = static_cast<std::size_t>(*blockEnd);
    std::array<std::byte, MovedValueSize> moved;
    std::memcpy(moved.data(), level.data() + InternalMovedValueOffset, MovedValueSize);
    std::memmove(level.data() + ExternalBlockStart, level.data() + InternalBlockStart,
                 end - InternalBlockStart);
    std::memcpy(level.data() + end - MovedValueSize, moved.data(), MovedValueSize);
    std::memcpy(level.data(), ExternalMagic.data(), MagicSize);
    return LevelLayout::External;
}

} // namespace

const char* ConvertErrorText(ConvertError error) {
    switch (error) {
    case ConvertError::BadHeader:
        return "Error: header";
    case ConvertError::BadSize:
        return "Error: size";
    }
    return "Error: size";
}

std::optional<LevelLayout> ClassifyLevel(std::span<const std::byte> level) {
    if (level.size() < IdentifyingMagicSize) {
        return std::nullopt;
    }
    if (StartsWith(level, ExternalMagic)) {
        return LevelLayout::External;
    }
    if (StartsWith(level, InternalMagic)) {
        return LevelLayout::Internal;
    }
    return std::nullopt;
}

std::int32_t RecordsFromCount(double recordCount) {
    if (!(recordCount > 0.0)) {
        return 0;
    }
    if (recordCount >= 2147483648.0) {
        return INT32_MAX;
    }
    return static_cast<std::int32_t>(recordCount);
}

std::variant<LevelLayout, ConvertError> ConvertLevel(std::span<std::byte> level) {
    if (level.size() < MinimumFileLength) {
        return ConvertError::BadSize;
    }
    const auto layout = ClassifyLevel(level);
    if (!layout) {
        return ConvertError::BadHeader;
    }
    const std::int32_t records = RecordsFromCount(ReadDoubleLe(level.data() + RecordCountOffset));
    if (*layout == LevelLayout::External) {
        return ExternalToInternal(level, records);
    }
    return InternalToExternal(level, records);
}

std::array<std::byte, 5> LayoutMagic(LevelLayout layout) {
    return layout == LevelLayout::External ? ExternalMagic : InternalMagic;
}
