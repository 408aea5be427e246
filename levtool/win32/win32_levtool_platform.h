#pragma once

#include "levtool_platform.h"

// levtool's platform on Windows: the Win32 file steps with UTF-8 names (the program's manifest
// makes UTF-8 its code page), the standard handles as raw bytes, and a batch flushed by
// several threads at once.
class Win32LevtoolPlatform final : public LevtoolPlatform {
public:
    const char* PathSeparators() override { return "\\/"; }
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
