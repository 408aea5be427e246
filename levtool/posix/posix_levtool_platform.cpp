#include "posix_levtool_platform.h"

#include "posix_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::set<std::string> FoldersOf(const std::vector<std::string>& paths) {
    std::set<std::string> folders;
    for (const std::string& path : paths) {
        folders.insert(posix::FolderOf(path));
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

bool ReadAllAt(int fd, std::uint64_t offset, std::span<std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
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

    int fd() const { return fd_; }

    bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) override {
        return ReadAllAt(fd_, offset, bytes);
    }

private:
    int fd_;
};

// The disk is started on a large file's bytes each time this much more has been written, so
// that the flush at the end of the save finds little left to do. Small files are left to the
// batch's one flush, which writes them together.
constexpr std::uint64_t WritebackStep = std::uint64_t{8} << 20;

class PosixWriter final : public FileWriter {
public:
    explicit PosixWriter(int fd) : fd_(fd) {}
    ~PosixWriter() override { Close(); }
    PosixWriter(const PosixWriter&) = delete;
    PosixWriter& operator=(const PosixWriter&) = delete;

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        while (!refused_ && !bytes.empty()) {
            const ssize_t written =
                pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            refused_ = written <= 0;
            if (!refused_) {
                bytes = bytes.subspan(static_cast<std::size_t>(written));
                offset += static_cast<std::uint64_t>(written);
                Written(static_cast<std::uint64_t>(written));
            }
        }
        return !refused_;
    }

    // In the kernel, from file to file, where the file system allows it.
    Copy CopyAt(std::uint64_t offset, FileReader& source, std::uint64_t from,
                std::uint64_t length) override {
        auto* file = dynamic_cast<PosixReader*>(&source);
        auto in = static_cast<off_t>(from);
        auto out = static_cast<off_t>(offset);
        while (file != nullptr && length > 0) {
            const ssize_t copied = copy_file_range(file->fd(), &in, fd_, &out, length, 0);
            if (copied < 0 && errno == EINTR) {
                continue;
            }
            if (copied <= 0) {
                // Not between these two files, or a failure: the plain way tells which.
                break;
            }
            length -= static_cast<std::uint64_t>(copied);
            Written(static_cast<std::uint64_t>(copied));
        }
        return length == 0 ? Copy::Done
                           : FileWriter::CopyAt(static_cast<std::uint64_t>(out), source,
                                                static_cast<std::uint64_t>(in), length);
    }

    bool Close() override {
        if (fd_ >= 0) {
            refused_ = close(fd_) != 0 || refused_;
            fd_ = -1;
        }
        return !refused_;
    }

private:
    void Written(std::uint64_t bytes) {
        sinceWriteback_ += bytes;
        if (sinceWriteback_ >= WritebackStep) {
            sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
            sinceWriteback_ = 0;
        }
    }

    int fd_;
    bool refused_ = false;
    std::uint64_t sinceWriteback_ = 0;
};

// An unnamed file in the temporary folder: nothing is left of it once it is closed.
class PosixScratch final : public ScratchFile {
public:
    explicit PosixScratch(int fd) : fd_(fd) {}
    ~PosixScratch() override { close(fd_); }
    PosixScratch(const PosixScratch&) = delete;
    PosixScratch& operator=(const PosixScratch&) = delete;

    bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) override {
        return ReadAllAt(fd_, offset, bytes);
    }
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        while (!bytes.empty()) {
            const ssize_t written =
                pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            offset += static_cast<std::uint64_t>(written);
        }
        return true;
    }
    bool Close() override { return true; }

private:
    int fd_;
};

} // namespace

OpenedFile PosixLevtoolPlatform::OpenForReading(const std::string& name) {
    // Refuses anything but a regular file, so that a named pipe cannot hold the run.
    SizeProbe probe{};
    const int fd = posix::OpenForReading(name.c_str(), probe);
    if (fd < 0) {
        return {nullptr, 0, WhyNotOpened(name)};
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
    const int fd = posix::CreateOpenTemporaryFile(folder, path);
    if (fd < 0) {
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

void PosixLevtoolPlatform::RunTogether(const std::function<void()>& first,
                                       const std::function<void()>& second) {
    std::thread other;
    try {
        other = std::thread(first);
    } catch (const std::system_error&) {
        // No thread to be had: one after the other.
        first();
    }
    second();
    if (other.joinable()) {
        other.join();
    }
}

std::unique_ptr<ScratchFile> PosixLevtoolPlatform::CreateScratchFile() {
    std::error_code error;
    const std::string folder = std::filesystem::temp_directory_path(error).string();
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string path = folder + "/levtool-XXXXXX";
        fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(path.c_str());
        }
    }
    return fd < 0 ? nullptr : std::make_unique<PosixScratch>(fd);
}

std::optional<std::size_t> PosixLevtoolPlatform::ReadStandardInput(std::span<std::byte> bytes) {
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, bytes.data(), bytes.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

bool PosixLevtoolPlatform::WriteStandardOutput(std::span<const std::byte> bytes) {
    return WriteAll(STDOUT_FILENO, bytes);
}

bool PosixLevtoolPlatform::StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}
