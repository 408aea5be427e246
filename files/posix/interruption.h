// A run ended by SIGINT, SIGTERM or SIGHUP removes its own temporary files first. The signals
// are blocked in every thread and taken by one thread of their own, so that the clean-up runs
// as ordinary code, between the file steps rather than inside one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The outputs that a run had moved into place when it was ended, in the order they were moved.
struct MovesMade {
    std::size_t count = 0;
    std::string first;
    std::string last;
};

// Blocks the signals in the calling thread, and so in every thread started from it later, and
// waits for them on a thread of its own; child processes start with them unblocked. When one
// comes, the file step under way finishes and no other starts, the run's temporary files are
// removed, the moves made so far reach the disk, told(signal, moves) is called, and the
// process exits with 128 + signal. Called first in main, before any other thread starts.
void EndRunOnSignals(std::function<void(int signal, const MovesMade& moves)> told);

// How the name of each temporary file of this run starts, and ends: .levtool-4242- and .tmp.
// The clean-up removes the files so named, which no other living process makes.
std::string TemporaryNamePrefix();
inline constexpr const char* TemporaryNameSuffix = ".tmp";

// Held by a file step that makes or moves a temporary file, for as long as it runs, so that
// the clean-up sees each file either before the step or after it. Once the run is ending, a
// new step waits here until the process has exited.
class TemporaryFileStep {
public:
    TemporaryFileStep();
    ~TemporaryFileStep();
    TemporaryFileStep(const TemporaryFileStep&) = delete;
    TemporaryFileStep& operator=(const TemporaryFileStep&) = delete;

    // A temporary file was made in folder (a path ending in '/', or empty for the current
    // directory).
    void Made(const std::string& folder);
    void Moved(const std::string& target);
};
