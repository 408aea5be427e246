// The game's two level layouts and the in-place conversion between them.
//
// Both layouts hold the same bytes. They differ in the five magic bytes at the start and in
// where one 8-byte value, the moved value, stands: after the record block in the External
// layout (".lev"), ahead of it in the Internal layout (".leb"). Multi-byte fields are
// little-endian and packed, so they are read byte-wise at unaligned offsets.
//
//   offset  External (".lev")          Internal (".leb")
//   0       "POT1" + 0x34              "@@^!" + 0x40
//   5       125 opaque header bytes    the same
//   130     record count (double)      the same
//   138     record block (B bytes)     moved value (8 bytes)
//   138+B   moved value (8 bytes)      -
//   146     -                          record block (B bytes)
//   146+B   tail, to the end           the same tail
//
// A record is a 4-byte lead word, a signed 32-bit element count N and N elements of
// 16 bytes. Nothing marks the end of the block but the record count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

inline constexpr std::size_t HeaderAreaSize = 130;
inline constexpr std::size_t RecordCountOffset = 130;
inline constexpr std::size_t RecordCountSize = 8;
inline constexpr std::size_t ExternalBlockStart = 138;
inline constexpr std::size_t InternalBlockStart = 146;
inline constexpr std::size_t InternalMovedValueOffset = 138;
inline constexpr std::size_t MovedValueSize = 8;
inline constexpr std::size_t LeadWordSize = 4;
inline constexpr std::size_t ElementCountSize = 4;
inline constexpr std::size_t ElementSize = 16;
inline constexpr std::size_t MinimumFileLength = 158;

enum class LevelLayout { External, Internal };

enum class ConvertError { BadHeader, BadSize };

// The message shown to the user for a failed conversion: "Error: header" or "Error: size".
const char* ConvertErrorText(ConvertError error);

// The five magic bytes that the conversion writes at the start of a level of this layout.
std::array<std::byte, 5> LayoutMagic(LevelLayout layout);

// Tells the layout from the first four bytes alone; nothing when they are neither magic.
std::optional<LevelLayout> ClassifyLevel(std::span<const std::byte> level);

// The number of records that a record count stands for: truncated toward zero, with NaN and
// anything not above zero giving none and anything at or above 2^31 giving INT32_MAX, so a
// damaged count never leaves the range of a 32-bit integer.
std::int32_t RecordsFromCount(double recordCount);

// Converts a whole level file in place into the other layout and returns the layout it now
// holds. The length never changes and nothing is allocated. On failure the buffer is left
// as it was: BadHeader when the magic is neither layout's, BadSize when the file is shorter
// than MinimumFileLength or its records do not fit it.
std::variant<LevelLayout, ConvertError> ConvertLevel(std::span<std::byte> level);
