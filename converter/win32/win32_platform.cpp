#include "win32_platform.h"

#include <cstring>
#include <string>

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

bool Win32Platform::ChooseOutputFile(std::span<char> fileName, int filterIndex) {
    OPENFILENAMEA dialog;
    PrepareDialog(dialog, fileName);
    dialog.nFilterIndex = static_cast<DWORD>(filterIndex);
    dialog.Flags = SaveFlags;
    return GetSaveFileNameA(&dialog) != 0;
}

void Win32Platform::ShowError(const char* text, const std::string&) {
    MessageBoxA(nullptr, text, "tovrik", MB_ICONERROR);
}
