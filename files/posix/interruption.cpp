#include "interruption.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// What the clean-up needs to know of the run's files, changed only under mutex. Only the
// folders are kept, not each file, so that a batch's memory does not grow by a name a file.
struct RunFiles {
    std::mutex mutex;
    // Set once a signal has come, so that the file steps let the clean-up take the mutex.
    std::atomic<bool> ending{false};
    std::set<std::string> temporaryFolders;
    std::set<std::string> movedFolders;
    MovesMade moves;
};

// Never destroyed: a signal may come while the process exits.
RunFiles& Tracked() {
    static RunFiles* const files = new RunFiles;
    return *files;
}

// The folder part of a path, '/' included; empty for a bare name.
std::string FolderOf(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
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

void RemoveTemporaryFiles(const std::string& folder, const std::string& prefix) {
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(
        opendir(folder.empty() ? "." : folder.c_str()), closedir);
    if (!entries) {
        return;
    }
    while (const dirent* entry = readdir(entries.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(prefix) && name.ends_with(TemporaryNameSuffix)) {
            unlinkat(dirfd(entries.get()), entry->d_name, 0);
        }
    }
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
    RunFiles& run = Tracked();
    run.ending = true;
    // Never released: the process ends holding it, so no file step starts meanwhile.
    run.mutex.lock();
    const std::string prefix = TemporaryNamePrefix();
    for (const std::string& folder : run.temporaryFolders) {
        RemoveTemporaryFiles(folder, prefix);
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

std::string TemporaryNamePrefix() {
    return std::string(".") + program_invocation_short_name + "-" + std::to_string(getpid()) + "-";
}

TemporaryFileStep::TemporaryFileStep() {
    RunFiles& run = Tracked();
    // The signals are blocked here, so this waits for the clean-up's _exit.
    while (run.ending) {
        pause();
    }
    run.mutex.lock();
}

TemporaryFileStep::~TemporaryFileStep() {
    Tracked().mutex.unlock();
}

void TemporaryFileStep::Made(const std::string& folder) {
    Tracked().temporaryFolders.insert(folder);
}

void TemporaryFileStep::Moved(const std::string& target) {
    MovesMade& moves = Tracked().moves;
    if (moves.count++ == 0) {
        moves.first = target;
    }
    moves.last = target;
    Tracked().movedFolders.insert(FolderOf(target));
}
