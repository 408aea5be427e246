#include "gtk_platform.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <unistd.h>

namespace {

struct LevelFilter {
    const char* name;
    std::array<const char*, 2> patterns;
};

// Both choosers list the same three file types; the platform's index counts them from 1.
// The patterns match either case, as the Windows dialog's do.
constexpr std::array<LevelFilter, 3> LevelFilters{{
    {"All levs (*.lev;*.leb)", {"*.[lL][eE][vV]", "*.[lL][eE][bB]"}},
    {"External levs (*.lev)", {"*.[lL][eE][vV]", nullptr}},
    {"Internal levs (*.leb)", {"*.[lL][eE][bB]", nullptr}},
}};
constexpr int ExternalFilterIndex = 2;
constexpr int MinimumErrorBoxWidth = 300;

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using OwnedText = std::unique_ptr<char, GFreeDeleter>;

struct UnrefDeleter {
    void operator()(GtkFileChooserNative* chooser) const { g_object_unref(chooser); }
};
using UniqueChooser = std::unique_ptr<GtkFileChooserNative, UnrefDeleter>;

// Lets GTK take a closed dialog off the screen before the run goes on.
void DrainEvents() {
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
}

// A chooser in the current directory with the level filters, the one at filterIndex
// selected (0 selects the first).
UniqueChooser MakeChooser(const char* title, GtkFileChooserAction action, int filterIndex) {
    UniqueChooser chooser(gtk_file_chooser_native_new(title, nullptr, action, nullptr, nullptr));
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
    const auto selected = static_cast<std::size_t>(filterIndex > 0 ? filterIndex - 1 : 0);
    for (std::size_t index = 0; index < LevelFilters.size(); ++index) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, LevelFilters[index].name);
        for (const char* pattern : LevelFilters[index].patterns) {
            if (pattern) {
                gtk_file_filter_add_pattern(filter, pattern);
            }
        }
        gtk_file_chooser_add_filter(files, filter);
        if (index == selected) {
            gtk_file_chooser_set_filter(files, filter);
        }
    }
    const OwnedText folder(g_get_current_dir());
    gtk_file_chooser_set_current_folder(files, folder.get());
    return chooser;
}

// Runs the chooser and copies the chosen file's path into fileName; false when cancelled or
// when the path does not fit.
bool RunChooser(GtkFileChooserNative* chooser, std::span<char> fileName) {
    const bool accepted = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
    const OwnedText path(accepted ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))
                                  : nullptr);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    DrainEvents();
    if (!path || std::strlen(path.get()) >= fileName.size()) {
        return false;
    }
    std::strcpy(fileName.data(), path.get());
    return true;
}

// The given name as the open dialog would give it: a full path, with "." and ".." resolved
// and links kept.
bool CopyGivenFile(const char* name, std::span<char> fileName) {
    const OwnedText path(g_canonicalize_filename(name, nullptr));
    if (std::strlen(path.get()) >= fileName.size()) {
        return false;
    }
    std::strcpy(fileName.data(), path.get());
    return true;
}

} // namespace

bool GtkPlatform::ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) {
    if (givenFile_ != nullptr) {
        if (!CopyGivenFile(givenFile_, fileName)) {
            return false;
        }
    } else {
        const UniqueChooser chooser =
            MakeChooser("Open", GTK_FILE_CHOOSER_ACTION_OPEN, ExternalFilterIndex);
        if (!RunChooser(chooser.get(), fileName)) {
            return false;
        }
    }
    const std::string_view path(fileName.data());
    nameOffset = path.rfind('/') + 1;
    // The chooser leaves the current directory alone, and the bare name is opened relative to
    // it: a folder that cannot be entered fails the dialog rather than let the bare name
    // reach another file.
    const std::string folder(path.substr(0, nameOffset));
    return chdir(folder.c_str()) == 0;
}

bool GtkPlatform::ChooseOutputFile(std::span<char> fileName, int filterIndex) {
    const UniqueChooser chooser = MakeChooser("Save As", GTK_FILE_CHOOSER_ACTION_SAVE, filterIndex);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    // The chooser shows names as UTF-8; the name on disk may be other bytes.
    const OwnedText proposed(g_filename_display_name(fileName.data()));
    gtk_file_chooser_set_current_name(files, proposed.get());
    return RunChooser(chooser.get(), fileName);
}

void GtkPlatform::ShowError(const char* text, const std::string& detail) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", text);
    // A label takes only UTF-8; a file's name may be other bytes.
    const OwnedText shownDetail(g_utf8_make_valid(detail.c_str(), -1));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", shownDetail.get());
    gtk_window_set_title(GTK_WINDOW(box), "tovrik");
    // Wide enough for a window manager's title bar to show the whole caption beside its
    // buttons, however short the texts.
    gtk_widget_set_size_request(box, MinimumErrorBoxWidth, -1);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    DrainEvents();
}
