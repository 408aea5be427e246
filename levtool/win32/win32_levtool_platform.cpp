#include "win32_levtool_platform.h"

#include "unique_handle.h"
#include "win32_files.h"

#include <algorithm>

#include <windows.h>

namespace {

// A batch is flushed by this many threads at once, so the disk sees the flushes together.
constexpr std::size_t FlushThreads = 16;
constexpr DWORD LargestTransfer = DWORD{1} << 24;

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

bool WriteAll(HANDLE handle, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const DWORD length =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), length, &written, nullptr) || written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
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
        if (!win32::FlushFileToDisk((*work.paths)[index])) {
            InterlockedExchange(&work.failed, 1);
        }
    }
}

DWORD WINAPI RunTask(void* task) {
    (*static_cast<const std::function<void()>*>(task))();
    return 0;
}

} // namespace

OpenedFile Win32LevtoolPlatform::OpenForReading(const std::string& name) {
    const SizeProbe probe = win32::ProbeFileSize(name.c_str());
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

bool Win32LevtoolPlatform::Exists(const std::string& name) {
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Win32LevtoolPlatform::IsSameFile(const std::string& first, const std::string& second) {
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

std::unique_ptr<FileWriter> Win32LevtoolPlatform::CreateTemporaryFile(const std::string& folder,
                                                                      std::string& path) {
    if (!win32::CreateTemporaryFile(folder, path)) {
        return nullptr;
    }
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(path.c_str());
        return nullptr;
    }
    return std::make_unique<Win32Writer>(file);
}

bool Win32LevtoolPlatform::FlushFileToDisk(const std::string& path) {
    return win32::FlushFileToDisk(path);
}

bool Win32LevtoolPlatform::FlushFilesToDisk(const std::vector<std::string>& paths) {
    FlushWork work{&paths, 0, 0};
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

bool Win32LevtoolPlatform::MoveOver(const std::string& source, const std::string& target) {
    return win32::MoveOver(source, target);
}

// Each move was written through to the disk as it was made.
bool Win32LevtoolPlatform::FlushMoves(const std::vector<std::string>&) {
    return true;
}

void Win32LevtoolPlatform::Remove(const std::string& path) {
    DeleteFileA(path.c_str());
}

void Win32LevtoolPlatform::RunTogether(const std::function<void()>& first,
                                       const std::function<void()>& second) {
    const HANDLE other =
        CreateThread(nullptr, 0, RunTask, const_cast<std::function<void()>*>(&first), 0, nullptr);
    if (other == nullptr) {
        // No thread to be had: one after the other.
        first();
    }
    second();
    if (other != nullptr) {
        WaitForSingleObject(other, INFINITE);
        CloseHandle(other);
    }
}

std::unique_ptr<ScratchFile> Win32LevtoolPlatform::CreateScratchFile() {
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    std::string path;
    if (length == 0 || length > MAX_PATH || !win32::CreateTemporaryFile(folder, path)) {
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

std::optional<std::size_t> Win32LevtoolPlatform::ReadStandardInput(std::span<std::byte> bytes) {
    DWORD got = 0;
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes.data(), length, &got, nullptr)) {
        return got;
    }
    // The writing end of a pipe closed: that is the end of the input.
    if (GetLastError() == ERROR_BROKEN_PIPE) {
        return 0;
    }
    return std::nullopt;
}

bool Win32LevtoolPlatform::WriteStandardOutput(std::span<const std::byte> bytes) {
    return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

bool Win32LevtoolPlatform::StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
