#include "interruption.h"
#include "levtool_run.h"
#include "posix_files.h"
#include "posix_levtool_platform.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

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

// One line on standard error for a run ended by a signal: which outputs it had saved by then.
void TellInterrupted(int signal, const MovesMade& moves) {
    std::string line = std::string("levtool: interrupted by SIG") + sigabbrev_np(signal) + ": ";
    if (moves.count == 0) {
        line += "no output was saved";
    } else if (moves.count == 1) {
        line += "only " + moves.first + " was saved";
    } else {
        line += "only " + std::to_string(moves.count) + " outputs were saved, " + moves.first +
                " to " + moves.last + " in the order given";
    }
    // After a progress line or the terminal's ^C, on a line of its own.
    line = (isatty(STDERR_FILENO) == 1 ? "\n" : "") + line + '\n';
    // One write, and nothing more to be done should it fail.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

int main(int argc, char** argv) {
    HoldClosedStandardStreams();
    EndRunOnSignals(TellInterrupted);
    PosixLevtoolPlatform platform;
    PosixFiles files;
    // Views of the arguments where the system keeps them, since a batch may name a great
    // many files.
    return RunLevtool({argv + 1, argv + argc}, platform, files, std::cout, std::cerr);
}
