#include "level_description.h"

#include "little_endian.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// The part of every level that the description reads before the records: the magic, the
// header area, the record count and the Internal layout's moved value.
constexpr std::size_t FixedPartSize = InternalBlockStart;
// A record without elements takes 8 bytes. This is also the distance between the element counts of
// neighbouring empty records, and the least that a record with an unknown count needs.
constexpr std::uint64_t EmptyRecordSize = LeadWordSize + ElementCountSize;

// A level in memory, handed out whole: the walk asks for one window and steps through it.
class MemoryBytes final : public LevelBytes {
public:
    explicit MemoryBytes(std::span<const std::byte> level) : level_(level) {}

    // The least size can go unused because the walk asks only for ranges it has already compared
    // with the file size: 146 bytes of a level of at least 158, then 4 bytes at a count that ends
    // within the file.
    std::span<const std::byte> Window(std::uint64_t offset, std::size_t) override {
        return level_.subspan(static_cast<std::size_t>(offset));
    }

private:
    std::span<const std::byte> level_;
};

// The four bytes at p as one load, in the processor's byte order: enough to tell an element
// count of zero, whatever the order.
std::uint32_t Bits(const std::byte* p) {
    // Copied rather than read through a cast pointer, since counts lie at unaligned offsets.
    std::uint32_t bits;
    std::memcpy(&bits, p, sizeof bits);
    return bits;
}

// How far past a record's element count the counts of the record after it may lie, when it
// has 0 to 3 elements.
constexpr std::uint64_t SmallPairReach = EmptyRecordSize + 3 * ElementSize;

// Records without elements stepped over at once where all their counts are zero.
constexpr std::uint64_t EmptyRecordsAtOnce = 32;

// Whether the element counts of EmptyRecordsAtOnce records of EmptyRecordSize bytes, the first
// with its lead word at lead, are all zero. The records are OR-ed together whole, a load each
// that waits on no other, which the compiler makes vector loads; the count's bytes of the
// result tell, whatever the processor's byte order.
bool EmptyRecordsFollow(const std::byte* lead) {
    std::uint64_t any = 0;
    for (std::uint64_t i = 0; i < EmptyRecordsAtOnce; ++i) {
        std::uint64_t record;
        std::memcpy(&record, lead + i * EmptyRecordSize, sizeof record);
        any |= record;
    }
    std::array<std::byte, sizeof any> bytes;
    std::memcpy(bytes.data(), &any, sizeof any);
    return Bits(bytes.data() + LeadWordSize) == 0;
}

// Fields that are not set here keep their zero or empty defaults; the caller fills in those its
// kind uses.
LevelFault Fault(LevelFaultKind kind, ConvertError error, std::uint64_t size) {
    LevelFault fault{};
    fault.kind = kind;
    fault.error = error;
    fault.size = size;
    return fault;
}

// Widened to 64 bits before multiplying, so even the largest count fits: 2 elements give 8 + 32 =
// 40 bytes. The count must not be negative, or the cast would turn it into a huge length.
std::uint64_t RecordLength(std::int32_t elements) {
    return EmptyRecordSize + ElementSize * static_cast<std::uint64_t>(elements);
}

LevelFault RecordFault(LevelFaultKind kind, std::uint64_t size, std::int32_t record,
                       double recordCount, std::uint64_t offset,
                       std::optional<std::int32_t> elementCount) {
    LevelFault fault = Fault(kind, ConvertError::BadSize, size);
    fault.record = record;
    fault.recordCount = recordCount;
    fault.records = RecordsFromCount(recordCount);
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

// "but only 1 remains", "but only 28 remain".
std::string OnlyRemaining(std::uint64_t remaining) {
    return "but only " + std::to_string(remaining) + (remaining == 1 ? " remains" : " remain");
}

std::string Hex(std::span<const std::byte> bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::byte b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        // High half of the byte first, so 0x5E becomes "5E".
        text += Digits[std::to_integer<unsigned>(b) >> 4];
        text += Digits[std::to_integer<unsigned>(b) & 0xF];
    }
    return text;
}

} // namespace

