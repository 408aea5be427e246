// levtool as a user runs it, each row timed against a yardstick that does the same file work
// with the plain tools, both as whole processes, in turns, in the same run:
//  - "levtool check" on a 256 MiB level of element-less records and on a 1 GiB level of small
//    records (0 to 3 elements), against one read of the file ("cat FILE > /dev/null"), with
//    the time per record;
//  - "levtool convert -o" of one 1 GiB level of 16 records and of the 1 GiB level of small
//    records, against "cp" and a flush of the copy ("sync FILE"): into a fresh output, and
//    replacing an existing one (-f against cp over the existing file); once more with the input
//    dropped from the page cache first, on both sides;
//  - "levtool convert -d" of 10,000 levels of 1 to 64 KiB against "cp -t" and one "sync";
//  - the batch's memory: levtool's peak resident set on 100,000 levels, less that on one, per
//    file.
// Each pass starts with the disk settled (the outputs removed, then "sync"); the medians of
// Passes passes are compared, and each pass's own ratio is shown beside them. Every row gives
// levtool's peak resident set; check's counts the pages of the level it has mapped. The levtool
// program's path is the first argument.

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
constexpr int Passes = 5;
constexpr int BatchLevels = 10000;
constexpr int MemoryBatchLevels = 100000;
constexpr std::size_t LargeLevelSize = 1024 * MiB;
constexpr std::size_t CheckLevelSize = 256 * MiB;
// Small records: 0 to 3 elements at random, 32 bytes on average; a turn long enough that the
// branch predictor cannot learn it, as it learns 0, 1, 2, 3 in turn.
std::vector<std::int32_t> RandomSmallRecords() {
    std::mt19937 random(23);
    std::uniform_int_distribution<std::int32_t> elements(0, 3);
    std::vector<std::int32_t> pattern(16384);
    for (std::int32_t& count : pattern) {
        count = elements(random);
    }
    return pattern;
}
const std::vector<std::int32_t> SmallRecords = RandomSmallRecords();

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

std::size_t RecordSize(std::int32_t elements) {
    return 8 + 16 * static_cast<std::size_t>(elements);
}

// A level of exactly size bytes: as many records as fit (at most maxRecords), their element
// counts taken from pattern in turn, then the rest as tail. Written in pieces, so that memory
// stays small. Gives the number of records.
std::size_t WriteLevel(const std::string& path, std::size_t size, bool internal,
                       const std::vector<std::int32_t>& pattern,
                       std::size_t maxRecords = SIZE_MAX) {
    std::size_t blockLength = 0;
    std::size_t records = 0;
    while (records < maxRecords &&
           146 + 8 + blockLength + RecordSize(pattern[records % pattern.size()]) <= size) {
        blockLength += RecordSize(pattern[records % pattern.size()]);
        ++records;
    }
    // One turn of the pattern, repeated up to a MiB, so most of the block goes out in large
    // writes; records larger than that go out one by one.
    std::size_t turnSize = 0;
    for (const std::int32_t elements : pattern) {
        turnSize += RecordSize(elements);
    }
    std::string turn;
    for (std::size_t i = 0; turnSize <= MiB && i < pattern.size(); ++i) {
        turn += "LEAD";
        AppendLe(turn, static_cast<std::uint64_t>(pattern[i]), 4);
        turn.append(RecordSize(pattern[i]) - 8, 'e');
    }
    std::string chunk;
    while (!turn.empty() && chunk.size() + turn.size() <= MiB) {
        chunk += turn;
    }
    const std::size_t recordsPerChunk =
        chunk.empty() ? 0 : chunk.size() / turn.size() * pattern.size();

    std::ofstream out(path, std::ios::binary);
    out << Header(internal, records);
    if (internal) {
        out << "MOVEDVAL";
    }
    std::size_t written = 0;
    for (; recordsPerChunk > 0 && records - written >= recordsPerChunk;
         written += recordsPerChunk) {
        out << chunk;
    }
    const std::string elementBytes(MiB, 'e');
    for (; written < records; ++written) {
        const std::int32_t elements = pattern[written % pattern.size()];
        std::string record = "LEAD";
        AppendLe(record, static_cast<std::uint64_t>(elements), 4);
        out << record;
        for (std::size_t left = RecordSize(elements) - 8; left > 0;) {
            const std::size_t now = std::min(left, elementBytes.size());
            out.write(elementBytes.data(), static_cast<std::streamsize>(now));
            left -= now;
        }
    }
    if (!internal) {
        out << "MOVEDVAL";
    }
    out << std::string(size - 146 - blockLength, 't');
    return records;
}

