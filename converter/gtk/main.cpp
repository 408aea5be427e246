#include "conversion_run.h"
#include "gtk_platform.h"
#include "posix_files.h"

#include <gtk/gtk.h>

// The arguments are not read: the converter takes nothing from its command line.
int main() {
    gtk_init(nullptr, nullptr);
    GtkPlatform platform;
    PosixFiles files;
    return RunConversion(platform, files);
}
