/*
 * Recognises the two layouts by their magic, turns a stored record count into a usable number, and
 * converts a level by describing it and then moving its bytes. The description in turn calls the
 * classification and the count conversion here, so a change to either also changes which levels
 * convert.
 */
#include "level_format.h"

#include "level_description.h"

#include <array>
#include <cstring>

namespace {

constexpr std::size_t MagicSize = 5;
constexpr std::array<std::byte, MagicSize> ExternalMagic{
    std::byte{'P'}, std::byte{'O'}, std::byte{'T'}, std::byte{'1'}, std::byte{0x34}};
constexpr std::array<std::byte, MagicSize> InternalMagic{
    std::byte{'@'}, std::byte{'@'}, std::byte{'^'}, std::byte{'!'}, std::byte{0x40}};
// Only the first four magic bytes identify a layout; the fifth is written, never read.
constexpr std::size_t IdentifyingMagicSize = 4;

// Reads four bytes unchecked; the caller has to make sure that they exist.
bool StartsWith(std::span<const std::byte> level, const std::array<std::byte, MagicSize>& magic) {
    return std::memcmp(level.data(), magic.data(), IdentifyingMagicSize) == 0;
}

} // namespace

const char* ConvertErrorText(ConvertError error) {
    switch (error) {
    case ConvertError::BadHeader:
        return "Error: header";
    case ConvertError::BadSize:
        return "Error: size";
    }
    return "Error: size";
}

std::optional<LevelLayout> ClassifyLevel(std::span<const std::byte> level) {
    if (level.size() < IdentifyingMagicSize) {
        return std::nullopt;
    }
    if (StartsWith(level, ExternalMagic)) {
        return LevelLayout::External;
    }
    if (StartsWith(level, InternalMagic)) {
        return LevelLayout::Internal;
    }
    return std::nullopt;
}

std::int32_t RecordsFromCount(double recordCount) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0.
    if (!(recordCount > 0.0)) {
        return 0;
    }
    // Casting a double beyond the integer's range is undefined, so large counts stop here.
    if (recordCount >= 2147483648.0) {
        return INT32_MAX;
    }
    return static_cast<std::int32_t>(recordCount);
}

// Describing only reads, and the first write comes after the last check, so a failure leaves the
// buffer untouched.
std::variant<LevelLayout, ConvertError> ConvertLevel(std::span<std::byte> level) {
    const LevelReport report = DescribeLevel(level);
    if (const auto* fault = std::get_if<LevelFault>(&report)) {
        return fault->error;
    }
    return ConvertDescribedLevel(level, std::get<LevelDescription>(report));
}

std::array<std::byte, 5> LayoutMagic(LevelLayout layout) {
    return layout == LevelLayout::External ? ExternalMagic : InternalMagic;
}
