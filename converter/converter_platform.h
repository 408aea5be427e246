#pragma once

#include <cstddef>
#include <span>
#include <string>

// The dialogs and the message box one conversion run needs. The Windows program implements
// them with the common dialogs, the Linux one with GTK; the tests script them. The file steps
// are files/'s; the level buffer and both file streams are the standard library's.
class ConverterPlatform {
public:
    virtual ~ConverterPlatform() = default;

    // The open dialog, on an empty name in fileName. On true, fileName holds the chosen file's
    // full path, nameOffset the offset of its bare name within it, and the current directory
    // is the chosen file's folder. False when cancelled or failed.
    virtual bool ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) = 0;

    // The save dialog, proposing the name in fileName with the given filter selected. On true,
    // fileName holds the confirmed full path; an existing file there has been agreed to be
    // replaced. False when cancelled or failed.
    virtual bool ChooseOutputFile(std::span<char> fileName, int filterIndex) = 0;

    // A modal error box captioned "tovrik" that returns once dismissed, showing text ("Error:
    // open"). detail names the file and says why, in levtool's words; the Windows box leaves it
    // out, as it always has, and the Linux one shows it beneath the text.
    virtual void ShowError(const char* text, const std::string& detail) = 0;
};
