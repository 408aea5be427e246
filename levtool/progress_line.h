#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

// The progress of a run over many files or a large one: a single line on standard error,
// redrawn in place, and only on a terminal.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, bool enabled, std::size_t fileCount)
        : err_(err), enabled_(enabled), fileCount_(fileCount) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The file now worked on, numbered from 0.
    void StartFile(std::size_t index, const std::string& name);
    // How far the file now worked on has come, shown for a large file only.
    void Advance(std::uint64_t done, std::uint64_t total);
    // Wipes the line, so that a message can follow on a clean one.
    void Clear();

private:
    void Draw(const std::string& text);

    std::ostream& err_;
    bool enabled_;
    std::size_t fileCount_;
    std::size_t fileIndex_ = 0;
    std::string fileName_;
    std::string shown_;
};
