#include "batch_save.h"

BatchSave::BatchSave(Files& files, std::size_t outputs)
    : files_(files), outputs_(outputs, TargetHash{&targets_}, TargetEqual{&targets_}) {
    inputs_.reserve(outputs);
    names_.reserve(outputs);
    targets_.reserve(outputs);
    replace_.reserve(outputs);
    temporaries_.reserve(outputs);
}

BatchSave::~BatchSave() {
    Abandon();
    for (const std::string& temporary : temporaries_) {
        files_.Remove(temporary);
    }
}

FileWriter* BatchSave::Begin(const std::string& input, const std::string& name,
                             const std::string& target, bool replace) {
    Abandon();
    currentInput_ = &input;
    currentName_ = name == target ? std::string() : name;
    currentTarget_ = target;
    currentReplace_ = replace;
    const std::size_t separator = currentTarget_.find_last_of(files_.PathSeparators());
    const std::string folder =
        separator == std::string::npos ? std::string() : currentTarget_.substr(0, separator + 1);
    writer_ = files_.CreateTemporaryFile(folder, currentTarget_, currentTemporary_);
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
        files_.Remove(currentTemporary_);
        return Fail(reason);
    }
    inputs_.push_back(currentInput_);
    names_.push_back(std::move(currentName_));
    targets_.push_back(std::move(currentTarget_));
    replace_.push_back(currentReplace_);
    temporaries_.push_back(std::move(currentTemporary_));
    outputs_.insert(targets_.size() - 1);
    return true;
}

void BatchSave::Abandon() {
    if (writer_) {
        writer_.reset();
        files_.Remove(currentTemporary_);
    }
}

const std::string& BatchSave::Name(std::size_t output) const {
    return names_[output].empty() ? targets_[output] : names_[output];
}

bool BatchSave::Move(std::size_t output, std::vector<Failure>& failures) {
    const std::string& name = Name(output);
    const auto fail = [&](std::string detail) {
        files_.Remove(temporaries_[output]);
        failures.push_back({*inputs_[output], std::move(detail)});
        return false;
    };
    if (replace_[output]) {
        return files_.MoveOver(temporaries_[output], targets_[output]) ||
               fail("the output cannot replace " + name + ": " + files_.Reason());
    }
    // The last step itself refuses to replace a file made since the run looked.
    switch (files_.MoveToNewName(temporaries_[output], targets_[output])) {
    case Files::Move::Done:
        return true;
    case Files::Move::TargetExists:
        return fail("the output " + name + " exists; -f replaces it");
    case Files::Move::Failed:
        return fail("the output cannot be named " + name + ": " + files_.Reason());
    case Files::Move::SourceRemains:
        // In place, but said, so that the file left behind is known for what it is.
        failures.push_back({*inputs_[output],
                            "the output " + name + " is in place, but its temporary file " +
                                temporaries_[output] + " cannot be removed: " + files_.Reason()});
        return true;
    }
    return true;
}

std::vector<BatchSave::Failure> BatchSave::Commit(
    const std::function<void(const std::string& input, const std::string& name)>& saved) {
    std::vector<Failure> failures;
    // One file is flushed alone; a batch is flushed at once, which costs about the same.
    const bool flushed = temporaries_.size() == 1 ? files_.FlushFileToDisk(temporaries_[0])
                                                  : files_.FlushFilesToDisk(temporaries_);
    const std::string flushFailure =
        flushed ? std::string() : "the output cannot be flushed to the disk: " + files_.Reason();
    std::vector<bool> moved(targets_.size(), false);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (flushed) {
            moved[i] = Move(i, failures);
        } else {
            files_.Remove(temporaries_[i]);
            failures.push_back({*inputs_[i], flushFailure});
        }
    }
    temporaries_.clear();
    outputs_.clear();
    replace_.clear();
    // Only the moved outputs' folders need a flush: the others leave the lists.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (moved[i] && kept != i) {
            inputs_[kept] = inputs_[i];
            names_[kept] = std::move(names_[i]);
            targets_[kept] = std::move(targets_[i]);
        }
        kept += moved[i] ? 1 : 0;
    }
    inputs_.resize(kept);
    names_.resize(kept);
    targets_.resize(kept);
    const bool lasting = targets_.empty() || files_.FlushMoves(targets_);
    const std::string reason = lasting ? std::string() : files_.Reason();
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (lasting) {
            saved(*inputs_[i], Name(i));
        } else {
            failures.push_back(
                {*inputs_[i], "the output's folder cannot be flushed to the disk: " + reason});
        }
    }
    inputs_.clear();
    names_.clear();
    targets_.clear();
    return failures;
}
