#include "conversion_run.h"
#include "gtk_platform.h"
#include "interruption.h"
#include "posix_files.h"
#include "quor_version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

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

constexpr const char* Usage =
    "Usage: tovrik [FILE]\n"
    "Turn a level of the game quor12 between its two layouts, External (.lev) and\n"
    "Internal (.leb), through the desktop's file dialogs.\n"
    "\n"
    "Without FILE the level is picked in the open dialog; given one, as a file manager\n"
    "gives it, tovrik starts at the save dialog for it. To convert many levels at once,\n"
    "use levtool.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 when the converted level was written, 1 otherwise (cancelled, or an\n"
    "error, which a box shows), 2 when the command line is wrong.\n"
    "\n"
    "See tovrik(1).\n";

// Exits with 0 once text is all written, as --help and --version do.
int PrintAndExit(const char* text) {
    if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tovrik: standard output cannot be written: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

// One file given, as a file manager gives it, is converted as though chosen in the open
// dialog; with none, the open dialog asks.
int main(int argc, char** argv) {
    // GTK's own options are taken out without opening the display, which --help, --version
    // and a wrong command line do without.
    gtk_parse_args(&argc, &argv);
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument(argv[index]);
        if (argument == "--help") {
            return PrintAndExit(Usage);
        }
        if (argument == "--version") {
            return PrintAndExit("tovrik " QUOR_VERSION_NOTICE);
        }
    }
    if (argc > 2) {
        std::fputs("tovrik: tovrik takes one level at a time; to convert many, use "
                   "'levtool convert FILE...'\n",
                   stderr);
        return 2;
    }
    // Before GTK starts its threads, so that they leave the signals to the one that waits.
    EndRunOnSignals(TellInterrupted);
    gtk_init(&argc, &argv);
    GtkPlatform platform(argc == 2 ? argv[1] : nullptr);
    PosixFiles files;
    return RunConversion(platform, files);
}
