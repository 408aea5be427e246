#include "progress_line.h"

#include <algorithm>

void ProgressLine::StartFile(std::size_t index, const std::string& name) {
    fileIndex_ = index;
    fileName_ = name;
    // A batch is drawn once per hundredth of its files, so the terminal never slows it.
    const std::size_t step = fileCount_ / 100 + 1;
    if (fileCount_ > 1 && index % step == 0) {
        Draw(std::to_string(index + 1) + "/" + std::to_string(fileCount_) + " files");
    }
}

void ProgressLine::Advance(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        return;
    }
    std::string text = fileName_ + ": " + std::to_string(done * 100 / total) + "%";
    if (fileCount_ > 1) {
        text =
            std::to_string(fileIndex_ + 1) + "/" + std::to_string(fileCount_) + " files, " + text;
    }
    Draw(text);
}

void ProgressLine::Clear() {
    if (!shown_.empty()) {
        err_ << '\r' + std::string(shown_.size(), ' ') + '\r' << std::flush;
        shown_.clear();
    }
}

void ProgressLine::Draw(const std::string& text) {
    const std::string line = "levtool: " + text;
    if (!enabled_ || line == shown_) {
        return;
    }
    // One write for the whole line, padded over what it replaces.
    err_ << '\r' + line + std::string(shown_.size() - std::min(shown_.size(), line.size()), ' ')
         << std::flush;
    shown_ = line;
}
