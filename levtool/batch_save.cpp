/*
 * Collects converted outputs as temporary files and puts them in place together at the end. For
 * each output the caller runs Begin, writes through the writer it returns, then calls Finish to
 * keep the file or Abandon to drop it; one writer is open at a time. Kept outputs are indexes into
 * the parallel lists inputs_, kept_ and replace_, and their paths lie in shared text blocks.
 * Commit flushes the temporary files, moves them, flushes the moves and empties the lists, so that
 * the destructor removes only what was never committed.
 */
#include "batch_save.h"

#include <algorithm>

namespace {

// Names go into blocks of this size; one that is longer has a block of its own.
constexpr std::size_t BlockSize = std::size_t{64} << 10;

} // namespace

std::string NotReplacingExisting(const std::string& name) {
    return "not replacing " + name + ", which exists; -f replaces it";
}

// The set holds only indexes and hashes them by reading this batch's names through the pointer, so
// finding a target by its text needs no second copy of it.
BatchSave::BatchSave(Files& files, std::size_t outputs)
    : files_(files), outputs_(outputs, TargetHash{this}, TargetEqual{this}) {
    inputs_.reserve(outputs);
    kept_.reserve(outputs);
    replace_.reserve(outputs);
}

BatchSave::~BatchSave() {
    Abandon();
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        files_.Remove(std::string(Temporary(i)));
    }
}

// Drops a file begun but not finished, so that currentTemporary_ names one open file at most. The
// name is stored only where it differs from the target; an empty one makes Name fall back on the
// target.
FileWriter* BatchSave::Begin(std::string_view input, const std::string& name,
                             const std::string& target, bool replace) {
    Abandon();
    currentInput_ = input;
    currentName_ = name == target ? std::string() : name;
    currentTarget_ = target;
    currentReplace_ = replace;
    // The folder keeps its separator: with '/' as one, "out/a.leb" gives "out/", and "a.leb" gives
    // an empty folder.
    const std::size_t separator = currentTarget_.find_last_of(files_.PathSeparators());
    const std::string folder =
        separator == std::string::npos ? std::string() : currentTarget_.substr(0, separator + 1);
    writer_ = files_.CreateTemporaryFile(folder, currentTarget_, currentTemporary_);
    if (!writer_) {
        Fail(files_.Reason());
    }
    return writer_.get();
}

// Call only after Begin returned a writer. The reason is copied out before the writer that holds
// it is destroyed.
bool BatchSave::Finish() {
    const bool closed = writer_->Close();
    const std::string reason = writer_->Reason();
    writer_.reset();
    if (!closed) {
        files_.Remove(currentTemporary_);
        return Fail(reason);
    }
    const std::size_t length = currentTarget_.size() + currentTemporary_.size();
    // The two paths must fit the block's spare capacity, so that appending never reallocates it.
    // With 65500 of 65536 bytes used, 36 are left, and a pair of 90 bytes starts a new block.
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < length) {
        blocks_.emplace_back().reserve(std::max(BlockSize, length));
    }
    std::string& block = blocks_.back();
    // The start is taken before the text is appended. With start 100 and lengths 40 and 50, the
    // target is bytes 100 to 139 and the temporary path bytes 140 to 189.
    kept_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1),
                     static_cast<std::uint32_t>(block.size()),
                     static_cast<std::uint32_t>(currentTarget_.size()),
                     static_cast<std::uint32_t>(currentTemporary_.size())});
    block += currentTarget_;
    block += currentTemporary_;
    inputs_.push_back(currentInput_);
    replace_.push_back(currentReplace_);
    if (!currentName_.empty()) {
        names_.emplace(kept_.size() - 1, std::move(currentName_));
    }
    // Comes after the pushes above, because hashing the index reads its target from kept_ and
    // blocks_.
    outputs_.insert(kept_.size() - 1);
    return true;
}

void BatchSave::Abandon() {
    if (writer_) {
        // The writer goes first, since some systems do not delete a file that is still open.
        writer_.reset();
        files_.Remove(currentTemporary_);
    }
}

