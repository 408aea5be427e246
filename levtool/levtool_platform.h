// What levtool needs from the operating system: reading levels, the safe save of many files,
// the standard streams as raw bytes. The Linux and Windows programs implement it; the tests
// derive from the Linux one to script failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class FileReader {
public:
    virtual ~FileReader() = default;
    // Fills bytes from offset on; false when they cannot all be read.
    virtual bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) = 0;
};

class FileWriter {
public:
    virtual ~FileWriter() = default;
    virtual bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
    enum class Copy { Done, ReadFailed, WriteFailed };
    // Copies length bytes of source from offset from on to offset of this file; through a
    // buffer unless the platform has a faster way.
    virtual Copy CopyAt(std::uint64_t offset, FileReader& source, std::uint64_t from,
                        std::uint64_t length);
    // False when the file refused any of the bytes written to it.
    virtual bool Close() = 0;
};

// A file of the run's own, for a level from standard input too large to hold: written, then
// read back; gone once destroyed.
class ScratchFile : public FileReader, public FileWriter {};

struct OpenedFile {
    std::unique_ptr<FileReader> reader; // null when the file cannot be opened
    std::uint64_t size = 0;
    std::string reason; // why it cannot be opened, in the system's words
};

class LevtoolPlatform {
public:
    virtual ~LevtoolPlatform() = default;

    // The characters that end a folder in a path.
    virtual const char* PathSeparators() = 0;

    // Opens an existing file for reading and learns its size.
    virtual OpenedFile OpenForReading(const std::string& name) = 0;
    virtual bool Exists(const std::string& name) = 0;
    // True when both names lead to one existing file.
    virtual bool IsSameFile(const std::string& first, const std::string& second) = 0;

    // The safe save. A new, empty file with a name of its own in folder (a path ending in a
    // separator, or empty for the current directory), opened for writing.
    virtual std::unique_ptr<FileWriter> CreateTemporaryFile(const std::string& folder,
                                                            std::string& path) = 0;
    // Forces one closed file's contents to the disk.
    virtual bool FlushFileToDisk(const std::string& path) = 0;
    // Forces the contents of many closed files to the disk at about the cost of one flush.
    virtual bool FlushFilesToDisk(const std::vector<std::string>& paths) = 0;
    // Moves source over target in one step; not yet lasting.
    virtual bool MoveOver(const std::string& source, const std::string& target) = 0;
    // Makes the moves over these targets last: their folders' entries reach the disk.
    virtual bool FlushMoves(const std::vector<std::string>& targets) = 0;
    virtual void Remove(const std::string& path) = 0;

    // Runs both to their end, at the same time where the system allows.
    virtual void RunTogether(const std::function<void()>& first,
                             const std::function<void()>& second) = 0;

    // A new scratch file in the system's temporary folder; null when none can be made.
    virtual std::unique_ptr<ScratchFile> CreateScratchFile() = 0;

    // Standard input and output as raw bytes. A read fills the start of bytes with what comes
    // next and says how much, 0 at the end; nothing when the input cannot be read.
    virtual std::optional<std::size_t> ReadStandardInput(std::span<std::byte> bytes) = 0;
    virtual bool WriteStandardOutput(std::span<const std::byte> bytes) = 0;
    virtual bool StandardErrorIsTerminal() = 0;
};
