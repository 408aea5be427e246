/*
 * Runs RunConversion from start to end over real files in a fresh folder, with scripted dialogs
 * and injected file faults. A test builds a Scene, writes a level, scripts the answers, runs the
 * conversion once, then checks the return code, the recorded messages and what the folder holds.
 * The expected bytes are put together by hand from the same pieces in two orders, so the converter
 * does not judge itself. The open dialog changes the current directory of the whole process, and
 * the Scene's destruction changes it back.
 */
#include "conversion_run.h"
#include "scripted_files.h"
#include "scripted_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using Bytes = std::string;
using Listing = std::map<std::string, Bytes>;
using Platform = ScriptedPlatform;

// The pieces of one hand-built level: a record of two elements, so the record block is 40
// bytes and the moved value stands at 178 in the External layout, and a 14-byte tail.
const Bytes HeaderRest = [] {
    Bytes rest;
    for (int i = 0; i < 125; ++i) {
        // Steps of 7, which shares no factor with 256, give 125 different byte values (1, 8, 15
        // and so on; i = 36 gives 253, i = 37 wraps to 4), so a header byte that is dropped or
        // shifted shows up. i = 73 gives 512, a zero byte, so a header cut at a null shows up too.
        rest += static_cast<char>(i * 7 + 1);
    }
    return rest;
}();
// The length is given because the literal starts with a null, where a conversion without it would
// stop and yield an empty string. The number of records is stored as a double, low byte first.
const Bytes OneRecord = Bytes("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8); // 1.0
const Bytes NoRecords = Bytes(8, '\0');                               // 0.0
// Eight bytes of lead, the last four being the element count 2 with its low byte first, then two
// elements of 16 bytes: 8 + 2 * 16 = 40. A text of another length would move the offsets that the
// tests count on.
const Bytes Record = Bytes("LEAD\x02\x00\x00\x00", 8) + "elements 0..15  elements 16..31 ";
const Bytes Moved = "MOVEDVAL";
const Bytes Tail = "tail of level!";

// The header takes 5 + 125 bytes, the record count stands at 130, the record at 138, the moved
// value at 178 and the tail at 186, which makes 200 bytes. The pieces must be defined above this
// line, since these strings are initialized from top to bottom.
const Bytes ExternalLevel = "POT1\x34" + HeaderRest + OneRecord + Record + Moved + Tail;
// Here the moved value stands at 138 and the record at 146. Apart from that order and the five
// opening bytes, both layouts hold the same bytes.
const Bytes InternalLevel = "@@^!\x40" + HeaderRest + OneRecord + Moved + Record + Tail;
// The shortest level there is: no records, the moved value and a 12-byte tail.
const Bytes ShortestExternal = "POT1\x34" + HeaderRest + NoRecords + Moved + "twelve bytes";
// 130 + 8 + 8 + 12 = 158 bytes, the minimum that the size errors quote. Without records the moved
// value has nothing to pass, so the two shortest levels differ in their opening bytes alone.
const Bytes ShortestInternal = "@@^!\x40" + HeaderRest + NoRecords + Moved + "twelve bytes";

// One run's world: a fresh folder, and dialogs and files scripted over it.
class Scene {
public:
    std::string PathOf(const std::string& name) const { return folder.Path() + "/" + name; }
    // text with each '%' standing for the folder.
    std::string InFolder(std::string text) const {
        // The search goes on behind the inserted path, so a '%' in the folder's own name is not
        // replaced again and the loop comes to an end.
        for (std::size_t at = text.find('%'); at != std::string::npos;
             at = text.find('%', at + folder.Path().size())) {
            text.replace(at, 1, folder.Path());
        }
        return text;
    }

    void WriteFile(const std::string& name, const Bytes& bytes) const {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the run or a listing opens it. An existing file is overwritten.
        std::ofstream(PathOf(name), std::ios::binary) << bytes;
    }

    // Every file under the folder with its bytes; a link is listed by its target, never
    // followed, so a leftover link to /dev/full shows up as such.
    Listing ListFolder() const {
        Listing listing;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
            const std::string name = entry.path().lexically_relative(folder.Path());
            // Links are tested first because is_regular_file follows them: a link to a file would
            // otherwise be listed with that file's bytes.
            if (entry.is_symlink()) {
                listing[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
            } else if (entry.is_regular_file()) {
                // Folders and pipes get no entry, so a comparison of listings does not notice an
                // empty folder.
                std::ifstream file(entry.path(), std::ios::binary);
                listing[name] = Bytes(std::istreambuf_iterator<char>(file), {});
            }
        }
        return listing;
    }

    // Chooses a valid External level, level1.lev; the save dialog accepts level1.leb.
    void ChooseLevel() {
        WriteFile("level1.lev", ExternalLevel);
        platform.ChooseInput("level1.lev");
    }

    // Must be called before the run. The platform hands the path over unchanged, adding neither
    // folder nor extension.
    void TypeOutputPath(const std::string& path) {
        platform.saveAnswer = Platform::SaveAnswer::TypedPath;
        platform.typedOutputPath = path;
    }

    // The order of these members matters. The platform is built from the folder's path, so the
    // folder comes first; on destruction the platform goes first and takes the process out of the
    // folder before the folder's own destructor runs.
    TemporaryFolder folder;
    ScriptedPlatform platform{folder.Path()};
    ScriptedFiles files;
};

// Comparing the whole folder, not just the output, also catches a changed input and a temporary
// file left behind. A new Scene for each case keeps the files of one out of the listing of the
// next.
TEST(ConversionRun, ConvertsBothWaysByteExact) {
    struct Case {
        const char* name;
        Bytes input;
        const char* proposedName;
        int filterIndex;
        Bytes expected;
    };
    const Case cases[] = {
        {"level1.lev", ExternalLevel, "level1.leb", 3, InternalLevel},
        {"MAP.LEB", InternalLevel, "MAP.LEV", 2, ExternalLevel},
        {"short.lev", ShortestExternal, "short.leb", 3, ShortestInternal},
        // A name is bytes on POSIX systems: this one is not valid UTF-8.
        {"bad\xff\xfename.lev", ExternalLevel, "bad\xff\xfename.leb", 3, InternalLevel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.WriteFile(c.name, c.input);
        scene.platform.ChooseInput(c.name);

        EXPECT_EQ(RunConversion(scene.platform, scene.files), 0);
        EXPECT_TRUE(scene.platform.messages.empty());
        // The platform records the size of the buffer it is handed, so this number and the one for
        // the save dialog have to follow a change of the run's buffers.
        EXPECT_EQ(scene.platform.openBufferSize, 40960u);
        EXPECT_TRUE(scene.platform.openBufferStartedEmpty);
        // The run must probe the bare name, although the dialog filled the buffer with a full
        // path.
        EXPECT_EQ(scene.files.probedName, c.name);
        EXPECT_EQ(scene.platform.saveBufferSize, 4096u);
        EXPECT_EQ(scene.platform.proposedName, c.proposedName);
        EXPECT_EQ(scene.platform.proposedFilterIndex, c.filterIndex);
        EXPECT_EQ(scene.ListFolder(), (Listing{{c.name, c.input}, {c.proposedName, c.expected}}));
    }
}

TEST(ConversionRun, ReadsTheBareNameFromTheCurrentFolder) {
    Scene scene;
    scene.WriteFile("level1.lev", ExternalLevel);
    // Only the bare name leads to the file: the folder in the path does not exist here.
    scene.platform.inputPath = "C:\\levels\\level1.lev";
    // The index of the name's first character: "C:\levels\" takes up places 0 to 9. The open
    // dialog makes the Scene's folder current, and that is where the bare name is found.
    scene.platform.inputNameOffset = 10;

    EXPECT_EQ(RunConversion(scene.platform, scene.files), 0);
    EXPECT_EQ(scene.files.probedName, "level1.lev");
    EXPECT_EQ(scene.ListFolder(),
              (Listing{{"level1.lev", ExternalLevel}, {"level1.leb", InternalLevel}}));
}

// Each case begins with a valid level and a save dialog that would confirm, and arrange then
// spoils one thing. A cancelled dialog returns 1 just as an error does, but shows no message. No
// case may ask for a temporary file.
TEST(ConversionRun, RunsThatEndBeforeTheSaveWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        const char* message; // empty for none
        // Which file and why, '%' standing for the folder; the run's own words for the sizes
        // only tovrik refuses, levtool's for the rest.
        const char* detail;
        bool reachesSaveDialog;
    };
    const auto withInput = [](const Bytes& bytes) {
        // The bytes are captured by copy because the returned function is called later, from the
        // loop, when the argument may be gone. It overwrites the level that ChooseLevel wrote.
        return [bytes](Scene& t) { t.WriteFile("level1.lev", bytes); };
    };
    const auto withProbe = [](SizeProbe::Outcome outcome, std::uint64_t size) {
        // Scripts what the probe reports while the file on disk stays a valid level of 200 bytes,
        // so huge sizes need no huge files.
        return [=](Scene& t) { t.files.probeAnswer = SizeProbe{outcome, size}; };
    };
    const auto afterProbe = [](std::function<void(const std::string&)> change) {
        return [=](Scene& t) {
            // The change waits until the probe has answered, so the run goes on with a size that
            // no longer fits the file. The Scene is captured by reference and outlives the run;
            // change is copied, since the function holding it could be replaced.
            t.files.afterProbe = [&t, change] { change(t.PathOf("level1.lev")); };
        };
    };
    // One more than the largest size accepted, 2147483647. Doubled it is 2^32, and with the
    // level's 200 bytes added 4294967496, whose low 32 bits are 200 again.
    constexpr std::uint64_t TwoTo31 = std::uint64_t{1} << 31;
    // The sizes 157 and 158 lie on either side of the minimum: the first is refused for its
    // length, the second gets as far as the check of its opening bytes, where 'x' is 78 in hex. In
    // the negative count, FF FF FF FF reads as -1, and its record starts at 5 + 125 + 8 = 138, the
    // offset in the message.
    const Case cases[] = {
        {"open dialog cancelled", [](Scene& t) { t.platform.inputPath.reset(); }, "", "", false},
        {"file gone before the probe", [](Scene& t) { t.platform.ChooseInput("gone.lev"); },
         "Error: open", "%/gone.lev: the file cannot be opened: No such file or directory", false},
        {"a folder chosen", [](Scene& t) { t.platform.ChooseInput("sub"); }, "Error: open",
         "%/sub: the file cannot be opened: it is a folder", false},
        {"size unknown", withProbe(SizeProbe::Outcome::SizeUnknown, 200), "Error: open",
         "%/level1.lev: the file cannot be opened: Input/output error", false},
        {"2^31 bytes", withProbe(SizeProbe::Outcome::Size, TwoTo31), "Error: size",
         "%/level1.lev: the file is 2147483648 bytes long; tovrik takes levels of up to "
         "2147483647 bytes, levtool longer ones",
         false},
        // Cut to 32 bits this size would be the file's own, and the run would go on.
        {"2^32 + the real size",
         withProbe(SizeProbe::Outcome::Size, (TwoTo31 << 1) + ExternalLevel.size()), "Error: size",
         "%/level1.lev: the file is 4294967496 bytes long; tovrik takes levels of up to "
         "2147483647 bytes, levtool longer ones",
         false},
        {"largest 64-bit size", withProbe(SizeProbe::Outcome::Size, UINT64_MAX), "Error: size",
         "%/level1.lev: the file is 18446744073709551615 bytes long; tovrik takes levels of up "
         "to 2147483647 bytes, levtool longer ones",
         false},
        {"file gone after the probe",
         afterProbe([](const std::string& path) { std::filesystem::remove(path); }), "Error: read",
         "%/level1.lev: the file cannot be read: No such file or directory", false},
        {"file shrinks after the probe",
         afterProbe([](const std::string& path) { std::filesystem::resize_file(path, 180); }),
         "Error: read", "%/level1.lev: the file changed while it was read", false},
        {"empty file", withInput(""), "Error: size",
         "%/level1.lev: the file is 0 bytes long; a level has at least 158", false},
        {"a 6-byte text", withInput("notes\n"), "Error: size",
         "%/level1.lev: the file is 6 bytes long; a level has at least 158", false},
        {"157 bytes without magic", withInput(Bytes(157, 'x')), "Error: size",
         "%/level1.lev: the file is 157 bytes long; a level has at least 158", false},
        {"158 bytes without magic", withInput(Bytes(158, 'x')), "Error: header",
         "%/level1.lev: the file starts with 78 78 78 78, neither \"POT1\" (50 4F 54 31) nor "
         "\"@@^!\" (40 40 5E 21)",
         false},
        {"negative element count",
         withInput("POT1\x34" + HeaderRest + OneRecord + Bytes("LEAD\xFF\xFF\xFF\xFF", 8) +
                   Bytes(40, 'e')),
         "Error: size",
         "%/level1.lev: record 1 of 1 at offset 138 has a negative element count (-1)", false},
        {"save dialog cancelled",
         [](Scene& t) { t.platform.saveAnswer = Platform::SaveAnswer::Cancel; }, "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene t;
        std::filesystem::create_directory(t.PathOf("sub"));
        // Comes before arrange, so that a case can overwrite this level, choose another name or
        // cancel.
        t.ChooseLevel();
        c.arrange(t);
        Listing before = t.ListFolder();
        // The hook is copied before it is replaced. The wrapper calls the copy; calling
        // t.files.afterProbe from inside it would call the wrapper itself without end.
        if (const auto change = t.files.afterProbe) {
            // The run must leave the folder as the change left it.
            t.files.afterProbe = [&t, &before, change] {
                change();
                // The listing made before the run predates the change: for the shrunk file it
                // holds 200 bytes, where 180 are now right.
                before = t.ListFolder();
            };
        }

        EXPECT_EQ(RunConversion(t.platform, t.files), 1);
        EXPECT_EQ(t.platform.messages,
                  *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        EXPECT_EQ(t.platform.details, *c.detail ? std::vector<std::string>{t.InFolder(c.detail)}
                                                : std::vector<std::string>{});
        // The platform records the proposal before it looks at the scripted answer, so a cancelled
        // save dialog counts as reached.
        EXPECT_EQ(t.platform.proposedName.has_value(), c.reachesSaveDialog);
        EXPECT_TRUE(t.files.temporaryFolders.empty());
        EXPECT_EQ(t.ListFolder(), before);
    }
}

// The faults strike different steps of the save, from making the temporary file to moving it over
// the target. The expected listing has no place for a temporary file, so each failure must also
// clean up after itself.
TEST(ConversionRun, FailedSaveLeavesTheTargetAsItWas) {
    struct Case {
        const char* name;
        ScriptedFiles::Fault fault;
        const char* detail; // '%' stands for the folder
    };
    const Case cases[] = {
        {"temporary file not created", ScriptedFiles::Fault::CannotCreate,
         "%/level1.lev: no new file can be made beside %/level1.lev: Input/output error"},
        // The writer's own reason, whatever keeps it from writing.
        {"temporary file does not open", ScriptedFiles::Fault::CannotOpen,
         "%/level1.lev: the output cannot be written: Input/output error"},
        {"disk full during the write", ScriptedFiles::Fault::RefusesBytes,
         "%/level1.lev: the output cannot be written: Input/output error"},
        {"flush to disk fails", ScriptedFiles::Fault::FlushFails,
         "%/level1.lev: the output cannot be written: Input/output error"},
        {"replace fails", ScriptedFiles::Fault::MoveFails,
         "%/level1.lev: the output cannot be written: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene t;
        // The input itself is the target: a failed save must not cost the user the level.
        t.ChooseLevel();
        t.TypeOutputPath(t.PathOf("level1.lev"));
        t.files.fault = c.fault;

        EXPECT_EQ(RunConversion(t.platform, t.files), 1);
        EXPECT_EQ(t.platform.messages, std::vector<std::string>{"Error: write"});
        EXPECT_EQ(t.platform.details, std::vector<std::string>{t.InFolder(c.detail)});
        EXPECT_EQ(t.ListFolder(), (Listing{{"level1.lev", ExternalLevel}}));
    }
}

// The run must find out what stands at the output before it asks for a temporary file, which the
// empty temporaryFolders shows. Simply opening the pipe for writing could block, as nothing reads
// from it.
TEST(ConversionRun, AnOutputThatIsNoFileIsNotWritten) {
    struct Case {
        const char* name;
        const char* output;                              // in the folder
        std::function<void(const std::string&)> arrange; // given the output's path
        const char* detail;                              // '%' stands for the folder
    };
    // Cutting four characters takes "/out" off the path, so for "a/out" a plain file "a" stands
    // where a folder is needed. A failing ASSERT_EQ in the pipe's function leaves that function
    // alone; the test itself goes on.
    const Case cases[] = {
        {"a folder", "out",
         [](const std::string& path) { std::filesystem::create_directory(path); },
         "%/out: the output cannot be written: it is a folder"},
        {"a named pipe", "out",
         [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "%/out: the output cannot be written: it is not a regular file"},
        {"inside a file", "a/out",
         [](const std::string& path) { std::ofstream(path.substr(0, path.size() - 4)) << "x"; },
         "%/a/out: the output cannot be written: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene t;
        t.ChooseLevel();
        c.arrange(t.PathOf(c.output));
        t.TypeOutputPath(t.PathOf(c.output));

        EXPECT_EQ(RunConversion(t.platform, t.files), 1);
        EXPECT_EQ(t.platform.messages, std::vector<std::string>{"Error: write"});
        EXPECT_EQ(t.platform.details, std::vector<std::string>{t.InFolder(c.detail)});
        EXPECT_TRUE(t.files.temporaryFolders.empty());
    }
}

TEST(ConversionRun, NoRoomForTheTemporaryFileBesideTheTarget) {
    // The target's path is as long as the system takes, so the temporary file, whose name is
    // longer than the target's, cannot be made beside it: the save fails and leaves nothing.
    Scene t;
    t.ChooseLevel();
    const std::string targetName = "a";
    // PATH_MAX counts the closing null, so a path has at most PATH_MAX - 1 characters, of which
    // "/a" takes two. With a PATH_MAX of 4096 the folder gets 4093 characters and the target's
    // path 4095.
    const std::size_t folderLength = PATH_MAX - 1 - (1 + targetName.size());
    std::string folder = t.folder.Path();
    while (folder.size() < folderLength) {
        const std::size_t room = folderLength - folder.size() - 1;
        // Leave at least two characters for the last name and its separator.
        folder += '/';
        // A room of 201 adds 199 characters and leaves two, a separator and one 'd'. Adding 200
        // would leave one, enough for a separator but not for a name, and the folder would miss
        // its exact length.
        folder.append(room <= 200 ? room : std::min<std::size_t>(200, room - 2), 'd');
    }
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    t.TypeOutputPath(folder + "/" + targetName);

    EXPECT_EQ(RunConversion(t.platform, t.files), 1);
    EXPECT_EQ(t.platform.messages, std::vector<std::string>{"Error: write"});
    // The attempt is recorded although it fails, which shows that the run got as far as making the
    // file.
    EXPECT_EQ(t.files.temporaryFolders, std::vector<std::string>{folder + "/"});
    EXPECT_EQ(t.ListFolder(), (Listing{{"level1.lev", ExternalLevel}}));
}

// temporaryFolder is the typed path up to and including its last separator, so it is empty for a
// bare name, which then leads to the current directory set by the open dialog. No extension is
// added to a name typed without one.
TEST(ConversionRun, SavesWhereTheConfirmedPathSays) {
    struct Case {
        const char* name;
        std::string typedPath; // "@" stands for the folder
        std::string temporaryFolder;
        Listing expected;
    };
    const Case cases[] = {
        {"the input itself", "@/level1.lev", "@/", {{"level1.lev", InternalLevel}}},
        {"a name without extension",
         "@/converted",
         "@/",
         {{"level1.lev", ExternalLevel}, {"converted", InternalLevel}}},
        {"a bare name", "out.leb", "", {{"level1.lev", ExternalLevel}, {"out.leb", InternalLevel}}},
        {"a subfolder",
         "@/sub/out.leb",
         "@/sub/",
         {{"level1.lev", ExternalLevel}, {"sub/out.leb", InternalLevel}}},
        // '\\' separates folders on Windows; here it is part of the name, so the file lands in
        // the folder itself either way.
        {"a backslash",
         "@/sub\\out.leb",
         "@/sub\\",
         {{"level1.lev", ExternalLevel}, {"sub\\out.leb", InternalLevel}}},
    };
    const auto inFolder = [](std::string path, const std::string& folder) {
        // Just a leading '@' is replaced; a bare name and an empty string come back as they are.
        if (!path.empty() && path[0] == '@') {
            path.replace(0, 1, folder);
        }
        return path;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene t;
        std::filesystem::create_directory(t.PathOf("sub"));
        t.ChooseLevel();
        t.TypeOutputPath(inFolder(c.typedPath, t.folder.Path()));

        EXPECT_EQ(RunConversion(t.platform, t.files), 0);
        EXPECT_TRUE(t.platform.messages.empty());
        EXPECT_EQ(t.files.temporaryFolders,
                  std::vector<std::string>{inFolder(c.temporaryFolder, t.folder.Path())});
        EXPECT_EQ(t.ListFolder(), c.expected);
    }
}

// The file a chosen link leads to is replaced and keeps its mode; the link stays.
TEST(ConversionRun, ReplacesThroughALinkKeepingTheMode) {
    Scene t;
    std::filesystem::create_directory(t.PathOf("sub"));
    t.WriteFile("sub/private.leb", "old");
    // Differs from what a new file gets under a common umask (0644 with 022), so the check at the
    // end can tell a mode carried over from a default one.
    std::filesystem::permissions(t.PathOf("sub/private.leb"),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write);
    // A relative link target is read from the folder the link stands in, not from the current
    // directory.
    std::filesystem::create_symlink("sub/private.leb", t.PathOf("link.leb"));
    t.ChooseLevel();
    t.TypeOutputPath(t.PathOf("link.leb"));

    EXPECT_EQ(RunConversion(t.platform, t.files), 0);
    EXPECT_TRUE(t.platform.messages.empty());
    // The temporary file belongs beside the file the link leads to, not beside the link.
    EXPECT_EQ(t.files.temporaryFolders, std::vector<std::string>{t.PathOf("sub/")});
    EXPECT_EQ(t.ListFolder(), (Listing{{"level1.lev", ExternalLevel},
                                       {"link.leb", "link to sub/private.leb"},
                                       {"sub/private.leb", InternalLevel}}));
    EXPECT_EQ(std::filesystem::status(t.PathOf("sub/private.leb")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The probe sees 200 bytes and five more follow, but the output must equal the level converted
// from the first 200. A file that shrinks is an error instead, because bytes the run counted on
// are missing.
TEST(ConversionRun, FileGrownAfterTheProbeIsConvertedOnlyAsFarAsProbed) {
    Scene scene;
    scene.ChooseLevel();
    scene.files.afterProbe = [&scene] {
        std::ofstream(scene.PathOf("level1.lev"), std::ios::binary | std::ios::app) << "grown";
    };

    EXPECT_EQ(RunConversion(scene.platform, scene.files), 0);
    EXPECT_TRUE(scene.platform.messages.empty());
    EXPECT_EQ(scene.ListFolder(),
              (Listing{{"level1.lev", ExternalLevel + "grown"}, {"level1.leb", InternalLevel}}));
}

} // namespace
