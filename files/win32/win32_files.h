// The file steps on Windows. All calls are the 8-bit (A) forms; under the programs' UTF-8
// manifest they take UTF-8 names.
#pragma once

#include "files.h"

#include <string>

// The system's words for the last error, without the closing full stop and line end.
std::string LastErrorText();

// A batch is flushed by several threads at once, and each move is written through to the disk
// as it is made.
class Win32Files final : public Files {
public:
    const char* PathSeparators() override { return "\\/"; }
    // Opens the named file, letting others only read it, only to learn its size.
    SizeProbe ProbeFileSize(const char* name) override;
    // A name that holds "*" or "?", which no file's can, is a pattern that matched nothing.
    OpenedFile OpenForReading(const std::string& name) override;
    // Links are not followed: the names Windows users make are shortcuts, which are files.
    Destination Examine(const std::string& name) override;
    std::optional<bool> IsSameFile(const std::string& first, const std::string& second) override;
    std::string MakeFolders(const std::string& path) override;
    // A short name of our own, the program's first three letters and four digits (lev1A2C.tmp),
    // created with CREATE_NEW. Where its full path would pass MAX_PATH, the name is cut to fit
    // (lev1A2C, lev1A, lev1), so that it fits beside any target of four characters or more; a
    // path the system refuses, too long for instance, fails with nothing created. It has the
    // access that the folder gives a new file.
    std::unique_ptr<FileWriter> CreateTemporaryFile(const std::string& folder,
                                                    const std::string& target,
                                                    std::string& path) override;
    bool FlushFileToDisk(const std::string& path) override;
    bool FlushFilesToDisk(std::span<const std::string_view> paths) override;
    bool MoveOver(const std::string& source, const std::string& target) override;
    // MoveFileEx without MOVEFILE_REPLACE_EXISTING.
    Move MoveToNewName(const std::string& source, const std::string& target) override;
    bool FlushMoves(std::span<const std::string_view> targets) override;
    void Remove(const std::string& path) override;
    std::unique_ptr<ScratchFile> CreateScratchFile() override;
    std::unique_ptr<FileWriter> OpenStream(const std::string& name) override;
};
