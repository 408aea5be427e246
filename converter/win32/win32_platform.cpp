#include "win32_platform.h"

#include <cstring>

#include <windows.h>

#include <commdlg.h>

namespace {

// Both dialogs list the same three file types, numbered from 1.
constexpr char LevelFilters[] = "All levs (*.lev;*.leb)\0*.lev;*.leb\0"
                                "External levs (*.lev)\0*.lev\0"
                                "Internal levs (*.leb)\0*.leb\0";
constexpr DWORD ExternalFilterIndex = 2;
constexpr DWORD OpenFlags =
    OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING;
constexpr DWORD SaveFlags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                            OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN | OFN_EXPLORER |
                            OFN_ENABLESIZING;
static_assert(OpenFlags == 0x881804 && SaveFlags == 0x88880E);

// The temporary file's name starts with these (at most three) letters.
constexpr char TemporaryPrefix[] = "tov";

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Zero-filled in full, padding included, with the members both dialogs share.
void PrepareDialog(OPENFILENAMEA& dialog, std::span<char> fileName) {
    std::memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    dialog.lpstrFilter = LevelFilters;
    dialog.lpstrFile = fileName.data();
    dialog.nMaxFile = static_cast<DWORD>(fileName.size());
    dialog.lpstrInitialDir = ".";
}

} // namespace

bool Win32Platform::ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) {
    OPENFILENAMEA dialog;
    PrepareDialog(dialog, fileName);
    dialog.nFilterIndex = ExternalFilterIndex;
    dialog.Flags = OpenFlags;
    if (!GetOpenFileNameA(&dialog)) {
        return false;
    }
    nameOffset = dialog.nFileOffset;
    // The bare name is opened relative to the current directory. Windows leaves it at the
    // chosen folder; Wine does not when a path was typed, so set it from the path itself.
    // Should that fail, opening the bare name fails and is reported as such.
    const std::string folder(fileName.data(), nameOffset);
    SetCurrentDirectoryA(folder.c_str());
    return true;
}

SizeProbe Win32Platform::ProbeFileSize(const char* name) {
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

bool Win32Platform::ChooseOutputFile(std::span<char> fileName, int filterIndex) {
    OPENFILENAMEA dialog;
    PrepareDialog(dialog, fileName);
    dialog.nFilterIndex = static_cast<DWORD>(filterIndex);
    dialog.Flags = SaveFlags;
    return GetSaveFileNameA(&dialog) != 0;
}

void Win32Platform::ShowError(const char* text) {
    MessageBoxA(nullptr, text, "tovrik", MB_ICONERROR);
}

bool Win32Platform::CreateTemporaryFile(const std::string& folder, std::string& path) {
    char name[MAX_PATH];
    if (!GetTempFileNameA(folder.empty() ? "." : folder.c_str(), TemporaryPrefix, 0, name)) {
        return false;
    }
    path = name;
    return true;
}

bool Win32Platform::FlushFileToDisk(const std::string& path) {
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    return file.valid() && FlushFileBuffers(file.get());
}

bool Win32Platform::MoveOver(const std::string& source, const std::string& target) {
    return MoveFileExA(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
