#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The size probe's answer: the file's full 64-bit size, or why there is none.
struct SizeProbe {
    enum class Outcome { Size, CannotOpen, SizeUnknown };
    Outcome outcome;
    std::uint64_t size;
};

// What one conversion run needs from the operating system. The Windows program implements it
// with the common dialogs and kernel32; the tests script it. The level buffer and both file
// streams are the standard library's and are not part of it.
class ConverterPlatform {
public:
    virtual ~ConverterPlatform() = default;

    // The open dialog, on an empty name in fileName. On true, fileName holds the chosen file's
    // full path, nameOffset the offset of its bare name within it, and the current directory
    // is the chosen file's folder. False when cancelled or failed.
    virtual bool ChooseInputFile(std::span<char> fileName, std::size_t& nameOffset) = 0;

    // Opens the named file, relative to the current directory, only to learn its size.
    virtual SizeProbe ProbeFileSize(const char* name) = 0;

    // The save dialog, proposing the name in fileName with the given filter selected. On true,
    // fileName holds the confirmed full path; an existing file there has been agreed to be
    // replaced. False when cancelled or failed.
    virtual bool ChooseOutputFile(std::span<char> fileName, int filterIndex) = 0;

    // A modal error box captioned "tovrik" that returns once dismissed.
    virtual void ShowError(const char* text) = 0;

    // The safe save. Creates a new empty file with a unique name in folder (a path ending in
    // a separator, or empty for the current directory) and gives its path.
    virtual bool CreateTemporaryFile(const std::string& folder, std::string& path) = 0;
    // Forces a closed file's contents to the disk.
    virtual bool FlushFileToDisk(const std::string& path) = 0;
    // Moves source over target, replacing it in one step and writing through to the disk.
    virtual bool MoveOver(const std::string& source, const std::string& target) = 0;
};