std::string_view BatchSave::Target(std::size_t output) const {
    const Kept& kept = kept_[output];
    return std::string_view(blocks_[kept.block]).substr(kept.start, kept.targetLength);
}

std::string_view BatchSave::Temporary(std::size_t output) const {
    const Kept& kept = kept_[output];
    return std::string_view(blocks_[kept.block])
        .substr(kept.start + kept.targetLength, kept.temporaryLength);
}

std::string_view BatchSave::Name(std::size_t output) const {
    const auto name = names_.find(output);
    return name == names_.end() ? Target(output) : std::string_view(name->second);
}

bool BatchSave::Move(std::size_t output, std::vector<Failure>& failures) {
    const std::string name(Name(output));
    const std::string temporary(Temporary(output));
    const std::string target(Target(output));
    const auto fail = [&](std::string detail, bool refused = false) {
        // The detail was built before this call, so it already holds the move's reason, whatever
        // the removal does to files_.Reason().
        files_.Remove(temporary);
        failures.push_back({std::string(inputs_[output]), std::move(detail), refused});
        return false;
    };
    if (replace_[output]) {
        return files_.MoveOver(temporary, target) ||
               fail("the output cannot replace " + name + ": " + files_.Reason());
    }
    // The last step itself refuses to replace a file made since the run looked.
    switch (files_.MoveToNewName(temporary, target)) {
    case Files::Move::Done:
        return true;
    case Files::Move::TargetExists:
        return fail(NotReplacingExisting(name), true);
    case Files::Move::Failed:
        return fail("the output cannot be named " + name + ": " + files_.Reason());
    case Files::Move::SourceRemains:
        // In place, but said, so that the file left behind is known for what it is.
        failures.push_back({std::string(inputs_[output]),
                            "the output " + name + " is in place, but its temporary file " +
                                temporary + " cannot be removed: " + files_.Reason()});
        // True, so that Commit still flushes this move; the input can then be both in the failures
        // and told to saved.
        return true;
    }
    return true;
}

std::vector<BatchSave::Failure> BatchSave::Commit(
    const std::function<void(const std::string& input, const std::string& name)>& saved) {
    std::vector<Failure> failures;
    std::vector<std::string_view> paths(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        paths[i] = Temporary(i);
    }
    // One file is flushed alone; a batch is flushed at once, which costs about the same.
    const bool flushed = paths.size() == 1 ? files_.FlushFileToDisk(std::string(paths[0]))
                                           : files_.FlushFilesToDisk(paths);
    const std::string flushFailure =
        flushed ? std::string() : "the output cannot be flushed to the disk: " + files_.Reason();
    // Only the moved outputs' folders need a flush: their targets take the list's place.
    std::vector<std::size_t> moved;
    paths.clear();
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        // A failed flush moves nothing: each temporary file is removed and each input fails with
        // the same reason. After a good flush, one failed move does not stop the rest.
        if (flushed && Move(i, failures)) {
            moved.push_back(i);
            paths.push_back(Target(i));
        } else if (!flushed) {
            files_.Remove(std::string(Temporary(i)));
            failures.push_back({std::string(inputs_[i]), flushFailure});
        }
    }
    // The moves are not undone if this fails: the moved outputs are reported as failures although
    // their new files stand at the targets.
    const bool lasting = paths.empty() || files_.FlushMoves(paths);
    const std::string reason = lasting ? std::string() : files_.Reason();
    for (const std::size_t i : moved) {
        if (lasting) {
            saved(std::string(inputs_[i]), std::string(Name(i)));
        } else {
            failures.push_back({std::string(inputs_[i]),
                                "the output's folder cannot be flushed to the disk: " + reason});
        }
    }
    // The set goes first, as its indexes mean nothing without kept_ and blocks_. With kept_ empty,
    // the destructor has no moved file's old path to remove.
    outputs_.clear();
    inputs_.clear();
    kept_.clear();
    blocks_.clear();
    replace_.clear();
    names_.clear();
    return failures;
}
