#include "levtool_run.h"
#include "posix_levtool_platform.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    PosixLevtoolPlatform platform;
    return RunLevtool(arguments, platform, std::cout, std::cerr);
}
