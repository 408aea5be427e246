// A converted level as pieces of the original, so that a file too large to hold can be
// converted by copying ranges of it in order.
#pragma once

#include "level_description.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct ByteRange {
    std::uint64_t offset;
    std::uint64_t length;
};

// The converted file is the new layout's five magic bytes followed by these ranges of the
// original, in order: bytes 5 to 137, the block and the moved value in the new layout's order,
// and the tail. Together they are byte for byte what ConvertLevel makes of the file.
struct ConvertedPieces {
    LevelLayout layout; // the layout of the converted file
    std::array<std::byte, 5> magic;
    std::array<ByteRange, 4> ranges;
};

ConvertedPieces PlanConversion(const LevelDescription& level);
