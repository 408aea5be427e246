// The file steps every program needs, behind one interface: each platform implements it once
// (files/posix, files/win32), and the tests script it. A name is relative to the current
// directory unless it is a full path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The size probe's answer: the file's full 64-bit size, or why there is none.
struct SizeProbe {
    enum class Outcome { Size, CannotOpen, SizeUnknown };
    Outcome outcome;
    std::uint64_t size;
};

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

// A file of the program's own, for bytes too many to hold: written, then read back; gone once
// destroyed.
class ScratchFile : public FileReader, public FileWriter {};

struct OpenedFile {
    std::unique_ptr<FileReader> reader; // null when the file cannot be opened
    std::uint64_t size = 0;
    std::string reason; // why it cannot be opened, in the system's words
};

class Files {
public:
    virtual ~Files() = default;

    // The characters that end a folder in a path.
    virtual const char* PathSeparators() = 0;

    // Opens the named file only to learn its size.
    virtual SizeProbe ProbeFileSize(const char* name) = 0;
    // Opens an existing file for reading and learns its size.
    virtual OpenedFile OpenForReading(const std::string& name) = 0;
    virtual bool Exists(const std::string& name) = 0;
    // True when both names lead to one existing file.
    virtual bool IsSameFile(const std::string& first, const std::string& second) = 0;

    // Makes the folder, and those of its parents that are missing; one that is there already
    // will do. Empty when the folder is there at the end, else why not, in the system's words.
    virtual std::string MakeFolders(const std::string& path) = 0;

    // The safe save. A new, empty file with a name of its own in folder (a path ending in a
    // separator, or empty for the current directory), opened for writing; null when none can
    // be made. It can never be a file that existed.
    virtual std::unique_ptr<FileWriter> CreateTemporaryFile(const std::string& folder,
                                                            std::string& path) = 0;
    // Forces one closed file's contents to the disk.
    virtual bool FlushFileToDisk(const std::string& path) = 0;
    // Forces the contents of many closed files to the disk at about the cost of one flush.
    virtual bool FlushFilesToDisk(const std::vector<std::string>& paths) = 0;
    // Moves source over target, replacing it in one step; not yet lasting.
    virtual bool MoveOver(const std::string& source, const std::string& target) = 0;
    // Makes the moves over these targets last: their folders' entries reach the disk.
    virtual bool FlushMoves(const std::vector<std::string>& targets) = 0;
    virtual void Remove(const std::string& path) = 0;

    // A new scratch file in the system's temporary folder; null when none can be made.
    virtual std::unique_ptr<ScratchFile> CreateScratchFile() = 0;
};
