// The tests' stand-in of files/: the POSIX file steps on real files, with a fault scripted
// where a test needs one and what the programs asked for recorded. Both tovrik's and levtool's
// failure tests use it.
#pragma once

#include "posix_files.h"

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

class ScriptedFiles : public PosixFiles {
public:
    enum class Fault {
        None,
        // No temporary file is made.
        CannotCreate,
        // The temporary file's path leads into a missing folder, so it cannot be opened.
        CannotOpen,
        // The temporary file is a link to /dev/full, and its writer refuses every byte.
        RefusesBytes,
        // Flushing files to the disk fails.
        FlushFails,
        MoveFails,
        FlushMovesFails,
    };

    SizeProbe ProbeFileSize(const char* name) override;
    OpenedFile OpenForReading(const std::string& name) override;
    std::unique_ptr<FileWriter> CreateTemporaryFile(const std::string& folder,
                                                    const std::string& target,
                                                    std::string& path) override;
    bool FlushFileToDisk(const std::string& path) override;
    bool FlushFilesToDisk(std::span<const std::string_view> paths) override;
    bool MoveOver(const std::string& source, const std::string& target) override;
    Move MoveToNewName(const std::string& source, const std::string& target) override;
    bool FlushMoves(std::span<const std::string_view> targets) override;

    // The script.
    Fault fault = Fault::None;
    // Answers the probe in place of the file system.
    std::optional<SizeProbe> probeAnswer;
    // Runs right after the probe, to change the file before it is read.
    std::function<void()> afterProbe;
    // Whether the readers opened map their files, where the system can.
    bool mapFiles = true;
    // Runs each time a file is mapped, to change it while it is mapped.
    std::function<void()> afterMap;
    // The mappings say a page could not be read, as a failing disk's would.
    bool mappedPageLost = false;
    // Runs once, before the first move into a target, as another program might meanwhile.
    std::function<void()> beforeFirstMove;

    // What the program asked for.
    std::string probedName;
    std::vector<std::string> temporaryFolders;
    int flushes = 0;

private:
    void RunBeforeFirstMove();
};
