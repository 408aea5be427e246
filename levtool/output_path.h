#pragma once

#include "level_format.h"

#include <optional>
#include <string>

// Where levtool writes an input's conversion by default: the name that tovrik proposes (the
// extension switched between ".lev" and ".leb", case kept), or for a name with neither
// extension the name with the new layout's extension appended; beside the input, or in folder
// when one is given. separators are the characters that end a folder in a path.
std::string OutputPathFor(const std::string& input, LevelLayout converted,
                          const std::optional<std::string>& folder, const char* separators);
