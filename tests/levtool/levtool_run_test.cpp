// levtool's commands run on real files in a temporary folder, through the Linux platform and
// the scripted files, with failures scripted where a test needs them.
#include "level_builder.h"
#include "levtool_run.h"
#include "posix_levtool_platform.h"
#include "quor_version.h"
#include "scripted_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The length is passed along, so zero bytes within a level do not end the text.
std::string AsText(const Bytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The records take 40, 8 and 24 bytes, so in the External layout they start at 138, 178 and 186,
// the moved value is at 210, the tail at 218 and the end at 230. Many expected texts below rest on
// these numbers. The constants that follow are built from this one, in order, so it must stay
// above them.
const LevelShape Shape{3.0, {2, 0, 1}, 12};
const std::string External = AsText(MakeExternal(Shape));
const std::string Internal = AsText(MakeInternal(Shape));
// Cut inside its second record.
const std::string Damaged = External.substr(0, 180);
// At 200 bytes it is long enough for a level, so it is refused for its magic and not for its size.
const std::string NotALevel(200, 'x');
// What follows every usage error.
constexpr const char* TryHelp = "Try 'levtool --help' for more information.\n";

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the bytes have left the
// stream's buffer before the next step reads the file. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry of the folder and its subfolders, with the files' contents; "/" for a folder.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Names are relative to the folder, so the result can be compared with a table that does
        // not know where the temporary folder lies.
        const std::string name = fs::relative(entry.path(), folder).string();
        contents[name] = entry.is_directory() ? "/" : ReadFile(entry.path().string());
    }
    return contents;
}

// The Linux platform with the standard streams and the terminal scripted.
class TestPlatform : public PosixLevtoolPlatform {
public:
    // Hands out the scripted input a few bytes at a time, as a pipe may.
    std::optional<std::size_t> ReadStandardInput(std::span<std::byte> bytes) override {
        // At most 100 bytes at a time, so the 230 bytes of External take three reads. The read
        // after them gives 0, which is the end of the input. The 100ul matches std::size_t on
        // 64-bit Linux, as std::min needs one type for the whole list.
        const std::size_t now = std::min({bytes.size(), standardInput.size() - inputRead, 100ul});
        std::memcpy(bytes.data(), standardInput.data() + inputRead, now);
        inputRead += now;
        return now;
    }
    bool WriteStandardOutput(std::span<const std::byte> bytes) override {
        standardOutput.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
    bool StandardOutputIsTerminal() override { return outputTerminal; }
    bool StandardErrorIsTerminal() override { return terminal; }

    std::string standardInput;
    // Must go back to 0 whenever standardInput is replaced. Otherwise the new input is read from
    // the middle, or the subtraction in the read wraps around if the new input is shorter.
    std::size_t inputRead = 0;
    std::string standardOutput;
    bool outputTerminal = false;
    // Stands for standard error, where progress is shown; outputTerminal stands for standard
    // output.
    bool terminal = false;
};

// Runs levtool in a fresh folder, which is the current directory during the run.
class LevtoolRun : public testing::Test {
protected:
    // folder_ is declared before previous_, so it exists by the time the body moves into it.
    LevtoolRun() : previous_(fs::current_path()) { fs::current_path(folder_.Path()); }
    // The body runs before the members are destroyed, so the process has left the folder by the
    // time folder_ goes.
    ~LevtoolRun() override { fs::current_path(previous_); }

    // Runs one command line and keeps its two streams in out and err, which the next Run
    // overwrites; a test that compares two runs has to copy them first. The platform and the files
    // keep their state between runs. A limit of 0 sends even the smallest level down the path for
    // large ones.
    int Run(const std::vector<std::string>& arguments,
            std::uint64_t inMemoryLimit = DefaultInMemoryLimit) {
        std::ostringstream outStream;
        std::ostringstream errStream;
        const int status = RunLevtool({arguments.begin(), arguments.end()}, platform, files,
                                      outStream, errStream, inMemoryLimit);
        out = outStream.str();
        err = errStream.str();
        return status;
    }

    // The files of a case's folder, by name; "/" makes a folder.
    static void Lay(const std::map<std::string, std::string>& files) {
        // The map is sorted by name and a folder's name is a prefix of its files' names, so "in"
        // is made before "in/a.lev" is written. create_directory makes one level, so each parent
        // needs an entry of its own.
        for (const auto& [name, bytes] : files) {
            if (bytes == "/") {
                fs::create_directory(name);
            } else {
                WriteFile(name, bytes);
            }
        }
    }

