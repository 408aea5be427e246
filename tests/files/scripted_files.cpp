#include "scripted_files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace {

// Takes the file, if there is one, but refuses its bytes, as a full disk does.
class RefusingWriter final : public FileWriter {
public:
    explicit RefusingWriter(std::unique_ptr<FileWriter> file) : file_(std::move(file)) {}
    bool WriteAt(std::uint64_t, std::span<const std::byte>) override { return false; }
    bool Close() override {
        if (file_) {
            file_->Close();
        }
        return false;
    }

private:
    std::unique_ptr<FileWriter> file_;
};

} // namespace

TemporaryFolder::TemporaryFolder() {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "quor-run-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

SizeProbe ScriptedFiles::ProbeFileSize(const char* name) {
    probedName = name;
    const SizeProbe probe = probeAnswer ? *probeAnswer : PosixFiles::ProbeFileSize(name);
    if (afterProbe) {
        afterProbe();
    }
    return probe;
}

std::unique_ptr<FileWriter> ScriptedFiles::CreateTemporaryFile(const std::string& folder,
                                                               std::string& path) {
    temporaryFolders.push_back(folder);
    switch (fault) {
    case Fault::CannotCreate:
        return nullptr;
    case Fault::CannotOpen:
        path = folder + "missing/temporary";
        return std::make_unique<RefusingWriter>(nullptr);
    case Fault::RefusesBytes: {
        auto file = PosixFiles::CreateTemporaryFile(folder, path);
        if (!file || unlink(path.c_str()) != 0 || symlink("/dev/full", path.c_str()) != 0) {
            return nullptr;
        }
        return std::make_unique<RefusingWriter>(std::move(file));
    }
    default:
        return PosixFiles::CreateTemporaryFile(folder, path);
    }
}

bool ScriptedFiles::FlushFileToDisk(const std::string& path) {
    ++flushes;
    if (fault == Fault::FlushFails) {
        return false;
    }
    // /dev/full cannot be synced; a full disk would sync what it holds, so only the writes
    // may notice the refused bytes.
    if (fault == Fault::RefusesBytes) {
        return true;
    }
    return PosixFiles::FlushFileToDisk(path);
}

bool ScriptedFiles::FlushFilesToDisk(const std::vector<std::string>& paths) {
    ++flushes;
    return fault != Fault::FlushFails && PosixFiles::FlushFilesToDisk(paths);
}

bool ScriptedFiles::MoveOver(const std::string& source, const std::string& target) {
    return fault != Fault::MoveFails && PosixFiles::MoveOver(source, target);
}

bool ScriptedFiles::FlushMoves(const std::vector<std::string>& targets) {
    return fault != Fault::FlushMovesFails && PosixFiles::FlushMoves(targets);
}
