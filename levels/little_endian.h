// Readers for the levels' little-endian fields, which lie packed at unaligned offsets, so they
// are put together byte by byte on any processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint32_t ReadUint32Le(const std::byte* p) {
    return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
           std::to_integer<std::uint32_t>(p[2]) << 16 | std::to_integer<std::uint32_t>(p[3]) << 24;
}

inline std::int32_t ReadInt32Le(const std::byte* p) {
    return static_cast<std::int32_t>(ReadUint32Le(p));
}

inline double ReadDoubleLe(const std::byte* p) {
    const std::uint64_t bits = std::uint64_t{ReadUint32Le(p)} | std::uint64_t{ReadUint32Le(p + 4)}
                                                                    << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
