#include "posix_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough tries that a folder crowded with our own leftovers still gets a fresh name.
constexpr int TemporaryNameTries = 100;

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

// A hidden name, so that a file manager does not show the file while it is being written.
std::string TemporaryName(std::mt19937& random) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> letter(0, sizeof Letters - 2);
    std::string name = ".quor-";
    for (int i = 0; i < 8; ++i) {
        name += Letters[letter(random)];
    }
    return name + ".tmp";
}

// The folder part of a path, its '/' included, or empty for a bare name.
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

// Opens the named file for reading as the probe does, and keeps it open: the descriptor, or -1
// with probe saying why there is none.
int OpenRegularFile(const char* name, SizeProbe& probe) {
    // Non-blocking, so that a named pipe cannot hold the probe; only a regular file is a level.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        errno = error;
        probe = {SizeProbe::Outcome::CannotOpen, 0};
        return -1;
    }
    probe = {SizeProbe::Outcome::Size, static_cast<std::uint64_t>(status.st_size)};
    return fd;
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

// A new file of its own name in folder, open for writing: the descriptor, or -1.
int CreateNewFile(const std::string& folder, std::string& path) {
    // Seeded once: a batch makes thousands of these, and seeding costs more than the file.
    thread_local std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
        const std::string candidate = folder + TemporaryName(random);
        // The mode an ordinary new file gets, so the saved level is not private to its owner.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

bool FlushFolder(const std::string& folder) {
    const UniqueFd directory(
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.valid() && fsync(directory.get()) == 0;
}

// Forces every file of the file system that holds folder to the disk, so that many files
// written at once cost one flush rather than one each.
bool FlushFileSystem(const std::string& folder) {
    const UniqueFd directory(
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.valid() && syncfs(directory.get()) == 0;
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

// Writes all of bytes at offset; says after each piece how many bytes went.
template <typename OnWritten>
bool WriteAllAt(int fd, std::uint64_t offset, std::span<const std::byte> bytes,
                OnWritten onWritten) {
    while (!bytes.empty()) {
        const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
        onWritten(static_cast<std::uint64_t>(written));
    }
    return true;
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
// The page of the page cache, and the buffer of a copy that moves bytes within their pages.
constexpr std::uint64_t PageSize = 4096;
constexpr std::size_t CopyBufferSize = std::size_t{1} << 20;

class PosixWriter final : public FileWriter {
public:
    explicit PosixWriter(int fd) : fd_(fd) {}
    ~PosixWriter() override { Close(); }
    PosixWriter(const PosixWriter&) = delete;
    PosixWriter& operator=(const PosixWriter&) = delete;

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        refused_ =
            refused_ || !WriteAllAt(fd_, offset, bytes, [this](std::uint64_t n) { Written(n); });
        return !refused_;
    }

    // In the kernel, from file to file, where the bytes keep their place in the page: there
    // the kernel copies whole pages, or shares them where the file system allows it. Bytes
    // that move by a part of a page, as a level's record block does, go through a buffer
    // instead, since the kernel copies between unlike places at a fraction of its speed.
    Copy CopyAt(std::uint64_t offset, FileReader& source, std::uint64_t from,
                std::uint64_t length) override {
        auto* file = dynamic_cast<PosixReader*>(&source);
        if (file == nullptr || (offset - from) % PageSize != 0) {
            return CopyThroughBuffer(offset, source, from, length);
        }
        auto in = static_cast<off_t>(from);
        auto out = static_cast<off_t>(offset);
        while (length > 0) {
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
                           : CopyThroughBuffer(static_cast<std::uint64_t>(out), source,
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
    // Read into a buffer that stands at the destination's place in the page, so the write,
    // which fills new pages of the page cache, copies page to page; the read moves the bytes.
    // (The other way round measured slower: 1.7 s against 1.0 s of the kernel's time for a
    // 1 GiB level.)
    Copy CopyThroughBuffer(std::uint64_t offset, FileReader& source, std::uint64_t from,
                           std::uint64_t length) {
        if (!buffer_) {
            buffer_ = std::make_unique<std::byte[]>(CopyBufferSize + 2 * PageSize);
        }
        const auto address = reinterpret_cast<std::uintptr_t>(buffer_.get());
        const std::size_t skip = (PageSize - address % PageSize + offset % PageSize) % PageSize;
        for (std::uint64_t done = 0; done < length;) {
            const auto now =
                static_cast<std::size_t>(std::min<std::uint64_t>(CopyBufferSize, length - done));
            const std::span<std::byte> bytes(buffer_.get() + skip, now);
            if (!source.ReadAt(from + done, bytes)) {
                return Copy::ReadFailed;
            }
            if (!WriteAt(offset + done, bytes)) {
                return Copy::WriteFailed;
            }
            done += now;
        }
        return Copy::Done;
    }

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
    std::unique_ptr<std::byte[]> buffer_;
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
        return WriteAllAt(fd_, offset, bytes, [](std::uint64_t) {});
    }
    bool Close() override { return true; }

private:
    int fd_;
};

} // namespace

SizeProbe PosixFiles::ProbeFileSize(const char* name) {
    SizeProbe probe{};
    const UniqueFd file(OpenRegularFile(name, probe));
    return probe;
}

OpenedFile PosixFiles::OpenForReading(const std::string& name) {
    SizeProbe probe{};
    const int fd = OpenRegularFile(name.c_str(), probe);
    if (fd < 0) {
        return {nullptr, 0, WhyNotOpened(name)};
    }
    return {std::make_unique<PosixReader>(fd), probe.size, {}};
}

bool PosixFiles::Exists(const std::string& name) {
    struct stat status {};
    return lstat(name.c_str(), &status) == 0;
}

bool PosixFiles::IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::string PosixFiles::MakeFolders(const std::string& path) {
    // A link to a folder will do; anything else standing there will not.
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode) ? std::string() : "it is not a folder";
    }
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return error ? error.message() : std::string();
}

std::unique_ptr<FileWriter> PosixFiles::CreateTemporaryFile(const std::string& folder,
                                                            std::string& path) {
    const int fd = CreateNewFile(folder, path);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<PosixWriter>(fd);
}

bool PosixFiles::FlushFileToDisk(const std::string& path) {
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.valid() && fsync(file.get()) == 0;
}

bool PosixFiles::FlushFilesToDisk(const std::vector<std::string>& paths) {
    std::set<dev_t> flushed;
    for (const std::string& folder : FoldersOf(paths)) {
        struct stat status {};
        if (stat(folder.empty() ? "." : folder.c_str(), &status) != 0) {
            return false;
        }
        if (flushed.insert(status.st_dev).second && !FlushFileSystem(folder)) {
            return false;
        }
    }
    return true;
}

bool PosixFiles::MoveOver(const std::string& source, const std::string& target) {
    return std::rename(source.c_str(), target.c_str()) == 0;
}

// A rename whose folder cannot be flushed may not survive a crash, so it counts as failed.
bool PosixFiles::FlushMoves(const std::vector<std::string>& targets) {
    for (const std::string& folder : FoldersOf(targets)) {
        if (!FlushFolder(folder)) {
            return false;
        }
    }
    return true;
}

void PosixFiles::Remove(const std::string& path) {
    unlink(path.c_str());
}

std::unique_ptr<ScratchFile> PosixFiles::CreateScratchFile() {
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
