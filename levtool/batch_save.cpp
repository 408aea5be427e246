#include "batch_save.h"

BatchSave::BatchSave(Files& files, std::size_t outputs)
    : files_(files), outputs_(outputs, TargetHash{&targets_}, TargetEqual{&targets_}) {
    inputs_.reserve(outputs);
    targets_.reserve(outputs);
    temporaries_.reserve(outputs);
}

BatchSave::~BatchSave() {
    Abandon();
    for (const std::string& temporary : temporaries_) {
        files_.Remove(temporary);
    }
}

FileWriter* BatchSave::Begin(const std::string& input, const std::string& target) {
    Abandon();
    currentInput_ = &input;
    currentTarget_ = target;
    const std::size_t separator = currentTarget_.find_last_of(files_.PathSeparators());
    const std::string folder =
        separator == std::string::npos ? std::string() : currentTarget_.substr(0, separator + 1);
    writer_ = files_.CreateTemporaryFile(folder, currentTemporary_);
    return writer_.get();
}

bool BatchSave::Finish() {
    const bool closed = writer_->Close();
    writer_.reset();
    if (!closed) {
        files_.Remove(currentTemporary_);
        return false;
    }
    inputs_.push_back(currentInput_);
    targets_.push_back(std::move(currentTarget_));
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

std::vector<BatchSave::Failure> BatchSave::Commit(
    const std::function<void(const std::string& input, const std::string& target)>& saved) {
    std::vector<Failure> failures;
    // One file is flushed alone; a batch is flushed at once, which costs about the same.
    const bool flushed = temporaries_.size() == 1 ? files_.FlushFileToDisk(temporaries_[0])
                                                  : files_.FlushFilesToDisk(temporaries_);
    std::vector<bool> moved(targets_.size(), false);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (!flushed) {
            files_.Remove(temporaries_[i]);
            failures.push_back({*inputs_[i], "the output cannot be flushed to the disk"});
        } else if (!files_.MoveOver(temporaries_[i], targets_[i])) {
            files_.Remove(temporaries_[i]);
            failures.push_back({*inputs_[i], "the output cannot replace " + targets_[i]});
        } else {
            moved[i] = true;
        }
    }
    temporaries_.clear();
    outputs_.clear();
    // Only the moved outputs' folders need a flush: the others leave the lists.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (moved[i] && kept != i) {
            inputs_[kept] = inputs_[i];
            targets_[kept] = std::move(targets_[i]);
        }
        kept += moved[i] ? 1 : 0;
    }
    inputs_.resize(kept);
    targets_.resize(kept);
    const bool lasting = targets_.empty() || files_.FlushMoves(targets_);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (lasting) {
            saved(*inputs_[i], targets_[i]);
        } else {
            failures.push_back({*inputs_[i], "the output's folder cannot be flushed to the disk"});
        }
    }
    inputs_.clear();
    targets_.clear();
    return failures;
}
