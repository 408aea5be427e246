/*
 * Expands wildcards in operands, runs two tasks at once, waits on atomic values and moves raw
 * bytes through the standard handles. Paths are UTF-8 outside and wide only for the system calls,
 * so Wide and Utf8 stand at that border. An expansion goes from ExpandOperands to Matches, which
 * lists a folder and compares names folded to upper case; the resulting strings are kept in
 * matched_, because the caller receives only views of them.
 */
#include "win32_levtool_platform.h"

#include "name_pattern.h"
#include "win32_files.h"

#include <algorithm>

#include <windows.h>

namespace {

// 16 MiB, so that a span's size fits a DWORD: 40 MiB are written as 16, 16 and 8 when each call
// takes all it is offered.
constexpr DWORD LargestTransfer = DWORD{1} << 24;

// CreateThread hands over a bare pointer, so the function behind it must live until the thread has
// ended.
DWORD WINAPI RunTask(void* task) {
    (*static_cast<const std::function<void()>*>(task))();
    return 0;
}

// The length includes the terminating null, which pop_back removes: "ab" gives 3, then a string of
// 2. A failed conversion gives 0; the one null character then kept for pop_back leaves an empty
// string.
std::wstring Wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 1)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.pop_back();
    return wide;
}

// In upper case, as Windows compares file names, and as UTF-8.
std::string Folded(const std::wstring& text) {
    std::wstring upper(text.size(), L'\0');
    const int length = static_cast<int>(text.size());
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), length, upper.data(),
                  length, nullptr, nullptr, 0);
    return Utf8(upper);
}

// Gives 5 for "maps\*.lev" and 2 for "C:a.lev", where the colon ends the drive; without a
// separator the whole path is the last part.
std::size_t LastPartStart(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? 0 : separator + 1;
}

// The files that a pattern's last part matches, with the pattern's folder before each, in
// order. Each long name is matched here, since FindFirstFile would also match the short 8.3
// names that Windows makes up (X~1.LEB for x.lebak), which no player reads.
std::vector<std::string> Matches(const std::string& pattern) {
    const std::size_t lastPart = LastPartStart(pattern);
    const std::string folder = pattern.substr(0, lastPart);
    const std::string wanted = Folded(Wide(pattern.substr(lastPart)));
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // The whole folder is listed, whatever the pattern: "maps\*.lev" searches "maps\*" and
    // compares each folded name with "*.LEV".
    const HANDLE search = FindFirstFileExW(Wide(folder + "*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    // A folder that can't be listed looks the same to the caller as one without a match.
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    // The search has already filled found with its first entry, so that is handled before asking
    // for the next.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L".." && MatchesNamePattern(wanted, Folded(name))) {
            names.push_back(folder + Utf8(name));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The search promises no order of its own; this one goes by the UTF-8 bytes.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The counterpart of Wide, with the same handling of the terminator and of failure. The length
// counts bytes, not characters: "é" needs 2 and the null 1.
std::string Utf8(const std::wstring& wide) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
    text.pop_back();
    return text;
}

std::vector<std::string_view>
Win32LevtoolPlatform::ExpandOperands(std::vector<std::string_view> operands) {
    std::vector<std::string_view> names;
    for (const std::string_view operand : operands) {
        std::vector<std::string> matches;
        // Only wildcards in the last part count; an operand with them just in its folder stays as
        // it is.
        if (operand.find_first_of("*?", LastPartStart(operand)) != std::string::npos) {
            matches = Matches(std::string(operand));
        }
        // A pattern without a match stays in the list as typed instead of silently dropping out.
        if (matches.empty()) {
            names.push_back(operand);
        }
        for (std::string& match : matches) {
            // A file named "-" is a file here, not standard input.
            matched_.push_back(match == "-" ? ".\\-" : std::move(match));
            // The view points into matched_, so its strings must stay where they are while more
            // are added and for as long as the names are used.
            names.push_back(matched_.back());
        }
    }
    return names;
}

bool Win32LevtoolPlatform::RunTogether(const std::function<void()>& first,
                                       const std::function<void()>& second) {
    // The thread gets the address of first, not a copy; the wait below keeps this call from
    // returning while it is still in use.
    const HANDLE other =
        CreateThread(nullptr, 0, RunTask, const_cast<std::function<void()>*>(&first), 0, nullptr);
    if (other == nullptr) {
        return false;
    }
    second();
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
    return true;
}

unsigned Win32LevtoolPlatform::Processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        return 1;
    }
    unsigned count = 0;
    // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, which counts 3
    // processors.
    for (; process != 0; process &= process - 1) {
        ++count;
    }
    return count;
}

void Win32LevtoolPlatform::WaitWhile(const std::atomic<std::uint64_t>& value, std::uint64_t old) {
    // WaitOnAddress may return before the value changes: it is asked again.
    while (value.load(std::memory_order_acquire) == old) {
        // Sleeps only if the value still equals old, so a change made just after the load above
        // isn't missed.
        WaitOnAddress(const_cast<std::atomic<std::uint64_t>*>(&value), &old, sizeof old, INFINITE);
    }
}

void Win32LevtoolPlatform::Wake(std::atomic<std::uint64_t>& value) {
    WakeByAddressAll(&value);
}

void Win32LevtoolPlatform::GiveWay() {
    SwitchToThread();
}

std::optional<std::size_t> Win32LevtoolPlatform::ReadStandardInput(std::span<std::byte> bytes) {
    DWORD got = 0;
    // A large span may be filled only in part, so a short count is not the end of the input.
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes.data(), length, &got, nullptr)) {
        return got;
    }
    // The writing end of a pipe closed: that is the end of the input.
    if (GetLastError() == ERROR_BROKEN_PIPE) {
        return 0;
    }
    Fail(LastErrorText());
    return std::nullopt;
}

bool Win32LevtoolPlatform::WriteStandardOutput(std::span<const std::byte> bytes) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        const DWORD length =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
        DWORD written = 0;
        if (!WriteFile(output, bytes.data(), length, &written, nullptr)) {
            return Fail(LastErrorText());
        }
        // Without this, a write that succeeds but takes nothing would repeat forever.
        if (written == 0) {
            return Fail("no byte was written");
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

bool Win32LevtoolPlatform::StandardOutputIsTerminal() {
    DWORD mode = 0;
    // The mode can be read only from a console handle, so the call fails for a file or a pipe.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool Win32LevtoolPlatform::StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
