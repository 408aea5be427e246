// Why a level could not be read, converted or written, in the words both programs use: the
// one-line message that tovrik shows ("Error: open", "Error: read", "Error: size",
// "Error: header", "Error: write") and the detail that says why, which levtool prints after
// it and tovrik's Linux box shows beneath it.
#pragma once

#include "level_description.h"

#include <string>

struct LevelFailure {
    std::string error;
    std::string detail;
};

// The level's own fault: "Error: size" or "Error: header", and where the file is broken.
LevelFailure FaultFailure(const LevelFault& fault);

// The file's failures, each with the system's reason.
LevelFailure OpenFailure(const std::string& reason);
LevelFailure ReadFailure(const std::string& reason);
// The file changed (its size or its times) between its open and the end of the read.
LevelFailure ChangedFailure();
LevelFailure WriteFailure(const std::string& reason);
// The safe save's new file, which the output is first written to, cannot be made.
LevelFailure NoTemporaryFileFailure(const std::string& target, const std::string& reason);
