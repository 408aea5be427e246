#include "levtool_run.h"
#include "win32_files.h"
#include "win32_levtool_platform.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

namespace {

std::string Utf8(const std::wstring& wide) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
    text.pop_back();
    return text;
}

// The names that a pattern's last part matches, with the pattern's folder before each, in
// order; none when nothing matches. The command prompt passes "*" and "?" on as they are,
// so the program expands them itself, as Windows' own tools do.
std::vector<std::wstring> Matches(const std::wstring& pattern) {
    const std::size_t separator = pattern.find_last_of(L"\\/:");
    const std::wstring folder =
        separator == std::wstring::npos ? L"" : pattern.substr(0, separator + 1);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(folder + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

bool HasWildcard(const std::wstring& argument) {
    const std::size_t separator = argument.find_last_of(L"\\/:");
    const std::size_t lastPart = separator == std::wstring::npos ? 0 : separator + 1;
    return argument.find_first_of(L"*?", lastPart) != std::wstring::npos;
}

// The command line as UTF-8, from its wide form, so that names in any script arrive whole
// whatever the code page; wildcards expanded. A pattern that matches nothing stays as it is,
// a name that no file can have, and is reported when it is opened.
std::vector<std::string> Utf8Arguments() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        const std::vector<std::wstring> matches =
            HasWildcard(wide[i]) ? Matches(wide[i]) : std::vector<std::wstring>{};
        if (matches.empty()) {
            arguments.push_back(Utf8(wide[i]));
        }
        for (const std::wstring& match : matches) {
            arguments.push_back(Utf8(match));
        }
    }
    LocalFree(wide);
    return arguments;
}

} // namespace

int main() {
    // Names are printed as UTF-8; a console shows them as such.
    SetConsoleOutputCP(CP_UTF8);
    Win32LevtoolPlatform platform;
    Win32Files files;
    return RunLevtool(Utf8Arguments(), platform, files, std::cout, std::cerr);
}
