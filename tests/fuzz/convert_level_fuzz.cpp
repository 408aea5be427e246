// Converts arbitrary bytes as a level and checks what every conversion promises: the length
// stays, a failure writes nothing, the outcome agrees with a plain walk of the records, a
// success writes the target magic, and a converted level converts back to its own bytes.
// The level's description, in memory and read through a source, agrees with all of it.
#include "level_description.h"
#include "level_format.h"
#include "level_pieces.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <variant>

namespace {

// The plain walk below reads the level's little-endian fields with memcpy.
static_assert(std::endian::native == std::endian::little);

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

struct Block {
    std::size_t end;
    std::int32_t lastElements; // -1 when there are no records
};

// The record block found by stepping from record start to record start, or nothing where a
// conversion must give BadSize: an element count without a byte behind it, a negative one,
// or a record that runs past the end.
std::optional<Block> PlainWalk(std::span<const std::byte> level, std::size_t blockStart) {
    double count;
    std::memcpy(&count, level.data() + RecordCountOffset, sizeof count);
    std::int32_t records = 0;
    if (count >= 1.0) {
        records = count >= 2147483647.0 ? INT32_MAX : static_cast<std::int32_t>(count);
    }
    Block block{blockStart, -1};
    for (std::int32_t i = 0; i < records; ++i) {
        if (level.size() - block.end <= LeadWordSize + ElementCountSize) {
            return std::nullopt;
        }
        std::memcpy(&block.lastElements, level.data() + block.end + LeadWordSize,
                    sizeof block.lastElements);
        const auto elements = static_cast<std::size_t>(block.lastElements);
        if (block.lastElements < 0 || elements > level.size() / ElementSize) {
            return std::nullopt;
        }
        block.end += LeadWordSize + ElementCountSize + ElementSize * elements;
        if (block.end > level.size()) {
            return std::nullopt;
        }
    }
    return block;
}

bool HasMagic(std::span<const std::byte> level, const char* magic) {
    return std::memcmp(level.data(), magic, 5) == 0;
}

// Every byte but the fifth is as it was.
bool RestoredButFifth(std::span<const std::byte> level, std::span<const std::byte> original) {
    return std::memcmp(level.data(), original.data(), 4) == 0 &&
           std::memcmp(level.data() + 5, original.data() + 5, level.size() - 5) == 0;
}

// The records fit as the input's layout needs: in External input the moved value follows them.
bool Fits(const std::optional<Block>& block, LevelLayout layout, std::size_t size) {
    return block && (layout == LevelLayout::Internal || block->end + MovedValueSize <= size);
}

// Hands out the bytes in windows of a few bytes beyond those asked for, as a file read in
// pieces would, refusing any window outside them or behind the one before.
class SourceBytes final : public LevelBytes {
public:
    SourceBytes(std::span<const std::byte> level, std::size_t spare)
        : level_(level), spare_(spare) {}

