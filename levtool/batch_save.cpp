#include "batch_save.h"

BatchSave::~BatchSave() {
    Abandon();
    for (const Pending& pending : pending_) {
        files_.Remove(pending.temporary);
    }
}

FileWriter* BatchSave::Begin(const std::string& input, const std::string& target) {
    Abandon();
    current_ = {input, target, {}};
    const std::size_t separator = target.find_last_of(files_.PathSeparators());
    const std::string folder =
        separator == std::string::npos ? std::string() : target.substr(0, separator + 1);
    writer_ = files_.CreateTemporaryFile(folder, current_.temporary);
    return writer_.get();
}

bool BatchSave::Finish() {
    const bool closed = writer_->Close();
    writer_.reset();
    if (!closed) {
        files_.Remove(current_.temporary);
        return false;
    }
    targets_.insert(current_.target);
    pending_.push_back(std::move(current_));
    return true;
}

void BatchSave::Abandon() {
    if (writer_) {
        writer_.reset();
        files_.Remove(current_.temporary);
    }
}

std::vector<BatchSave::Failure> BatchSave::Commit() {
    std::vector<Failure> failures;
    std::vector<std::string> temporaries;
    for (const Pending& pending : pending_) {
        temporaries.push_back(pending.temporary);
    }
    // One file is flushed alone; a batch is flushed at once, which costs about the same.
    const bool flushed = temporaries.size() == 1 ? files_.FlushFileToDisk(temporaries[0])
                                                 : files_.FlushFilesToDisk(temporaries);
    std::vector<std::string> movedInputs;
    std::vector<std::string> movedTargets;
    for (const Pending& pending : pending_) {
        if (!flushed) {
            files_.Remove(pending.temporary);
            failures.push_back({pending.input, "the output cannot be flushed to the disk"});
        } else if (!files_.MoveOver(pending.temporary, pending.target)) {
            files_.Remove(pending.temporary);
            failures.push_back({pending.input, "the output cannot replace " + pending.target});
        } else {
            movedInputs.push_back(pending.input);
            movedTargets.push_back(pending.target);
        }
    }
    pending_.clear();
    targets_.clear();
    if (!movedTargets.empty() && !files_.FlushMoves(movedTargets)) {
        for (const std::string& input : movedInputs) {
            failures.push_back({input, "the output's folder cannot be flushed to the disk"});
        }
    }
    return failures;
}
