// levtool as a user runs it, timed against the plain tools that do the same file work:
//  1. a batch of 10,000 levels of 1 to 64 KiB: "levtool convert -d" against "cp" of the same
//     files into a folder followed by one "sync";
//  2. one level of 1 GiB: "levtool convert" against "cp" and a flush of the copy ("sync FILE"),
//     and levtool's peak resident set;
//  3. "levtool check" on a 256 MiB level of records without elements: the time per record,
//     against one read of the file.
// Each pass starts with the disk settled and the inputs in the page cache; the two sides
// alternate and the medians are compared. The levtool program's path is the first argument.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr int BatchLevels = 10000;
constexpr std::size_t LargeLevelSize = 1024 * MiB;
constexpr std::size_t CheckLevelSize = 256 * MiB;
constexpr int Passes = 3;

void AppendLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

std::string Header(bool internal, std::uint64_t records) {
    std::string header = internal ? "@@^!\x40" : "POT1\x34";
    header.append(125, 'h');
    double count = static_cast<double>(records);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &count, sizeof bits);
    AppendLe(header, bits, 8);
    return header;
}

// A level of exactly size bytes (at least 170) whose records have elementsPerRecord elements
// each, written in pieces so that memory stays small.
void WriteLevel(const std::string& path, std::size_t size, bool internal,
                std::int32_t elementsPerRecord) {
    const std::size_t recordSize = 8 + 16 * static_cast<std::size_t>(elementsPerRecord);
    const std::size_t records = (size - 146 - 8) / recordSize;
    const std::size_t tail = size - 146 - records * recordSize;
    std::string record = "LEAD";
    AppendLe(record, static_cast<std::uint64_t>(elementsPerRecord), 4);
    record.append(recordSize - 8, 'e');
    std::string chunk;
    while (chunk.size() < MiB) {
        chunk += record;
    }
    const std::size_t recordsPerChunk = chunk.size() / recordSize;

    std::ofstream out(path, std::ios::binary);
    out << Header(internal, records);
    if (internal) {
        out << "MOVEDVAL";
    }
    for (std::size_t written = 0; written < records; written += recordsPerChunk) {
        const std::size_t now = std::min(recordsPerChunk, records - written);
        out.write(chunk.data(), static_cast<std::streamsize>(now * recordSize));
    }
    if (!internal) {
        out << "MOVEDVAL";
    }
    out << std::string(tail, 't');
}

struct Outcome {
    bool ok;
    double seconds;
    long peakKiB;
};

// Runs a program to its end, its standard output discarded; its time and peak resident set.
Outcome Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        return {false, 0, 0};
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, seconds, usage.ru_maxrss};
}

Outcome Require(const Outcome& outcome, const char* what) {
    if (!outcome.ok) {
        std::fprintf(stderr, "levtool_bench: %s failed\n", what);
        std::exit(1);
    }
    return outcome;
}