struct Outcome {
    bool ok;
    double seconds;
    long peakKiB;
    double cpuSeconds; // user and system time
};

// Runs a program to its end in folder (the current one when empty), its standard output
// discarded; its time and peak resident set.
Outcome Spawn(const std::vector<std::string>& arguments, const std::string& folder = {}) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return {false, 0, 0, 0};
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto cpu = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, seconds, usage.ru_maxrss,
            cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

// Where GNU time leaves the peak resident set of the program it ran.
std::string PeakFile;

// Runs levtool as Spawn does, through GNU time for its peak resident set: the peak that wait4
// gives a child spawned from here counts this program's own memory, shared until the exec.
Outcome SpawnMeasured(const std::vector<std::string>& arguments, const std::string& folder = {}) {
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", PeakFile};
    timed.insert(timed.end(), arguments.begin(), arguments.end());
    Outcome outcome = Spawn(timed, folder);
    std::ifstream peak(PeakFile);
    if (!(peak >> outcome.peakKiB)) {
        outcome.ok = false;
    }
    return outcome;
}

Outcome Require(const Outcome& outcome, const std::string& what) {
    if (!outcome.ok) {
        std::fprintf(stderr, "levtool_bench: %s failed\n", what.c_str());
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

// Drops a file's pages from the page cache, so that the next reader reads it from the disk.
void DropFromCache(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Load() {
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) {
            load = 0;
        }
        std::fclose(file);
    }
    return load;
}

// The processor's model and count, as lscpu gives them.
std::string Processor() {
    std::string model = "processor unknown";
    std::string count;
    if (std::FILE* lscpu = popen("lscpu", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, lscpu) != nullptr) {
            std::string text(line);
            const std::size_t colon = text.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string value = text.substr(text.find_first_not_of(" \t", colon + 1));
            value.erase(value.find_last_not_of(" \n") + 1);
            if (text.rfind("Model name:", 0) == 0) {
                model = value;
            } else if (text.rfind("CPU(s):", 0) == 0) {
                count = value;
            }
        }
        pclose(lscpu);
    }
    return count.empty() ? model : model + ", " + count + " processors";
}

// Pass by pass, the sums of two figures.
std::vector<double> Sums(const std::vector<double>& first, const std::vector<double>& second) {
    std::vector<double> sums;
    for (std::size_t i = 0; i < first.size(); ++i) {
        sums.push_back(first[i] + second[i]);
    }
    return sums;
}

// One row: levtool's and the yardstick's times, pass by pass.
struct Row {
    std::vector<double> levtool;
    std::vector<double> yardstick;
    // The yardstick's flush alone, where it has one: how much of the row the disk's writing is.
    std::vector<double> flush;
    // Both sides' processor time, where the row compares it: the yardstick's copy, and its
    // flush, which levtool does itself.
    std::vector<double> levtoolCpu;
    std::vector<double> yardstickCpu;
    std::vector<double> flushCpu;
    long peakKiB = 0;

    void Add(const Outcome& run, double yard) {
        levtool.push_back(run.seconds);
        yardstick.push_back(yard);
        peakKiB = std::max(peakKiB, run.peakKiB);
    }

