/*
 * Plays both file dialogs from a script and records what the run passed in. Requests are recorded
 * before the answer is worked out, so a test can inspect them after a cancelled dialog too. A
 * successful open dialog leaves the process in the scripted folder until the destructor runs.
 */
#include "scripted_platform.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

constexpr std::size_t OpenBufferClearedSize = 4096;

// The text needs room for its null as well: a buffer of 4 takes 3 characters. Text that does not
// fit leaves the buffer untouched.
bool CopyTerminated(const std::string& text, std::span<char> buffer) {
    if (text.size() >= buffer.size()) {
        return false;
    }
    std::copy(text.begin(), text.end(), buffer.begin());
    buffer[text.size()] = '\0';
    return true;
}

} // namespace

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
    // The order counts: a cancelled dialog must not change the current directory. On failure
    // nameOffset keeps its value.
    if (!inputPath || chdir(folder_.c_str()) != 0 || !CopyTerminated(*inputPath, fileName)) {
        return false;
    }
    nameOffset = inputNameOffset;
    return true;
}

bool ScriptedPlatform::ChooseOutputFile(std::span<char> fileName, int filterIndex) {
    saveBufferSize = fileName.size();
    // Copied out first, because the answer below overwrites the same buffer.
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

void ScriptedPlatform::ShowError(const char* text, const std::string& detail) {
    messages.emplace_back(text);
    details.push_back(detail);
}