// Empties a folder and lets the disk write out what is pending, so no pass pays for another.
void Settle(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directory(folder);
    sync();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Batch(const std::string& levtool, const fs::path& root) {
    const fs::path inputs = root / "batch";
    fs::create_directory(inputs);
    std::mt19937 random(8);
    std::uniform_int_distribution<std::size_t> size(1 * KiB, 64 * KiB);
    std::vector<std::string> names;
    std::size_t total = 0;
    for (int i = 0; i < BatchLevels; ++i) {
        const std::size_t bytes = size(random);
        const std::string name =
            (inputs / ("level" + std::to_string(i) + (i % 2 ? ".leb" : ".lev"))).string();
        WriteLevel(name, bytes, i % 2 == 1, i % 5);
        names.push_back(name);
        total += bytes;
    }
    std::printf("batch: %d levels of 1 to 64 KiB, %.1f MiB\n", BatchLevels,
                static_cast<double>(total) / MiB);

    const fs::path out = root / "batch-out";
    std::vector<std::string> convert{levtool, "convert", "-d", out.string()};
    std::vector<std::string> copy{"cp", "-t", out.string()};
    convert.insert(convert.end(), names.begin(), names.end());
    copy.insert(copy.end(), names.begin(), names.end());
    std::vector<double> levtoolSeconds;
    std::vector<double> copySeconds;
    for (int pass = 0; pass < Passes; ++pass) {
        Settle(out);
        levtoolSeconds.push_back(Require(Spawn(convert), "levtool convert -d").seconds);
        Settle(out);
        const double copied = Require(Spawn(copy), "cp").seconds;
        copySeconds.push_back(copied + Require(Spawn({"sync"}), "sync").seconds);
    }
    std::printf("  levtool convert -d: median %.3f s\n", Median(levtoolSeconds));
    std::printf("  cp + sync:          median %.3f s\n", Median(copySeconds));
    std::printf("  ratio: %.2f (target at most 1.5)\n",
                Median(levtoolSeconds) / Median(copySeconds));
    fs::remove_all(out);
    fs::remove_all(inputs);
}

void LargeLevel(const std::string& levtool, const fs::path& root) {
    const fs::path folder = root / "large";
    fs::create_directory(folder);
    const std::string level = (folder / "big.lev").string();
    WriteLevel(level, LargeLevelSize, false, 15);
    std::printf("large level: %.0f MiB, records of 15 elements\n",
                static_cast<double>(LargeLevelSize) / MiB);

    const fs::path out = root / "large-out";
    const std::string converted = (out / "big.leb").string();
    const std::string copied = (out / "copy.lev").string();
    std::vector<double> levtoolSeconds;
    std::vector<double> copySeconds;
    long peakKiB = 0;
    for (int pass = 0; pass < Passes; ++pass) {
        Settle(out);
        const Outcome run =
            Require(Spawn({levtool, "convert", "-o", converted, level}), "levtool convert");
        levtoolSeconds.push_back(run.seconds);
        peakKiB = std::max(peakKiB, run.peakKiB);
        Settle(out);
        const double copy = Require(Spawn({"cp", level, copied}), "cp").seconds;
        copySeconds.push_back(copy + Require(Spawn({"sync", copied}), "sync FILE").seconds);
    }
    std::printf("  levtool convert: median %.3f s\n", Median(levtoolSeconds));
    std::printf("  cp + sync FILE:  median %.3f s\n", Median(copySeconds));
    std::printf("  ratio: %.2f (target at most 1.2)\n",
                Median(levtoolSeconds) / Median(copySeconds));
    std::printf("  levtool's peak resident set: %.1f MiB (target at most 64)\n",
                static_cast<double>(peakKiB) / 1024);
    fs::remove_all(out);
    fs::remove_all(folder);
}

double ReadOnce(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    const int file = open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(MiB);
    while (read(file, buffer.data(), buffer.size()) > 0) {
    }
    close(file);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Check(const std::string& levtool, const fs::path& root) {
    const std::string level = (root / "empty-records.leb").string();
    WriteLevel(level, CheckLevelSize, true, 0);
    const std::size_t records = (CheckLevelSize - 154) / 8;
    std::printf("check: %.0f MiB level of %zu records without elements\n",
                static_cast<double>(CheckLevelSize) / MiB, records);
    std::vector<double> checkSeconds;
    std::vector<double> readSeconds;
    for (int pass = 0; pass < Passes; ++pass) {
        checkSeconds.push_back(Require(Spawn({levtool, "check", level}), "levtool check").seconds);
        readSeconds.push_back(ReadOnce(level));
    }
    std::printf("  levtool check: median %.3f s, %.2f ns per record\n", Median(checkSeconds),
                Median(checkSeconds) * 1e9 / static_cast<double>(records));
    std::printf("  one read of the file: median %.3f s; check / read %.2f\n", Median(readSeconds),
                Median(checkSeconds) / Median(readSeconds));
    fs::remove(level);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: levtool_bench LEVTOOL\n");
        return 2;
    }
    const std::string levtool = fs::absolute(argv[1]).string();
    std::string pattern = (fs::temp_directory_path() / "quor-levtool-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    Batch(levtool, root);
    LargeLevel(levtool, root);
    Check(levtool, root);
    fs::remove_all(root);
    return 0;
}
