// The safe save of many outputs. Each is written to a new file beside its target; once all
// are written, they reach the disk together, and only then does each take its target's place.
// So a failure leaves every target as it was, and a batch costs about one flush, not one per
// file.
#pragma once

#include "files.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
    // outlive the batch) converts into; name is the target's name in messages (target is where
    // its links lead). Commit replaces a file that is target only when replace is set, and
    // otherwise fails it as existing. Null when no file can be made there.
    FileWriter* Begin(const std::string& input, const std::string& name, const std::string& target,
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
    const std::string& Name(std::size_t output) const;
    // Moves one kept output to its target; false, with the failure added and its temporary
    // file removed, when it did not take the target's place.
    bool Move(std::size_t output, std::vector<Failure>& failures);

    // The kept outputs by their targets' names, each its index in targets_; the names are
    // held once, in targets_.
    struct TargetHash {
        using is_transparent = void;
        const std::vector<std::string>* targets;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
        std::size_t operator()(std::size_t index) const { return (*this)((*targets)[index]); }
    };
    struct TargetEqual {
        using is_transparent = void;
        const std::vector<std::string>* targets;
        std::string_view Name(std::string_view name) const { return name; }
        std::string_view Name(std::size_t index) const { return (*targets)[index]; }
        template <typename A, typename B> bool operator()(const A& a, const B& b) const {
            return Name(a) == Name(b);
        }
    };

    Files& files_;
    std::unique_ptr<FileWriter> writer_;
    const std::string* currentInput_ = nullptr;
    std::string currentName_;
    std::string currentTarget_;
    bool currentReplace_ = false;
    std::string currentTemporary_;
    // One entry per kept output, alike in all five. A name is held only where it differs from
    // the target (a link that was followed), and is empty otherwise.
    std::vector<const std::string*> inputs_;
    std::vector<std::string> names_;
    std::vector<std::string> targets_;
    std::vector<bool> replace_;
    std::vector<std::string> temporaries_;
    std::unordered_set<std::size_t, TargetHash, TargetEqual> outputs_;
};
