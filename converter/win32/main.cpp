#include "conversion_run.h"
#include "win32_files.h"
#include "win32_platform.h"

#include <windows.h>

// The arguments are not read: the converter takes nothing from its command line.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Win32Platform platform;
    Win32Files files;
    return RunConversion(platform, files);
}
