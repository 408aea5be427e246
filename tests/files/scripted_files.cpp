/*
 * Each override notes what was asked, then either fails with one fixed reason or hands the step to
 * PosixFiles. Readers and mappings are wrapped and keep a reference to the ScriptedFiles that
 * opened them, so it must outlive them. They read the script at each call, and a hook may
 * therefore change it midway. Hooks run between real steps: after a probe, after a mapping, before
 * the first move.
 */
#include "scripted_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace {

// The reason every scripted fault gives.
const char* const FaultReason = std::strerror(EIO);

// Takes the file, if there is one, but refuses its bytes, as a full disk does.
class RefusingWriter final : public FileWriter {
public:
    explicit RefusingWriter(std::unique_ptr<FileWriter> file) : file_(std::move(file)) {}
    bool WriteAt(std::uint64_t, std::span<const std::byte>) override { return Fail(FaultReason); }
    // Closes the real file if there is one, but reports failure whatever that close returned.
    bool Close() override {
        if (file_) {
            file_->Close();
        }
        return Fail(FaultReason);
    }

private:
    std::unique_ptr<FileWriter> file_;
};

// A mapping that says a page was lost, where the script says so.
class ScriptedMapping final : public MappedFile {
public:
    ScriptedMapping(std::unique_ptr<MappedFile> mapped, const ScriptedFiles& script)
        : mapped_(std::move(mapped)), script_(script) {}
    std::span<const std::byte> Bytes() const override { return mapped_->Bytes(); }
    void Prepare(std::uint64_t offset, std::uint64_t length) override {
        mapped_->Prepare(offset, length);
    }
    void Release(std::uint64_t offset, std::uint64_t length) override {
        mapped_->Release(offset, length);
    }
    // Read afresh on each call, so a flag set after the mapping was made still counts.
    bool PageLost() const override { return script_.mappedPageLost || mapped_->PageLost(); }

private:
    std::unique_ptr<MappedFile> mapped_;
    const ScriptedFiles& script_;
};

// A file's reader that maps it only as the script says. Only a scripted mapping needs it: the
// system's writer copies from its own readers the quicker way.
class ScriptedReader final : public FileReader {
public:
    ScriptedReader(std::unique_ptr<FileReader> file, const ScriptedFiles& script)
        : file_(std::move(file)), script_(script) {}
    bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) override {
        // The caller asks this wrapper for the reason, not the reader inside it, so the inner
        // reason is copied over.
        return file_->ReadAt(offset, bytes) || Fail(file_->Reason());
    }
    std::optional<FileStamp> Stamp() override {
        const auto stamp = file_->Stamp();
        if (!stamp) {
            Fail(file_->Reason());
        }
        return stamp;
    }
    std::unique_ptr<MappedFile> Map(std::uint64_t size) override {
        if (!script_.mapFiles) {
            return nullptr;
        }
        auto mapped = file_->Map(size);
        if (!mapped) {
            return nullptr;
        }
        // The real mapping already exists here, so the hook changes a file that is mapped, before
        // the caller has seen any of its bytes.
        if (script_.afterMap) {
            script_.afterMap();
        }
        return std::make_unique<ScriptedMapping>(std::move(mapped), script_);
    }

private:
    std::unique_ptr<FileReader> file_;
    const ScriptedFiles& script_;
};

} // namespace

TemporaryFolder::TemporaryFolder() {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "quor-run-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    // The error_code form reports a failed removal without throwing; an exception leaving a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, error);
}

OpenedFile ScriptedFiles::OpenForReading(const std::string& name) {
    OpenedFile opened = PosixFiles::OpenForReading(name);
    // Decided once, at opening: setting mappedPageLost later reaches only a reader that was
    // wrapped for another reason, such as afterMap.
    if (opened.reader && (!mapFiles || afterMap || mappedPageLost)) {
        opened.reader = std::make_unique<ScriptedReader>(std::move(opened.reader), *this);
    }
    return opened;
}

SizeProbe ScriptedFiles::ProbeFileSize(const char* name) {
    probedName = name;
    const SizeProbe probe = probeAnswer ? *probeAnswer : PosixFiles::ProbeFileSize(name);
    // A scripted failure never reached PosixFiles, so the reason has to be set here.
    if (probeAnswer && probe.outcome != SizeProbe::Outcome::Size) {
        Fail(FaultReason);
    }
    // The answer is already taken: if the hook cuts a 100-byte file to 50, the caller is still
    // told 100.
    if (afterProbe) {
        afterProbe();
    }
    return probe;
}

std::unique_ptr<FileWriter> ScriptedFiles::CreateTemporaryFile(const std::string& folder,
                                                               const std::string& target,
                                                               std::string& path) {
    // Recorded ahead of the fault, so failed attempts are listed too.
    temporaryFolders.push_back(folder);
    switch (fault) {
    case Fault::CannotCreate:
        Fail(FaultReason);
        return nullptr;
    case Fault::CannotOpen:
        // The folder is joined as it stands, so it must end in a separator: "/a/" gives
        // "/a/missing/temporary".
        path = folder + "missing/temporary";
        return std::make_unique<RefusingWriter>(nullptr);
    case Fault::RefusesBytes: {
        auto file = PosixFiles::CreateTemporaryFile(folder, target, path);
        // The name must be free before symlink can take it. The unlinked file stays open in its
        // writer until Close.
        if (!file || unlink(path.c_str()) != 0 || symlink("/dev/full", path.c_str()) != 0) {
            return nullptr;
        }
        return std::make_unique<RefusingWriter>(std::move(file));
    }
    default:
        return PosixFiles::CreateTemporaryFile(folder, target, path);
    }
}

bool ScriptedFiles::FlushFileToDisk(const std::string& path) {
    ++flushes;
    if (fault == Fault::FlushFails) {
        return Fail(FaultReason);
    }
    // /dev/full cannot be synced; a full disk would sync what it holds, so only the writes
    // may notice the refused bytes.
    if (fault == Fault::RefusesBytes) {
        return true;
    }
    return PosixFiles::FlushFileToDisk(path);
}

bool ScriptedFiles::FlushFilesToDisk(std::span<const std::string_view> paths) {
    // Counts calls, not paths: one call with three paths adds one.
    ++flushes;
    return fault == Fault::FlushFails ? Fail(FaultReason) : PosixFiles::FlushFilesToDisk(paths);
}

void ScriptedFiles::RunBeforeFirstMove() {
    if (beforeFirstMove) {
        // The member is emptied before the hook runs, so a hook that itself moves a file does not
        // start itself again.
        std::exchange(beforeFirstMove, nullptr)();
    }
}

bool ScriptedFiles::MoveOver(const std::string& source, const std::string& target) {
    // Comes before the fault is looked at, so the hook runs even when the move is scripted to
    // fail.
    RunBeforeFirstMove();
    return fault == Fault::MoveFails ? Fail(FaultReason) : PosixFiles::MoveOver(source, target);
}

Files::Move ScriptedFiles::MoveToNewName(const std::string& source, const std::string& target) {
    RunBeforeFirstMove();
    if (fault == Fault::MoveFails) {
        Fail(FaultReason);
        return Move::Failed;
    }
    return PosixFiles::MoveToNewName(source, target);
}

bool ScriptedFiles::FlushMoves(std::span<const std::string_view> targets) {
    // Leaves the flushes count alone, which covers only the flushing of files.
    return fault == Fault::FlushMovesFails ? Fail(FaultReason) : PosixFiles::FlushMoves(targets);
}
