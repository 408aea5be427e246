#include "name_pattern.h"

#include <algorithm>
#include <cstddef>

namespace {

// The length of the UTF-8 character that starts at text[at], cut at the text's end.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xC0 && lead < 0xE0 ? 2
                                                             : 1;
    return std::min(length, text.size() - at);
}

} // namespace

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    // Where the last '*' was, and where in the name its run now ends: on a mismatch that run
    // takes one character more and the rest of the pattern is tried again from there.
    std::size_t afterStar = std::string_view::npos;
    std::size_t starEnd = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            afterStar = ++p;
            starEnd = n;
            continue;
        }
        if (p < pattern.size()) {
            const std::size_t patternLength = CharacterLength(pattern, p);
            const std::size_t nameLength = CharacterLength(name, n);
            if (pattern[p] == '?' ||
                pattern.substr(p, patternLength) == name.substr(n, nameLength)) {
                p += patternLength;
                n += nameLength;
                continue;
            }
        }
        if (afterStar == std::string_view::npos) {
            return false;
        }
        starEnd += CharacterLength(name, starEnd);
        n = starEnd;
        p = afterStar;
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}
