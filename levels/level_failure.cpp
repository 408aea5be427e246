/*
 * Stateless builders of error and detail pairs; a caller's reason is appended unchanged, so an
 * empty one leaves the detail ending after its colon.
 */
#include "level_failure.h"

LevelFailure FaultFailure(const LevelFault& fault) {
    // The short message depends on fault.error alone, the detail's wording on fault.kind.
    return {ConvertErrorText(fault.error), DescribeFault(fault)};
}

LevelFailure OpenFailure(const std::string& reason) {
    return {"Error: open", "the file cannot be opened: " + reason};
}

LevelFailure ReadFailure(const std::string& reason) {
    return {"Error: read", "the file cannot be read: " + reason};
}

// Shares its short message with ReadFailure, so only the detail tells them apart.
LevelFailure ChangedFailure() {
    return {"Error: read", "the file changed while it was read"};
}

LevelFailure WriteFailure(const std::string& reason) {
    return {"Error: write", "the output cannot be written: " + reason};
}

LevelFailure NoTemporaryFileFailure(const std::string& target, const std::string& reason) {
    return {"Error: write", "no new file can be made beside " + target + ": " + reason};
}
