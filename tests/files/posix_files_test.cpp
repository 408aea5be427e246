/*
 * Tests PosixFiles against the real file system, each test in a temporary folder of its own. The
 * tests follow the steps of a save (make a temporary file, write, flush, move), then the
 * examination of destinations, and last the mapping of input files that may shrink while they are
 * read. Failures are provoked with missing names, pipes, link loops and truncated files, and some
 * are checked through Reason, which tells of the latest failure.
 */
#include "posix_files.h"
#include "scripted_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void Put(const std::string& path, const std::string& bytes) {
    // Opening truncates a file that is there but keeps its mode, and the temporary stream closes
    // before Put returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Lists one level, subfolders included, without going into them.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(PosixFiles, TemporaryFilesAreNewOrdinaryFilesInTheGivenFolder) {
    TemporaryFolder folder;
    const std::string prefix = folder.Path() + "/";
    const std::string target = prefix + "a.leb";
    PosixFiles files;
    std::string first;
    std::string second;
    auto writer = files.CreateTemporaryFile(prefix, target, first);
    ASSERT_TRUE(writer);
    // The writer returned here is dropped at once without Close, which makes this the file given
    // up; its mode is checked below.
    ASSERT_TRUE(files.CreateTemporaryFile(prefix, target, second));
    EXPECT_NE(first, second);
    EXPECT_EQ(fs::path(first).parent_path(), fs::path(folder.Path()));
    EXPECT_EQ(fs::file_size(first), 0u);

    // Private while it is written; once closed, readable by others as any new file would be.
    const auto mode = [](const std::string& path) {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        // The mask drops the bits for the file type and keeps the permissions.
        return status.st_mode & 07777;
    };
    EXPECT_EQ(mode(first), 0600u);
    // A file given up is removed as it is, private.
    EXPECT_EQ(mode(second), 0600u);
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the closed file must have mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    ASSERT_TRUE(writer->Close());
    EXPECT_EQ(mode(first), 0666 & ~mask);

    std::string none;
    EXPECT_FALSE(files.CreateTemporaryFile(prefix + "missing/", target, none));
    // The failed attempt in the missing folder adds nothing to the two files made before.
    EXPECT_EQ(Names(folder.Path()).size(), 2u);
}

TEST(PosixFiles, ProbeGivesTheSizeOfRegularFilesOnly) {
    TemporaryFolder folder;
    const std::string level = folder.Path() + "/a.lev";
    Put(level, std::string(200, 'x'));
    const std::string pipe = folder.Path() + "/pipe.lev";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    PosixFiles files;
    const SizeProbe probe = files.ProbeFileSize(level.c_str());
    EXPECT_EQ(probe.outcome, SizeProbe::Outcome::Size);
    EXPECT_EQ(probe.size, 200u);
    // A pipe with no writer would block a reader for ever; a folder is no level either.
    for (const std::string& name : {pipe, folder.Path(), folder.Path() + "/missing.lev"}) {
        EXPECT_EQ(files.ProbeFileSize(name.c_str()).outcome, SizeProbe::Outcome::CannotOpen)
            << name;
    }
}

TEST(PosixFiles, MoveOverReplacesTheTargetOrLeavesItAsItWas) {
    TemporaryFolder folder;
    // A name is bytes: this one is not valid UTF-8.
    const std::string target = folder.Path() + "/bad\xff\xfename.leb";
    Put(target, "old");
    PosixFiles files;
    std::string temporary;
    ASSERT_TRUE(files.CreateTemporaryFile(folder.Path() + "/", target, temporary));
    Put(temporary, "new");
    // The order is that of a durable save: the bytes reach the disk before the name leads to them,
    // and the move itself is flushed last. Moving first could leave the name on incomplete data
    // after a crash.
    ASSERT_TRUE(files.FlushFileToDisk(temporary));
    ASSERT_TRUE(files.MoveOver(temporary, target));
    const std::string_view moved[] = {target};
    ASSERT_TRUE(files.FlushMoves(moved));
    EXPECT_EQ(Contents(target), "new");
    EXPECT_EQ(files.ProbeFileSize(target.c_str()).size, 3u);
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"bad\xff\xfename.leb"});

    EXPECT_FALSE(files.MoveOver(folder.Path() + "/gone", target));
    EXPECT_EQ(Contents(target), "new");
    EXPECT_FALSE(files.FlushFileToDisk(folder.Path() + "/gone"));
    // The reason belongs to the flush just above; another failing call in between would replace
    // it.
    EXPECT_EQ(files.Reason(), "No such file or directory");
}

TEST(PosixFiles, MoveToNewNameNeverReplaces) {
    TemporaryFolder folder;
    const std::string target = folder.Path() + "/a.leb";
    PosixFiles files;
    std::string first;
    std::string second;
    ASSERT_TRUE(files.CreateTemporaryFile(folder.Path() + "/", target, first));
    ASSERT_TRUE(files.CreateTemporaryFile(folder.Path() + "/", target, second));
    // Named after the program and its process: .posix_files_test-PID-RANDOM.tmp.
    const std::string prefix = ".posix_files_test-" + std::to_string(getpid()) + "-";
    // rfind from position 0 tests whether the name starts with the prefix. The prefix holds the
    // test program's name, so renaming the program means changing it here.
    EXPECT_EQ(fs::path(first).filename().string().rfind(prefix, 0), 0u) << first;
    Put(first, "first");
    Put(second, "second");
    EXPECT_EQ(files.MoveToNewName(first, target), Files::Move::Done);
    // The refused move must leave both files whole, so that the caller still has the new bytes.
    EXPECT_EQ(files.MoveToNewName(second, target), Files::Move::TargetExists);
    EXPECT_EQ(Contents(target), "first");
    EXPECT_EQ(Contents(second), "second");
}

