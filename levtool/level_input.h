// One level read for levtool and what it holds. A file up to a limit is read whole and
// converted in memory; a larger one is described through a window that moves over the file,
// and converted by copying its pieces, so memory does not grow with the file's size.
#pragma once

#include "level_description.h"
#include "levtool_platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Why a file could not be described or converted: tovrik's text ("Error: open", "Error: read",
// "Error: size", "Error: header", "Error: write") and the detail in words.
struct LevelFailure {
    std::string error;
    std::string detail;
};

// Told how far a long step has come: bytes done of the file's size.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::uint64_t DefaultInMemoryLimit = std::uint64_t{16} << 20;

class LevelInput {
public:
    // held is the buffer for files read whole, kept by the caller to be reused.
    LevelInput(std::vector<std::byte>& held, std::uint64_t inMemoryLimit);

    std::optional<LevelFailure> Open(LevtoolPlatform& platform, const std::string& name,
                                     const ProgressCallback& progress);
    // A level given whole, such as standard input.
    std::optional<LevelFailure> Take(std::vector<std::byte> bytes);

    // What the level holds; only after Open or Take found nothing wrong.
    const LevelDescription& Description() const { return description_; }
    // Whether the file is larger than the limit and is read piece by piece.
    bool IsLarge() const { return reader_ != nullptr; }

    // Writes the level converted into the other layout. Closes nothing.
    std::optional<LevelFailure> WriteConverted(FileWriter& writer,
                                               const ProgressCallback& progress);
    // Lets go of the file, so that it may be replaced.
    void Close() { reader_.reset(); }

private:
    std::optional<LevelFailure> Describe(std::optional<LevelReport> report);

    std::vector<std::byte>& held_;
    std::uint64_t inMemoryLimit_;
    std::unique_ptr<FileReader> reader_;
    LevelDescription description_{};
};
