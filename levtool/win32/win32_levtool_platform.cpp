/*
 * Moves bytes through the standard handles in bounded pieces and runs two tasks side by side,
 * returning once both are done.
 */
#include "win32_levtool_platform.h"

#include <algorithm>

#include <windows.h>

namespace {

// Sizes are capeed at 16 MiB before being narrowed to a 32-bit DWORD; uncapped, a 4 GiB span would
// become a length of 0.
constexpr DWORD LargestTransfer = DWORD{1} << 24;

DWORD WINAPI RunTask(void* task) {
    (*static_cast<const std::function<void()>*>(task))();
    return 0;
}

} // namespace

void Win32LevtoolPlatform::RunTogether(const std::function<void()>& first,
                                       const std::function<void()>& second) {
    // The thread gets a pointer to first, not a copy, so first must outlive the wait below. The
    // const_cast only fits the void* parameter; RunTask restores the const.
    const HANDLE other =
        CreateThread(nullptr, 0, RunTask, const_cast<std::function<void()>*>(&first), 0, nullptr);
    if (other == nullptr) {
        // No thread to be had: one after the other.
        first();
    }
    second();
    if (other != nullptr) {
        WaitForSingleObject(other, INFINITE);
        CloseHandle(other);
    }
}

// May return fewer bytes than asked for, at most LargestTransfer; callers repeat it until it gives
// 0.
std::optional<std::size_t> Win32LevtoolPlatform::ReadStandardInput(std::span<std::byte> bytes) {
    DWORD got = 0;
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes.data(), length, &got, nullptr)) {
        return got;
    }
    // The writing end of a pipe closed: that is the end of the input.
    if (GetLastError() == ERROR_BROKEN_PIPE) {
        return 0;
    }
    return std::nullopt;
}

bool Win32LevtoolPlatform::WriteStandardOutput(std::span<const std::byte> bytes) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        const DWORD length =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
        DWORD written = 0;
        // A write that succeeds with nothing written counts as failure, since the loop would
        // otherwise make no progress.
        if (!WriteFile(output, bytes.data(), length, &written, nullptr) || written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

bool Win32LevtoolPlatform::StandardOutputIsTerminal() {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so output redirected to a file or pipe
    // gives false.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool Win32LevtoolPlatform::StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
