#include "posix_files.h"
#include "file_mapping.h"
#include "interruption.h"

#include "page_bytes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Enough tries that a folder crowded with our own leftovers still gets a fresh name.
constexpr int TemporaryNameTries = 100;
// As many links in a row as the system itself follows.
constexpr int LinkHops = 40;

std::string SystemReason(int error = errno) {
    return std::strerror(error);
}

// Makes a call again for as long as a signal interrupts it.
template <typename Call> auto Retrying(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// A close that a signal interrupts has still closed the file on Linux, and must not be made
// again.
bool CloseFile(int fd) {
    return close(fd) == 0 || errno == EINTR;
}

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            CloseFile(fd_);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }

private:
    int fd_;
};

// A hidden name, so that a file manager does not show the file while it is being written,
// that says which program made it and, through the process id, which run:
// .levtool-4242-k3x9q0ab.tmp.
std::string TemporaryName(std::mt19937& random) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> letter(0, sizeof Letters - 2);
    std::string name = TemporaryNamePrefix();
    for (int i = 0; i < 8; ++i) {
        name += Letters[letter(random)];
    }
    return name + TemporaryNameSuffix;
}

Destination::Kind KindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return Destination::Kind::File;
    }
    if (S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
        return Destination::Kind::Stream;
    }
    return S_ISDIR(mode) ? Destination::Kind::Folder : Destination::Kind::Other;
}

// The folder part of a path, its '/' included, or empty for a bare name.
std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::set<std::string> FoldersOf(std::span<const std::string_view> paths) {
    std::set<std::string> folders;
    for (const std::string_view path : paths) {
        folders.insert(FolderOf(std::string(path)));
    }
    return folders;
}

FileStamp StampOf(const struct stat& status) {
    constexpr std::int64_t Nanoseconds = 1'000'000'000;
    return {static_cast<std::uint64_t>(status.st_size),
            status.st_mtim.tv_sec * Nanoseconds + status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec * Nanoseconds + status.st_ctim.tv_nsec};
}

