#pragma once

#include "levtool_platform.h"

// levtool's platform on Linux: file names are bytes, the POSIX file steps save, and a batch
// reaches the disk through one syncfs per file system.
class PosixLevtoolPlatform : public LevtoolPlatform {
public:
    const char* PathSeparators() override { return "/"; }
    OpenedFile OpenForReading(const std::string& name) override;
    bool Exists(const std::string& name) override;
    bool IsSameFile(const std::string& first, const std::string& second) override;
    std::unique_ptr<FileWriter> CreateTemporaryFile(const std::string& folder,
                                                    std::string& path) override;
    bool FlushFileToDisk(const std::string& path) override;
    bool FlushFilesToDisk(const std::vector<std::string>& paths) override;
    bool MoveOver(const std::string& source, const std::string& target) override;
    bool FlushMoves(const std::vector<std::string>& targets) override;
    void Remove(const std::string& path) override;
    void RunTogether(const std::function<void()>& first,
                     const std::function<void()>& second) override;
    std::unique_ptr<ScratchFile> CreateScratchFile() override;
    std::optional<std::size_t> ReadStandardInput(std::span<std::byte> bytes) override;
    bool WriteStandardOutput(std::span<const std::byte> bytes) override;
    bool StandardErrorIsTerminal() override;
};