    // "name: levtool 1.234 s, yardstick 1.000 s: ratio 1.23 (passes 1.20-1.30), target T, peak
    // P MiB"
    void Print(const char* name, const char* yardName, double target, double cpuTarget = 0) const {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < levtool.size(); ++i) {
            ratios.push_back(levtool[i] / yardstick[i]);
        }
        std::printf("  %-34s levtool %.3f s, %s %.3f s: ratio %.2f (passes %.2f-%.2f; target at "
                    "most %.2f); peak %.1f MiB\n",
                    name, Median(levtool), yardName, Median(yardstick),
                    Median(levtool) / Median(yardstick),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), target,
                    static_cast<double>(peakKiB) / 1024);
        if (!flush.empty()) {
            std::printf("  %-34s of the yardstick, the flush alone: %.3f s\n", "", Median(flush));
        }
        if (!levtoolCpu.empty()) {
            std::printf("  %-34s processor time: levtool %.3f s (its flush included), cp %.3f s: "
                        "ratio %.2f (target at most %.2f)\n",
                        "", Median(levtoolCpu), Median(yardstickCpu),
                        Median(levtoolCpu) / Median(yardstickCpu), cpuTarget);
            std::printf("  %-34s with sync FILE's %.3f s for the copy's flush: ratio %.2f\n", "",
                        Median(flushCpu),
                        Median(levtoolCpu) / Median(Sums(yardstickCpu, flushCpu)));
        }
    }
};