// Opens the named file for reading as the probe does, and keeps it open: the descriptor, or -1
// with probe and reason saying why there is none; stamp as it is once open.
int OpenRegularFile(const char* name, SizeProbe& probe, FileStamp& stamp, std::string& reason) {
    probe = {SizeProbe::Outcome::CannotOpen, 0};
    // Non-blocking, so that a named pipe cannot hold the probe; only a regular file is a level.
    const int fd = Retrying([&] { return open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        reason = SystemReason();
        return -1;
    }
    struct stat status {};
    if (Retrying([&] { return fstat(fd, &status); }) != 0 || !S_ISREG(status.st_mode)) {
        reason = S_ISDIR(status.st_mode) ? "it is a folder"
                 : status.st_mode != 0   ? "it is not a regular file"
                                         : SystemReason();
        CloseFile(fd);
        return -1;
    }
    probe = {SizeProbe::Outcome::Size, static_cast<std::uint64_t>(status.st_size)};
    stamp = StampOf(status);
    return fd;
}

// A new file of its own name in folder, open for writing and private to its owner: the
// descriptor, or -1 with reason.
int CreateNewFile(const std::string& folder, std::string& path, std::string& reason) {
    // Seeded once: a batch makes thousands of these, and seeding costs more than the file.
    thread_local std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < TemporaryNameTries; ++attempt) {
        const std::string candidate = folder + TemporaryName(random);
        const int fd = Retrying(
            [&] { return open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        reason = SystemReason();
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

// Opens folder and runs flush on it (fsync or syncfs): empty when done, else the reason.
std::optional<std::string> FlushFolderWith(const std::string& folder, int (*flush)(int)) {
    const UniqueFd directory(Retrying([&] {
        return open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }));
    if (!directory.valid() || Retrying([&] { return flush(directory.get()); }) != 0) {
        return SystemReason();
    }
    return std::nullopt;
}

// Reads all of bytes from offset on: empty when done, else the reason.
std::optional<std::string> ReadAllAt(int fd, std::uint64_t offset, std::span<std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = Retrying(
            [&] { return pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)); });
        if (got < 0) {
            return SystemReason();
        }
        if (got == 0) {
            return "the file ended early";
        }
        bytes = bytes.subspan(static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return std::nullopt;
}

// Writes all of bytes at offset (or in order where the file has no offsets); says after each
// piece how many bytes went. Empty when done, else the reason.
template <typename OnWritten>
std::optional<std::string> WriteAll(int fd, std::optional<std::uint64_t> offset,
                                    std::span<const std::byte> bytes, OnWritten onWritten) {
    while (!bytes.empty()) {
        const ssize_t written = Retrying([&] {
            return offset ? pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                          : write(fd, bytes.data(), bytes.size());
        });
        if (written < 0) {
            return SystemReason();
        }
        if (written == 0) {
            return "no byte was written";
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        if (offset) {
            *offset += static_cast<std::uint64_t>(written);
        }
        onWritten(static_cast<std::uint64_t>(written));
    }
    return std::nullopt;
}

std::optional<FileStamp> StampOf(int fd, std::string& reason) {
    struct stat status {};
    if (Retrying([&] { return fstat(fd, &status); }) != 0) {
        reason = SystemReason();
        return std::nullopt;
    }
    return StampOf(status);
}

// Reading at offsets and learning the stamp, for a level's reader and a scratch file alike.
template <typename Base> class DescriptorReader : public Base {
public:
    explicit DescriptorReader(int fd) : fd_(fd) {}
    ~DescriptorReader() override { CloseFile(fd_); }
    DescriptorReader(const DescriptorReader&) = delete;
    DescriptorReader& operator=(const DescriptorReader&) = delete;

    int fd() const { return fd_; }

    bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) override {
        const auto failure = ReadAllAt(fd_, offset, bytes);
        return !failure || this->Fail(*failure);
    }
    std::unique_ptr<MappedFile> Map(std::uint64_t size) override { return MapFile(fd_, size); }
    std::optional<FileStamp> Stamp() override {
        std::string reason;
        const auto stamp = StampOf(fd_, reason);
        if (!stamp) {
            this->Fail(reason);
        }
        return stamp;
    }

protected:
    int fd_;
};

using PosixReader = DescriptorReader<FileReader>;

// The access list as the system keeps it, and a folder's list for the files made in it.
constexpr const char* AccessListAttribute = "system.posix_acl_access";
constexpr const char* DefaultListAttribute = "system.posix_acl_default";
constexpr const char* UserAttributePrefix = "user.";

// An extended attribute of the file at path, its links followed, into value (nothing when the
// file has no such attribute, or its file system no attributes): false, with reason, when it
// cannot be read.
bool ReadAttribute(const std::string& path, const char* name, std::optional<std::string>& value,
                   std::string& reason) {
    value.reset();
    for (;;) {
        const ssize_t size = Retrying([&] { return getxattr(path.c_str(), name, nullptr, 0); });
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP) {
                return true;
            }
            reason = SystemReason();
            return false;
        }
        std::string read(static_cast<std::size_t>(size), '\0');
        const ssize_t got =
            Retrying([&] { return getxattr(path.c_str(), name, read.data(), read.size()); });
        if (got >= 0) {
            read.resize(static_cast<std::size_t>(got));
            value = std::move(read);
            return true;
        }
        // Grown since its size was asked: ask again.
        if (errno != ERANGE) {
            reason = SystemReason();
            return false;
        }
    }
}

// The user's own extended attributes of the file at path, copied onto the file fd as far as
// its file system takes them; a failure loses only the attributes.
void CopyUserAttributes(const std::string& path, int fd) {
    const ssize_t size = Retrying([&] { return listxattr(path.c_str(), nullptr, 0); });
    if (size <= 0) {
        return;
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t got =
        Retrying([&] { return listxattr(path.c_str(), names.data(), names.size()); });
    if (got < 0) {
        return;
    }
    names.resize(static_cast<std::size_t>(got));
    // Each name ends with a zero byte, and the string with one more.
    for (const char* name = names.c_str(); name < names.c_str() + names.size();
         name += std::strlen(name) + 1) {
        std::optional<std::string> value;
        std::string reason;
        if (std::strncmp(name, UserAttributePrefix, std::strlen(UserAttributePrefix)) == 0 &&
            ReadAttribute(path, name, value, reason) && value) {
            Retrying([&] { return fsetxattr(fd, name, value->data(), value->size(), 0); });
        }
    }
}

// A folder's default access list turned into the access list of a file made in it with mode
// 0666, as the system does it (the umask does not count where such a list is): the owner's,
// the mask's (the owning group's where there is no mask) and the others' entries lose what
// 0666 lacks. The list's form: a 4-byte version, then 8-byte entries of a 2-byte tag, 2-byte
// permissions and a 4-byte id, each little-endian.
std::string NewFileAccessList(std::string list) {
    constexpr std::size_t HeaderSize = 4;
    constexpr std::size_t EntrySize = 8;
    constexpr unsigned UserObject = 0x01;
    constexpr unsigned GroupObject = 0x04;
    constexpr unsigned Mask = 0x10;
    constexpr unsigned Other = 0x20;
    constexpr unsigned Execute = 1;
    const auto tagAt = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(list[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(list[at + 1])) << 8;
    };
    bool hasMask = false;
    for (std::size_t at = HeaderSize; at + EntrySize <= list.size(); at += EntrySize) {
        hasMask = hasMask || tagAt(at) == Mask;
    }
    const unsigned groupClass = hasMask ? Mask : GroupObject;
    for (std::size_t at = HeaderSize; at + EntrySize <= list.size(); at += EntrySize) {
        const unsigned tag = tagAt(at);
        if (tag == UserObject || tag == groupClass || tag == Other) {
            // Execute is in the low byte of the permissions.
            list[at + 2] = static_cast<char>(static_cast<unsigned char>(list[at + 2]) & ~Execute);
        }
    }
    return list;
}

// The permission bits that the umask takes from a new file. /proc tells them; umask() can only
// tell by changing them for a moment, in which another thread's new file would get none, so
// it is left for a system without /proc. Read once: the programs never change it.
mode_t ProcessUmask() {
    static const mode_t mask = [] {
        std::FILE* status = std::fopen("/proc/self/status", "re");
        unsigned value = 0;
        bool found = false;
        if (status != nullptr) {
            char line[256];
            while (!found && std::fgets(line, sizeof line, status) != nullptr) {
                found = std::sscanf(line, "Umask: %o", &value) == 1;
            }
            std::fclose(status);
        }
        if (found) {
            return static_cast<mode_t>(value);
        }
        const mode_t previous = umask(022);
        umask(previous);
        return previous;
    }();
    return mask;
}

// Gives the file fd the access of the file at target: its owner and group where the system
// allows, its mode, its access list and, where the file system takes them, its user
// attributes. Where there is no target, it gets the access of a new file in folder. All
// through the descriptor, so that nothing done to the file's name can redirect them. Empty
// when done, else the reason.
std::optional<std::string> TakeAccess(int fd, const std::string& folder,
                                      const std::string& target) {
    std::optional<std::string> list;
    std::string reason;
    struct stat status {};
    if (Retrying([&] { return stat(target.c_str(), &status); }) != 0) {
        if (errno != ENOENT) {
            return "cannot tell whether " + target + " exists: " + SystemReason();
        }
        if (!ReadAttribute(folder.empty() ? "." : folder, DefaultListAttribute, list, reason)) {
            return "cannot read the access list of the folder of " + target + ": " + reason;
        }
        if (list) {
            list = NewFileAccessList(std::move(*list));
        }
        const int given = list ? Retrying([&] {
            return fsetxattr(fd, AccessListAttribute, list->data(), list->size(), 0);
        })
                               : Retrying([&] { return fchmod(fd, 0666 & ~ProcessUmask()); });
        if (given != 0) {
            return "cannot give it the access of a new file: " + SystemReason();
        }
        return std::nullopt;
    }
    if (!ReadAttribute(target, AccessListAttribute, list, reason)) {
        return "cannot read the access list of " + target + ": " + reason;
    }
    const std::string failure = "cannot give it the access of " + target + ": ";
    // The owner first, since changing it may clear the set-id bits that the mode then gives
    // back. Only the owner or root may give a file away: then the group alone.
    if (Retrying([&] { return fchown(fd, status.st_uid, status.st_gid); }) != 0) {
        Retrying([&] { return fchown(fd, static_cast<uid_t>(-1), status.st_gid); });
    }
    // A list where target has none is one that the folder gave the new file: it goes.
    const int listed = list ? Retrying([&] {
        return fsetxattr(fd, AccessListAttribute, list->data(), list->size(), 0);
    })
                            : Retrying([&] { return fremovexattr(fd, AccessListAttribute); });
    if (listed != 0 && (list || (errno != ENODATA && errno != ENOTSUP))) {
        return failure + SystemReason();
    }
    CopyUserAttributes(target, fd);
    if (Retrying([&] { return fchmod(fd, status.st_mode & 07777); }) != 0) {
        return failure + SystemReason();
    }
    return std::nullopt;
}

// The disk is started on a large file's bytes each time this much more has been written, so
// that the flush at the end of the save finds little left to do. Small files are left to the
// batch's one flush, which writes them together.
constexpr std::uint64_t WritebackStep = std::uint64_t{8} << 20;
// The buffer of a copy that moves bytes within their pages.
constexpr std::size_t CopyBufferSize = std::size_t{1} << 20;

// A temporary file of the safe save, which takes its target's access when it is closed.
class PosixWriter final : public FileWriter {
public:
    PosixWriter(int fd, std::string folder, std::string target)
        : fd_(fd), folder_(std::move(folder)), target_(std::move(target)) {}
    // A file given up is closed as it is, private, for it is about to be removed.
    ~PosixWriter() override {
        if (fd_ >= 0) {
            CloseFile(fd_);
        }
    }
    PosixWriter(const PosixWriter&) = delete;
    PosixWriter& operator=(const PosixWriter&) = delete;

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        if (refused_) {
            return false;
        }
        const auto failure = WriteAll(fd_, offset, bytes, [this](std::uint64_t n) { Written(n); });
        refused_ = failure.has_value();
        return !failure || Fail(*failure);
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
            const ssize_t copied =
                Retrying([&] { return copy_file_range(file->fd(), &in, fd_, &out, length, 0); });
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
        if (fd_ < 0) {
            return !refused_;
        }
        if (!refused_) {
            if (const auto failure = TakeAccess(fd_, folder_, target_)) {
                refused_ = true;
                Fail(*failure);
            }
        }
        const bool closed = CloseFile(fd_);
        fd_ = -1;
        if (!closed && !refused_) {
            refused_ = true;
            return Fail(SystemReason());
        }
        return !refused_;
    }

private:
    // Through a buffer half a page off both files' places in the page, where the kernel
    // copies at full speed both ways.
    Copy CopyThroughBuffer(std::uint64_t offset, FileReader& source, std::uint64_t from,
                           std::uint64_t length) {
        if (!buffer_) {
            buffer_ = NewPageBytes(CopyBufferSize + PageSize);
            if (!buffer_) {
                return FileWriter::CopyAt(offset, source, from, length);
            }
        }
        return CopyThrough(
            std::span(buffer_.get() + HalfPageOff(buffer_.get(), from), CopyBufferSize), offset,
            source, from, length);
    }

    void Written(std::uint64_t bytes) {
        sinceWriteback_ += bytes;
        if (sinceWriteback_ >= WritebackStep) {
            sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
            sinceWriteback_ = 0;
        }
    }

    int fd_;
    std::string folder_;
    std::string target_;
    bool refused_ = false;
    std::uint64_t sinceWriteback_ = 0;
    std::unique_ptr<std::byte[], PageDelete> buffer_;
};

// An unnamed file in the temporary folder: nothing is left of it once it is closed.
class PosixScratch final : public DescriptorReader<ScratchFile> {
public:
    using DescriptorReader::DescriptorReader;

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        const auto failure = WriteAll(fd_, offset, bytes, [](std::uint64_t) {});
        return !failure || Fail(*failure);
    }
    bool Close() override { return true; }
};

