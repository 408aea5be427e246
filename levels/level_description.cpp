#include "level_description.h"

#include "little_endian.h"

#include <algorithm>
#include <cstring>

namespace {

// The part of every level that the description reads before the records: the magic, the
// header area, the record count and the Internal layout's moved value.
constexpr std::size_t FixedPartSize = InternalBlockStart;
constexpr std::uint64_t EmptyRecordSize = LeadWordSize + ElementCountSize;

class MemoryBytes final : public LevelBytes {
public:
    explicit MemoryBytes(std::span<const std::byte> level) : level_(level) {}

    bool Read(std::uint64_t offset, std::span<std::byte> bytes) override {
        if (offset > level_.size() || bytes.size() > level_.size() - offset) {
            return false;
        }
        std::memcpy(bytes.data(), level_.data() + offset, bytes.size());
        return true;
    }

private:
    std::span<const std::byte> level_;
};

LevelFault Fault(LevelFaultKind kind, ConvertError error, std::uint64_t size) {
    LevelFault fault{};
    fault.kind = kind;
    fault.error = error;
    fault.size = size;
    return fault;
}

std::uint64_t RecordLength(std::int32_t elements) {
    return EmptyRecordSize + ElementSize * static_cast<std::uint64_t>(elements);
}

LevelFault RecordFault(LevelFaultKind kind, std::uint64_t size, std::int32_t record,
                       std::int32_t records, std::uint64_t offset,
                       std::optional<std::int32_t> elementCount) {
    LevelFault fault = Fault(kind, ConvertError::BadSize, size);
    fault.record = record;
    fault.records = records;
    fault.offset = offset;
    fault.elementCount = elementCount;
    fault.remaining = size - std::min(offset, size);
    fault.needed =
        elementCount && *elementCount >= 0 ? RecordLength(*elementCount) : EmptyRecordSize;
    return fault;
}

std::string Plural(std::uint64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string Hex(std::span<const std::byte> bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::byte b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += Digits[std::to_integer<unsigned>(b) >> 4];
        text += Digits[std::to_integer<unsigned>(b) & 0xF];
    }
    return text;
}

} // namespace

std::string DescribeFault(const LevelFault& fault) {
    const std::string record = "record " + std::to_string(fault.record) + " of " +
                               std::to_string(fault.records) + " at offset " +
                               std::to_string(fault.offset);
    switch (fault.kind) {
    case LevelFaultKind::TooShort:
        return "the file is " + Plural(fault.size, "byte") + " long; a level has at least " +
               std::to_string(MinimumFileLength);
    case LevelFaultKind::UnknownMagic:
        return "the file starts with " + Hex(fault.magic) +
               ", neither \"POT1\" (50 4F 54 31) nor \"@@^!\" (40 40 5E 21)";
    case LevelFaultKind::RecordPastEnd:
        if (!fault.elementCount) {
            return record + " needs at least " + std::to_string(fault.needed) +
                   " bytes for its lead word and element count, but only " +
                   std::to_string(fault.remaining) + " remain";
        }
        return record + " has " +
               Plural(static_cast<std::uint64_t>(*fault.elementCount), "element") + " and needs " +
               std::to_string(fault.needed) + " bytes, but only " +
               std::to_string(fault.remaining) + " remain";
    case LevelFaultKind::CountIsLastInFile:
        return record + " ends the file with its element count (" +
               std::to_string(fault.elementCount.value_or(0)) +
               "); at least one byte must follow every element count";
    case LevelFaultKind::NegativeElementCount:
        return record + " has a negative element count (" +
               std::to_string(fault.elementCount.value_or(0)) + ")";
    case LevelFaultKind::NoRoomForMovedValue:
        return "the record block ends at offset " + std::to_string(fault.offset) + ", leaving " +
               Plural(fault.remaining, "byte") + " for the 8-byte value that follows it";
    }
    return {};
}

