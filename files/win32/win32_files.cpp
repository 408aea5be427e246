#include "win32_files.h"
#include "unique_handle.h"

#include <cstdio>

#include <windows.h>

namespace win32 {
namespace {

// Names of our own, tov0000.tmp to tovFFFF.tmp: short, since the temporary file's path must fit
// within MAX_PATH wherever the target's does.
constexpr unsigned TemporaryNameCount = 0x10000;
// Enough tries to step past a few leftovers, few enough to give up soon on a crowded folder.
constexpr unsigned TemporaryNameTries = 64;

std::string TemporaryName(unsigned number) {
    char name[sizeof "tovFFFF.tmp"];
    std::snprintf(name, sizeof name, "tov%04X.tmp", number % TemporaryNameCount);
    return name;
}

} // namespace

SizeProbe ProbeFileSize(const char* name) {
    const UniqueHandle file(
        CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) {
        return {SizeProbe::Outcome::CannotOpen, 0};
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) {
        return {SizeProbe::Outcome::SizeUnknown, 0};
    }
    return {SizeProbe::Outcome::Size, static_cast<std::uint64_t>(size.QuadPart)};
}

bool CreateTemporaryFile(const std::string& folder, std::string& path) {
    // Two runs started in the same tick try different names after their first clash.
    const unsigned start = GetTickCount() ^ (GetCurrentProcessId() << 4);
    for (unsigned attempt = 0; attempt < TemporaryNameTries; ++attempt) {
        const std::string candidate = folder + TemporaryName(start + attempt);
        const UniqueHandle file(CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid()) {
            path = candidate;
            return true;
        }
        // Only a name that is taken is worth another try; anything else fails the same way.
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    return false;
}

bool FlushFileToDisk(const std::string& path) {
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    return file.valid() && FlushFileBuffers(file.get());
}

bool MoveOver(const std::string& source, const std::string& target) {
    return MoveFileExA(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

} // namespace win32
