// A converted level as pieces of the original, so that a file too large to hold can be
// converted by copying ranges of it.
#pragma once

#include "level_description.h"

#include <array>
#include <cstddef>
#include <cstdint>

// length bytes of the original from offset from, which go to offset to of the converted file.
struct LevelPiece {
    std::uint64_t from;
    std::uint64_t length;
    std::uint64_t to;
};

// The converted file is the new layout's five magic bytes followed by these four pieces, which
// tile it: bytes 5 to 137 (the rest of the header and the record count), the record block and
// the moved value in the new layout's order, and the tail, which stays where it is. Byte for
// byte what ConvertLevel makes of the file.
struct ConvertedPieces {
    LevelLayout layout; // the layout of the converted file
    std::array<std::byte, 5> magic;
    LevelPiece header;
    LevelPiece block;
    LevelPiece movedValue;
    LevelPiece tail;
};

ConvertedPieces PlanConversion(const LevelDescription& level);