// A device or a named pipe, written in order.
class PosixStream final : public FileWriter {
public:
    explicit PosixStream(int fd) : fd_(fd) {}
    ~PosixStream() override { Close(); }
    PosixStream(const PosixStream&) = delete;
    PosixStream& operator=(const PosixStream&) = delete;

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        if (offset != written_) {
            return Fail("a stream is written in order");
        }
        const auto failure = WriteAll(fd_, std::nullopt, bytes, [](std::uint64_t) {});
        written_ += bytes.size();
        return !failure || Fail(*failure);
    }
    bool Close() override {
        if (fd_ < 0) {
            return true;
        }
        const bool closed = CloseFile(fd_);
        fd_ = -1;
        return closed || Fail(SystemReason());
    }

private:
    int fd_;
    std::uint64_t written_ = 0;
};

// A new descriptor of the run's own open file that name leads to, or -1 when it has none.
int DuplicateOwnDescriptor(const std::string& name) {
    struct stat wanted {};
    if (Retrying([&] { return stat(name.c_str(), &wanted); }) != 0) {
        return -1;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(opendir("/proc/self/fd"), closedir);
    if (!descriptors) {
        return -1;
    }
    while (const dirent* entry = readdir(descriptors.get())) {
        const int fd = std::atoi(entry->d_name);
        struct stat status {};
        if (entry->d_name[0] != '.' && fd != dirfd(descriptors.get()) && fstat(fd, &status) == 0 &&
            status.st_dev == wanted.st_dev && status.st_ino == wanted.st_ino) {
            return fcntl(fd, F_DUPFD_CLOEXEC, 0);
        }
    }
    return -1;
}

} // namespace

