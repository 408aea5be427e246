#include "conversion_run.h"
#include "gtk_platform.h"
#include "interruption.h"
#include "posix_files.h"

#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <unistd.h>

namespace {

// One line on standard error for a run ended by a signal: whether the level was saved by then.
void TellInterrupted(int signal, const MovesMade& moves) {
    const std::string line =
        std::string("tovrik: interrupted by SIG") + sigabbrev_np(signal) + ": " +
        (moves.count == 0 ? "no level was saved" : moves.last + " was saved") + '\n';
    // One write, and nothing more to be done should it fail.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

// One file given, as a file manager gives it, is converted as though chosen in the open
// dialog; with none, or more, the open dialog asks.
int main(int argc, char** argv) {
    // Before GTK starts its threads, so that they leave the signals to the one that waits.
    EndRunOnSignals(TellInterrupted);
    gtk_init(&argc, &argv);
    GtkPlatform platform(argc == 2 ? argv[1] : nullptr);
    PosixFiles files;
    return RunConversion(platform, files);
}
