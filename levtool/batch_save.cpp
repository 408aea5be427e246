#include "batch_save.h"

#include <optional>

BatchSave::~BatchSave() {
    Abandon();
    for (const Pending& pending : pending_) {
        files_.Remove(pending.temporary);
    }
}

FileWriter* BatchSave::Begin(const std::string& input, const std::string& name,
                             const std::string& target, bool replace) {
    Abandon();
    current_ = {input, name, target, replace, {}};
    const std::size_t separator = target.find_last_of(files_.PathSeparators());
    const std::string folder =
        separator == std::string::npos ? std::string() : target.substr(0, separator + 1);
    writer_ = files_.CreateTemporaryFile(folder, current_.temporary);
    if (!writer_) {
        Fail(files_.Reason());
    }
    return writer_.get();
}

bool BatchSave::Finish() {
    const bool closed = writer_->Close();
    const std::string reason = writer_->Reason();
    writer_.reset();
    if (!closed) {
        files_.Remove(current_.temporary);
        return Fail(reason);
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
    const std::string flushFailure =
        flushed ? std::string() : "the output cannot be flushed to the disk: " + files_.Reason();
    std::vector<std::string> movedInputs;
    std::vector<std::string> movedTargets;
    for (const Pending& pending : pending_) {
        std::optional<std::string> failure;
        if (!flushed) {
            failure = flushFailure;
        } else if (pending.replace) {
            if (!files_.MoveOver(pending.temporary, pending.target)) {
                failure = "the output cannot replace " + pending.name + ": " + files_.Reason();
            }
        } else {
            // The last step itself refuses to replace a file made since the run looked.
            switch (files_.MoveToNewName(pending.temporary, pending.target)) {
            case Files::Move::Done:
                break;
            case Files::Move::TargetExists:
                failure = "the output " + pending.name + " exists; -f replaces it";
                break;
            case Files::Move::Failed:
                failure = "the output cannot be named " + pending.name + ": " + files_.Reason();
                break;
            case Files::Move::SourceRemains:
                // In place, but said, so that the file left behind is known for what it is.
                failures.push_back({pending.input, "the output " + pending.name +
                                                       " is in place, but its temporary file " +
                                                       pending.temporary +
                                                       " cannot be removed: " + files_.Reason()});
                movedInputs.push_back(pending.input);
                movedTargets.push_back(pending.target);
                continue;
            }
        }
        if (failure) {
            files_.Remove(pending.temporary);
            failures.push_back({pending.input, *failure});
        } else {
            movedInputs.push_back(pending.input);
            movedTargets.push_back(pending.target);
        }
    }
    pending_.clear();
    targets_.clear();
    if (!movedTargets.empty() && !files_.FlushMoves(movedTargets)) {
        const std::string reason = files_.Reason();
        for (const std::string& input : movedInputs) {
            failures.push_back(
                {input, "the output's folder cannot be flushed to the disk: " + reason});
        }
    }
    return failures;
}
