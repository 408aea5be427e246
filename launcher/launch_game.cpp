#include "launch_game.h"

int LaunchGame(LauncherPlatform& platform) {
    constexpr unsigned timerPeriodMs = 1;
    platform.BeginTimerPeriod(timerPeriodMs);

    // Process creation may write into its command line, so it gets a copy of its own.
    char commandLine[] = "quor12.exe";
    if (platform.StartGame(commandLine)) {
        platform.WaitForGame();
        platform.CloseProcessHandle();
        platform.CloseThreadHandle();
    } else {
        platform.ShowMessage("Cannot run quor12.exe!", "Ooops...");
    }

    platform.EndTimerPeriod(timerPeriodMs);
    return 0;
}
