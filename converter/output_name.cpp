#include "output_name.h"

#include <cstdint>
#include <cstring>

namespace {

// The last four bytes as a little-endian word, with bit 0x20 cleared in the three letters so
// that exactly their upper- and lower-case forms compare equal; the '.' compares exactly.
constexpr std::uint32_t ExtensionCaseMask = 0xDFDFDFFF;
constexpr std::uint32_t ExternalExtension = 0x56454C2E; // ".LEV"
constexpr std::uint32_t InternalExtension = 0x42454C2E; // ".LEB"
// 'V' - 'B' and 'v' - 'b': shifting the last letter by it switches the extension, case kept.
constexpr char LetterShift = 'V' - 'B';
constexpr std::size_t ExtensionLength = 4;

bool EndsWithExtension(const char* name, std::size_t length, std::uint32_t extension) {
    const auto* last = reinterpret_cast<const unsigned char*>(name + length - ExtensionLength);
    const std::uint32_t word = std::uint32_t{last[0]} | std::uint32_t{last[1]} << 8 |
                               std::uint32_t{last[2]} << 16 | std::uint32_t{last[3]} << 24;
    return (word & ExtensionCaseMask) == extension;
}

} // namespace

int SuggestOutputName(char* bareName, LevelLayout layoutNowHeld) {
    const std::size_t length = std::strlen(bareName);
    if (length <= ExtensionLength) {
        return 0;
    }
    char& lastLetter = bareName[length - 1];
    if (layoutNowHeld == LevelLayout::Internal) {
        if (EndsWithExtension(bareName, length, ExternalExtension)) {
            lastLetter = static_cast<char>(lastLetter - LetterShift);
        }
        return 3;
    }
    if (EndsWithExtension(bareName, length, InternalExtension)) {
        lastLetter = static_cast<char>(lastLetter + LetterShift);
    }
    return 2;
}
