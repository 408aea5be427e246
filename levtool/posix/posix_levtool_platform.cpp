/*
 * Runs two tasks at once on a second thread, counts usable processors and moves raw bytes through
 * the standard streams with plain read and write calls. The transfer methods retry calls that a
 * signal broke off and report other errors through Fail.
 */
#include "posix_levtool_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <sched.h>
#include <unistd.h>

bool PosixLevtoolPlatform::RunTogether(const std::function<void()>& first,
                                       const std::function<void()>& second) {
    std::thread other;
    try {
        // The thread runs its own copy of first. If it can't be started, false is returned before
        // either task has run.
        other = std::thread(first);
    } catch (const std::system_error&) {
        return false;
    }
    second();
    other.join();
    return true;
}

unsigned PosixLevtoolPlatform::Processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    // Should sysconf fail too, its -1 becomes 1, so the count is never zero.
    return static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

std::optional<std::size_t> PosixLevtoolPlatform::ReadStandardInput(std::span<std::byte> bytes) {
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, bytes.data(), bytes.size());
        // Zero bytes for a non-empty span means the end of the input.
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            Fail(std::strerror(errno));
            return std::nullopt;
        }
    }
}

bool PosixLevtoolPlatform::WriteStandardOutput(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return Fail(std::strerror(errno));
        }
        if (written == 0) {
            return Fail("no byte was written");
        }
        // A pipe may take only part: if 4 of 10 bytes went, the remaining 6 go round again.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool PosixLevtoolPlatform::StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool PosixLevtoolPlatform::StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}
