// Builds levels of any shape in both layouts for the tests, from the format's own rules, so
// that the expected bytes never come from the code under test.
#pragma once

#include "level_format.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using Bytes = std::vector<std::byte>;

inline void PutUint32Le(Bytes& level, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        level[offset + i] = static_cast<std::byte>(value >> (8 * i));
    }
}

inline void PutDoubleLe(Bytes& level, std::size_t offset, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < 8; ++i) {
        level[offset + i] = static_cast<std::byte>(bits >> (8 * i));
    }
}

// Opaque bytes that differ from offset to offset, so that a byte out of place shows.
inline std::byte Filler(std::size_t offset) {
    return static_cast<std::byte>(offset * 7 + 3);
}

inline const std::array<std::byte, 8> MovedValue{std::byte{0xA1}, std::byte{0xA2}, std::byte{0xA3},
                                                 std::byte{0xA4}, std::byte{0xA5}, std::byte{0xA6},
                                                 std::byte{0xA7}, std::byte{0xA8}};

struct LevelShape {
    double recordCount;
    std::vector<std::int32_t> elementCounts;
    std::size_t tailLength;
};

// The External form of a level: header, record count, records, moved value, tail.
inline Bytes MakeExternal(const LevelShape& shape) {
    Bytes level(ExternalBlockStart);
    for (std::size_t i = 0; i < level.size(); ++i) {
        level[i] = Filler(i);
    }
    std::memcpy(level.data(), "POT1\x34", 5);
    PutDoubleLe(level, RecordCountOffset, shape.recordCount);
    for (const std::int32_t elements : shape.elementCounts) {
        const std::size_t record = level.size();
        level.resize(record + 8 + 16 * static_cast<std::size_t>(elements));
        for (std::size_t i = record; i < level.size(); ++i) {
            level[i] = Filler(i);
        }
        PutUint32Le(level, record + 4, static_cast<std::uint32_t>(elements));
    }
    level.insert(level.end(), MovedValue.begin(), MovedValue.end());
    for (std::size_t i = 0; i < shape.tailLength; ++i) {
        level.push_back(Filler(i + 1000));
    }
    return level;
}

// The Internal form of the same level: the moved value ahead of the records.
inline Bytes MakeInternal(const LevelShape& shape) {
    Bytes level = MakeExternal(shape);
    const std::size_t blockEnd = level.size() - shape.tailLength - MovedValue.size();
    Bytes block(level.begin() + ExternalBlockStart, level.begin() + static_cast<long>(blockEnd));
    std::memcpy(level.data(), "@@^!\x40", 5);
    std::copy(MovedValue.begin(), MovedValue.end(), level.begin() + InternalMovedValueOffset);
    std::copy(block.begin(), block.end(), level.begin() + InternalBlockStart);
    return level;
}
