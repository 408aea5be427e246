/*
 * Turns a level's description into the list of ranges to copy for the other layout, without
 * touching any bytes.
 */
#include "level_pieces.h"

namespace {

constexpr std::uint64_t MagicSize = 5;

} // namespace

// For an External level with a 24-byte block, the header is 133 bytes from 5, the block goes from
// 138 to 146, the moved value from 162 to 138, and the tail stays at 170.
ConvertedPieces PlanConversion(const LevelDescription& level) {
    const LevelPiece header{MagicSize, RecordCountOffset + RecordCountSize - MagicSize, MagicSize};
    const LevelPiece tail{level.tailOffset, level.tailLength, level.tailOffset};
    if (level.layout == LevelLayout::External) {
        return {LevelLayout::Internal,
                LayoutMagic(LevelLayout::Internal),
                header,
                {level.blockOffset, level.blockLength, InternalBlockStart},
                {level.movedValueOffset, MovedValueSize, InternalMovedValueOffset},
                tail};
    }
    return {LevelLayout::External,
            LayoutMagic(LevelLayout::External),
            header,
            {level.blockOffset, level.blockLength, ExternalBlockStart},
            {level.movedValueOffset, MovedValueSize, ExternalBlockStart + level.blockLength},
            tail};
}