    std::span<const std::byte> Window(std::uint64_t offset, std::size_t least) override {
        Require(offset <= level_.size() && least <= level_.size() - offset && offset >= last_);
        last_ = offset;
        const auto at = static_cast<std::size_t>(offset);
        return level_.subspan(at, std::min(least + spare_, level_.size() - at));
    }

private:
    std::span<const std::byte> level_;
    std::size_t spare_;
    std::uint64_t last_ = 0;
};

// The converted level is the plan's magic and its four pieces of the original, which tile it,
// as a file too large to hold is written.
bool MatchesPieces(std::span<const std::byte> converted, std::span<const std::byte> original,
                   const LevelDescription& description) {
    const ConvertedPieces pieces = PlanConversion(description);
    std::size_t covered = pieces.magic.size();
    bool same = std::memcmp(converted.data(), pieces.magic.data(), pieces.magic.size()) == 0;
    for (const LevelPiece& piece : {pieces.header, pieces.block, pieces.movedValue, pieces.tail}) {
        same = same && piece.from + piece.length <= original.size() &&
               piece.to + piece.length <= converted.size() &&
               std::memcmp(converted.data() + piece.to, original.data() + piece.from,
                           piece.length) == 0;
        covered += piece.length;
    }
    return same && covered == converted.size() && pieces.header.to == pieces.magic.size() &&
           pieces.tail.to + pieces.tail.length == converted.size();
}

bool SameReport(const LevelReport& a, const LevelReport& b) {
    if (const auto* fault = std::get_if<LevelFault>(&a)) {
        const auto* other = std::get_if<LevelFault>(&b);
        return other && DescribeFault(*fault) == DescribeFault(*other) &&
               fault->kind == other->kind && fault->error == other->error;
    }
    const auto* d = std::get_if<LevelDescription>(&a);
    const auto* e = std::get_if<LevelDescription>(&b);
    return e && d->layout == e->layout && d->records == e->records &&
           d->blockLength == e->blockLength && d->movedValueOffset == e->movedValueOffset &&
           d->tailOffset == e->tailOffset && d->tailLength == e->tailLength &&
           d->elements == e->elements;
}

// The description says what the conversion found: the same error on failure; on success the
// input's layout and a block, moved value and tail that the plain walk finds too.
void RequireAgreement(const LevelReport& report,
                      const std::variant<LevelLayout, ConvertError>& result,
                      std::span<const std::byte> original, const std::optional<Block>& block) {
    if (const auto* error = std::get_if<ConvertError>(&result)) {
        const auto* fault = std::get_if<LevelFault>(&report);
        Require(fault && fault->error == *error && !DescribeFault(*fault).empty());
        return;
    }
    const auto* d = std::get_if<LevelDescription>(&report);
    Require(d && block && d->layout != std::get<LevelLayout>(result));
    Require(d->size == original.size() && d->blockOffset + d->blockLength == block->end);
    const bool internal = d->layout == LevelLayout::Internal;
    Require(d->movedValueOffset == (internal ? InternalMovedValueOffset : block->end));
    Require(d->tailOffset == (internal ? block->end : block->end + MovedValueSize));
    Require(d->tailOffset + d->tailLength == original.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy, so that reading one byte past the end is caught.
    const std::span<const std::byte> original(reinterpret_cast<const std::byte*>(data), size);
    const auto storage = std::make_unique<std::byte[]>(size);
    const std::span<std::byte> level(storage.get(), size);
    std::memcpy(level.data(), data, size);

    const LevelReport report = DescribeLevel(original);
    // Windows that end on every kind of boundary between element counts.
    for (const std::size_t spare : {std::size_t{0}, std::size_t{1}, std::size_t{7} + size % 29}) {
        SourceBytes source(original, spare);
        const auto streamed = DescribeLevel(size, source);
        Require(streamed && SameReport(report, *streamed));
    }

    const auto result = ConvertLevel(level);
    Require(level.size() == size);
    if (size < MinimumFileLength) {
        RequireAgreement(report, result, original, std::nullopt);
        Require(result == decltype(result){ConvertError::BadSize});
        Require(std::memcmp(level.data(), data, size) == 0);
        return 0;
    }
    const auto input = ClassifyLevel(original);
    if (!input) {
        RequireAgreement(report, result, original, std::nullopt);
        Require(result == decltype(result){ConvertError::BadHeader});
        Require(std::memcmp(level.data(), data, size) == 0);
        return 0;
    }
    const bool internal = *input == LevelLayout::Internal;
    const auto block = PlainWalk(original, internal ? InternalBlockStart : ExternalBlockStart);
    RequireAgreement(report, result, original, block);
    if (!Fits(block, *input, size)) {
        Require(result == decltype(result){ConvertError::BadSize});
        Require(std::memcmp(level.data(), data, size) == 0);
        return 0;
    }

    Require(result == decltype(result){internal ? LevelLayout::External : LevelLayout::Internal});
    Require(HasMagic(level, internal ? "POT1\x34" : "@@^!\x40"));
    Require(MatchesPieces(level, original, std::get<LevelDescription>(report)));
    const auto back = ConvertLevel(level);
    // Without a tail, a last record with no elements puts its element count into the last
    // four bytes of the Internal form, where the walk refuses it.
    if (!internal && block->end + MovedValueSize == size && block->lastElements == 0) {
        Require(back == decltype(back){ConvertError::BadSize});
        Require(HasMagic(level, "@@^!\x40"));
        return 0;
    }
    Require(back == decltype(back){*input});
    Require(level[4] == (internal ? std::byte{0x40} : std::byte{0x34}) &&
            RestoredButFifth(level, original));
    return 0;
}