// The kernel's copy from the page cache into a buffer at distances of 0, 8 and 2048 bytes from
// the file's place in the page: where it is slow on this machine, levtool's buffers must not be.
void CopyBand(const fs::path& root) {
    constexpr std::size_t Window = 256 * KiB;
    const std::string path = (root / "band").string();
    WriteLevel(path, CheckLevelSize, true, {0});
    const int fd = open(path.c_str(), O_RDONLY);
    std::byte* buffer = static_cast<std::byte*>(std::aligned_alloc(4096, Window + 4096));
    std::printf("the kernel's copy from the page cache, 256 KiB reads of a cached 256 MiB file\n");
    for (const std::size_t distance : {0, 8, 2048}) {
        std::vector<double> seconds;
        for (int pass = 0; pass < Passes; ++pass) {
            const auto start = std::chrono::steady_clock::now();
            for (off_t offset = 0; pread(fd, buffer + distance, Window, offset) > 0;
                 offset += static_cast<off_t>(Window)) {
            }
            seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("  buffer %4zu bytes off the file's place in the page: %.1f GB/s\n", distance,
                    static_cast<double>(CheckLevelSize) / Median(seconds) / 1e9);
    }
    std::free(buffer);
    close(fd);
    fs::remove(path);
}

void Check(const std::string& levtool, const fs::path& root) {
    struct Level {
        const char* name;
        std::size_t size;
        std::vector<std::int32_t> pattern;
        double target;
    };
    const Level levels[] = {
        {"256 MiB, element-less records", CheckLevelSize, {0}, 1.3},
        {"1 GiB, small records (0-3 at random)", LargeLevelSize, SmallRecords, 1.5},
    };
    std::printf("check against one read of the file (cat FILE > /dev/null)\n");
    for (const Level& level : levels) {
        const std::string path = (root / "check.leb").string();
        const std::size_t records = WriteLevel(path, level.size, true, level.pattern);
        // Timed as cat is, without GNU time, whose own start would count against a run this
        // short; the peak from one more run through it.
        Row row;
        for (int pass = 0; pass < Passes; ++pass) {
            const Outcome run = Require(Spawn({levtool, "check", path}), "levtool check");
            row.Add(run, Require(Spawn({"cat", path}), "cat").seconds);
        }
        row.peakKiB = Require(SpawnMeasured({levtool, "check", path}), "levtool check").peakKiB;
        row.Print(level.name, "read", level.target);
        const double nsPerRecord = Median(row.levtool) * 1e9 / static_cast<double>(records);
        if (level.pattern.size() == 1) {
            std::printf("  %-34s %.2f ns per record (%zu records; target at most 1.5)\n", "",
                        nsPerRecord, records);
        } else {
            std::printf("  %-34s %.2f ns per record (%zu records)\n", "", nsPerRecord, records);
        }
        fs::remove(path);
    }
}

void LargeLevel(const std::string& levtool, const fs::path& root) {
    struct Level {
        const char* name;
        std::vector<std::int32_t> pattern;
        std::size_t maxRecords;
    };
    const std::int32_t largeElements =
        static_cast<std::int32_t>((LargeLevelSize / 16 - 8 - 64) / 16);
    const Level levels[] = {
        {"16 records", {largeElements}, 16},
        {"small records", SmallRecords, SIZE_MAX},
    };
    const fs::path folder = root / "large";
    const fs::path out = root / "large-out";
    fs::create_directory(folder);
    std::printf("convert -o of one 1 GiB level against cp + sync FILE\n");
    for (const Level& level : levels) {
        const std::string input = (folder / "big.lev").string();
        WriteLevel(input, LargeLevelSize, false, level.pattern, level.maxRecords);
        const std::string converted = (out / "big.leb").string();
        const std::string copied = (out / "copy.lev").string();
        // cp and sync FILE, the flush's time kept in row.
        const auto copy = [&](Row& row) {
            const Outcome copiedOnce = Require(Spawn({"cp", input, copied}), "cp");
            const Outcome flushed = Require(Spawn({"sync", copied}), "sync FILE");
            row.yardstickCpu.push_back(copiedOnce.cpuSeconds);
            row.flush.push_back(flushed.seconds);
            row.flushCpu.push_back(flushed.cpuSeconds);
            return copiedOnce.seconds + flushed.seconds;
        };
        Row fresh;
        Row existing;
        Row cold;
        for (int pass = 0; pass < Passes; ++pass) {
            Settle(out);
            const Outcome made = Require(
                SpawnMeasured({levtool, "convert", "-o", converted, input}), "levtool convert");
            Settle(out);
            fresh.Add(made, copy(fresh));
            fresh.levtoolCpu.push_back(made.cpuSeconds);

            // The outputs of the pass before stand, written out and settled.
            Require(Spawn({"cp", input, converted}), "cp");
            sync();
            const Outcome replaced =
                Require(SpawnMeasured({levtool, "convert", "-f", "-o", converted, input}),
                        "levtool convert -f");
            sync();
            existing.Add(replaced, copy(existing));

            if (level.maxRecords == 16) {
                Settle(out);
                DropFromCache(input);
                const Outcome coldRun = Require(
                    SpawnMeasured({levtool, "convert", "-o", converted, input}), "levtool convert");
                Settle(out);
                DropFromCache(input);
                cold.Add(coldRun, copy(cold));
            }
        }
        fresh.Print((std::string(level.name) + ", fresh output").c_str(), "cp + sync", 1.0, 1.1);
        existing.Print((std::string(level.name) + ", existing output").c_str(), "cp + sync", 1.0);
        if (!cold.levtool.empty()) {
            cold.Print((std::string(level.name) + ", fresh, input not cached").c_str(), "cp + sync",
                       1.0);
        }
    }
    fs::remove_all(out);
    fs::remove_all(folder);
}

// Levels of 1 to 64 KiB in folder, named N.lev and N.leb by turns; their names.
std::vector<std::string> WriteBatch(const fs::path& folder, int count, std::size_t& total) {
    fs::create_directory(folder);
    std::mt19937 random(8);
    std::uniform_int_distribution<std::size_t> size(1 * KiB, 64 * KiB);
    std::vector<std::string> names;
    total = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t bytes = size(random);
        const std::string name = std::to_string(i) + (i % 2 ? ".leb" : ".lev");
        WriteLevel((folder / name).string(), bytes, i % 2 == 1, {i % 5});
        names.push_back(name);
        total += bytes;
    }
    return names;
}

