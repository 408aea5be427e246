// One level read for levtool and what it holds. A file up to a limit is read whole and
// converted in memory; a larger one is described through a window that moves over the file
// and converted by copying its pieces, so memory does not grow with the file's size.
#pragma once

#include "files.h"
#include "level_description.h"
#include "level_failure.h"
#include "levtool_platform.h"
#include "page_bytes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Told how far a long step has come, as a part of total.
using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

inline constexpr std::uint64_t DefaultInMemoryLimit = std::uint64_t{16} << 20;

class LevelInput {
public:
    // held is the buffer for levels read whole, kept by the caller to be reused.
    LevelInput(LevtoolPlatform& platform, PageBytes& held, std::uint64_t inMemoryLimit);

    // Opens a file. One up to the limit is read whole and described; of a larger one only the
    // first bytes are read, which tell its layout, unless they show it is no level.
    std::optional<LevelFailure> Open(Files& files, const std::string& name);
    // Reads standard input, keeping it in memory up to the limit and in a scratch file beyond.
    std::optional<LevelFailure> OpenStandardInput(Files& files);

    // The layout the level holds; once Open or Take found nothing wrong.
    LevelLayout Layout() const { return layout_; }
    // Walks a large level through the window, if that has not been done.
    std::optional<LevelFailure> Describe(const ProgressCallback& progress);
    // What the level holds; once Describe found nothing wrong.
    const LevelDescription& Description() const { return description_; }

    // Writes the level converted into the other layout, describing it on the way.
    std::optional<LevelFailure> WriteConverted(FileWriter& writer,
                                               const ProgressCallback& progress);
    // The same from the first byte to the last in order, for an output such as a pipe.
    std::optional<LevelFailure> WriteConvertedInOrder(FileWriter& writer);
    // Lets go of the file, so that it may be replaced.
    void Close() { reader_.reset(); }

private:
    // Describe's walk: helped by a second thread where ahead is set, over the level where the
    // system maps it or through windows read ahead, or else through windows read as it asks.
    std::optional<LevelFailure> Walk(const ProgressCallback& progress, bool ahead);
    std::optional<LevelFailure> Report(std::optional<LevelReport> report);
    // For a large level: its layout from its first bytes, or the fault when they show none.
    std::optional<LevelFailure> Classify();
    std::optional<LevelFailure> WriteHeldConverted(FileWriter& writer);
    std::optional<LevelFailure> WriteLargeConverted(FileWriter& writer,
                                                    const ProgressCallback& progress);

    LevtoolPlatform& platform_;
    PageBytes& held_;
    std::uint64_t inMemoryLimit_;
    std::unique_ptr<FileReader> reader_; // only for a large level
    FileStamp opened_;                   // the file as it was opened
    std::uint64_t size_ = 0;
    bool described_ = false;
    LevelLayout layout_ = LevelLayout::External;
    LevelDescription description_{};
};
