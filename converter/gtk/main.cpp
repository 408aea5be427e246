#include "conversion_run.h"
#include "gtk_platform.h"
#include "posix_files.h"

#include <gtk/gtk.h>

// One file given, as a file manager gives it, is converted as though chosen in the open
// dialog; with none, or more, the open dialog asks.
int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkPlatform platform(argc == 2 ? argv[1] : nullptr);
    PosixFiles files;
    return RunConversion(platform, files);
}
