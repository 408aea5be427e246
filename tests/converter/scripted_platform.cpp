#include "scripted_platform.h"

#include "posix_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

constexpr std::size_t OpenBufferClearedSize = 4096;

bool CopyTerminated(const std::string& text, std::span<char> buffer) {
    if (text.size() >= buffer.size()) {
        return false;
    }
    std::copy(text.begin(), text.end(), buffer.begin());
    buffer[text.size()] = '\0';
    return true;
}

} // namespace

TemporaryFolder::TemporaryFolder() {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "quor-run-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

ScriptedPlatform::ScriptedPlatform(std::string folder) : folder_(std::move(folder)) {
    std::error_code error;
    startDirectory_ = std::filesystem::current_path(error).string();
}

ScriptedPlatform::~ScriptedPlatform() {
    if (chdir(startDirectory_.c_str()) != 0) {
        std::perror("chdir");
    }
}

void ScriptedPlatform::ChooseInput(const std::string& name) {
    inputPath = folder_ + "/" + name;
    inputNameOffset = folder_.size() + 1;
}

bool ScriptedPlatform::ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) {
    openBufferSize = fileName.size();
    const std::size_t cleared = std::min(fileName.size(), OpenBufferClearedSize);
    openBufferStartedEmpty =
        std::all_of(fileName.begin(), fileName.begin() + static_cast<std::ptrdiff_t>(cleared),
                    [](char c) { return c == '\0'; });
    if (!inputPath || chdir(folder_.c_str()) != 0 || !CopyTerminated(*inputPath, fileName)) {
        return false;
    }
    nameOffset = inputNameOffset;
    return true;
}

SizeProbe ScriptedPlatform::ProbeFileSize(const char* name) {
    probedName = name;
    const SizeProbe probe = probeAnswer ? *probeAnswer : posix::ProbeFileSize(name);
    if (afterProbe) {
        afterProbe();
    }
    return probe;
}

bool ScriptedPlatform::ChooseOutputFile(std::span<char> fileName, int filterIndex) {
    saveBufferSize = fileName.size();
    proposedName = std::string(fileName.begin(), std::find(fileName.begin(), fileName.end(), '\0'));
    proposedFilterIndex = filterIndex;
    switch (saveAnswer) {
    case SaveAnswer::Cancel:
        return false;
    case SaveAnswer::ConfirmProposal:
        return CopyTerminated(folder_ + "/" + *proposedName, fileName);
    case SaveAnswer::TypedPath:
        return CopyTerminated(typedOutputPath, fileName);
    }
    return false;
}

void ScriptedPlatform::ShowError(const char* text) {
    messages.emplace_back(text);
}

bool ScriptedPlatform::CreateTemporaryFile(const std::string& folder, std::string& path) {
    temporaryFolders.push_back(folder);
    switch (temporaryFault) {
    case TemporaryFault::CannotCreate:
        return false;
    case TemporaryFault::CannotOpen:
        path = folder_ + "/missing/temporary";
        return true;
    case TemporaryFault::RefusesBytes:
        path = folder_ + "/temporary-on-full-disk";
        return symlink("/dev/full", path.c_str()) == 0;
    case TemporaryFault::None:
        break;
    }
    return posix::CreateTemporaryFile(folder, path);
}

bool ScriptedPlatform::FlushFileToDisk(const std::string& path) {
    if (flushFails) {
        return false;
    }
    // /dev/full cannot be synced; a full disk would sync what it holds, so only the stream
    // may notice the refused bytes.
    if (temporaryFault == TemporaryFault::RefusesBytes) {
        return true;
    }
    return posix::FlushFileToDisk(path);
}

bool ScriptedPlatform::MoveOver(const std::string& source, const std::string& target) {
    return !moveOverFails && posix::MoveOver(source, target);
}
