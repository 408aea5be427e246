#include "win32_files.h"
#include "unique_handle.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include <windows.h>

namespace {

// Names of our own that start with the program's name, lev0000.tmp to levFFFF.tmp for levtool
// and tov0000.tmp to tovFFFF.tmp for tovrik: short, since the temporary file's path must fit
// within MAX_PATH wherever the target's does.
constexpr std::size_t TemporaryNameDigits = 4;
// Enough tries to step past a few leftovers, few enough to give up soon on a crowded folder.
constexpr unsigned TemporaryNameTries = 64;
// A batch is flushed by this many threads at once, so the disk sees the flushes together.
constexpr std::size_t FlushThreads = 16;
constexpr DWORD LargestTransfer = DWORD{1} << 24;

// The program's file name without its folder and extension, in lower case: "levtool" for
// LEVTOOL.EXE.
std::string ProgramName() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, length);
    name = name.substr(name.find_last_of("\\/") + 1);
    name = name.substr(0, name.rfind('.'));
    for (char& letter : name) {
        letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    }
    return name;
}

// How long a name in folder may be for its full path to fit within MAX_PATH, the final null
// included, counted in UTF-16 units as the system counts them.
std::size_t RoomForName(const std::string& folder) {
    // A one-letter name's full path, since a folder's own may lack its last separator.
    const std::string probe = folder + "x";
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, probe.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(wideLength, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, probe.c_str(), -1, wide.data(), wideLength);
    // The length with its null; 0 when the system cannot tell, and then CreateFile will say why.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return MAX_PATH;
    }
    return needed > MAX_PATH ? 0 : MAX_PATH + 1 - needed;
}

// The name of temporary file number, lev1A2C.tmp, where room allows it. In a folder so deep
// that it does not, ".tmp" and then digits are left off (lev1A2C, lev1A, lev1), so that the
// name is no longer than a target's of four characters or more; nothing below that.
std::optional<std::string> TemporaryName(unsigned number, std::size_t room) {
    static const std::string program = ProgramName().substr(0, 3);
    const std::string suffix = ".tmp";
    const bool whole = program.size() + TemporaryNameDigits + suffix.size() <= room;
    if (!whole && room <= program.size()) {
        return std::nullopt;
    }
    const std::size_t digits =
        whole ? TemporaryNameDigits : std::min(TemporaryNameDigits, room - program.size());
    char hex[TemporaryNameDigits + 1];
    std::snprintf(hex, sizeof hex, "%0*X", static_cast<int>(digits), number % (1u << (4 * digits)));
    return program + hex + (whole ? suffix : "");
}

// A new file of its own name in folder, open for writing, or INVALID_HANDLE_VALUE with the
// last error saying why.
HANDLE CreateNewFile(const std::string& folder, std::string& path) {
    const std::size_t room = RoomForName(folder);
    // Two runs started in the same tick try different names after their first clash.
    const unsigned start = GetTickCount() ^ (GetCurrentProcessId() << 4);
    for (unsigned attempt = 0; attempt < TemporaryNameTries; ++attempt) {
        const std::optional<std::string> name = TemporaryName(start + attempt, room);
        if (!name) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        const std::string candidate = folder + *name;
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
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// Reads all of bytes from offset on: empty when done, else the reason.
std::optional<std::string> ReadAllAt(HANDLE file, std::uint64_t offset,
                                     std::span<std::byte> bytes) {
    while (!bytes.empty()) {
        OVERLAPPED position = At(offset);
        const DWORD length =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
        DWORD got = 0;
        if (!ReadFile(file, bytes.data(), length, &got, &position)) {
            return LastErrorText();
        }
        if (got == 0) {
            return "the file ended early";
        }
        bytes = bytes.subspan(got);
        offset += got;
    }
    return std::nullopt;
}

// Writes all of bytes at offset, or in order where offset is nothing: empty when done, else
// the reason.
std::optional<std::string> WriteAll(HANDLE file, std::optional<std::uint64_t> offset,
                                    std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        OVERLAPPED position = At(offset.value_or(0));
        const DWORD length =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), length, &written, offset ? &position : nullptr)) {
            return LastErrorText();
        }
        if (written == 0) {
            return "no byte was written";
        }
        bytes = bytes.subspan(written);
        if (offset) {
            *offset += written;
        }
    }
    return std::nullopt;
}

// The size, the last write time and the change time (of the bytes or of the attributes), in
// the system's 100-nanosecond ticks.
std::optional<FileStamp> StampOf(HANDLE file, std::string& reason) {
    LARGE_INTEGER size;
    FILE_BASIC_INFO times;
    if (!GetFileSizeEx(file, &size) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
        reason = LastErrorText();
        return std::nullopt;
    }
    return FileStamp{static_cast<std::uint64_t>(size.QuadPart), times.LastWriteTime.QuadPart,
                     times.ChangeTime.QuadPart};
}

// Reading at offsets and learning the stamp, for a level's reader and a scratch file alike.
template <typename Base> class HandleReader : public Base {
public:
    explicit HandleReader(HANDLE handle) : file_(handle) {}

    bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) override {
        const auto failure = ReadAllAt(file_.get(), offset, bytes);
        return !failure || this->Fail(*failure);
    }
    std::optional<FileStamp> Stamp() override {
        std::string reason;
        const auto stamp = StampOf(file_.get(), reason);
        if (!stamp) {
            this->Fail(reason);
        }
        return stamp;
    }

