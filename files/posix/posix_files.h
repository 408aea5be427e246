// The file steps on POSIX systems. A file name is bytes: any name the system accepts works.
#pragma once

#include "files.h"

// A batch reaches the disk through one syncfs per file system.
class PosixFiles : public Files {
public:
    const char* PathSeparators() override { return "/"; }
    // Only a regular file opens: a named pipe cannot hold the probe, nor a folder pass for a file.
    SizeProbe ProbeFileSize(const char* name) override;
    OpenedFile OpenForReading(const std::string& name) override;
    Destination Examine(const std::string& name) override;
    std::optional<bool> IsSameFile(const std::string& first, const std::string& second) override;
    std::string MakeFolders(const std::string& path) override;
    // Created exclusively with mode 0600, named .PROGRAM-PID-RANDOM.tmp. Its writer's Close
    // gives it, through its descriptor, target's owner and group (where the system allows),
    // mode, access list and user attributes (where the file system takes them), or a new
    // file's mode or the folder's default access list where there is no target.
    std::unique_ptr<FileWriter> CreateTemporaryFile(const std::string& folder,
                                                    const std::string& target,
                                                    std::string& path) override;
    bool FlushFileToDisk(const std::string& path) override;
    bool FlushFilesToDisk(std::span<const std::string_view> paths) override;
    bool MoveOver(const std::string& source, const std::string& target) override;
    // renameat2 with RENAME_NOREPLACE, or a hard link where the file system lacks it.
    Move MoveToNewName(const std::string& source, const std::string& target) override;
    bool FlushMoves(std::span<const std::string_view> targets) override;
    void Remove(const std::string& path) override;
    std::unique_ptr<ScratchFile> CreateScratchFile() override;
    std::unique_ptr<FileWriter> OpenStream(const std::string& name) override;
};
