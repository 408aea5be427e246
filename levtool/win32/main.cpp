#include "levtool_run.h"
#include "win32_files.h"
#include "win32_levtool_platform.h"

#include <iostream>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

namespace {

// The command line as UTF-8, from its wide form, so that names in any script arrive whole
// whatever the code page. Wildcards are left to the run, which expands the FILE operands
// once the options are parsed.
std::vector<std::string> Utf8Arguments() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide != nullptr && i < count; ++i) {
        arguments.push_back(Utf8(wide[i]));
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
    const std::vector<std::string> arguments = Utf8Arguments();
    return RunLevtool({arguments.begin(), arguments.end()}, platform, files, std::cout, std::cerr);
}