SizeProbe PosixFiles::ProbeFileSize(const char* name) {
    SizeProbe probe{};
    FileStamp stamp;
    std::string reason;
    const UniqueFd file(OpenRegularFile(name, probe, stamp, reason));
    if (probe.outcome != SizeProbe::Outcome::Size) {
        Fail(reason);
    }
    return probe;
}

OpenedFile PosixFiles::OpenForReading(const std::string& name) {
    SizeProbe probe{};
    FileStamp stamp;
    std::string reason;
    const int fd = OpenRegularFile(name.c_str(), probe, stamp, reason);
    if (fd < 0) {
        return {nullptr, {}, reason};
    }
    return {std::make_unique<PosixReader>(fd), stamp, {}};
}

Destination PosixFiles::Examine(const std::string& name) {
    std::string path = name;
    for (int hop = 0; hop <= LinkHops; ++hop) {
        struct stat status {};
        if (Retrying([&] { return lstat(path.c_str(), &status); }) != 0) {
            if (errno == ENOENT) {
                return {Destination::Kind::None, path};
            }
            Fail(SystemReason());
            return {Destination::Kind::Unknown, path};
        }
        if (!S_ISLNK(status.st_mode)) {
            return {KindOf(status.st_mode), path};
        }
        // A stream is written where the system's own resolving leads, since a link to a
        // descriptor, such as /dev/stdout, holds no path ("pipe:[4242]").
        if (Retrying([&] { return stat(path.c_str(), &status); }) == 0 &&
            KindOf(status.st_mode) == Destination::Kind::Stream) {
            return {Destination::Kind::Stream, path};
        }
        // A link's text is a path from the link's own folder, unless it is a full path.
        std::string link(PATH_MAX, '\0');
        const ssize_t length =
            Retrying([&] { return readlink(path.c_str(), link.data(), link.size()); });
        if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
            Fail(SystemReason(length < 0 ? errno : ENAMETOOLONG));
            return {Destination::Kind::Unknown, path};
        }
        link.resize(static_cast<std::size_t>(length));
        path = link.front() == '/' ? link : FolderOf(path) + link;
    }
    Fail(SystemReason(ELOOP));
    return {Destination::Kind::Unknown, path};
}