std::string RecordCountText(double count) {
    if (std::isnan(count)) {
        return std::signbit(count) ? "-nan" : "nan";
    }
    if (std::isinf(count)) {
        return count < 0 ? "-inf" : "inf";
    }
    const std::string sign = std::signbit(count) ? "-" : "";
    const double magnitude = std::fabs(count);
    // The fewest significant digits that read back as the same double, from printf's
    // scientific form; its decimal point, which the locale chooses, is passed over.
    std::array<char, 32> text{};
    for (int precision = 0; precision < 17; ++precision) {
        std::snprintf(text.data(), text.size(), "%.*e", precision, magnitude);
        if (std::strtod(text.data(), nullptr) == magnitude) {
            break;
        }
    }
    const std::string_view printed = text.data();
    const std::size_t e = printed.find('e');
    std::string digits;
    std::copy_if(printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(e),
                 std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
    const int exponent = std::atoi(printed.data() + e + 1);
    const auto length = static_cast<int>(digits.size());

    // Built by appending, which GCC 12's -Wrestrict does not misread as concatenation can be.
    std::string scientific = digits.substr(0, 1);
    if (length > 1) {
        scientific += '.';
        scientific.append(digits, 1);
    }
    scientific += exponent < 0 ? "e-" : "e+";
    const std::string exponentDigits = std::to_string(std::abs(exponent));
    if (exponentDigits.size() < 2) {
        scientific += '0';
    }
    scientific += exponentDigits;
    std::string fixed;
    if (exponent >= length - 1) {
        // A whole number: all the digits of its exact value, as printf's %.0f gives them.
        std::array<char, 320> whole{};
        std::snprintf(whole.data(), whole.size(), "%.0f", magnitude);
        fixed = whole.data();
    } else if (exponent >= 0) {
        fixed = digits;
        fixed.insert(static_cast<std::size_t>(exponent) + 1, 1, '.');
    } else {
        fixed = "0.";
        fixed.append(static_cast<std::size_t>(-exponent - 1), '0');
        fixed += digits;
    }
    // The shorter form, the fixed one when both are as long.
    return sign + (fixed.size() <= scientific.size() ? fixed : scientific);
}

std::string DescribeFault(const LevelFault& fault) {
    // A count beyond what a level can hold is named as stored, so that an author sees it.
    const std::string record =
        std::trunc(fault.recordCount) != static_cast<double>(fault.records)
            ? "the record count " + RecordCountText(fault.recordCount) +
                  " is more than a level can hold; taken as " + std::to_string(fault.records) +
                  " records, record " + std::to_string(fault.record) + " at offset " +
                  std::to_string(fault.offset)
            : "record " + std::to_string(fault.record) + " of " + std::to_string(fault.records) +
                  " at offset " + std::to_string(fault.offset);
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
                   " bytes for its lead word and element count, " + OnlyRemaining(fault.remaining);
        }
        return record + " has " +
               Plural(static_cast<std::uint64_t>(*fault.elementCount), "element") + " and needs " +
               std::to_string(fault.needed) + " bytes, " + OnlyRemaining(fault.remaining);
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
    std::span<const std::byte> window = source.Window(0, FixedPartSize);
    if (window.size() < FixedPartSize) {
        return std::nullopt;
    }
    const auto layout = ClassifyLevel(window);
    if (!layout) {
        LevelFault fault = Fault(LevelFaultKind::UnknownMagic, ConvertError::BadHeader, size);
        std::copy_n(window.begin(), fault.magic.size(), fault.magic.begin());
        return fault;
    }

    const double recordCount = ReadDoubleLe(window.data() + RecordCountOffset);
    const std::int32_t records = RecordsFromCount(recordCount);
    const std::uint64_t blockOffset =
        *layout == LevelLayout::External ? ExternalBlockStart : InternalBlockStart;
    // The walk of the conversion, record by record. An element count is read only where at
    // least one byte of the file follows it; the offsets are 64-bit and each is compared with
    // the size before the count behind it is read, so no sum can overflow for any file that
    // exists.
    const std::uint64_t lastCountOffset = size - ElementCountSize - 1;
    std::uint64_t windowStart = 0;
    std::uint64_t recordOffset = blockOffset;
    std::uint64_t previousOffset = 0;
    std::int32_t previousElements = 0;
    std::uint64_t elements = 0;
    std::int32_t walked = 0;
    // The window from the element count at offset on; false when it cannot be read.
    const auto moveWindow = [&](std::uint64_t offset) {
        window = source.Window(offset, ElementCountSize);
        windowStart = offset;
        return window.size() >= ElementCountSize;
    };
    while (walked < records) {
        const std::uint64_t countOffset = recordOffset + LeadWordSize;
        const bool inWindow = countOffset >= windowStart &&
                              countOffset + ElementCountSize <= windowStart + window.size();
        if (countOffset > lastCountOffset) {
            if (recordOffset > size) {
                return RecordFault(LevelFaultKind::RecordPastEnd, size, walked, recordCount,
                                   previousOffset, previousElements);
            }
            if (countOffset + ElementCountSize != size) {
                return RecordFault(LevelFaultKind::RecordPastEnd, size, walked + 1, recordCount,
                                   recordOffset, std::nullopt);
            }
            if (!inWindow && !moveWindow(countOffset)) {
                return std::nullopt;
            }
            return RecordFault(LevelFaultKind::CountIsLastInFile, size, walked + 1, recordCount,
                               recordOffset,
                               ReadInt32Le(window.data() + (countOffset - windowStart)));
        }
        if (!inWindow && !moveWindow(countOffset)) {
            return std::nullopt;
        }
        // Every record whose element count lies in the window, before the file's last byte.
        const std::byte* bytes = window.data();
        const std::uint64_t last =
            std::min(lastCountOffset, windowStart + window.size() - ElementCountSize) - windowStart;
        std::uint64_t at = countOffset - windowStart;
        while (walked < records && at <= last) {
            // Two records of 0 to 3 elements at once: the four counts where the second may
            // start are read beside the first, not after it, and the one it starts at is
            // picked, so that each step waits on one load, not two. Where the second count is
            // not at least SmallPairReach bytes before the window's last, or either record is
            // another kind, the records are walked one by one below.
            if (at + SmallPairReach <= last && records - walked >= 2) {
                const auto first = static_cast<std::uint32_t>(ReadInt32Le(bytes + at));
                const std::byte* next = bytes + at + EmptyRecordSize;
                const auto counts = std::array<std::uint32_t, 4>{
                    static_cast<std::uint32_t>(ReadInt32Le(next)),
                    static_cast<std::uint32_t>(ReadInt32Le(next + ElementSize)),
                    static_cast<std::uint32_t>(ReadInt32Le(next + 2 * ElementSize)),
                    static_cast<std::uint32_t>(ReadInt32Le(next + 3 * ElementSize))};
                std::uint32_t second = counts[0];
                second = first == 1 ? counts[1] : second;
                second = first == 2 ? counts[2] : second;
                second = first == 3 ? counts[3] : second;
                if (first <= 3 && second <= 3 && (first | second) != 0) {
                    const std::uint64_t secondAt =
                        at + RecordLength(static_cast<std::int32_t>(first));
                    elements += first + second;
                    previousOffset = windowStart + secondAt - LeadWordSize;
                    previousElements = static_cast<std::int32_t>(second);
                    at = secondAt + RecordLength(static_cast<std::int32_t>(second));
                    walked += 2;
                    continue;
                }
            }
            const std::int32_t recordElements = ReadInt32Le(bytes + at);
            // A lone record without elements is walked as any other: taking the run's way
            // for it would make the branch a guess wherever counts of 0 mix with others.
            if (recordElements == 0 && at + EmptyRecordSize <= last &&
                Bits(bytes + at + EmptyRecordSize) == 0) {
                // A run of records without elements is stepped over by loads that do not wait
                // for one another, many records at a time and then four counts at a time, so
                // the processor reads ahead. The run stops at the last record and at the
                // window's last element count.
                const std::uint64_t run =
                    std::min<std::uint64_t>(static_cast<std::uint64_t>(records - walked),
                                            (last - at) / EmptyRecordSize + 1);
                std::uint64_t empty = 1;
                const std::byte* next = bytes + at + EmptyRecordSize;
                while (empty + EmptyRecordsAtOnce <= run &&
                       EmptyRecordsFollow(next - LeadWordSize)) {
                    next += EmptyRecordsAtOnce * EmptyRecordSize;
                    empty += EmptyRecordsAtOnce;
                }
                while (empty + 4 <= run &&
                       (Bits(next) | Bits(next + EmptyRecordSize) |
                        Bits(next + 2 * EmptyRecordSize) | Bits(next + 3 * EmptyRecordSize)) == 0) {
                    next += 4 * EmptyRecordSize;
                    empty += 4;
                }
                while (empty < run && Bits(next) == 0) {
                    next += EmptyRecordSize;
                    ++empty;
                }
                at += empty * EmptyRecordSize;
                walked += static_cast<std::int32_t>(empty);
                previousOffset = windowStart + at - EmptyRecordSize - LeadWordSize;
                previousElements = 0;
                continue;
            }
            if (recordElements < 0) {
                return RecordFault(LevelFaultKind::NegativeElementCount, size, walked + 1,
                                   recordCount, windowStart + at - LeadWordSize, recordElements);
            }
            elements += static_cast<std::uint64_t>(recordElements);
            previousOffset = windowStart + at - LeadWordSize;
            previousElements = recordElements;
            // To the next record's element count.
            at += RecordLength(recordElements);
            ++walked;
        }
        recordOffset = windowStart + at - LeadWordSize;
    }

    const std::uint64_t blockEnd = recordOffset;
    if (blockEnd > size) {
        return RecordFault(LevelFaultKind::RecordPastEnd, size, records, recordCount,
                           previousOffset, previousElements);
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

// The block shifts by 8 bytes and the moved value changes sides. With a 24-byte block, External to
// Internal takes the block from 138 to 146 and the value from 162 to 138; the way back reverses
// both. Afterwards the description no longer matches the buffer.
LevelLayout ConvertDescribedLevel(std::span<std::byte> level, const LevelDescription& description) {
    const auto blockLength = static_cast<std::size_t>(description.blockLength);
    std::array<std::byte, MovedValueSize> moved;
    // Saved first, because the shifted block lands on the value's old place.
    std::memcpy(moved.data(), level.data() + description.movedValueOffset, MovedValueSize);
    const bool external = description.layout == LevelLayout::External;
    const std::size_t blockTo = external ? InternalBlockStart : ExternalBlockStart;
    // The old and new ranges overlap once the block is longer than 8 bytes, hence memmove.
    std::memmove(level.data() + blockTo, level.data() + description.blockOffset, blockLength);
    std::memcpy(level.data() + (external ? InternalMovedValueOffset : blockTo + blockLength),
                moved.data(), MovedValueSize);
    const LevelLayout converted = external ? LevelLayout::Internal : LevelLayout::External;
    const auto magic = LayoutMagic(converted);
    std::memcpy(level.data(), magic.data(), magic.size());
    return converted;
}