TEST(PosixFiles, ExamineFollowsLinksToWhatIsThere) {
    TemporaryFolder folder;
    const std::string base = folder.Path() + "/";
    fs::create_directory(base + "sub");
    Put(base + "sub/level.leb", "level");
    // The target is relative to sub, so "far" leads through sub/near to sub/level.leb and not to a
    // level.leb in the base folder.
    fs::create_symlink("level.leb", base + "sub/near");
    fs::create_symlink("sub/near", base + "far");
    fs::create_symlink("missing.leb", base + "dangling");
    fs::create_symlink("loop", base + "loop");
    PosixFiles files;
    using Kind = Destination::Kind;
    // The path is where a save would really land: the end of the links, even if nothing is there
    // yet. The loop has no end, so its own path comes back. It must stay the last case, because
    // Reason is checked right after the table.
    const struct {
        std::string name;
        Kind kind;
        std::string path;
    } cases[] = {
        {"far", Kind::File, "sub/level.leb"}, {"dangling", Kind::None, "missing.leb"},
        {"sub", Kind::Folder, "sub"},         {"none", Kind::None, "none"},
        {"loop", Kind::Unknown, "loop"},
    };
    for (const auto& c : cases) {
        const Destination destination = files.Examine(base + c.name);
        EXPECT_EQ(destination.kind, c.kind) << c.name;
        // Both paths are normalized, so a different spelling of the same path, as with "./", does
        // not count.
        EXPECT_EQ(fs::path(destination.path).lexically_normal(),
                  fs::path(base + c.path).lexically_normal())
            << c.name;
    }
    EXPECT_EQ(files.Reason(), "Too many levels of symbolic links");
    EXPECT_EQ(files.Examine("/dev/null").kind, Kind::Stream);
}

// A mapped file gives its bytes, and gives them again once its pages are given back. Cut short
// while it is mapped, it reads as zeros past its new end, whichever thread looks, and says a
// page was lost; a program maps one file at a time.
TEST(PosixFiles, AMappedFileReadsAsZerosPastTheEndItIsCutTo) {
    TemporaryFolder folder;
    const std::string path = folder.Path() + "/level.lev";
    std::string bytes(std::size_t{3} << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The letters run from 'a' to 'w' and are never zero, so lost bytes cannot pass for real
        // ones. A cycle of 23 does not divide a page: with 4096-byte pages the next page starts
        // two letters further on, so swapped pages would show.
        bytes[i] = static_cast<char>('a' + i % 23);
    }
    Put(path, bytes);
    PosixFiles files;
    const OpenedFile opened = files.OpenForReading(path);
    ASSERT_NE(opened.reader, nullptr);
    const auto mapped = opened.reader->Map(bytes.size());
    ASSERT_NE(mapped, nullptr);
    const auto text = [&](std::size_t offset, std::size_t length) {
        return std::string(reinterpret_cast<const char*>(mapped->Bytes().data()) + offset, length);
    };
    mapped->Prepare(0, bytes.size());
    // The range starts at 100, off a page boundary, and the comparison that follows reads all
    // bytes again, those given back included.
    mapped->Release(100, std::size_t{2} << 20);
    EXPECT_EQ(text(0, bytes.size()), bytes);
    EXPECT_FALSE(mapped->PageLost());
    EXPECT_EQ(files.OpenForReading(path).reader->Map(bytes.size()), nullptr);

    // The cut at 1048676 falls inside a page. The rest of that page reads as zeros by itself,
    // while touching a page wholly past the end raises SIGBUS.
    const std::size_t cut = (std::size_t{1} << 20) + 100;
    fs::resize_file(path, cut);
    std::string seenByAnother;
    // Reads at 2 MiB, wholly past the cut, so the fault happens on a thread that did not make the
    // mapping. The join comes before the result is looked at.
    std::thread([&] { seenByAnother = text(std::size_t{2} << 20, 10); }).join();
    EXPECT_EQ(seenByAnother, std::string(10, '\0'));
    EXPECT_EQ(text(0, cut), bytes.substr(0, cut));
    EXPECT_EQ(text(cut, bytes.size() - cut), std::string(bytes.size() - cut, '\0'));
    EXPECT_TRUE(mapped->PageLost());
}

// The zeros are only for the mapped file: SIGBUS from anything else, a fault or a signal sent,
// still ends the program, as it would have without the mapping.
TEST(PosixFilesDeathTest, OnlyTheMappedFileIsSparedSigbus) {
    TemporaryFolder folder;
    const std::string path = folder.Path() + "/level.lev";
    const std::string other = folder.Path() + "/other.lev";
    Put(path, std::string(std::size_t{1} << 16, 'x'));
    Put(other, std::string(std::size_t{1} << 16, 'y'));
    PosixFiles files;
    const OpenedFile opened = files.OpenForReading(path);
    // The mapping must stay alive through both checks, since they are about what SIGBUS does while
    // a file is mapped.
    const auto mapped = opened.reader->Map(std::size_t{1} << 16);
    ASSERT_NE(mapped, nullptr);
    EXPECT_DEATH(raise(SIGBUS), "");
    // The statement runs in a child process, which maps the second file itself, past PosixFiles,
    // and cuts it to nothing, so reading its first byte faults. The volatile read keeps the
    // compiler from dropping an access whose value is unused.
    EXPECT_DEATH(
        {
            const int fd = open(other.c_str(), O_RDONLY);
            void* const start = mmap(nullptr, std::size_t{1} << 16, PROT_READ, MAP_PRIVATE, fd, 0);
            fs::resize_file(other, 0);
            static_cast<void>(*static_cast<volatile const char*>(start));
        },
        "");
}

} // namespace
