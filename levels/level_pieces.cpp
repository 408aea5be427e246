#include "level_pieces.h"

namespace {

// After the magic, up to the end of the record count: the same in both layouts.
constexpr ByteRange SharedHeader{5, RecordCountOffset + RecordCountSize - 5};

} // namespace

ConvertedPieces PlanConversion(const LevelDescription& level) {
    const ByteRange block{level.blockOffset, level.blockLength};
    const ByteRange moved{level.movedValueOffset, MovedValueSize};
    const ByteRange tail{level.tailOffset, level.tailLength};
    if (level.layout == LevelLayout::External) {
        return {LevelLayout::Internal,
                LayoutMagic(LevelLayout::Internal),
                {SharedHeader, moved, block, tail}};
    }
    return {LevelLayout::External,
            LayoutMagic(LevelLayout::External),
            {SharedHeader, block, moved, tail}};
}