    TemporaryFolder folder_;
    fs::path previous_;
    TestPlatform platform;
    // Shared by all runs of a test, so a fault or a hook set here stays in force until the test
    // changes it.
    ScriptedFiles files;
    std::string out;
    std::string err;
};

// A folder before and after one command line. The whole of it is compared afterwards, so an
// unexpected file fails the case as surely as a missing one.
struct ConvertCase {
    const char* name;
    std::map<std::string, std::string> before; // "/" makes a folder
    std::vector<std::string> arguments;
    int status;
    std::map<std::string, std::string> after; // the whole folder afterwards
    const char* message;                      // part of standard error; "" for none at all
};

// The level's content picks the output's extension, not its name: m.leb holding an External level
// would be written to m.leb, its own input, and is refused. Just the last letter changes, in its
// own case, so e.LeV gives e.LeB. In TwoInputsOneOutput the first input makes ./a.leb and the
// second finds the place taken. The folder of -d is made with its parents, while a missing folder
// in -o is an error.
const ConvertCase ConvertCases[] = {
    {"ExternalBesideAsInternal",
     {{"a.lev", External}},
     {"convert", "a.lev"},
     0,
     {{"a.lev", External}, {"a.leb", Internal}},
     ""},
    {"InternalBesideAsExternal",
     {{"b.leb", Internal}},
     {"convert", "b.leb"},
     0,
     {{"b.leb", Internal}, {"b.lev", External}},
     ""},
    {"UpperCaseKept",
     {{"C.LEV", External}, {"D.LEB", Internal}},
     {"convert", "C.LEV", "D.LEB"},
     0,
     {{"C.LEV", External}, {"C.LEB", Internal}, {"D.LEB", Internal}, {"D.LEV", External}},
     ""},
    {"MixedCaseKept",
     {{"e.LeV", External}},
     {"convert", "e.LeV"},
     0,
     {{"e.LeV", External}, {"e.LeB", Internal}},
     ""},
    {"NeitherExtensionGetsOneAppended",
     {{"plain", External}, {"other.txt", Internal}},
     {"convert", "plain", "other.txt"},
     0,
     {{"plain", External},
      {"plain.leb", Internal},
      {"other.txt", Internal},
      {"other.txt.lev", External}},
     ""},
    {"NameOfBytesThatAreNotText",
     {{"\xff\xfe.lev", External}},
     {"convert", "\xff\xfe.lev"},
     0,
     {{"\xff\xfe.lev", External}, {"\xff\xfe.leb", Internal}},
     ""},
    {"NameLikeAnOptionAfterDashes",
     {{"-x.lev", External}},
     {"convert", "--", "-x.lev"},
     0,
     {{"-x.lev", External}, {"-x.leb", Internal}},
     ""},
    {"IntoAFolder",
     {{"in", "/"}, {"in/a.lev", External}, {"out", "/"}},
     {"convert", "-d", "out", "in/a.lev"},
     0,
     {{"in", "/"}, {"in/a.lev", External}, {"out", "/"}, {"out/a.leb", Internal}},
     ""},
    {"IntoAFolderMadeWithItsParents",
     {{"a.lev", External}},
     {"convert", "-d", "pack/levels/", "a.lev"},
     0,
     {{"a.lev", External}, {"pack", "/"}, {"pack/levels", "/"}, {"pack/levels/a.leb", Internal}},
     ""},
    {"IntoAFolderThatIsAFile",
     {{"a.lev", External}, {"pack", "x"}},
     {"convert", "-d", "pack", "a.lev"},
     1,
     {{"a.lev", External}, {"pack", "x"}},
     "levtool: pack: Error: write: the folder cannot be made: it is not a folder\n"},
    {"IntoAFolderBelowAFile",
     {{"a.lev", External}, {"pack", "x"}},
     {"convert", "-d", "pack/levels", "a.lev"},
     1,
     {{"a.lev", External}, {"pack", "x"}},
     "levtool: pack/levels: Error: write: the folder cannot be made: Not a directory\n"},
    {"FromAnotherFolderBesideIt",
     {{"in", "/"}, {"in/a.leb", Internal}},
     {"convert", "in/a.leb"},
     0,
     {{"in", "/"}, {"in/a.leb", Internal}, {"in/a.lev", External}},
     ""},
    {"NamedOutput",
     {{"a.lev", External}},
     {"convert", "-o", "level.bin", "a.lev"},
     0,
     {{"a.lev", External}, {"level.bin", Internal}},
     ""},
    {"IntoItself", {{"a.lev", External}}, {"convert", "-i", "a.lev"}, 0, {{"a.lev", Internal}}, ""},
    {"ExistingOutputLeftAlone",
     {{"a.lev", External}, {"a.leb", "old"}},
     {"convert", "a.lev"},
     1,
     {{"a.lev", External}, {"a.leb", "old"}},
     "levtool: a.lev: not replacing a.leb, which exists; -f replaces it\n"},
    {"ExistingOutputReplacedWithForce",
     {{"a.lev", External}, {"a.leb", "old"}},
     {"convert", "-f", "a.lev"},
     0,
     {{"a.lev", External}, {"a.leb", Internal}},
     ""},
    {"TwoInputsOneOutput",
     {{"x", "/"}, {"x/a.lev", External}, {"y", "/"}, {"y/a.lev", External}},
     {"convert", "-d", ".", "x/a.lev", "y/a.lev"},
     1,
     {{"x", "/"}, {"x/a.lev", External}, {"y", "/"}, {"y/a.lev", External}, {"a.leb", Internal}},
     "levtool: y/a.lev: not replacing ./a.leb, which exists"},
    {"MisnamedRefused",
     {{"m.leb", External}},
     {"convert", "m.leb"},
     1,
     {{"m.leb", External}},
     "levtool: m.leb: not replacing m.leb, which is the input itself"},
    {"MisnamedIntoAFolderOfItself",
     {{"m.leb", External}},
     {"convert", "-d", ".", "m.leb"},
     1,
     {{"m.leb", External}},
     "which is the input itself"},
    {"MisnamedNamedAsOutput",
     {{"a.lev", External}},
     {"convert", "-o", "./a.lev", "a.lev"},
     1,
     {{"a.lev", External}},
     "which is the input itself"},
    {"MisnamedConvertedIntoItself",
     {{"m.leb", External}},
     {"convert", "-i", "m.leb"},
     0,
     {{"m.leb", Internal}},
     ""},
    {"BatchGoesOnPastBadFiles",
     {{"a.lev", External}, {"bad.lev", Damaged}, {"text.lev", NotALevel}, {"b.leb", Internal}},
     {"convert", "a.lev", "bad.lev", "missing.lev", "text.lev", "b.leb"},
     1,
     {{"a.lev", External},
      {"a.leb", Internal},
      {"bad.lev", Damaged},
      {"text.lev", NotALevel},
      {"b.leb", Internal},
      {"b.lev", External}},
     "levtool: bad.lev: Error: size: "},
    {"MissingFile",
     {},
     {"convert", "missing.lev"},
     1,
     {},
     "levtool: missing.lev: Error: open: the file cannot be opened: No such file or directory\n"},
    {"FolderAsFile",
     {{"dir.lev", "/"}},
     {"convert", "dir.lev"},
     1,
     {{"dir.lev", "/"}},
     "levtool: dir.lev: Error: open: the file cannot be opened: it is a folder\n"},
    {"TooShort",
     {{"a.lev", External.substr(0, 157)}},
     {"convert", "a.lev"},
     1,
     {{"a.lev", External.substr(0, 157)}},
     "levtool: a.lev: Error: size: "},
    {"NotALevel",
     {{"a.lev", NotALevel}},
     {"convert", "a.lev"},
     1,
     {{"a.lev", NotALevel}},
     "levtool: a.lev: Error: header: "},
    {"MissingFolderOfANamedOutput",
     {{"a.lev", External}},
     {"convert", "-o", "nowhere/a.leb", "a.lev"},
     1,
     {{"a.lev", External}},
     "levtool: a.lev: Error: write: no new file can be made beside"},
};

// Names the case in GoogleTest's messages, in place of a dump of its bytes.
void PrintTo(const ConvertCase& row, std::ostream* out) {
    *out << row.name;
}

// Adds the parameter through WithParamInterface because LevtoolRun is already a testing::Test;
// TestWithParam would bring in a second one and make the base ambiguous.
class ConvertRuns : public LevtoolRun, public testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertRuns, LeaveTheFolderAsExpected) {
    const ConvertCase& row = GetParam();
    Lay(row.before);
    EXPECT_EQ(Run(row.arguments), row.status) << err;
    // Also: no temporary file is left behind.
    EXPECT_EQ(Contents("."), row.after);
    // An empty message is a strict demand that standard error stays empty. Looking for an empty
    // string with find would succeed on whatever text was there.
    if (*row.message == '\0') {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
    }
    // No row asks for -v, so converting files has nothing to say on standard output.
    EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(Levtool, ConvertRuns, testing::ValuesIn(ConvertCases),
                         [](const testing::TestParamInfo<ConvertCase>& row) {
                             // This name becomes part of the test's name, so each row's has to be
                             // unique and of letters, digits or underscores.
                             return std::string(row.param.name);
                         });

TEST_F(LevtoolRun, UsageErrorsExitWithTwoAndAPointerToTheHelp) {
    // The file is a good level, so the lines that name it alone are refused for how they are put
    // together and not for what they point at.
    WriteFile("a.lev", External);
    const std::vector<std::vector<std::string>> misuses = {
        {},
        {"convert"},
        {"convert", "--unknown", "a.lev"},
        {"rename", "a.lev"},
        {"convert", "-o", "x", "a.lev", "b.lev"},
        {"convert", "-i", "-o", "x", "a.lev"},
        {"convert", "-i", "-d", ".", "a.lev"},
        {"convert", "-o", "x", "-d", ".", "a.lev"},
        {"convert", "-", "a.lev"},
        {"convert", "-o", "x", "-"},
        {"check"},
        {"info", "--verbose", "a.lev"},
    };
    for (const auto& arguments : misuses) {
        std::string line;
        for (const auto& argument : arguments) {
            line += argument + " ";
        }
        // 2 tells a misuse apart from 1, which stands for a file that failed.
        EXPECT_EQ(Run(arguments), 2) << line;
        // One line that says what is wrong, then where to read more.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << line << err;
        EXPECT_TRUE(err.starts_with("levtool: ")) << line << err;
        EXPECT_TRUE(err.ends_with(TryHelp)) << line << err;
    }
    // A refused line must not have converted anything on the way, so the folder still holds its
    // one file.
    EXPECT_EQ(Contents("."), (std::map<std::string, std::string>{{"a.lev", External}}));
}

// One record of one element, and a tail of one byte.
const std::string OfOne = AsText(MakeExternal({1.0, {1}, 1}));
// A count no level can hold, over five records without elements; cut one byte into the sixth.
const std::string CountTooLarge = AsText(MakeExternal({1e12, {0, 0, 0, 0, 0}, 8})).substr(0, 179);

// What levtool says, word for word, and its exit status.
struct WordsCase {
    // Both streams are compared in full, unlike the message of a ConvertCase, which is a part to
    // be found.
    const char* name;
    std::map<std::string, std::string> before;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

// Builds the two lines that a usage error prints. It serves to initialize the table below, which
// works at that early point because TryHelp is a compile-time constant.
std::string UsageError(const std::string& what) {
    return "levtool: " + what + '\n' + TryHelp;
}

// The first error wins over a later --help. In CountsOfOne the single record takes 8 + 16 = 24
// bytes from 138, the moved value is at 162 and the tail is the last of the 171 bytes, so the
// words must be singular: 1 record, 1 element, 1 byte. In StoredCountNamed five records of 8 bytes
// end at 178, where the one byte left is too little for the sixth.
const WordsCase WordsCases[] = {
    {"UnknownOption", {}, {"--foo"}, 2, "", UsageError("unrecognized option '--foo'")},
    {"UnknownShortOption", {}, {"-V"}, 2, "", UsageError("invalid option -- 'V'")},
    {"VersionShortened", {}, {"--vers"}, 0, "levtool " QUOR_VERSION_NOTICE, ""},
    {"Version", {}, {"--version"}, 0, "levtool " QUOR_VERSION_NOTICE, ""},
    {"ErrorBeforeHelp", {}, {"--foo", "--help"}, 2, "", UsageError("unrecognized option '--foo'")},
    {"NoCommand", {}, {}, 2, "", UsageError("missing command (convert, check or info)")},
    {"UnknownCommand", {}, {"conver", "a.lev"}, 2, "", UsageError("unknown command 'conver'")},
    {"UnknownOptionOfConvert",
     {},
     {"convert", "--foo", "a.lev"},
     2,
     "",
     UsageError("unrecognized option '--foo'")},
    {"ShortOptionWithoutItsArgument",
     {},
     {"convert", "-o"},
     2,
     "",
     UsageError("option requires an argument -- 'o'")},
    {"LongOptionWithoutItsArgument",
     {},
     {"convert", "a.lev", "--out"},
     2,
     "",
     UsageError("option '--output' requires an argument")},
    {"OptionOfAnotherCommand",
     {},
     {"check", "-v", "x"},
     2,
     "",
     UsageError("invalid option -- 'v'")},
    {"AmbiguousOption",
     {},
     {"convert", "--ver", "a.lev"},
     2,
     "",
     UsageError("option '--ver' is ambiguous; possibilities: '--verbose' '--version'")},
    {"ArgumentToAFlag",
     {},
     {"info", "--json=yes", "a.lev"},
     2,
     "",
     UsageError("option '--json' doesn't allow an argument")},
    {"NoFile", {}, {"check"}, 2, "", UsageError("missing file operand")},
    {"OptionsAfterTheFiles",
     {{"a.lev", External}},
     {"convert", "a.lev", "--verb", "-d", "out"},
     0,
     "a.lev -> out/a.leb\n",
     ""},
    {"OutputExists",
     {{"a.lev", External}, {"a.leb", "old"}},
     {"convert", "a.lev"},
     1,
     "",
     "levtool: a.lev: not replacing a.leb, which exists; -f replaces it\n"},
    {"OutputIsTheInput",
     {{"a.leb", External}},
     {"convert", "a.leb"},
     1,
     "",
     "levtool: a.leb: not replacing a.leb, which is the input itself (it holds an External "
     "level); -i converts a file into itself\n"},
    {"OutputIsAFolder",
     {{"a.lev", External}, {"a.leb", "/"}},
     {"convert", "a.lev"},
     1,
     "",
     "levtool: a.lev: not replacing a.leb, which is a folder\n"},
    {"CountsOfOne",
     {{"one.lev", OfOne}},
     {"info", "one.lev"},
     0,
     "one.lev: External level of 171 bytes\n"
     "  record count 1: 1 record, 1 element\n"
     "  record block at 138, 24 bytes\n"
     "  moved value at 162\n"
     "  tail at 170, 1 byte\n",
     ""},
    {"StoredCountNamed",
     {{"huge.lev", CountTooLarge}},
     {"check", "huge.lev"},
     1,
     "",
     "levtool: huge.lev: Error: size: the record count 1e+12 is more than a level can hold; "
     "taken as 2147483647 records, record 6 at offset 178 needs at least 8 bytes for its lead "
     "word and element count, but only 1 remains\n"},
    {"Folder",
     {{"dir", "/"}},
     {"check", "dir"},
     1,
     "",
     "levtool: dir: Error: open: the file cannot be opened: it is a folder\n"},
};

void PrintTo(const WordsCase& row, std::ostream* out) {
    *out << row.name;
}

// Inherits the fixture and the parameter separately, as ConvertRuns does, so that there is a
// single testing::Test base.
class Words : public LevtoolRun, public testing::WithParamInterface<WordsCase> {};

TEST_P(Words, AreLevtoolsOwn) {
    const WordsCase& row = GetParam();
    Lay(row.before);
    // The streams are checked in the next lines, so a wrong status does not hide wrong words:
    // EXPECT goes on after a failure.
    EXPECT_EQ(Run(row.arguments), row.status);
    EXPECT_EQ(out, row.out);
    EXPECT_EQ(err, row.err);
}

INSTANTIATE_TEST_SUITE_P(Levtool, Words, testing::ValuesIn(WordsCases),
                         [](const testing::TestParamInfo<WordsCase>& row) {
                             return std::string(row.param.name);
                         });

// A level's bytes would garble a terminal, so the command is refused as a misuse, with status 2.
TEST_F(LevtoolRun, AConvertedLevelIsNotWrittenToATerminal) {
    platform.outputTerminal = true;
    platform.standardInput = External;
    EXPECT_EQ(Run({"convert", "-"}), 2);
    // Compares the first line alone; the pointer to the help behind it is checked by its ending.
    EXPECT_EQ(err.substr(0, err.find('\n')),
              "levtool: - writes the converted level to standard output, which is a terminal "
              "here; redirect it (> out.leb) or pipe it");
    EXPECT_TRUE(err.ends_with(TryHelp)) << err;
    // The refusal has to come before any input is taken, or a user would type or pipe a whole
    // level in vain.
    EXPECT_EQ(platform.inputRead, 0u);
    EXPECT_EQ(platform.standardOutput, "");
    // Files are written where they are named, whatever standard output is.
    WriteFile("a.lev", External);
    EXPECT_EQ(Run({"convert", "a.lev"}), 0);
}

TEST_F(LevtoolRun, AMistypedCommandIsNamed) {
    // a.lev does not exist here, yet the message is about the command, so that is judged before a
    // file is opened.
    EXPECT_EQ(Run({"conver", "a.lev"}), 2);
    EXPECT_EQ(err, std::string("levtool: unknown command 'conver'\n") + TryHelp);
}

// The texts looked for include line starts, so that "check" as a command is not mistaken for the
// word in a sentence. The exit statuses are part of the help as well.
TEST_F(LevtoolRun, HelpListsEveryOptionAndVersionNamesIt) {
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_EQ(err, "");
    for (const char* option :
         {"\n  convert  ", "\n  check  ", "\n  info  ", "-f, --force", "-v, --verbose",
          "-i, --in-place", "-o, --output=OUT", "-d, --directory=DIR", "--json", "-h, --help",
          "--version", "\n 0  if every FILE succeeded,\n 1  if any FILE failed,\n 2  if ",
          "levtool(1)"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
    // Lines that fit a terminal, and no empty one at the end.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    // Ending in a full stop and one newline rules out an empty last line.
    EXPECT_TRUE(out.ends_with(".\n")) << out;
    // Asked for after a command, among its files, too.
    const std::string help = out;
    // There is no a.lev in the folder, and the status is still 0, so --help among the operands
    // stops the command before it touches a file.
    EXPECT_EQ(Run({"convert", "a.lev", "--help"}), 0);
    EXPECT_EQ(out, help);

    EXPECT_EQ(Run({"--version"}), 0);
    // The notice is pasted onto the literal at compile time, and the output is compared whole, so
    // nothing may follow the notice.
    EXPECT_EQ(out, "levtool " QUOR_VERSION_NOTICE);
}

TEST_F(LevtoolRun, VerboseSaysWhereEachLevelWent) {
    WriteFile("a.lev", External);
    WriteFile("b.leb", Internal);
    // The two levels have different layouts, and the lines come in the order of the arguments.
    EXPECT_EQ(Run({"convert", "-v", "a.lev", "b.leb"}), 0);
    EXPECT_EQ(out, "a.lev -> a.leb\nb.leb -> b.lev\n");
}

// In memory, and beyond the limit through a scratch file; the output in order either way.
TEST_F(LevtoolRun, StandardInputToStandardOutput) {
    // At the usual limit the 230 bytes are handled in memory, and with a limit of 0 they go
    // through the scratch file.
    for (const std::uint64_t limit : {DefaultInMemoryLimit, std::uint64_t{0}}) {
        const std::string trace = "limit " + std::to_string(limit);
        for (const auto& [input, output] : {std::pair{Internal, External}, {External, Internal}}) {
            platform.standardInput = input;
            // The same platform serves all rounds, so its reading position and collected output
            // have to be reset, or a round would see the end of its input at once.
            platform.inputRead = 0;
            platform.standardOutput.clear();
            EXPECT_EQ(Run({"convert", "-"}, limit), 0) << trace << err;
            EXPECT_EQ(platform.standardOutput, output) << trace;
        }
        platform.standardInput = Damaged;
        platform.inputRead = 0;
        platform.standardOutput.clear();
        EXPECT_EQ(Run({"convert", "-"}, limit), 1) << trace;
        // Not even a first part of the output may appear for a damaged level: a program at the
        // other end of a pipe could not take it back.
        EXPECT_EQ(platform.standardOutput, "") << trace;
        // Searching backwards from position 0 can match there alone, so this tests how the text
        // starts.
        EXPECT_EQ(err.rfind("levtool: -: Error: size: ", 0), 0) << trace << err;
    }
    // Nothing stays behind in the current folder, whichever way the level went and whether or not
    // it converted.
    EXPECT_EQ(Contents("."), (std::map<std::string, std::string>{}));
}

// Every step of the save can fail; each leaves the existing target byte for byte as it was,
// and no temporary file behind.
TEST_F(LevtoolRun, AFailedSaveLeavesTheTargetAsItWas) {
    using Fault = ScriptedFiles::Fault;
    // Each step fails for small and for large levels, as the two are written along different
    // paths.
    for (const Fault fault :
         {Fault::CannotCreate, Fault::RefusesBytes, Fault::FlushFails, Fault::MoveFails}) {
        for (const bool large : {false, true}) {
            const std::string trace =
                "fault " + std::to_string(static_cast<int>(fault)) + (large ? " large" : "");
            // The files are written afresh in each round, so that a round's failure cannot leave
            // its traces in the next.
            WriteFile("a.lev", External);
            WriteFile("b.lev", External);
            WriteFile("a.leb", "old a");
            WriteFile("b.leb", "old b");
            files.fault = fault;
            // The targets exist, so without -f the run would refuse them and not reach the save
            // that is meant to fail.
            EXPECT_EQ(Run({"convert", "-f", "a.lev", "b.lev"}, large ? 0 : DefaultInMemoryLimit), 1)
                << trace;
            EXPECT_EQ(Contents("."), (std::map<std::string, std::string>{{"a.lev", External},
                                                                         {"b.lev", External},
                                                                         {"a.leb", "old a"},
                                                                         {"b.leb", "old b"}}))
                << trace;
            // Both inputs must be reported: the first failure does not end the batch.
            EXPECT_NE(err.find("levtool: a.lev: Error: write: "), std::string::npos) << trace;
            EXPECT_NE(err.find("levtool: b.lev: Error: write: "), std::string::npos) << trace;
            // Each message ends with the system's reason.
            std::istringstream lines(err);
            for (std::string line; std::getline(lines, line);) {
                // This is the system's text for EIO, which the scripted faults give as their
                // reason.
                EXPECT_TRUE(line.ends_with(": Input/output error")) << trace << ": " << line;
            }
        }
    }
}

TEST_F(LevtoolRun, VerboseNamesOnlyTheOutputsThatReachedTheirPlace) {
    WriteFile("a.lev", External);
    WriteFile("b.lev", External);
    WriteFile("c.lev", External);
    // Another program makes b.leb after the run looked and before the outputs are moved.
    files.beforeFirstMove = [] { WriteFile("b.leb", "theirs"); };
    EXPECT_EQ(Run({"convert", "-v", "a.lev", "b.lev", "c.lev"}), 1);
    // b.lev is missing here, as a line is printed for a level that has arrived and not for one
    // that was merely written. The levels around it still go through.
    EXPECT_EQ(out, "a.lev -> a.leb\nc.lev -> c.leb\n");
    EXPECT_EQ(err, "levtool: b.lev: not replacing b.leb, which exists; -f replaces it\n");
    EXPECT_EQ(ReadFile("b.leb"), "theirs");
    EXPECT_EQ(ReadFile("c.leb"), Internal);
}

// On Linux a renamed file is sure to survive a crash only when its folder has been flushed too.
// The run therefore reports a failure although the move itself went well.
TEST_F(LevtoolRun, AFolderThatCannotBeFlushedFailsTheMovedFiles) {
    WriteFile("a.lev", External);
    files.fault = ScriptedFiles::Fault::FlushMovesFails;
    EXPECT_EQ(Run({"convert", "a.lev"}), 1);
    EXPECT_EQ(err, "levtool: a.lev: Error: write: the output's folder cannot be flushed to the "
                   "disk: Input/output error\n");
}

TEST_F(LevtoolRun, ABatchIsFlushedOnceAndOneFileByItself) {
    for (int i = 0; i < 20; ++i) {
        WriteFile("level" + std::to_string(i) + ".lev", External);
    }
    std::vector<std::string> arguments{"convert"};
    for (int i = 0; i < 20; ++i) {
        arguments.push_back("level" + std::to_string(i) + ".lev");
    }
    EXPECT_EQ(Run(arguments), 0);
    // Twenty outputs share one flush. Flushing each by itself would count 20 and make large
    // batches slow.
    EXPECT_EQ(files.flushes, 1);
    EXPECT_EQ(ReadFile("level19.leb"), Internal);
}

// Levels above the in-memory limit are described through a window and written piece by
// piece; the output is byte for byte what the conversion in memory gives.
TEST_F(LevtoolRun, LargeLevelsConvertByPiecesToTheSameBytes) {
    // Over a MiB each, so that the walk takes several windows and the copy several buffers.
    std::vector<std::int32_t> manySmall(50000);
    // The counts go 0, 1, 2, 3 and again, 75000 elements in all, so this block is 50000 * 8 +
    // 75000 * 16 = 1600000 bytes.
    for (std::size_t i = 0; i < manySmall.size(); ++i) {
        manySmall[i] = static_cast<std::int32_t>(i % 4);
    }
    // Besides the plain shape there are a level without records, a count with a fraction, a block
    // that starts with empty records, one record of 70000 * 16 = 1120000 bytes and the many small
    // ones. Tails of 0 to 24 bytes put the level's end at different distances from the block.
    const std::vector<LevelShape> shapes = {Shape,
                                            {0.0, {}, 24},
                                            {2.9, {1, 4, 7}, 0},
                                            {5.0, {0, 0, 3, 0, 1}, 3},
                                            {3.0, {70000, 0, 2}, 5},
                                            {50000.0, manySmall, 7}};
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        for (const bool internal : {false, true}) {
            const Bytes level = internal ? MakeInternal(shapes[i]) : MakeExternal(shapes[i]);
            Bytes converted = level;
            // The conversion in memory is the yardstick, so a shape it refuses ends the test here
            // rather than being compared.
            ASSERT_TRUE(std::holds_alternative<LevelLayout>(ConvertLevel(converted)));
            const std::string trace = "shape " + std::to_string(i) + (internal ? " leb" : " lev");
            WriteFile("in", AsText(level));
            // The limit of 0 forces the path by pieces even for the short shapes. From the second
            // round on, out exists already, hence -f.
            EXPECT_EQ(Run({"convert", "-f", "-o", "out", "in"}, 0), 0) << trace << err;
            EXPECT_EQ(ReadFile("out"), AsText(converted)) << trace;
        }
    }
}

// A large level's bulk is copied before its walk is done; one that turns out damaged leaves
// nothing behind and is reported as in memory.
TEST_F(LevtoolRun, LargeDamagedLevelsLeaveNothingBehind) {
    // One level for each way to fail: a record past the end, a wrong magic and a file that is too
    // short.
    const std::map<std::string, std::string> before = {
        {"bad.lev", Damaged}, {"text.lev", NotALevel}, {"short.lev", External.substr(0, 157)}};
    for (const auto& [name, bytes] : before) {
        WriteFile(name, bytes);
    }
    const std::vector<std::string> arguments = {"convert", "bad.lev", "text.lev", "short.lev"};
    EXPECT_EQ(Run(arguments), 1);
    // The next Run overwrites err, so the messages are copied before the same line is run with a
    // limit of 0.
    const std::string inMemory = err;
    EXPECT_EQ(Run(arguments, 0), 1);
    EXPECT_EQ(err, inMemory);
    // Neither run may have left an output or a temporary file.
    EXPECT_EQ(Contents("."), before);
}

TEST_F(LevtoolRun, CheckAndInfoTellTheSameThroughTheWindow) {
    WriteFile("a.lev", External);
    WriteFile("bad.lev", Damaged);
    for (const char* command : {"check", "info"}) {
        // The first run sets the standard that the second, through the window, has to meet word
        // for word. One good and one damaged level cover both streams.
        Run({command, "a.lev", "bad.lev"});
        const std::string inMemory = out + err;
        EXPECT_EQ(Run({command, "a.lev", "bad.lev"}, 0), 1);
        EXPECT_EQ(out + err, inMemory) << command;
    }
}

// The walk where the system maps the level, and the walk through windows read ahead of it,
// find what the walk in memory finds, wherever the fault lies against the windows' edges:
// windows of 256 KiB that start a page before the end of the one before, so that record
// 32750's element count (at 142 + 8 * 32750) straddles the end of the first, and record
// 65006's the end of the second. The last lies past the windows where the walk tries reading
// ahead and reading alone, 23 MiB in.
TEST_F(LevtoolRun, AFaultIsFoundAsInMemoryWhereverItLiesAgainstTheWindows) {
    // The level with the element count at countOffset made negative: what check says of it
    // mapped and through the windows is what it says in memory, which is given.
    const auto checkedBothWays = [this](const LevelShape& shape, std::size_t countOffset,
                                        std::size_t record) {
        // The level is sound but for one count, which becomes -1, so the fault found must be the
        // one at countOffset.
        Bytes level = MakeExternal(shape);
        PutUint32Le(level, countOffset, 0xFFFFFFFF);
        WriteFile("edge.lev", AsText(level));
        EXPECT_EQ(Run({"check", "edge.lev"}), 1);
        const std::string inMemory = err;
        for (const bool mapped : {true, false}) {
            // With the limit at 0 the level is not held in memory, and this switch picks between
            // the two ways left, mapping it and reading it through windows.
            files.mapFiles = mapped;
            EXPECT_EQ(Run({"check", "edge.lev"}, 0), 1);
            EXPECT_EQ(err, inMemory) << "record " << record << (mapped ? ", mapped" : "");
        }
        return inMemory;
    };

    constexpr std::int32_t Records = 3000000;
    const LevelShape shape{Records, std::vector<std::int32_t>(Records, 0), 8};
    // These numbers count from 0 and the messages from 1, so 32750 is reported as record 32751.
    // Around each window's end the record before, the one across and the one after are tried: 142
    // + 8 * 32750 = 262142, two bytes short of 262144. The last record checks the end of a level
    // of 24000154 bytes.
    for (const std::int32_t bad : {0, 32749, 32750, 32751, 65005, 65006, 65007, Records - 1}) {
        const auto record = static_cast<std::size_t>(bad) + 1;
        const std::string said = checkedBothWays(
            shape, ExternalBlockStart + LeadWordSize + 8 * static_cast<std::size_t>(bad), record);
        EXPECT_NE(said.find("record " + std::to_string(record) + " of"), std::string::npos) << said;
    }

    // Records of 0 to 3 elements, walked two at a time where the counts the second may start
    // at are in the window, and one by one near its end: a fault in each record whose count
    // lies in the last 360 bytes of the first two windows.
    constexpr std::int32_t Small = 60000;
    std::vector<std::int32_t> counts(Small);
    std::vector<std::size_t> countOffsets;
    std::size_t offset = ExternalBlockStart + LeadWordSize;
    for (std::int32_t i = 0; i < Small; ++i) {
        // Gives the elements 0, 3, 2, 1 and again, so neighbouring records differ in length and
        // four of them take 4 * 8 + 6 * 16 = 128 bytes.
        counts[static_cast<std::size_t>(i)] = i * 7 % 4;
        // Stored before the step, so each entry is the offset of that record's own count. The step
        // is the record's 8 fixed bytes plus 16 for each element.
        countOffsets.push_back(offset);
        offset += 8 + 16 * static_cast<std::size_t>(counts[static_cast<std::size_t>(i)]);
    }
    const LevelShape small{Small, counts, 8};
    const auto nearAnEnd = [](std::size_t at) {
        // The first window ends at 262144. The second starts 4096 bytes before that, at 258048,
        // and ends at 520192.
        for (const std::size_t end : {std::size_t{262144}, std::size_t{520192}}) {
            if (at < end && end - at <= 360) {
                return true;
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < countOffsets.size(); ++i) {
        // Each check writes and walks a level of nearly 2 MB several times, so it is done for the
        // few records near an edge, about eleven at each, and not for all 60000.
        if (nearAnEnd(countOffsets[i])) {
            checkedBothWays(small, countOffsets[i], i + 1);
        }
    }
}

// A large level that another program changes while check walks it where the system maps it:
// cut short at a page's start, where a look past its new end is a fault of the system's; cut
// short within a page, whose rest reads as zeros; and grown. Whatever the walk saw, check says
// the file changed, and the next level is mapped and checked as ever. A page the system could
// not read, in a file that did not change, is told as a read that fails.
TEST_F(LevtoolRun, CheckOfAMappedLevelSaysItChangedOrCouldNotBeRead) {
    // Each record takes 8 + 3 * 16 = 56 bytes, so the level is about 33.6 million bytes long and a
    // cut at 8 MiB falls well inside its records.
    const LevelShape shape{600000, std::vector<std::int32_t>(600000, 3), 8};
    const std::string level = AsText(MakeExternal(shape));
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"cut at a page", [] { fs::resize_file("changing.lev", std::uintmax_t{8} << 20); }},
        {"cut within a page", [] { fs::resize_file("changing.lev", (8u << 20) + 100); }},
        {"grown", [] { std::ofstream("changing.lev", std::ios::app) << "more"; }},
    };
    for (const auto& [change, changeIt] : changes) {
        // Both files are written anew in each round, as the round before has cut or grown one of
        // them.
        WriteFile("changing.lev", level);
        WriteFile("steady.lev", level);
        // The hook runs for the second file's mapping too, so the flag makes the change happen
        // once, while changing.lev is mapped. The flag lives in the lambda itself, which is why it
        // is mutable, and each round starts with a new one.
        files.afterMap = [&changeIt = changeIt, changed = false]() mutable {
            if (!std::exchange(changed, true)) {
                changeIt();
            }
        };
        EXPECT_EQ(Run({"check", "changing.lev", "steady.lev"}, 0), 1) << change;
        EXPECT_EQ(err, "levtool: changing.lev: Error: read: the file changed while it was read\n")
            << change;
        // The level after the changed one is still checked and printed, so a fault while reading a
        // mapping does not harm the next.
        EXPECT_EQ(out, "steady.lev: External level, converts to Internal\n") << change;
    }

    // A page the system could not read, in a file as it was: what a failed read says.
    files.afterMap = nullptr;
    // The same failure of a mapped page must now be told as a failed read, since the file's size
    // and content did not change.
    files.mappedPageLost = true;
    EXPECT_EQ(Run({"check", "steady.lev"}, 0), 1);
    EXPECT_EQ(err,
              "levtool: steady.lev: Error: read: the file cannot be read: Input/output error\n");
}

TEST_F(LevtoolRun, CheckSaysWhetherEachLevelConverts) {
    WriteFile("a.lev", External);
    WriteFile("b.leb", Internal);
    WriteFile("bad.lev", Damaged);
    // The damaged level stands between two good ones, so this also shows that check goes on after
    // a failure. Its second record starts at 178 of 180 bytes, which leaves 2.
    EXPECT_EQ(Run({"check", "a.lev", "bad.lev", "b.leb"}), 1);
    EXPECT_EQ(out, "a.lev: External level, converts to Internal\n"
                   "b.leb: Internal level, converts to External\n");
    EXPECT_EQ(err, "levtool: bad.lev: Error: size: record 2 of 3 at offset 178 needs at least 8 "
                   "bytes for its lead word and element count, but only 2 remain\n");
    // The same good levels without the damaged one give 0, so the 1 above came from bad.lev.
    EXPECT_EQ(Run({"check", "a.lev", "b.leb"}), 0);
}

TEST_F(LevtoolRun, CheckSaysWhenANameIsThatOfTheOtherLayout) {
    WriteFile("m.leb", External);
    WriteFile("M.LEV", Internal);
    WriteFile("plain", External);
    // A misleading name is a remark and not a failure: the status stays 0 and standard error
    // empty. The extension counts in either case of letters, and plain, which has neither, gets no
    // remark.
    EXPECT_EQ(Run({"check", "m.leb", "M.LEV", "plain"}), 0);
    EXPECT_EQ(out, "m.leb: External level, converts to Internal; named as an Internal level, so "
                   "convert needs -i (into itself) or -o OUT\n"
                   "M.LEV: Internal level, converts to External; named as an External level, so "
                   "convert needs -i (into itself) or -o OUT\n"
                   "plain: External level, converts to Internal\n");
    EXPECT_EQ(err, "");
}

TEST_F(LevtoolRun, InfoInWords) {
    WriteFile("a.lev", External);
    EXPECT_EQ(Run({"info", "a.lev"}), 0);
    // The block is 40 + 8 + 24 = 72 bytes from 138, the moved value follows at 210 and takes 8,
    // and 12 bytes of tail from 218 complete the 230.
    EXPECT_EQ(out, "a.lev: External level of 230 bytes\n"
                   "  record count 3: 3 records, 3 elements\n"
                   "  record block at 138, 72 bytes\n"
                   "  moved value at 210\n"
                   "  tail at 218, 12 bytes\n");
}

TEST_F(LevtoolRun, InfoGivesTheRecordCountAsStored) {
    // Each row pairs a stored count with the start of the line expected for it. The first is the
    // double next above 3: it must be shown in full although it still means three records.
    const struct {
        LevelShape shape;
        const char* line;
    } cases[] = {
        {{3.0000000000000004, {1, 1, 1}, 4}, "  record count 3.0000000000000004: 3 records,"},
        {{-1234567.25, {}, 20}, "  record count -1234567.25: 0 records,"},
        {{0.30000000000000004, {}, 20}, "  record count 0.30000000000000004: 0 records,"},
        {{std::numeric_limits<double>::quiet_NaN(), {}, 20}, "  record count nan: 0 records,"},
    };
    for (const auto& c : cases) {
        WriteFile("a.lev", AsText(MakeExternal(c.shape)));
        EXPECT_EQ(Run({"info", "a.lev"}), 0);
        // The newline in front ties the match to the start of a line, and the row's text stops at
        // the comma, so the number of elements is left open.
        EXPECT_NE(out.find(std::string("\n") + c.line), std::string::npos) << out;
    }
}

TEST_F(LevtoolRun, InfoAsJsonLines) {
    Bytes nanCount = MakeInternal({0.0, {}, 20});
    // Written over a sound level without records, whose count of 0 the NaN replaces. As NaN counts
    // as no records either, the rest of the level still fits.
    PutDoubleLe(nanCount, RecordCountOffset, std::numeric_limits<double>::quiet_NaN());
    WriteFile("a.lev", External);
    WriteFile("nan.leb", AsText(nanCount));
    WriteFile("bad.lev", Damaged);
    WriteFile("\xff.lev", External);
    // The names mix good levels, a damaged one, a missing one and a name that is not valid UTF-8.
    // One failure is enough for the status of 1.
    EXPECT_EQ(Run({"info", "--json", "a.lev", "nan.leb", "bad.lev", "missing", "\xff.lev"}), 1);

    std::istringstream lines(out);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) {
        // Each line is parsed by itself, and parse throws on a line that is not a complete JSON
        // value, so an object spread over several lines would fail.
        objects.push_back(nlohmann::json::parse(line));
    }
    // There is one object for each file, failed ones included. This has to be an ASSERT, as the
    // checks below index the list.
    ASSERT_EQ(objects.size(), 5u) << out;
    const std::set<std::string> levelKeys = {"file",         "layout",      "size",
                                             "record_count", "records",     "block_offset",
                                             "block_length", "tail_offset", "moved_value_offset",
                                             "tail_length",  "elements"};
    const std::set<std::string> faultKeys = {"file", "error", "detail"};
    // Collects the names of an object's members, so that an extra member is noticed as well as a
    // missing one.
    const auto keys = [](const nlohmann::json& object) {
        std::set<std::string> names;
        for (const auto& [key, value] : object.items()) {
            names.insert(key);
        }
        return names;
    };
    EXPECT_EQ(keys(objects[0]), levelKeys);
    EXPECT_EQ(objects[0], nlohmann::json::parse(R"({"file":"a.lev","layout":"External",
        "size":230,"record_count":3.0,"records":3,"block_offset":138,"block_length":72,
        "moved_value_offset":210,"tail_offset":218,"tail_length":12,"elements":3})"));
    // JSON has no way to write NaN, so the count is given as null.
    EXPECT_TRUE(objects[1]["record_count"].is_null());
    EXPECT_EQ(objects[1]["layout"], "Internal");
    EXPECT_EQ(keys(objects[2]), faultKeys);
    EXPECT_EQ(objects[2]["error"], "Error: size");
    EXPECT_EQ(objects[2]["detail"], "record 2 of 3 at offset 178 needs at least 8 bytes for its "
                                    "lead word and element count, but only 2 remain");
    EXPECT_EQ(objects[3]["error"], "Error: open");
    // JSON text has to be Unicode, so the byte FF is replaced by U+FFFD, which is EF BF BD in
    // UTF-8.
    EXPECT_EQ(objects[4]["file"], "\xef\xbf\xbd.lev");
}

TEST_F(LevtoolRun, ProgressOnATerminalOnly) {
    WriteFile("a.lev", External);
    WriteFile("b.lev", External);
    EXPECT_EQ(Run({"check", "a.lev", "b.lev"}), 0);
    // With standard error sent to a file or a pipe, progress would mix with the messages, so
    // nothing may be written.
    EXPECT_EQ(err, "");

    platform.terminal = true;
    EXPECT_EQ(Run({"check", "a.lev", "b.lev"}), 0);
    // The carriage return takes the cursor back to the start of the line, so each report
    // overwrites the one before.
    EXPECT_NE(err.find("\rlevtool: 2/2 files"), std::string::npos) << err;
    // Wiped at the end, so the terminal's line is clean again.
    EXPECT_EQ(err.back(), '\r');

    // With a limit of 0 a single file shows its own progress in percent, even one as short as
    // this.
    EXPECT_EQ(Run({"check", "a.lev"}, 0), 0);
    EXPECT_NE(err.find("\rlevtool: a.lev: 0%"), std::string::npos) << err;
}

} // namespace
