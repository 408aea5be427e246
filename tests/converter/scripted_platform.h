#pragma once

#include "converter_platform.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The converter's dialogs over one folder, answered from a script, with every message recorded.
// The open dialog makes the folder the current directory, as the Windows one does; the
// destructor goes back to where the process was.
class ScriptedPlatform : public ConverterPlatform {
public:
    enum class SaveAnswer { Cancel, ConfirmProposal, TypedPath };

    explicit ScriptedPlatform(std::string folder);
    ~ScriptedPlatform() override;
    ScriptedPlatform(const ScriptedPlatform&) = delete;
    ScriptedPlatform& operator=(const ScriptedPlatform&) = delete;

    // Scripts the open dialog to choose this file of the folder.
    void ChooseInput(const std::string& name);

    bool ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) override;
    bool ChooseOutputFile(std::span<char> fileName, int filterIndex) override;
    void ShowError(const char* text, const std::string& detail) override;

    // The script. Without an input path the open dialog is cancelled.
    std::optional<std::string> inputPath;
    std::size_t inputNameOffset = 0;
    SaveAnswer saveAnswer = SaveAnswer::ConfirmProposal;
    // The save dialog's answer for TypedPath, taken as it is (a relative path is relative to
    // the current directory).
    std::string typedOutputPath;

    // What the run asked for.
    std::vector<std::string> messages;
    std::vector<std::string> details; // one for each message
    std::size_t openBufferSize = 0;
    bool openBufferStartedEmpty = false;
    std::optional<std::string> proposedName;
    std::size_t saveBufferSize = 0;
    int proposedFilterIndex = -1;

private:
    std::string folder_;
    std::string startDirectory_;
};
