// The file steps every program needs, behind one interface: each platform implements it once
// (files/posix, files/win32), and the tests script it. A name is relative to the current
// directory unless it is a full path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The size probe's answer: the file's full 64-bit size, or why there is none.
struct SizeProbe {
    enum class Outcome { Size, CannotOpen, SizeUnknown };
    Outcome outcome;
    std::uint64_t size;
};

// Why the last step that failed failed, in the system's words (empty when it did not say).
// Two threads may fail at once, as the two readers of a large level do.
class Reasoned {
public:
    std::string Reason() const {
        const Hold hold(busy_);
        return reason_;
    }

protected:
    // Keeps reason for Reason() and gives false, for a step to return.
    bool Fail(std::string reason) {
        const Hold hold(busy_);
        reason_ = std::move(reason);
        return false;
    }

private:
    // Held only while the text is copied; std::mutex is missing from some Windows toolchains.
    class Hold {
    public:
        explicit Hold(std::atomic_flag& busy) : busy_(busy) {
            while (busy_.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Hold() { busy_.clear(std::memory_order_release); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::atomic_flag& busy_;
    };

    mutable std::atomic_flag busy_;
    std::string reason_;
};

// What tells one state of a file from another: a write changes its size or its times, even
// one that keeps its size.
struct FileStamp {
    std::uint64_t size = 0;
    // When its bytes last changed, and when anything of it did, in the system's units.
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const FileStamp&) const = default;
};

// A file's bytes where the system keeps them, mapped into the program's memory, for a reader
// that looks at each once, in order: nothing is copied. A page the system cannot give, one
// past the file's end should it grow shorter while it is mapped, or one it cannot read, reads
// as zeros.
class MappedFile {
public:
    virtual ~MappedFile() = default;
    virtual std::span<const std::byte> Bytes() const = 0;
    // Has the system map these bytes' pages now, so that the reader need not wait for it.
    virtual void Prepare(std::uint64_t offset, std::uint64_t length) = 0;
    // Lets the system take these bytes' pages back; they are mapped again if looked at.
    virtual void Release(std::uint64_t offset, std::uint64_t length) = 0;
    // Whether a look at the bytes found such a page.
    virtual bool PageLost() const = 0;
};

class FileReader : public virtual Reasoned {
public:
    virtual ~FileReader() = default;
    // The file's first size bytes mapped; null where the platform maps no files, or not this
    // one.
    virtual std::unique_ptr<MappedFile> Map(std::uint64_t /*size*/) { return nullptr; }
    // Fills bytes from offset on; false when they cannot all be read.
    virtual bool ReadAt(std::uint64_t offset, std::span<std::byte> bytes) = 0;
    // The file's size and times now, to tell whether it changed while it was read; nothing
    // when they cannot be learned.
    virtual std::optional<FileStamp> Stamp() = 0;
};

class FileWriter : public virtual Reasoned {
public:
    virtual ~FileWriter() = default;
    virtual bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
    // A failed read's reason is the source's, a failed write's this writer's.
    enum class Copy { Done, ReadFailed, WriteFailed };
    // Copies length bytes of source from offset from on to offset of this file; through a
    // buffer unless the platform has a faster way.
    virtual Copy CopyAt(std::uint64_t offset, FileReader& source, std::uint64_t from,
                        std::uint64_t length);
    // False when the file refused any of the bytes written to it.
    virtual bool Close() = 0;

protected:
    // The plain way: length bytes read into buffer and written from it, a buffer at a time.
    Copy CopyThrough(std::span<std::byte> buffer, std::uint64_t offset, FileReader& source,
                     std::uint64_t from, std::uint64_t length);
};

// A file of the program's own, for bytes too many to hold: written, then read back; gone once
// destroyed.
class ScratchFile : public FileReader, public FileWriter {};

struct OpenedFile {
    std::unique_ptr<FileReader> reader; // null when the file cannot be opened
    FileStamp stamp;                    // as it was once open
    std::string reason;                 // why it cannot be opened, in the system's words
};

// Where a name leads once its symbolic links are followed, and what is there.
struct Destination {
    enum class Kind {
        None,    // nothing yet: a new file is made there
        File,    // a regular file
        Stream,  // a device or a named pipe, written into in order, never replaced
        Folder,  // never written
        Other,   // anything else, never written
        Unknown, // it cannot be told: the Files' Reason() says why
    };
    Kind kind = Kind::None;
    std::string path;
};

// Each step that fails leaves its reason in Reason().
class Files : public Reasoned {
public:
    virtual ~Files() = default;

    // The characters that end a folder in a path, the system's own first.
    virtual const char* PathSeparators() = 0;

    // Opens the named file only to learn its size.
    virtual SizeProbe ProbeFileSize(const char* name) = 0;
    // Opens an existing file for reading and learns its size.
    virtual OpenedFile OpenForReading(const std::string& name) = 0;
    // What name leads to. Anything but "no such file" that keeps it from being told is Unknown.
    virtual Destination Examine(const std::string& name) = 0;
    // Whether both names lead to one existing file; nothing when either cannot be examined.
    virtual std::optional<bool> IsSameFile(const std::string& first, const std::string& second) = 0;

    // Makes the folder, and those of its parents that are missing; one that is there already
    // will do. Empty when the folder is there at the end, else why not, in the system's words.
    virtual std::string MakeFolders(const std::string& path) = 0;

    // The safe save. A new, empty file with a name of its own in folder (a path ending in a
    // separator, or empty for the current directory), opened for writing, that is to take the
    // place of target in that folder; null when none can be made. It can never be a file that
    // existed, and its name says which program made it, should the program be ended before it
    // is moved or removed. On POSIX systems only its owner can open it until its writer is
    // closed; then it takes the access of target, if there is one then, or else that of a new
    // file there.
    virtual std::unique_ptr<FileWriter> CreateTemporaryFile(const std::string& folder,
                                                            const std::string& target,
                                                            std::string& path) = 0;
    // Forces one closed file's contents to the disk.
    virtual bool FlushFileToDisk(const std::string& path) = 0;
    // Forces the contents of many closed files to the disk at about the cost of one flush.
    virtual bool FlushFilesToDisk(std::span<const std::string_view> paths) = 0;
    // Moves source over target, replacing it in one step; not yet lasting.
    virtual bool MoveOver(const std::string& source, const std::string& target) = 0;
    // SourceRemains: target was made, but the source's name could not be removed (Reason()).
    enum class Move { Done, TargetExists, Failed, SourceRemains };
    // Moves source to target only if nothing has that name, in one step that cannot replace
    // a file that appeared meanwhile; not yet lasting.
    virtual Move MoveToNewName(const std::string& source, const std::string& target) = 0;
    // Makes the moves over these targets last: their folders' entries reach the disk.
    virtual bool FlushMoves(std::span<const std::string_view> targets) = 0;
    virtual void Remove(const std::string& path) = 0;

    // A new scratch file in the system's temporary folder; null when none can be made.
    virtual std::unique_ptr<ScratchFile> CreateScratchFile() = 0;

    // Opens a device or a named pipe for writing its bytes in order; null when it cannot be.
    virtual std::unique_ptr<FileWriter> OpenStream(const std::string& name) = 0;
};
