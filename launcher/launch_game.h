#pragma once

#include "launcher_platform.h"

// The launcher's one run: starts "quor12.exe" under a 1 ms timer resolution, waits for it to
// end, and reports a start that failed. Returns the exit status, 0 on every path.
int LaunchGame(LauncherPlatform& platform);
