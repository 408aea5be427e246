// A stand-in for the game, built as quor12.exe for the launcher's end-to-end tests. It records
// what it was started with into the file named by QUOR_GAME_RECORD, one "key=value" line each,
// then sleeps QUOR_GAME_SLEEP_MS milliseconds, appends "ended=yes" and exits with
// QUOR_GAME_EXIT_CODE (0 when unset).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

int NumberFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const char* recordPath = std::getenv("QUOR_GAME_RECORD");
    if (!recordPath) {
        return 100;
    }
    const int exitCode = NumberFromEnvironment("QUOR_GAME_EXIT_CODE");

    STARTUPINFOA startupInfo;
    GetStartupInfoA(&startupInfo);
    char modulePath[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
    char currentDirectory[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, currentDirectory);

    std::FILE* record = std::fopen(recordPath, "w");
    if (!record) {
        return 101;
    }
    std::fprintf(record, "command_line=%s\n", GetCommandLineA());
    std::fprintf(record, "module=%s\n", modulePath);
    std::fprintf(record, "current_directory=%s\n", currentDirectory);
    std::fprintf(record, "startup_flags=%lu\n", startupInfo.dwFlags);
    std::fprintf(record, "show_window=%u\n", startupInfo.wShowWindow);
    std::fprintf(record, "exit_code=%d\n", exitCode);
    std::fclose(record);

    Sleep(static_cast<DWORD>(NumberFromEnvironment("QUOR_GAME_SLEEP_MS")));

    record = std::fopen(recordPath, "a");
    if (!record) {
        return 101;
    }
    std::fprintf(record, "ended=yes\n");
    std::fclose(record);
    return exitCode;
}
