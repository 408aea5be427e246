#include "levtool_run.h"
#include "posix_files.h"
#include "posix_levtool_platform.h"

#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>

namespace {

// A standard stream that was closed is held by /dev/null opened the wrong way round, so that
// no file the run opens takes its number and every use of it fails as a closed stream would.
void HoldClosedStandardStreams() {
    for (const int fd : {0, 1, 2}) {
        if (fcntl(fd, F_GETFD) < 0) {
            open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    HoldClosedStandardStreams();
    PosixLevtoolPlatform platform;
    PosixFiles files;
    return RunLevtool({argv + 1, argv + argc}, platform, files, std::cout, std::cerr);
}
