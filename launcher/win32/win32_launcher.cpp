// launcher.exe: the Win32 implementation of the launcher's platform, and its entry point.
#include "launch_game.h"

#include <windows.h>

#include <mmsystem.h>

namespace {

class Win32LauncherPlatform final : public LauncherPlatform {
public:
    void BeginTimerPeriod(unsigned milliseconds) override { timeBeginPeriod(milliseconds); }

    bool StartGame(char* commandLine) override {
        STARTUPINFOA startupInfo;
        ZeroMemory(&startupInfo, sizeof startupInfo);
        startupInfo.cb = sizeof startupInfo;
        return CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startupInfo, &game_) != 0;
    }

    void WaitForGame() override { WaitForSingleObject(game_.hProcess, INFINITE); }
    void CloseProcessHandle() override { CloseHandle(game_.hProcess); }
    void CloseThreadHandle() override { CloseHandle(game_.hThread); }

    void ShowMessage(const char* text, const char* caption) override {
        MessageBoxA(nullptr, text, caption, MB_OK);
    }

    void EndTimerPeriod(unsigned milliseconds) override { timeEndPeriod(milliseconds); }

private:
    PROCESS_INFORMATION game_{};
};

} // namespace

// The arguments are not read: the launcher takes nothing from its command line.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Win32LauncherPlatform platform;
    return LaunchGame(platform);
}
