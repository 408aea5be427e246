#include "posix_levtool_platform.h"

#include "posix_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t StandardInputChunk = std::size_t{1} << 20;

std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::set<std::string> FoldersOf(const std::vector<std::string>& paths) {
    std::set<std::string> folders;
    for (const std::string& path : paths) {
        folders.insert(FolderOf(path));
    }
    return folders;
}

bool WriteAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// The probe's refusal in words: the system's reason, or what the name is instead of a file.
std::string WhyNotOpened(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct stat status {};
    const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    close(fd);
    return folder ? "it is a folder" : "it is not a regular file";
}

class PosixReader final : public FileReader {
public:
    explicit PosixReader(int fd) : fd_(fd) {}
    ~PosixReader() override { close(fd_); }
    PosixReader(const PosixReader&) = delete;
    PosixReader& operator=(const PosixReader&) = delete;

    bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) override {
        while (!bytes.empty()) {
            const ssize_t got = pread(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(got));
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

class PosixWriter final : public FileWriter {
public:
    explicit PosixWriter(int fd) : fd_(fd) {}
    ~PosixWriter() override { Close(); }
    PosixWriter(const PosixWriter&) = delete;
    PosixWriter& operator=(const PosixWriter&) = delete;

    bool Write(std::span<const std::byte> bytes) override {
        refused_ = refused_ || !WriteAll(fd_, bytes);
        return !refused_;
    }
    bool Close() override {
        if (fd_ >= 0) {
            refused_ = close(fd_) != 0 || refused_;
            fd_ = -1;
        }
        return !refused_;
    }

private:
    int fd_;
    bool refused_ = false;
};

} // namespace

OpenedFile PosixLevtoolPlatform::OpenForReading(const std::string& name) {
    // The probe refuses anything but a regular file, so a named pipe cannot hold the run.
    const SizeProbe probe = posix::ProbeFileSize(name.c_str());
    if (probe.outcome != SizeProbe::Outcome::Size) {
        return {nullptr, 0, WhyNotOpened(name)};
    }
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {nullptr, 0, std::strerror(errno)};
    }
    return {std::make_unique<PosixReader>(fd), probe.size, {}};
}

bool PosixLevtoolPlatform::Exists(const std::string& name) {
    struct stat status {};
    return lstat(name.c_str(), &status) == 0;
}

bool PosixLevtoolPlatform::IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::unique_ptr<FileWriter> PosixLevtoolPlatform::CreateTemporaryFile(const std::string& folder,
                                                                      std::string& path) {
    if (!posix::CreateTemporaryFile(folder, path)) {
        return nullptr;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        unlink(path.c_str());
        return nullptr;
    }
    return std::make_unique<PosixWriter>(fd);
}

bool PosixLevtoolPlatform::FlushFileToDisk(const std::string& path) {
    return posix::FlushFileToDisk(path);
}

bool PosixLevtoolPlatform::FlushFilesToDisk(const std::vector<std::string>& paths) {
    std::set<dev_t> flushed;
    for (const std::string& folder : FoldersOf(paths)) {
        struct stat status {};
        if (stat(folder.empty() ? "." : folder.c_str(), &status) != 0) {
            return false;
        }
        if (flushed.insert(status.st_dev).second && !posix::FlushFileSystem(folder)) {
            return false;
        }
    }
    return true;
}

bool PosixLevtoolPlatform::MoveOver(const std::string& source, const std::string& target) {
    return std::rename(source.c_str(), target.c_str()) == 0;
}

bool PosixLevtoolPlatform::FlushMoves(const std::vector<std::string>& targets) {
    for (const std::string& folder : FoldersOf(targets)) {
        if (!posix::FlushFolder(folder)) {
            return false;
        }
    }
    return true;
}

void PosixLevtoolPlatform::Remove(const std::string& path) {
    unlink(path.c_str());
}

bool PosixLevtoolPlatform::ReadStandardInput(std::vector<std::byte>& bytes) {
    bytes.clear();
    for (;;) {
        const std::size_t start = bytes.size();
        bytes.resize(start + StandardInputChunk);
        const ssize_t got = read(STDIN_FILENO, bytes.data() + start, StandardInputChunk);
        if (got < 0 && errno == EINTR) {
            bytes.resize(start);
            continue;
        }
        bytes.resize(start + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got <= 0) {
            return got == 0;
        }
    }
}

bool PosixLevtoolPlatform::WriteStandardOutput(std::span<const std::byte> bytes) {
    return WriteAll(STDOUT_FILENO, bytes);
}

bool PosixLevtoolPlatform::StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}
