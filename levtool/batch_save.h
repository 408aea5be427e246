// The safe save of many outputs. Each is written to a new file beside its target; once all
// are written, they reach the disk together, and only then does each take its target's place.
// So a failure leaves every target as it was, and a batch costs about one flush, not one per
// file.
#pragma once

#include "files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What levtool says of an output that it does not replace, named name, as it exists.
std::string NotReplacingExisting(const std::string& name);

// A step that fails leaves its reason in Reason().
class BatchSave : public Reasoned {
public:
    // Room is made for outputs outputs at once, so that the lists do not outgrow them.
    BatchSave(Files& files, std::size_t outputs);
    // Removes every temporary file that was not moved into place.
    ~BatchSave();
    BatchSave(const BatchSave&) = delete;
    BatchSave& operator=(const BatchSave&) = delete;

    // A writer for a new file beside target, which input (the name in messages, which must
    // outlive the batch: the view is kept) converts into; name is the target's name in messages
    // (target is where its links lead). Commit replaces a file that is target only when replace is
    // set, and otherwise fails it as existing. Null when no file can be made there.
    FileWriter* Begin(std::string_view input, const std::string& name, const std::string& target,
                      bool replace);
    // Closes the file begun last and keeps it for Commit; false, and the file removed, when
    // it refused bytes. Abandon removes it at once.
    bool Finish();
    void Abandon();

    // Whether target is already one of this batch's outputs.
    bool Holds(std::string_view target) const { return outputs_.find(target) != outputs_.end(); }

    struct Failure {
        std::string input;
        std::string detail;
        // The output was not replaced because its target exists, which detail says.
        bool refused = false;
    };
    // Flushes every kept file and moves each to its target; gives the inputs whose outputs
    // did not reach their place, and tells saved of each input whose output did, by its name.
    std::vector<Failure>
    Commit(const std::function<void(const std::string& input, const std::string& name)>& saved);

private:
    std::string_view Target(std::size_t output) const;
    std::string_view Temporary(std::size_t output) const;
    std::string_view Name(std::size_t output) const;
    // Moves one kept output to its target; false, with the failure added and its temporary
    // file removed, when it did not take the target's place.
    bool Move(std::size_t output, std::vector<Failure>& failures);

    // The kept outputs by their targets' names, each its index; the names are held once, in
    // paths_.
    struct TargetHash {
        using is_transparent = void;
        const BatchSave* batch;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
        std::size_t operator()(std::size_t index) const { return (*this)(batch->Target(index)); }
    };
    struct TargetEqual {
        using is_transparent = void;
        const BatchSave* batch;
        std::string_view Name(std::string_view name) const { return name; }
        std::string_view Name(std::size_t index) const { return batch->Target(index); }
        template <typename A, typename B> bool operator()(const A& a, const B& b) const {
            return Name(a) == Name(b);
        }
    };

    Files& files_;
    std::unique_ptr<FileWriter> writer_;
    std::string_view currentInput_;
    std::string currentName_;
    std::string currentTarget_;
    bool currentReplace_ = false;
    std::string currentTemporary_;
    // A batch may hold a great many outputs, so each kept one costs little more than its two
    // names: its target's and its temporary file's, back to back in one of the blocks, which
    // are filled in turn and never moved, so the names are never copied as they grow.
    struct Kept {
        std::uint32_t block;
        std::uint32_t start;
        std::uint32_t targetLength;
        std::uint32_t temporaryLength;
    };
    std::vector<std::string_view> inputs_;
    std::vector<Kept> kept_;
    std::vector<std::string> blocks_;
    std::vector<bool> replace_;
    // The name in messages, for the few outputs whose target is where a link led.
    std::unordered_map<std::size_t, std::string> names_;
    std::unordered_set<std::size_t, TargetHash, TargetEqual> outputs_;
};
