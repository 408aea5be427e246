/*
 * Splits the input path after its last separator, rewrites only the name, and joins it to the
 * input's own folder or the given one.
 */
#include "output_path.h"

#include "output_name.h"

#include <string_view>
#include <vector>

namespace {

// Any case matches, but a bare ".lev" does not, so it becomes ".lev.leb".
bool HasLevelExtension(std::string_view name) {
    if (name.size() <= 4) {
        return false;
    }
    std::string extension(name.substr(name.size() - 4));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension == ".lev" || extension == ".leb";
}

} // namespace

std::string OutputPathFor(const std::string& input, LevelLayout converted,
                          const std::optional<std::string>& folder, const char* separators) {
    const std::size_t separator = input.find_last_of(separators);
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    std::string name = input.substr(nameStart);
    if (HasLevelExtension(name)) {
        // The name is rewritten in place, in a buffer sized for its present length and the
        // terminator, so the suggestion must not be longer.
        std::vector<char> bareName(name.begin(), name.end());
        bareName.push_back('\0');
        SuggestOutputName(bareName.data(), converted);
        name = bareName.data();
    } else {
        name += converted == LevelLayout::Internal ? ".leb" : ".lev";
    }
    if (!folder) {
        return input.substr(0, nameStart) + name;
    }
    // A folder "out/" with "a.leb" gives "out/a.leb", without a second slash.
    if (folder->empty() || std::string_view(separators).find(folder->back()) != std::string::npos) {
        return *folder + name;
    }
    return *folder + '/' + name;
}
