#include "levtool_run.h"
#include "posix_files.h"
#include "posix_levtool_platform.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    PosixLevtoolPlatform platform;
    PosixFiles files;
    return RunLevtool({argv + 1, argv + argc}, platform, files, std::cout, std::cerr);
}