void Batch(const std::string& levtool, const fs::path& root) {
    const fs::path inputs = root / "batch";
    std::size_t total = 0;
    const std::vector<std::string> names = WriteBatch(inputs, BatchLevels, total);
    std::printf("convert -d of %d levels of 1 to 64 KiB (%.1f MiB) against cp -t + one sync\n",
                BatchLevels, static_cast<double>(total) / MiB);

    const fs::path out = root / "batch-out";
    std::vector<std::string> convert{levtool, "convert", "-d", out.string()};
    std::vector<std::string> copy{"cp", "-t", out.string()};
    convert.insert(convert.end(), names.begin(), names.end());
    copy.insert(copy.end(), names.begin(), names.end());
    Row row;
    for (int pass = 0; pass < Passes; ++pass) {
        Settle(out);
        const Outcome run = Require(SpawnMeasured(convert, inputs.string()), "levtool convert -d");
        Settle(out);
        const double copied = Require(Spawn(copy, inputs.string()), "cp -t").seconds;
        row.Add(run, copied + Require(Spawn({"sync"}), "sync").seconds);
    }
    row.Print("batch", "cp -t + sync", 1.15);
    fs::remove_all(out);
    fs::remove_all(inputs);
}

// The memory a batch holds for each file: the peak resident set on many small levels, less
// that on one, over their number. Each name is a path of 52 characters relative to the run's
// folder, as is the output folder, whatever the temporary folder's own path, as a shell's pattern
// gives them; the stack's limit is raised so that the system takes a command line that long (it
// takes at most about 6 MiB of arguments whatever the limit).
void BatchMemory(const std::string& levtool, const fs::path& root) {
    constexpr std::size_t NameLength = 52;
    const fs::path inputs = root / "memory";
    fs::create_directory(inputs);
    std::vector<std::string> names;
    for (int i = 0; i < MemoryBatchLevels; ++i) {
        std::string name = "memory/level-" + std::to_string(i) + "-";
        name.append(NameLength - name.size() - 4, 'n');
        names.push_back(name + ".lev");
        WriteLevel((root / names.back()).string(), 200, false, {1});
    }
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    stack.rlim_cur = std::min<rlim_t>(stack.rlim_max, rlim_t{256} << 20);
    setrlimit(RLIMIT_STACK, &stack);
    const fs::path out = root / "memory-out";
    Settle(out);
    const Outcome one =
        Require(SpawnMeasured({levtool, "convert", "-d", "memory-out", names[0]}, root.string()),
                "levtool convert -d");
    Settle(out);
    std::vector<std::string> convert{levtool, "convert", "-d", "memory-out"};
    convert.insert(convert.end(), names.begin(), names.end());
    const Outcome many = Require(SpawnMeasured(convert, root.string()), "levtool convert -d");
    std::printf("batch memory: peak %.1f MiB on %d levels, %.1f MiB on one: %.2f KiB a file "
                "(target at most 0.3); %.3f s\n",
                static_cast<double>(many.peakKiB) / 1024, MemoryBatchLevels,
                static_cast<double>(one.peakKiB) / 1024,
                static_cast<double>(many.peakKiB - one.peakKiB) / MemoryBatchLevels, many.seconds);
    fs::remove_all(out);
    fs::remove_all(inputs);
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
    PeakFile = (root / "peak").string();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%s; medians of %d passes; load %.1f at the start\n", Processor().c_str(), Passes,
                Load());
    CopyBand(root);
    Check(levtool, root);
    LargeLevel(levtool, root);
    Batch(levtool, root);
    BatchMemory(levtool, root);
    std::printf("load %.1f at the end\n", Load());
    fs::remove_all(root);
    return 0;
}
