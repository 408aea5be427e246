#pragma once

// What one launch needs from the operating system. The Windows program implements it with
// kernel32, user32 and winmm; the tests script it. The implementation holds the game's process
// and thread handles from a successful start until they are closed.
class LauncherPlatform {
public:
    virtual ~LauncherPlatform() = default;

    // Requests a minimum resolution of the system timer, in milliseconds.
    virtual void BeginTimerPeriod(unsigned milliseconds) = 0;

    // Starts the game with commandLine as its whole command line and as the name searched for
    // (the launcher's folder first, then the current directory), passing on the launcher's own
    // environment and current directory and nothing else. The process may write into
    // commandLine. True when the process was created and its handles are held.
    virtual bool StartGame(char* commandLine) = 0;

    // Returns once the started game's process has ended; no time-out.
    virtual void WaitForGame() = 0;

    virtual void CloseProcessHandle() = 0;
    virtual void CloseThreadHandle() = 0;

    // A modal box with no owner and a single OK button; returns once dismissed.
    virtual void ShowMessage(const char* text, const char* caption) = 0;

    // Releases a request made by BeginTimerPeriod with the same value.
    virtual void EndTimerPeriod(unsigned milliseconds) = 0;
};
