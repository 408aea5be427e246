#include "interruption.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// What the clean-up needs to know of the run's files, changed only under mutex.
struct RunFiles {
    std::mutex mutex;
    // Set once a signal has come, so that the file steps let the clean-up take the mutex.
    std::atomic<bool> ending{false};
    std::unordered_set<std::string> temporaries;
    std::set<std::string> movedFolders;
    MovesMade moves;
};

// Never destroyed: a signal may come while the process exits.
RunFiles& Run() {
    static RunFiles* const files = new RunFiles;
    return *files;
}

sigset_t EndingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

void UnblockEndingSignals() {
    const sigset_t signals = EndingSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void FlushFolder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

void EndOnSignal(sigset_t signals,
                 const std::function<void(int signal, const MovesMade& moves)>& told) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    RunFiles& run = Run();
    run.ending = true;
    // Never released: the process ends holding it, so no file step starts meanwhile.
    run.mutex.lock();
    for (const std::string& temporary : run.temporaries) {
        unlink(temporary.c_str());
    }
    for (const std::string& folder : run.movedFolders) {
        FlushFolder(folder);
    }
    told(signal, run.moves);
    _exit(128 + signal);
}

} // namespace

void EndRunOnSignals(std::function<void(int signal, const MovesMade& moves)> told) {
    const sigset_t signals = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    pthread_atfork(nullptr, nullptr, UnblockEndingSignals);
    try {
        std::thread(EndOnSignal, signals, std::move(told)).detach();
    } catch (const std::system_error&) {
        // No thread to wait for them: the signals end the run as they would have.
        UnblockEndingSignals();
    }
}

TemporaryFileStep::TemporaryFileStep() {
    RunFiles& run = Run();
    while (run.ending) {
        pause();
    }
    run.mutex.lock();
}

TemporaryFileStep::~TemporaryFileStep() {
    Run().mutex.unlock();
}

void TemporaryFileStep::Made(const std::string& temporary) {
    Run().temporaries.insert(temporary);
}

void TemporaryFileStep::Removed(const std::string& temporary) {
    Run().temporaries.erase(temporary);
}

void TemporaryFileStep::Moved(const std::string& target) {
    MovesMade& moves = Run().moves;
    if (moves.count++ == 0) {
        moves.first = target;
    }
    moves.last = target;
    // The folder part, '/' included; empty for a bare name.
    Run().movedFolders.insert(target.substr(0, target.rfind('/') + 1));
}
