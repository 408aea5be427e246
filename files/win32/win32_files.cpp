#include "win32_files.h"
#include "unique_handle.h"

#include <algorithm>
#include <cstdio>

#include <windows.h>

namespace {

// Names of our own, tov0000.tmp to tovFFFF.tmp: short, since the temporary file's path must fit
// within MAX_PATH wherever the target's does.
constexpr unsigned TemporaryNameCount = 0x10000;
// Enough tries to step past a few leftovers, few enough to give up soon on a crowded folder.
constexpr unsigned TemporaryNameTries = 64;
// A batch is flushed by this many threads at once, so the disk sees the flushes together.
constexpr std::size_t FlushThreads = 16;
constexpr DWORD LargestTransfer = DWORD{1} << 24;

std::string TemporaryName(unsigned number) {
    char name[sizeof "tovFFFF.tmp"];
    std::snprintf(name, sizeof name, "tov%04X.tmp", number % TemporaryNameCount);
    return name;
}

// A new file of its own name in folder, open for writing, or INVALID_HANDLE_VALUE.
HANDLE CreateNewFile(const std::string& folder, std::string& path) {
    // Two runs started in the same tick try different names after their first clash.
    const unsigned start = GetTickCount() ^ (GetCurrentProcessId() << 4);
    for (unsigned attempt = 0; attempt < TemporaryNameTries; ++attempt) {
        const std::string candidate = folder + TemporaryName(start + attempt);
        const HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            path = candidate;
            return file;
        }
        // Only a name that is taken is worth another try; anything else fails the same way.
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return INVALID_HANDLE_VALUE;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// The system's words for the last error, without the closing full stop and line end.
std::string LastErrorText() {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, GetLastError(), 0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason.empty() ? "the system refused it" : reason;
}

OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

bool ReadAllAt(HANDLE file, std::uint64_t offset, std::span<std::byte> bytes) {
    while (!bytes.empty()) {
        OVERLAPPED position = At(offset);
        const DWORD length =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data(), length, &got, &position) || got == 0) {
            return false;
        }
        bytes = bytes.subspan(got);
        offset += got;
    }
    return true;
}

bool WriteAllAt(HANDLE file, std::uint64_t offset, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        OVERLAPPED position = At(offset);
        const DWORD length =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), length, &written, &position) || written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
        offset += written;
    }
    return true;
}

class Win32Reader final : public FileReader {
public:
    explicit Win32Reader(HANDLE handle) : file_(handle) {}

    bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) override {
        return ReadAllAt(file_.get(), offset, bytes);
    }

private:
    UniqueHandle file_;
};

class Win32Writer final : public FileWriter {
public:
    explicit Win32Writer(HANDLE handle) : file_(handle) {}

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        refused_ = refused_ || !WriteAllAt(file_.get(), offset, bytes);
        return !refused_;
    }
    bool Close() override {
        refused_ = !file_.Close() || refused_;
        return !refused_;
    }

private:
    UniqueHandle file_;
    bool refused_ = false;
};

// A file that the system removes once it is closed.
class Win32Scratch final : public ScratchFile {
public:
    explicit Win32Scratch(HANDLE handle) : file_(handle) {}

    bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) override {
        return ReadAllAt(file_.get(), offset, bytes);
    }
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        return WriteAllAt(file_.get(), offset, bytes);
    }
    bool Close() override { return true; }

private:
    UniqueHandle file_;
};

struct FlushWork {
    Win32Files* files;
    const std::vector<std::string>* paths;
    volatile LONG next;
    volatile LONG failed;
};

DWORD WINAPI FlushSome(void* parameter) {
    auto& work = *static_cast<FlushWork*>(parameter);
    for (;;) {
        const auto index = static_cast<std::size_t>(InterlockedIncrement(&work.next) - 1);
        if (index >= work.paths->size()) {
            return 0;
        }
        if (!work.files->FlushFileToDisk((*work.paths)[index])) {
            InterlockedExchange(&work.failed, 1);
        }
    }
}

} // namespace

SizeProbe Win32Files::ProbeFileSize(const char* name) {
    const UniqueHandle file(
        CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) {
        return {SizeProbe::Outcome::CannotOpen, 0};
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) {
        return {SizeProbe::Outcome::SizeUnknown, 0};
    }
    return {SizeProbe::Outcome::Size, static_cast<std::uint64_t>(size.QuadPart)};
}

OpenedFile Win32Files::OpenForReading(const std::string& name) {
    if (name.find_first_of("*?") != std::string::npos) {
        return {nullptr, 0, "no file matches"};
    }
    const SizeProbe probe = ProbeFileSize(name.c_str());
    if (probe.outcome != SizeProbe::Outcome::Size) {
        return {nullptr, 0, LastErrorText()};
    }
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {nullptr, 0, LastErrorText()};
    }
    return {std::make_unique<Win32Reader>(file), probe.size, {}};
}

std::string Win32Files::MakeFolders(const std::string& path) {
    // Each folder from the outermost on; those that exist, or that cannot be made but need not
    // be (a drive, a server's share), are passed over, and the last failure kept as the reason.
    std::string reason;
    for (std::size_t end = 0; end != std::string::npos;) {
        end = path.find_first_of("\\/", end + 1);
        const std::string folder = path.substr(0, end);
        if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            reason = LastErrorText();
        }
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return reason.empty() ? LastErrorText() : reason;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? std::string() : "it is not a folder";
}

bool Win32Files::Exists(const std::string& name) {
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Win32Files::IsSameFile(const std::string& first, const std::string& second) {
    const auto identity = [](const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
        const UniqueHandle file(
            CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return file.valid() && GetFileInformationByHandle(file.get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    return identity(first, a) && identity(second, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

std::unique_ptr<FileWriter> Win32Files::CreateTemporaryFile(const std::string& folder,
                                                            std::string& path) {
    const HANDLE file = CreateNewFile(folder, path);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return std::make_unique<Win32Writer>(file);
}

bool Win32Files::FlushFileToDisk(const std::string& path) {
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    return file.valid() && FlushFileBuffers(file.get());
}

bool Win32Files::FlushFilesToDisk(const std::vector<std::string>& paths) {
    FlushWork work{this, &paths, 0, 0};
    HANDLE threads[FlushThreads];
    const std::size_t count = std::min(FlushThreads, paths.size());
    std::size_t started = 0;
    while (started < count) {
        threads[started] = CreateThread(nullptr, 0, FlushSome, &work, 0, nullptr);
        if (threads[started] == nullptr) {
            break;
        }
        ++started;
    }
    // Without a thread of its own the work is done here, one flush after another.
    FlushSome(&work);
    WaitForMultipleObjects(static_cast<DWORD>(started), threads, TRUE, INFINITE);
    for (std::size_t i = 0; i < started; ++i) {
        CloseHandle(threads[i]);
    }
    return work.failed == 0;
}

bool Win32Files::MoveOver(const std::string& source, const std::string& target) {
    return MoveFileExA(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Each move was written through to the disk as it was made.
bool Win32Files::FlushMoves(const std::vector<std::string>&) {
    return true;
}

void Win32Files::Remove(const std::string& path) {
    DeleteFileA(path.c_str());
}

std::unique_ptr<ScratchFile> Win32Files::CreateScratchFile() {
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    std::string path;
    if (length == 0 || length > MAX_PATH) {
        return nullptr;
    }
    if (!UniqueHandle(CreateNewFile(folder, path)).valid()) {
        return nullptr;
    }
    // Removed by the system when closed, whatever becomes of the program.
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(path.c_str());
        return nullptr;
    }
    return std::make_unique<Win32Scratch>(file);
}