LevelReport DescribeLevel(std::span<const std::byte> level) {
    MemoryBytes bytes(level);
    // Reads within the buffer cannot fail.
    return *DescribeLevel(level.size(), bytes);
}

std::optional<LevelReport> DescribeLevel(std::uint64_t size, LevelBytes& source) {
    if (size < MinimumFileLength) {
        return Fault(LevelFaultKind::TooShort, ConvertError::BadSize, size);
    }
    std::array<std::byte, FixedPartSize> fixed;
    if (!source.Read(0, fixed)) {
        return std::nullopt;
    }
    const auto layout = ClassifyLevel(fixed);
    if (!layout) {
        LevelFault fault = Fault(LevelFaultKind::UnknownMagic, ConvertError::BadHeader, size);
        std::copy_n(fixed.begin(), fault.magic.size(), fault.magic.begin());
        return fault;
    }

    const double recordCount = ReadDoubleLe(fixed.data() + RecordCountOffset);
    const std::int32_t records = RecordsFromCount(recordCount);
    const std::uint64_t blockOffset =
        *layout == LevelLayout::External ? ExternalBlockStart : InternalBlockStart;
    // The walk of the conversion, record start by record start. The offsets are 64-bit and
    // each is compared with the size before the element count behind it is read, so no sum
    // can overflow for any file that exists.
    std::uint64_t recordOffset = blockOffset;
    std::uint64_t previousOffset = 0;
    std::int32_t previousElements = 0;
    std::uint64_t elements = 0;
    for (std::int32_t record = 1; record <= records; ++record) {
        const std::uint64_t countOffset = recordOffset + LeadWordSize;
        if (countOffset + ElementCountSize >= size) {
            if (recordOffset > size) {
                return RecordFault(LevelFaultKind::RecordPastEnd, size, record - 1, records,
                                   previousOffset, previousElements);
            }
            if (countOffset + ElementCountSize == size) {
                std::array<std::byte, ElementCountSize> count;
                if (!source.Read(countOffset, count)) {
                    return std::nullopt;
                }
                return RecordFault(LevelFaultKind::CountIsLastInFile, size, record, records,
                                   recordOffset, ReadInt32Le(count.data()));
            }
            return RecordFault(LevelFaultKind::RecordPastEnd, size, record, records, recordOffset,
                               std::nullopt);
        }
        std::array<std::byte, ElementCountSize> count;
        if (!source.Read(countOffset, count)) {
            return std::nullopt;
        }
        const auto recordElements = ReadInt32Le(count.data());
        if (recordElements < 0) {
            return RecordFault(LevelFaultKind::NegativeElementCount, size, record, records,
                               recordOffset, recordElements);
        }
        elements += static_cast<std::uint64_t>(recordElements);
        previousOffset = recordOffset;
        previousElements = recordElements;
        recordOffset += RecordLength(recordElements);
    }

    const std::uint64_t blockEnd = recordOffset;
    if (blockEnd > size) {
        return RecordFault(LevelFaultKind::RecordPastEnd, size, records, records, previousOffset,
                           previousElements);
    }
    LevelDescription description{};
    description.layout = *layout;
    description.size = size;
    description.recordCount = recordCount;
    description.records = records;
    description.blockOffset = blockOffset;
    description.blockLength = blockEnd - blockOffset;
    description.elements = elements;
    if (*layout == LevelLayout::Internal) {
        description.movedValueOffset = InternalMovedValueOffset;
        description.tailOffset = blockEnd;
    } else {
        if (blockEnd + MovedValueSize > size) {
            LevelFault fault =
                Fault(LevelFaultKind::NoRoomForMovedValue, ConvertError::BadSize, size);
            fault.offset = blockEnd;
            fault.needed = MovedValueSize;
            fault.remaining = size - blockEnd;
            return fault;
        }
        description.movedValueOffset = blockEnd;
        description.tailOffset = blockEnd + MovedValueSize;
    }
    description.tailLength = size - description.tailOffset;
    return description;
}
