// A helper for the end-to-end tests, run under Wine in the same prefix as the program under
// test, so that it sees that program's windows.
//
//   dialog_probe controls TITLE   prints each control of the visible top-level window titled
//                                 TITLE, one per line: id, class, 1 if visible or 0, text and,
//                                 for a combo box, the selected item's index (CB_GETCURSEL);
//                                 fields tab-separated, tabs and line ends in texts escaped.
//                                 Exits 2 when there is no such window.
//   dialog_probe hold PATH        opens PATH for writing, letting others only read it, prints
//                                 "held" and keeps it open until its input ends.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

namespace {

constexpr UINT ReplyTimeoutMs = 5000;

struct Search {
    const char* title;
    HWND found;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<Search*>(param);
    char title[256];
    if (IsWindowVisible(window) && GetWindowTextA(window, title, sizeof title) > 0 &&
        std::strcmp(title, search.title) == 0) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

// A control's text through WM_GETTEXT, which reaches an edit control's contents in another
// process, where GetWindowTextA would give only its caption.
std::string ControlText(HWND control) {
    char text[4096] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, ReplyTimeoutMs, &copied);
    std::string escaped;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        default:
            escaped += *c;
        }
    }
    return escaped;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM) {
    char className[256] = {};
    GetClassNameA(control, className, sizeof className);
    std::printf("%d\t%s\t%d\t%s", GetDlgCtrlID(control), className,
                IsWindowVisible(control) ? 1 : 0, ControlText(control).c_str());
    if (_stricmp(className, "ComboBox") == 0) {
        DWORD_PTR selection = 0;
        SendMessageTimeoutA(control, CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG, ReplyTimeoutMs,
                            &selection);
        std::printf("\t%d", static_cast<int>(selection));
    }
    std::printf("\n");
    return TRUE;
}

int PrintControls(const char* title) {
    Search search{title, nullptr};
    EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        std::fprintf(stderr, "no visible window titled \"%s\"\n", title);
        return 2;
    }
    EnumChildWindows(search.found, PrintControl, 0);
    return 0;
}

int HoldFile(const char* path) {
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return 2;
    }
    std::printf("held\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    CloseHandle(file);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "controls") == 0) {
        return PrintControls(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        return HoldFile(argv[2]);
    }
    std::fprintf(stderr, "usage: dialog_probe controls TITLE | hold PATH\n");
    return 2;
}
