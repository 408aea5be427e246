// What a level file holds, found without changing it, or exactly where it is broken.
//
// The description is the conversion's own walk of the records (ConvertLevel describes the
// level, then moves its bytes), so it agrees with ConvertLevel on every input: a level it
// describes converts, and a fault carries the ConvertError that the conversion gives. Sizes and
// offsets are 64-bit, so a level of any size can be described through LevelBytes without holding it
// in memory.
#pragma once

#include "level_format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

struct LevelDescription {
    LevelLayout layout; // the layout the file holds now
    std::uint64_t size;
    double recordCount; // as stored at offset 130
    std::int32_t records;
    std::uint64_t blockOffset;
    std::uint64_t blockLength;
    std::uint64_t movedValueOffset;
    std::uint64_t tailOffset;
    std::uint64_t tailLength;
    std::uint64_t elements; // over all records
};

enum class LevelFaultKind {
    TooShort,             // fewer than MinimumFileLength bytes
    UnknownMagic,         // the first four bytes are neither "POT1" nor "@@^!"
    RecordPastEnd,        // a record needs more bytes than remain from its offset
    CountIsLastInFile,    // a record's element count fills the last four bytes
    NegativeElementCount, // a record's element count is below zero
    NoRoomForMovedValue,  // External: the block ends less than 8 bytes before the end
};

struct LevelFault {
    LevelFaultKind kind;
    ConvertError error; // what ConvertLevel gives for this file
    std::uint64_t size;
    std::array<std::byte, 4> magic{}; // the first four bytes (UnknownMagic)
    std::int32_t record = 0;          // 1-based (record faults)
    double recordCount = 0;           // as stored (record faults)
    std::int32_t records = 0;         // the number of records the count gives (record faults)
    // The record's offset, or the block's end for NoRoomForMovedValue.
    std::uint64_t offset = 0;
    // The record's element count, when all four of its bytes lie in the file.
    std::optional<std::int32_t> elementCount;
    std::uint64_t needed = 0;    // bytes the record (or the moved value) needs from offset
    std::uint64_t remaining = 0; // bytes the file has from offset on
};

// The fault in words, enough to find it in the file, for example
// "record 3 of 5 at offset 170 has 2 elements and needs 40 bytes, but only 28 remain".
std::string DescribeFault(const LevelFault& fault);

// A record count as stored: the shortest text that reads back as the same double, as
// std::to_chars gives it ("33597433", "1e+12", "0.30000000000000004", "nan").
std::string RecordCountText(double count);

// The bytes of a level too large to hold, handed out a window at a time. The description asks
// for the first 146 bytes and then for a window at each element count that lies past the one
// before, at offsets that only grow, and walks the records of each window where they lie.
class LevelBytes {
public:
    virtual ~LevelBytes() = default;
    // The bytes from offset on: at least least of them (all within the file) and as many more,
    // up to the file's end, as the source has at hand. They stay valid until the next call.
    // Shorter than least when they cannot be read.
    virtual std::span<const std::byte> Window(std::uint64_t offset, std::size_t least) = 0;
};

using LevelReport = std::variant<LevelDescription, LevelFault>;

// A level in memory is one window: its records are walked where they lie.
LevelReport DescribeLevel(std::span<const std::byte> level);
// Nothing when source could not be read.
std::optional<LevelReport> DescribeLevel(std::uint64_t size, LevelBytes& source);

// Converts a level in place that DescribeLevel described, without walking it again; byte for
// byte what ConvertLevel makes of it. Gives the layout the level now holds.
LevelLayout ConvertDescribedLevel(std::span<std::byte> level, const LevelDescription& description);
