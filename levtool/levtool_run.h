#pragma once

#include "files.h"
#include "level_input.h"
#include "levtool_platform.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// One start of levtool, given the arguments after the program's name. Results go to out,
// messages and the progress line to err, a level converted from standard input to the
// platform's standard output. Returns the exit status: 0 when every file succeeded, 1 when any
// failed, 2 for a usage error. Files larger than inMemoryLimit are read piece by piece.
int RunLevtool(std::vector<std::string_view> arguments, LevtoolPlatform& platform, Files& files,
               std::ostream& out, std::ostream& err,
               std::uint64_t inMemoryLimit = DefaultInMemoryLimit);
