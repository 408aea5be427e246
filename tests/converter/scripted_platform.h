#pragma once

#include "converter_platform.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A fresh folder under the system's temporary directory, removed with all it holds.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Without a trailing separator.
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The converter's platform on real POSIX files in one folder, with the dialogs answered from
// a script and every message recorded. The open dialog makes the folder the current directory,
// as the Windows one does; the destructor goes back to where the process was.
class ScriptedPlatform : public ConverterPlatform {
public:
    enum class SaveAnswer { Cancel, ConfirmProposal, TypedPath };
    enum class TemporaryFault { None, CannotCreate, CannotOpen, RefusesBytes };

    explicit ScriptedPlatform(std::string folder);
    ~ScriptedPlatform() override;
    ScriptedPlatform(const ScriptedPlatform&) = delete;
    ScriptedPlatform& operator=(const ScriptedPlatform&) = delete;

    // Scripts the open dialog to choose this file of the folder.
    void ChooseInput(const std::string& name);

    bool ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) override;
    SizeProbe ProbeFileSize(const char* name) override;
    bool ChooseOutputFile(std::span<char> fileName, int filterIndex) override;
    void ShowError(const char* text) override;
    bool CreateTemporaryFile(const std::string& folder, std::string& path) override;
    bool FlushFileToDisk(const std::string& path) override;
    bool MoveOver(const std::string& source, const std::string& target) override;

    // The script. Without an input path the open dialog is cancelled.
    std::optional<std::string> inputPath;
    std::size_t inputNameOffset = 0;
    // Answers the probe in place of the file system.
    std::optional<SizeProbe> probeAnswer;
    // Runs right after the probe, to change the file before it is read.
    std::function<void()> afterProbe;
    SaveAnswer saveAnswer = SaveAnswer::ConfirmProposal;
    // The save dialog's answer for TypedPath, taken as it is (a relative path is relative to
    // the current directory).
    std::string typedOutputPath;
    // RefusesBytes hands out a link to /dev/full, CannotOpen a path in a missing folder.
    TemporaryFault temporaryFault = TemporaryFault::None;
    bool flushFails = false;
    bool moveOverFails = false;

    // What the run asked for.
    std::vector<std::string> messages;
    std::size_t openBufferSize = 0;
    bool openBufferStartedEmpty = false;
    std::string probedName;
    std::optional<std::string> proposedName;
    std::size_t saveBufferSize = 0;
    int proposedFilterIndex = -1;
    std::vector<std::string> temporaryFolders;

private:
    std::string folder_;
    std::string startDirectory_;
};