protected:
    UniqueHandle file_;
};

using Win32Reader = HandleReader<FileReader>;

// A file written at offsets, or a device written in order.
class Win32Writer final : public FileWriter {
public:
    Win32Writer(HANDLE handle, bool inOrder) : file_(handle), inOrder_(inOrder) {}

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        if (refused_) {
            return false;
        }
        if (inOrder_ && offset != written_) {
            refused_ = true;
            return Fail("a stream is written in order");
        }
        const auto failure =
            WriteAll(file_.get(), inOrder_ ? std::nullopt : std::optional(offset), bytes);
        written_ += bytes.size();
        refused_ = failure.has_value();
        return !failure || Fail(*failure);
    }
    bool Close() override {
        if (!file_.Close() && !refused_) {
            refused_ = true;
            return Fail(LastErrorText());
        }
        return !refused_;
    }

private:
    UniqueHandle file_;
    bool inOrder_;
    bool refused_ = false;
    std::uint64_t written_ = 0;
};

// A file that the system removes once it is closed.
class Win32Scratch final : public HandleReader<ScratchFile> {
public:
    using HandleReader::HandleReader;

    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        const auto failure = WriteAll(file_.get(), offset, bytes);
        return !failure || Fail(*failure);
    }
    bool Close() override { return true; }
};

struct FlushWork {
    Win32Files* files;
    std::span<const std::string_view> paths;
    volatile LONG next;
    volatile LONG failed;
};

DWORD WINAPI FlushSome(void* parameter) {
    auto& work = *static_cast<FlushWork*>(parameter);
    for (;;) {
        const auto index = static_cast<std::size_t>(InterlockedIncrement(&work.next) - 1);
        if (index >= work.paths.size()) {
            return 0;
        }
        if (!work.files->FlushFileToDisk(std::string(work.paths[index]))) {
            InterlockedExchange(&work.failed, 1);
        }
    }
}

} // namespace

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
        return {nullptr, {}, "no file matches"};
    }
    const SizeProbe probe = ProbeFileSize(name.c_str());
    if (probe.outcome != SizeProbe::Outcome::Size) {
        const std::string reason = LastErrorText();
        // A folder cannot be opened as a file, for which Windows says only "Access denied".
        const DWORD attributes = GetFileAttributesA(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return {nullptr, {}, "it is a folder"};
        }
        return {nullptr, {}, reason};
    }
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {nullptr, {}, LastErrorText()};
    }
    auto reader = std::make_unique<Win32Reader>(file);
    // From the handle that reads it, so that the stamp is of the file read.
    std::optional<FileStamp> stamp = reader->Stamp();
    if (!stamp) {
        return {nullptr, {}, reader->Reason()};
    }
    return {std::move(reader), *stamp, {}};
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

Destination Win32Files::Examine(const std::string& name) {
    const DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (IsMissing(GetLastError())) {
            return {Destination::Kind::None, name};
        }
        Fail(LastErrorText());
        return {Destination::Kind::Unknown, name};
    }
    return {(attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Destination::Kind::Folder
                                                         : Destination::Kind::File,
            name};
}

std::optional<bool> Win32Files::IsSameFile(const std::string& first, const std::string& second) {
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    for (auto [name, info] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
        const UniqueHandle file(
            CreateFileA(name->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file.valid() && IsMissing(GetLastError())) {
            return false;
        }
        if (!file.valid() || !GetFileInformationByHandle(file.get(), info)) {
            Fail(LastErrorText());
            return std::nullopt;
        }
    }
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

std::unique_ptr<FileWriter> Win32Files::CreateTemporaryFile(const std::string& folder,
                                                            const std::string&, std::string& path) {
    const HANDLE file = CreateNewFile(folder, path);
    if (file == INVALID_HANDLE_VALUE) {
        Fail(LastErrorText());
        return nullptr;
    }
    return std::make_unique<Win32Writer>(file, false);
}

bool Win32Files::FlushFileToDisk(const std::string& path) {
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    if (!file.valid() || !FlushFileBuffers(file.get())) {
        return Fail(LastErrorText());
    }
    return true;
}

bool Win32Files::FlushFilesToDisk(std::span<const std::string_view> paths) {
    FlushWork work{this, paths, 0, 0};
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
    if (!MoveFileExA(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Fail(LastErrorText());
    }
    return true;
}

Files::Move Win32Files::MoveToNewName(const std::string& source, const std::string& target) {
    if (MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return Move::Done;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return Move::TargetExists;
    }
    Fail(LastErrorText());
    return Move::Failed;
}

// Each move was written through to the disk as it was made.
bool Win32Files::FlushMoves(std::span<const std::string_view>) {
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
        Fail(LastErrorText());
        return nullptr;
    }
    if (!UniqueHandle(CreateNewFile(folder, path)).valid()) {
        Fail(LastErrorText());
        return nullptr;
    }
    // Removed by the system when closed, whatever becomes of the program.
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail(LastErrorText());
        DeleteFileA(path.c_str());
        return nullptr;
    }
    return std::make_unique<Win32Scratch>(file);
}

std::unique_ptr<FileWriter> Win32Files::OpenStream(const std::string& name) {
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail(LastErrorText());
        return nullptr;
    }
    return std::make_unique<Win32Writer>(file, true);
}
