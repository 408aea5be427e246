// The converter's file work on a level of about 256 MiB: the run's probe, read, conversion and
// safe save (dialogs scripted, real files, real fsync) against a plain copy of the same file
// flushed to disk, and the run's peak memory against the file's size.
//
// Time: the median of several passes of each, alternating, both reading the file from the page
// cache and writing a new file. Memory: the growth of the peak resident set (getrusage's
// ru_maxrss) over one run in a forked child, which starts with only what it shares with this
// small process.

#include "conversion_run.h"
#include "scripted_files.h"
#include "scripted_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t TargetLevelSize = 256 * MiB;
constexpr int Passes = 9;
// Records of 15 elements: 8 + 15 * 16 = 248 bytes each, about a million of them to walk.
constexpr std::int32_t ElementsPerRecord = 15;
constexpr std::size_t RecordSize = 8 + 16 * ElementsPerRecord;
constexpr std::size_t TailSize = 100;

void AppendLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

// An External level of about TargetLevelSize bytes; returns its exact size.
std::size_t WriteLevel(const std::string& path) {
    const std::size_t records = (TargetLevelSize - 146 - TailSize) / RecordSize;
    std::string header = "POT1\x34";
    header.append(125, 'h');
    std::uint64_t countBits = 0;
    const auto count = static_cast<double>(records);
    std::memcpy(&countBits, &count, sizeof count);
    AppendLe(header, countBits, 8);

    std::string record = "LEAD";
    AppendLe(record, ElementsPerRecord, 4);
    record.append(16 * ElementsPerRecord, 'e');
    std::string chunk;
    for (std::size_t i = 0; i < 4096; ++i) {
        chunk += record;
    }

    std::ofstream out(path, std::ios::binary);
    out << header;
    for (std::size_t written = 0; written < records; written += 4096) {
        const std::size_t now = std::min<std::size_t>(4096, records - written);
        out.write(chunk.data(), static_cast<std::streamsize>(now * RecordSize));
    }
    out << "MOVEDVAL" << std::string(TailSize, 't');
    return 146 + records * RecordSize + TailSize;
}

bool CopyAndFlush(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer(MiB);
    bool ok = in >= 0 && out >= 0;
    while (ok) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = write(out, buffer.data(), static_cast<std::size_t>(got)) == got;
    }
    ok = ok && fsync(out) == 0;
    close(in);
    close(out);
    return ok;
}

void RemoveAndSettle(const std::string& path) {
    std::filesystem::remove(path);
    sync();
}

bool ConvertOnce(const std::string& folder) {
    ScriptedPlatform platform(folder);
    platform.ChooseInput("big.lev");
    PosixFiles files;
    return RunConversion(platform, files) == 0;
}

template <typename Work> double SecondsOf(Work work) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) {
        std::fprintf(stderr, "file_bench: a pass failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// What a copy through a small buffer never pays: the page faults of a fresh heap block as
// large as the level, which the run reads into.
bool TouchFreshBlock(std::size_t size) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block) {
        return false;
    }
    std::memset(block.get(), 1, size);
    // Keeps the stores from being dropped as dead.
    return *static_cast<volatile char*>(block.get() + size / 2) == 1;
}

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The growth of the peak resident set over one run, in KiB, measured in a child process.
long RunPeakGrowthKiB(const std::string& folder) {
    int channel[2];
    if (pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const long before = PeakKiB();
        const long growth = ConvertOnce(folder) ? PeakKiB() - before : -1;
        const bool sent = write(channel[1], &growth, sizeof growth) == sizeof growth;
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    long growth = -1;
    if (child < 0 || read(channel[0], &growth, sizeof growth) != sizeof growth) {
        growth = -1;
    }
    close(channel[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return growth;
}

} // namespace

int main() {
    TemporaryFolder folder;
    const std::string level = folder.Path() + "/big.lev";
    const std::string converted = folder.Path() + "/big.leb";
    const std::string copy = folder.Path() + "/copy.lev";
    const std::size_t size = WriteLevel(level);
    std::printf("level: %zu bytes (%.1f MiB), %d passes each\n", size,
                static_cast<double>(size) / MiB, Passes);

    std::vector<double> runSeconds;
    std::vector<double> copySeconds;
    for (int pass = 0; pass < Passes; ++pass) {
        // Each writes a new file, with the disk settled after the last pass's removal.
        RemoveAndSettle(converted);
        runSeconds.push_back(SecondsOf([&] { return ConvertOnce(folder.Path()); }));
        RemoveAndSettle(copy);
        copySeconds.push_back(SecondsOf([&] { return CopyAndFlush(level, copy); }));
    }
    std::printf("conversion run (probe, read, convert, safe save): median %.3f s, fastest %.3f s\n",
                Median(runSeconds), Fastest(runSeconds));
    std::printf("copy + fsync:                                     median %.3f s, fastest %.3f s\n",
                Median(copySeconds), Fastest(copySeconds));
    std::printf("time ratio run / copy: median %.2f, fastest %.2f (target at most 1.50)\n",
                Median(runSeconds) / Median(copySeconds),
                Fastest(runSeconds) / Fastest(copySeconds));
    std::printf("of the run, first touch of a fresh %zu-byte heap block: %.3f s\n", size,
                SecondsOf([&] { return TouchFreshBlock(size); }));

    RemoveAndSettle(converted);
    const long growthKiB = RunPeakGrowthKiB(folder.Path());
    if (growthKiB < 0) {
        std::fprintf(stderr, "file_bench: the measured run failed\n");
        return 1;
    }
    const double growthMiB = static_cast<double>(growthKiB) / 1024;
    const double sizeMiB = static_cast<double>(size) / MiB;
    std::printf("peak memory growth of one run: %.1f MiB = file size + %.1f MiB "
                "(target at most file size + 4 MiB)\n",
                growthMiB, growthMiB - sizeMiB);
    return 0;
}