std::optional<bool> PosixFiles::IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    for (const auto& [name, status] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
        const char* path = name->c_str();
        struct stat* into = status;
        if (Retrying([path, into] { return stat(path, into); }) != 0) {
            if (errno == ENOENT) {
                return false;
            }
            Fail(SystemReason());
            return std::nullopt;
        }
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
                                                            const std::string& target,
                                                            std::string& path) {
    TemporaryFileStep step;
    std::string reason;
    const int fd = CreateNewFile(folder, path, reason);
    if (fd < 0) {
        Fail(reason);
        return nullptr;
    }
    step.Made(folder);
    // Its real folder: folder may end in a backslash that is part of a name.
    return std::make_unique<PosixWriter>(fd, FolderOf(path), target);
}

bool PosixFiles::FlushFileToDisk(const std::string& path) {
    const UniqueFd file(Retrying([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!file.valid() && errno == EACCES) {
        // The file has its final mode by now, which may keep even its owner from opening it:
        // then its whole file system is flushed.
        const std::string_view paths[] = {path};
        return FlushFilesToDisk(paths);
    }
    if (!file.valid() || Retrying([&] { return fsync(file.get()); }) != 0) {
        return Fail(SystemReason());
    }
    return true;
}

bool PosixFiles::FlushFilesToDisk(std::span<const std::string_view> paths) {
    std::set<dev_t> flushed;
    for (const std::string& folder : FoldersOf(paths)) {
        struct stat status {};
        if (Retrying([&] { return stat(folder.empty() ? "." : folder.c_str(), &status); }) != 0) {
            return Fail(SystemReason());
        }
        if (!flushed.insert(status.st_dev).second) {
            continue;
        }
        // Every file of the file system that holds folder reaches the disk, so that many
        // files written at once cost one flush rather than one each.
        if (const auto failure = FlushFolderWith(folder, syncfs)) {
            return Fail(*failure);
        }
    }
    return true;
}

bool PosixFiles::MoveOver(const std::string& source, const std::string& target) {
    TemporaryFileStep step;
    if (Retrying([&] { return std::rename(source.c_str(), target.c_str()); }) != 0) {
        return Fail(SystemReason());
    }
    step.Moved(target);
    return true;
}

Files::Move PosixFiles::MoveToNewName(const std::string& source, const std::string& target) {
    TemporaryFileStep step;
    const auto outcome = [&](int result) {
        if (result == 0) {
            step.Moved(target);
            return Move::Done;
        }
        if (errno == EEXIST) {
            return Move::TargetExists;
        }
        Fail(SystemReason());
        return Move::Failed;
    };
    const int renamed = Retrying([&] {
        return renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    });
    if (renamed == 0 || (errno != EINVAL && errno != ENOSYS)) {
        return outcome(renamed);
    }
    // A file system without that rename: a second name, which cannot replace a file either,
    // then the first name removed.
    const int linked = Retrying([&] { return link(source.c_str(), target.c_str()); });
    if (linked == 0) {
        step.Moved(target);
        if (Retrying([&] { return unlink(source.c_str()); }) != 0) {
            Fail(SystemReason());
            return Move::SourceRemains;
        }
        return Move::Done;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) {
        return outcome(linked);
    }
    // Nor hard links: as close to it as a plain rename gets.
    struct stat status {};
    if (Retrying([&] { return lstat(target.c_str(), &status); }) == 0) {
        return Move::TargetExists;
    }
    return outcome(Retrying([&] { return std::rename(source.c_str(), target.c_str()); }));
}

// A rename whose folder cannot be flushed may not survive a crash, so it counts as failed.
bool PosixFiles::FlushMoves(std::span<const std::string_view> targets) {
    for (const std::string& folder : FoldersOf(targets)) {
        if (const auto failure = FlushFolderWith(folder, fsync)) {
            return Fail(*failure);
        }
    }
    return true;
}

void PosixFiles::Remove(const std::string& path) {
    Retrying([&] { return unlink(path.c_str()); });
}

std::unique_ptr<ScratchFile> PosixFiles::CreateScratchFile() {
    std::error_code error;
    const std::string folder = std::filesystem::temp_directory_path(error).string();
    int fd = Retrying([&] { return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    if (fd < 0) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string path = folder + "/." + program_invocation_short_name + "-" +
                           std::to_string(getpid()) + "-XXXXXX";
        fd = Retrying([&] { return mkostemp(path.data(), O_CLOEXEC); });
        if (fd >= 0) {
            Remove(path);
        }
    }
    if (fd < 0) {
        Fail(SystemReason());
        return nullptr;
    }
    return std::make_unique<PosixScratch>(fd);
}

std::unique_ptr<FileWriter> PosixFiles::OpenStream(const std::string& name) {
    int fd = Retrying([&] { return open(name.c_str(), O_WRONLY | O_CLOEXEC); });
    const int error = errno;
    if (fd < 0 && error == ENXIO) {
        // A socket cannot be opened by name; one that is ours, named through /dev/fd, is
        // written through a copy of its descriptor.
        fd = DuplicateOwnDescriptor(name);
    }
    if (fd < 0) {
        Fail(SystemReason(error));
        return nullptr;
    }
    return std::make_unique<PosixStream>(fd);
}
