#include "posix_files.h"

#include <cerrno>
#include <cstdio>
#include <random>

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

} // namespace

namespace posix {

std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

SizeProbe ProbeFileSize(const char* name) {
    SizeProbe probe{};
    const UniqueFd file(OpenForReading(name, probe));
    return probe;
}

int OpenForReading(const char* name, SizeProbe& probe) {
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

bool CreateTemporaryFile(const std::string& folder, std::string& path) {
    const UniqueFd file(CreateOpenTemporaryFile(folder, path));
    return file.valid();
}

int CreateOpenTemporaryFile(const std::string& folder, std::string& path) {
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

bool FlushFileToDisk(const std::string& path) {
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.valid() && fsync(file.get()) == 0;
}

bool FlushFolder(const std::string& folder) {
    const UniqueFd directory(
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.valid() && fsync(directory.get()) == 0;
}

bool FlushFileSystem(const std::string& folder) {
    const UniqueFd directory(
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.valid() && syncfs(directory.get()) == 0;
}

bool MoveOver(const std::string& source, const std::string& target) {
    // A rename whose folder cannot be flushed may not survive a crash, so it counts as failed.
    return std::rename(source.c_str(), target.c_str()) == 0 && FlushFolder(FolderOf(target));
}

} // namespace posix
