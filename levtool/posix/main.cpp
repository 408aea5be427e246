#include "levtool_run.h"
#include "posix_files.h"
#include "posix_levtool_platform.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    PosixLevtoolPlatform platform;
    PosixFiles files;
    return RunLevtool(arguments, platform, files, std::cout, std::cerr);
}
