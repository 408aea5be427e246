// The safe save of many outputs. Each is written to a new file beside its target; once all
// are written, they reach the disk together, and only then does each take its target's place.
// So a failure leaves every target as it was, and a batch costs about one flush, not one per
// file.
#pragma once

#include "files.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class BatchSave {
public:
    explicit BatchSave(Files& files) : files_(files) {}
    // Removes every temporary file that was not moved into place.
    ~BatchSave();
    BatchSave(const BatchSave&) = delete;
    BatchSave& operator=(const BatchSave&) = delete;

    // A writer for a new file beside target, which input (the name in messages) converts
    // into; null when no file can be made there.
    FileWriter* Begin(const std::string& input, const std::string& target);
    // Closes the file begun last and keeps it for Commit; false, and the file removed, when
    // it refused bytes. Abandon removes it at once.
    bool Finish();
    void Abandon();

    // Whether target is already one of this batch's outputs.
    bool Holds(const std::string& target) const { return targets_.count(target) != 0; }

    struct Failure {
        std::string input;
        std::string detail;
    };
    // Flushes every kept file and moves each over its target; gives the inputs whose outputs
    // did not reach their place.
    std::vector<Failure> Commit();

private:
    struct Pending {
        std::string input;
        std::string target;
        std::string temporary;
    };

    Files& files_;
    std::unique_ptr<FileWriter> writer_;
    Pending current_;
    std::vector<Pending> pending_;
    std::set<std::string> targets_;
};
