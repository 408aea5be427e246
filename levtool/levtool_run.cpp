/*
 * Runs one levtool command from its arguments to an exit status. RunLevtool has ParseArguments
 * settle everything the command line alone can decide, lets the platform expand the operands, and
 * then hands the files to a single Run. Run takes the files in turn through one LevelInput, so
 * what it knows of a level holds only until the next is opened. A file that fails is reported on
 * the error stream and the loop goes on, while converted files gather in a BatchSave that is
 * committed after the last one. Results go through Print, and Finish turns what was remembered of
 * failures into the status.
 */
#include "levtool_run.h"

#include "batch_save.h"
#include "command_line.h"
#include "output_path.h"
#include "progress_line.h"
#include "quor_version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

namespace {

// What --help prints: the commands and options as the manual page explains them, less its
// detail.
constexpr const char* Help =
    "Usage: levtool convert [OPTION]... FILE...\n"
    "  or:  levtool check FILE...\n"
    "  or:  levtool info [--json] FILE...\n"
    "  or:  levtool --help | --version\n"
    "Convert, check and describe quor12 levels: External (.lev) and Internal (.leb).\n"
    "\n"
    "Commands:\n"
    "  convert  convert each FILE into the other layout, beside it unless told where,\n"
    "             named as tovrik names it (meadow.lev becomes meadow.leb)\n"
    "  check    say whether each FILE is a sound level, or where and why it is broken\n"
    "  info     describe what each FILE holds\n"
    "\n"
    "Options of convert:\n"
    "  -f, --force          replace an output that exists\n"
    "  -i, --in-place       convert each FILE into itself\n"
    "  -o, --output=OUT     write the output to OUT (one FILE only)\n"
    "  -d, --directory=DIR  write the outputs into DIR, made if it does not exist\n"
    "  -v, --verbose        print a line for each level converted\n"
    "\n"
    "Option of info:\n"
    "      --json           print one JSON object for each FILE, one per line\n"
    "\n"
    "  -h, --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "A FILE of - alone converts standard input to standard output. Options may come\n"
    "before or after the files, and -- ends them. A long option may be shortened to\n"
    "any start that no other option shares (--verb for --verbose).\n"
    "\n"
    "Exit status:\n"
    " 0  if every FILE succeeded,\n"
    " 1  if any FILE failed,\n"
    " 2  if the command line was wrong.\n"
    "\n"
    "Full documentation: levtool(1), or README.txt beside levtool.exe on Windows.\n";

// The name that stands for standard input and output.
constexpr const char* StandardStream = "-";

// The order is tied to Commands: ParseArguments casts a position in that array to this type, so a
// new command takes the same place in both.
enum class Command { Convert, Check, Info };
constexpr std::array<std::string_view, 3> Commands = {"convert", "check", "info"};

// What the command line asked for. ParseArguments lets at most one of inPlace, output and folder
// through; with none of them each output is named after its input.
struct Arguments {
    Command command = Command::Convert;
    // Views of the arguments, held once: a batch may name a great many files.
    std::vector<std::string_view> files;
    // Lets an existing output be replaced, but not the input itself: Refusal checks for that
    // whatever force says.
    bool force = false;
    bool verbose = false;
    bool inPlace = false;
    // Set to "-" it means standard output, which Convert and RunLevtool both test for.
    std::optional<std::string> output;
    // An empty name is kept apart from none given: no folder is made for it, and it counts as -d
    // when options are checked against one another.
    std::optional<std::string> folder;
    bool json = false;
};

const char* LayoutName(LevelLayout layout) {
    return layout == LevelLayout::External ? "External" : "Internal";
}

// "1 element", "3 elements".
std::string Count(std::uint64_t count, const char* noun) {
    // Only 1 is singular, so 0 gives "0 bytes". The plural is a plain s, which the nouns passed
    // here must allow.
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// An output left alone on purpose: no step failed, so the words have no error's name.
LevelFailure Refused(std::string words) {
    // Report leaves out the error's name and its colon when the name is empty, so only the words
    // follow the file's name.
    return {"", std::move(words)};
}

LevelLayout OtherLayout(LevelLayout layout) {
    return layout == LevelLayout::External ? LevelLayout::Internal : LevelLayout::External;
}

// The standard output as the destination of one converted level.
class StandardOutputWriter final : public FileWriter {
public:
    // Keeps a reference, so the platform must outlive the writer.
    explicit StandardOutputWriter(LevtoolPlatform& platform) : platform_(platform) {}
    // Standard output may be a pipe: bytes are written in order, each once.
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        // A pipe cannot go back or leave a gap, so the offset must equal the bytes written so far:
        // after one write of 4096 bytes, only offset 4096 is taken. This is why the level goes
        // here through WriteConvertedInOrder and not WriteConverted.
        if (offset != written_) {
            return Fail("standard output is written in order");
        }
        if (!platform_.WriteStandardOutput(bytes)) {
            return Fail(platform_.Reason());
        }
        // Counted only after the write succeeded, so written_ never covers bytes that were
        // refused.
        written_ += bytes.size();
        return true;
    }
    // Nothing is held back here and the stream is not this writer's to close; a failed write has
    // already been told by WriteAt.
    bool Close() override { return true; }

private:
    LevtoolPlatform& platform_;
    std::uint64_t written_ = 0;
};

// The state shared by all files of one command: the input, its buffer, the progress line and the
// failures so far. Each of Convert, Check and Info walks its files and returns the exit status.
class Run {
public:
    Run(LevtoolPlatform& platform, Files& files, std::ostream& out, std::ostream& err,
        std::uint64_t inMemoryLimit, std::size_t fileCount)
        : platform_(platform), files_(files), out_(out), err_(err),
          input_(platform, held_, inMemoryLimit),
          progress_(err, platform.StandardErrorIsTerminal(), fileCount) {}

    int Convert(const Arguments& arguments);
    int Check(const std::vector<std::string_view>& files);
    int Info(const std::vector<std::string_view>& files, bool json);

private:
    // Opens a file, or standard input for "-"; described at once when describe is set.
    std::optional<LevelFailure> Open(const std::string& file, bool describe);
    int ConvertStandardInput(bool verbose);
    // Why the output name, which leads to destination, is not to be written, refused or not
    // told; nothing when it is to be written.
    std::optional<LevelFailure> Refusal(const std::string& file, const std::string& name,
                                        const Destination& destination, const Arguments& arguments,
                                        const BatchSave& batch);
    // The folder of -d as the start of the outputs' paths: ended by the separator that its name
    // uses, or by the system's own, so that a path that is printed has one kind of separator.
    std::optional<std::string> FolderPrefix(const std::optional<std::string>& folder);
    // Writes the level into a device or a pipe, in order.
    std::optional<LevelFailure> WriteStream(const std::string& name, const std::string& path);
    // Tells a failure on the error stream and makes the final status 1; the caller decides whether
    // to go on.
    void Report(const std::string& file, const LevelFailure& failure);
    // Writes text to standard output; the first failure is kept to be told once, at the end.
    void Print(const std::string& text);
    // The exit status once the output is flushed: 1 when anything failed.
    int Finish();
    void PrintDescription(const std::string& file);
    void PrintJson(const std::string& file, const std::optional<LevelFailure>& failure);

    LevtoolPlatform& platform_;
    Files& files_;
    std::ostream& out_;
    std::ostream& err_;
    // Declared before input_, which keeps a reference to it: members are built in this order and
    // destroyed in reverse, so the buffer outlives its user. One buffer serves all the levels that
    // are read whole.
    PageBytes held_;
    LevelInput input_;
    ProgressLine progress_;
    // Set by Report and never cleared, so one bad file among many still gives status 1.
    bool failed_ = false;
    // Why standard output failed, from the first failure only; while it is set, Print writes
    // nothing.
    std::optional<std::string> outputFailure_;
};

std::optional<LevelFailure> Run::Open(const std::string& file, bool describe) {
    if (auto failure =
            file == StandardStream ? input_.OpenStandardInput(files_) : input_.Open(files_, file)) {
        return failure;
    }
    // Convert passes false for named files because writing the converted level describes it on the
    // way; describing it here as well would walk a large level twice. Check and Info need the
    // description itself and pass true.
    if (!describe) {
        return std::nullopt;
    }
    return input_.Describe(
        [this](std::uint64_t done, std::uint64_t total) { progress_.Advance(done, total); });
}

void Run::Report(const std::string& file, const LevelFailure& failure) {
    // The progress line goes to the same stream, so it is wiped first or the message would be
    // appended to it.
    progress_.Clear();
    // With an error's name the line reads like "levtool: meadow.lev: Error: write: the output
    // cannot be written: ..."; a refusal has no name and goes straight to its words.
    const std::string what =
        failure.error.empty() ? failure.detail : failure.error + ": " + failure.detail;
    // One write for the whole line, so that the lines of runs that share a log stay whole.
    err_ << "levtool: " + file + ": " + what + '\n';
    failed_ = true;
}

void Run::Print(const std::string& text) {
    // Once output is lost, later text would only leave a gap in what the reader gets, so it is
    // dropped. The loops still go through the remaining files.
    if (outputFailure_) {
        return;
    }
    out_ << text;
    if (!out_) {
        // The stream has just failed in the system's write, whose reason errno still holds.
        outputFailure_ = std::strerror(errno);
    }
}

// Text may still sit in the stream's buffer, so a full disk or a closed pipe can show itself only
// at this flush. The flush is skipped when a failure is already known, which keeps the first
// reason from being overwritten.
int Run::Finish() {
    if (!outputFailure_ && !out_.flush()) {
        outputFailure_ = std::strerror(errno);
    }
    if (outputFailure_) {
        progress_.Clear();
        err_ << "levtool: Error: write: standard output cannot be written: " + *outputFailure_ +
                    '\n';
        return 1;
    }
    return failed_ ? 1 : 0;
}

// Standard output carries the level here, so the verbose line goes to the error stream and neither
// Print nor Finish is used; the status is returned directly.
int Run::ConvertStandardInput(bool verbose) {
    // The level is described in full before the writer exists, so a fault found by that walk is
    // reported with no byte of output sent.
    if (const auto failure = Open(StandardStream, true)) {
        Report(StandardStream, *failure);
        return 1;
    }
    StandardOutputWriter writer(platform_);
    if (const auto failure = input_.WriteConvertedInOrder(writer)) {
        Report(StandardStream, *failure);
        return 1;
    }
    if (verbose) {
        err_ << std::string("-: ") + LayoutName(input_.Layout()) + " to " +
                    LayoutName(OtherLayout(input_.Layout())) + '\n';
    }
    return 0;
}

// Decides from what stands at the destination, before anything is written. The tests run from what
// no option can override (an unknown state, a folder, the input itself) down to what -f or -i
// allows.
std::optional<LevelFailure> Run::Refusal(const std::string& file, const std::string& name,
                                         const Destination& destination, const Arguments& arguments,
                                         const BatchSave& batch) {
    using Kind = Destination::Kind;
    // For questions the system would not answer. These are real errors and carry an error's name,
    // unlike the refusals made by Refused.
    const auto cannotTell = [](std::string detail) {
        return LevelFailure{"Error: write", std::move(detail)};
    };
    switch (destination.kind) {
    case Kind::Unknown:
        return cannotTell("cannot tell whether " + name + " exists: " + files_.Reason());
    case Kind::Folder:
        return Refused("not replacing " + name + ", which is a folder");
    case Kind::Other:
        return Refused("not replacing " + name + ", which is neither a file, a device nor a pipe");
    case Kind::Stream:
        // Written into, never replaced.
        return std::nullopt;
    case Kind::None:
    case Kind::File:
        break;
    }
    // Only a name that exists can be the input itself.
    if (destination.kind == Kind::File && !arguments.inPlace) {
        // Asked even with -f, since force permits replacing some other file, not the source. With
        // -i the target is the input on purpose, so the question is skipped. No answer counts as a
        // failure rather than as a different file.
        const std::optional<bool> same = files_.IsSameFile(file, destination.path);
        if (!same) {
            return cannotTell("cannot tell whether " + name + " is " + file +
                              " itself: " + files_.Reason());
        }
        // This happens without -o too: an External level stored as meadow.leb would be given the
        // name meadow.leb again. The message names the layout found, which explains why the name
        // collided.
        if (*same) {
            return Refused("not replacing " + name + ", which is the input itself (it holds an " +
                           LayoutName(input_.Layout()) + " level); -i converts a file into itself");
        }
    }
    // An output of an earlier FILE may be held by the batch without yet standing at its
    // destination, so Examine alone would not show it. Asking the batch as well stops a second
    // input from silently taking the same name, unless -f or -i was given.
    if (!arguments.force && !arguments.inPlace &&
        (destination.kind == Kind::File || batch.Holds(destination.path))) {
        return Refused(NotReplacingExisting(name));
    }
    return std::nullopt;
}

std::optional<std::string> Run::FolderPrefix(const std::optional<std::string>& folder) {
    const std::string_view separators = files_.PathSeparators();
    // No folder and an empty one pass unchanged, as does a name that already ends in a separator.
    // The test for empty must come before back(), which is undefined on an empty string.
    if (!folder || folder->empty() || separators.find(folder->back()) != std::string::npos) {
        return folder;
    }
    const std::size_t last = folder->find_last_of(separators);
    return *folder + (last == std::string::npos ? separators.front() : (*folder)[last]);
}

// A stream is written directly and not through the batch, so what was sent before a failure cannot
// be taken back.
std::optional<LevelFailure> Run::WriteStream(const std::string& name, const std::string& path) {
    const std::unique_ptr<FileWriter> stream = files_.OpenStream(path);
    if (!stream) {
        return LevelFailure{"Error: write",
                            "the output " + name + " cannot be opened: " + files_.Reason()};
    }
    if (auto failure = input_.WriteConvertedInOrder(*stream)) {
        return failure;
    }
    // Closing can bring up a write failure that came late, so the output counts as written only
    // after it succeeds.
    if (!stream->Close()) {
        return LevelFailure{"Error: write", "the output cannot be written: " + stream->Reason()};
    }
    return std::nullopt;
}

// Each file is opened, given a target, checked by Refusal and written. Ordinary outputs pass
// through Begin, WriteConverted and Finish of the batch and are committed together after the loop;
// streams and standard output are written on the spot.
int Run::Convert(const Arguments& arguments) {
    if (arguments.files.size() == 1 && arguments.files[0] == StandardStream) {
        return ConvertStandardInput(arguments.verbose);
    }
    // Done once, before any level is read: without the folder no output could be written, so the
    // run ends here with status 1.
    if (arguments.folder && !arguments.folder->empty()) {
        const std::string reason = files_.MakeFolders(*arguments.folder);
        if (!reason.empty()) {
            err_ << "levtool: " + *arguments.folder +
                        ": Error: write: the folder cannot be made: " + reason + '\n';
            return 1;
        }
    }
    const auto advance = [this](std::uint64_t done, std::uint64_t total) {
        progress_.Advance(done, total);
    };
    const std::optional<std::string> folder = FolderPrefix(arguments.folder);
    BatchSave batch(files_, arguments.files.size());
    for (std::size_t index = 0; index < arguments.files.size(); ++index) {
        const std::string file(arguments.files[index]);
        progress_.StartFile(index, file);
        // From here a failure skips only this file. The layout is known after this call, and the
        // target's name depends on it.
        if (const auto failure = Open(file, false)) {
            Report(file, *failure);
            continue;
        }
        const LevelLayout layout = OtherLayout(input_.Layout());
        // In order of precedence: the input's own name, the name given with -o, or one derived
        // from the input, the new layout and the folder.
        const std::string target =
            arguments.inPlace  ? file
            : arguments.output ? *arguments.output
                               : OutputPathFor(file, layout, folder, files_.PathSeparators());
        // -o - is standard output, never a file of that name.
        if (target == StandardStream) {
            StandardOutputWriter writer(platform_);
            if (const auto failure = input_.WriteConvertedInOrder(writer)) {
                Report(file, *failure);
            } else if (arguments.verbose) {
                // The level itself went to standard output, so this line must go to the error
                // stream, where the progress line has to make way for it.
                progress_.Clear();
                err_ << file + " -> -\n";
            }
            continue;
        }
        // A symbolic link is followed: the file it leads to is replaced, and the link stays.
        const Destination destination = files_.Examine(target);
        if (const auto refusal = Refusal(file, target, destination, arguments, batch)) {
            Report(file, *refusal);
            continue;
        }
        // Taken before the batch, which replaces files: a device or pipe must be written into, and
        // its verbose line can be printed at once because nothing is left to commit.
        if (destination.kind == Destination::Kind::Stream) {
            if (const auto failure = WriteStream(target, destination.path)) {
                Report(file, *failure);
            } else if (arguments.verbose) {
                Print(file + " -> " + target + '\n');
            }
            continue;
        }
        // The input's name is passed as the view held in arguments, which outlives the batch, and
        // not as the string made for this turn of the loop. The last argument tells the batch
        // whether an existing file may be replaced.
        FileWriter* writer = batch.Begin(arguments.files[index], target, destination.path,
                                         arguments.force || arguments.inPlace);
        if (writer == nullptr) {
            Report(file, NoTemporaryFileFailure(target, batch.Reason()));
            continue;
        }
        if (const auto failure = input_.WriteConverted(*writer, advance)) {
            // Gives up the output that was begun, so a level found broken halfway is not among
            // those committed.
            batch.Abandon();
            Report(file, *failure);
            continue;
        }
        // A large level is read from its file until the last byte is converted, so this cannot
        // come earlier. It must come before the commit, since with -i the file to be replaced is
        // this very one.
        input_.Close();
        if (!batch.Finish()) {
            Report(file, {"Error: write", "the output cannot be written: " + batch.Reason()});
        }
    }
    progress_.Clear();
    // The verbose lines for files are printed from this callback and not in the loop, because an
    // output is not in place before the commit.
    const auto failures = batch.Commit([&](const std::string& file, const std::string& target) {
        if (arguments.verbose) {
            Print(file + " -> " + target + '\n');
        }
    });
    // Failures of the commit are reported under their input's name, as those in the loop are. A
    // refused one is told without an error's name.
    for (const BatchSave::Failure& failure : failures) {
        Report(failure.input, failure.refused ? Refused(failure.detail)
                                              : LevelFailure{"Error: write", failure.detail});
    }
    return Finish();
}

int Run::Check(const std::vector<std::string_view>& files) {
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string file(files[index]);
        progress_.StartFile(index, file);
        if (const auto failure = Open(file, true)) {
            Report(file, *failure);
            continue;
        }
        // Standard output and the error stream may be the same terminal, so the progress line is
        // wiped before the result is printed.
        progress_.Clear();
        const LevelLayout layout = input_.Description().layout;
        const LevelLayout converted = OtherLayout(layout);
        std::string line =
            file + ": " + LayoutName(layout) + " level, converts to " + LayoutName(converted);
        // The name convert would give it is its own, so convert refuses it as it is.
        if (file != StandardStream &&
            OutputPathFor(file, converted, std::nullopt, files_.PathSeparators()) == file) {
            // For an External level stored as meadow.leb the line reads "meadow.leb: External
            // level, converts to Internal; named as an Internal level, so convert needs -i (into
            // itself) or -o OUT". The level is sound, so the status is unaffected.
            line += std::string("; named as an ") + LayoutName(converted) +
                    " level, so convert needs -i (into itself) or -o OUT";
        }
        Print(line + '\n');
    }
    return Finish();
}

// Needs a level that Describe has accepted. The text is built whole and passed to Print once, so a
// failed stream is met in one place.
void Run::PrintDescription(const std::string& file) {
    const LevelDescription& level = input_.Description();
    std::ostringstream text;
    text << file << ": " << LayoutName(level.layout) << " level of " << Count(level.size, "byte")
         << '\n';
    text << "  record count " << RecordCountText(level.recordCount) << ": "
         << Count(static_cast<std::uint64_t>(level.records), "record") << ", "
         << Count(level.elements, "element") << '\n';
    text << "  record block at " << level.blockOffset << ", " << Count(level.blockLength, "byte")
         << '\n';
    text << "  moved value at " << level.movedValueOffset << '\n';
    text << "  tail at " << level.tailOffset << ", " << Count(level.tailLength, "byte") << '\n';
    Print(text.str());
}

// The ordered type keeps keys in the order they are set, so the order of these assignments is the
// order in the output. A failed file gets file, error and detail; a sound one gets file and the
// description. The indent of -1 keeps the object on one line.
void Run::PrintJson(const std::string& file, const std::optional<LevelFailure>& failure) {
    nlohmann::ordered_json line;
    line["file"] = file;
    if (failure) {
        line["error"] = failure->error;
        line["detail"] = failure->detail;
    } else {
        const LevelDescription& level = input_.Description();
        line["layout"] = LayoutName(level.layout);
        line["size"] = level.size;
        // JSON has no infinity or NaN, so a count that is not finite stays null. Setting null
        // first also fixes the key's place in the object whatever the count is.
        line["record_count"] = nullptr;
        if (std::isfinite(level.recordCount)) {
            line["record_count"] = level.recordCount;
        }
        line["records"] = level.records;
        line["block_offset"] = level.blockOffset;
        line["block_length"] = level.blockLength;
        line["moved_value_offset"] = level.movedValueOffset;
        line["tail_offset"] = level.tailOffset;
        line["tail_length"] = level.tailLength;
        line["elements"] = level.elements;
    }
    // A name that is not UTF-8 cannot be told in JSON; its stray bytes become U+FFFD.
    Print(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n');
}

// With --json a failed file is told twice: as an object on standard output, so that every FILE has
// its line there, and through Report, which also sets the exit status.
int Run::Info(const std::vector<std::string_view>& files, bool json) {
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string file(files[index]);
        progress_.StartFile(index, file);
        const auto failure = Open(file, true);
        progress_.Clear();
        if (json) {
            PrintJson(file, failure);
        }
        if (failure) {
            Report(file, *failure);
        } else if (!json) {
            PrintDescription(file);
        }
    }
    return Finish();
}

// The fields are the short letter, the long name and whether an argument follows; '\0' stands for
// no short letter, as with --version.
constexpr OptionSpec HelpOption{'h', "help", false};
constexpr OptionSpec VersionOption{'\0', "version", false};
// Before the command, and so alone.
constexpr std::array GeneralOptions{HelpOption, VersionOption};
// The long names are compared as text in ParseArguments, so an option added or renamed here needs
// the same name there.
constexpr std::array ConvertOptions{OptionSpec{'f', "force", false},
                                    OptionSpec{'i', "in-place", false},
                                    OptionSpec{'o', "output", true},
                                    OptionSpec{'d', "directory", true},
                                    OptionSpec{'v', "verbose", false},
                                    HelpOption,
                                    VersionOption};
constexpr std::array CheckOptions{HelpOption, VersionOption};
constexpr std::array InfoOptions{OptionSpec{'\0', "json", false}, HelpOption, VersionOption};

// Tells the user what is wrong with the command line; the exit status of a usage error.
int UsageError(std::ostream& err, const std::string& what) {
    err << "levtool: " + what + "\nTry 'levtool --help' for more information.\n";
    return 2;
}

// Prints the help or the version for the first of them among options, as getopt's callers
// act on each option when it comes; false when neither is there.
bool HelpOrVersion(const std::vector<GivenOption>& options, std::ostream& out) {
    // The first one given wins: --version --help prints only the version.
    for (const GivenOption& option : options) {
        if (option.name == HelpOption.longName) {
            out << Help;
            return true;
        }
        if (option.name == VersionOption.longName) {
            out << "levtool " QUOR_VERSION_NOTICE;
            return true;
        }
    }
    return false;
}

// Reads the arguments into parsed; nothing when the run ends here, with the exit status
// (0 after the help or the version, 2 after a usage error).
std::optional<int> ParseArguments(std::span<const std::string_view> arguments, Arguments& parsed,
                                  std::ostream& out, std::ostream& err) {
    // The line is read in two passes. This one takes the options before the command and leaves the
    // command and all after it as operands; the second reads those against the command's own
    // options.
    CommandLine leading = ReadCommandLine(arguments, GeneralOptions, true);
    // Asked before the error is looked at, so help or the version, once among the options read,
    // ends the run with 0 even if something else is wrong.
    if (HelpOrVersion(leading.options, out)) {
        return 0;
    }
    if (!leading.error.empty()) {
        return UsageError(err, leading.error);
    }
    if (leading.operands.empty()) {
        return UsageError(err, "missing command (convert, check or info)");
    }
    const auto command = std::find(Commands.begin(), Commands.end(), leading.operands.front());
    if (command == Commands.end()) {
        return UsageError(err, "unknown command '" + std::string(leading.operands.front()) + "'");
    }
    // The position in Commands is the value of the enum: "check" is found at 1, which is
    // Command::Check.
    parsed.command = static_cast<Command>(command - Commands.begin());
    // The arrays differ in length and so in type; each is turned into a span to give the choice
    // one common type.
    const std::span<const OptionSpec> options =
        parsed.command == Command::Convert ? std::span<const OptionSpec>(ConvertOptions)
        : parsed.command == Command::Check ? std::span<const OptionSpec>(CheckOptions)
                                           : std::span<const OptionSpec>(InfoOptions);
    // Skips the command itself, which is known to be there since the operands are not empty.
    CommandLine line = ReadCommandLine(std::span(leading.operands).subspan(1), options, false);
    if (HelpOrVersion(line.options, out)) {
        return 0;
    }
    if (!line.error.empty()) {
        return UsageError(err, line.error);
    }
    // A later option overwrites an earlier one, so -o a -o b writes to b.
    for (GivenOption& option : line.options) {
        const std::string_view name = option.name;
        if (name == "force") {
            parsed.force = true;
        } else if (name == "in-place") {
            parsed.inPlace = true;
        } else if (name == "output") {
            parsed.output = std::move(option.argument);
        } else if (name == "directory") {
            parsed.folder = std::move(option.argument);
        } else if (name == "verbose") {
            parsed.verbose = true;
        } else if (name == "json") {
            parsed.json = true;
        }
    }
    parsed.files = std::move(line.operands);
    if (parsed.files.empty()) {
        return UsageError(err, "missing file operand");
    }

    const bool hasStandardStream =
        std::find(parsed.files.begin(), parsed.files.end(), StandardStream) != parsed.files.end();
    // Each flag adds 0 or 1, so -i with -d gives 2 and is refused. An option repeated still counts
    // once.
    if (parsed.inPlace + parsed.output.has_value() + parsed.folder.has_value() > 1) {
        return UsageError(err, "-i, -o and -d exclude one another");
    }
    if (parsed.output && parsed.files.size() > 1) {
        return UsageError(err, "-o takes one FILE");
    }
    // Convert turns to standard input only when - stands alone, and the input can be read through
    // only once.
    if (hasStandardStream && parsed.files.size() > 1) {
        return UsageError(err, "- must be the only FILE");
    }
    // These three can be set by convert's options alone, so check and info accept - without
    // meeting this test.
    if (hasStandardStream && (parsed.inPlace || parsed.output || parsed.folder)) {
        return UsageError(err, "- writes to standard output; -i, -o and -d do not apply");
    }
    return std::nullopt;
}

} // namespace

// The program's entry once its streams and platform exist. Usage errors and help end it before a
// Run is made, so no level has been opened by then.
int RunLevtool(std::vector<std::string_view> arguments, LevtoolPlatform& platform, Files& files,
               std::ostream& out, std::ostream& err, std::uint64_t inMemoryLimit) {
    Arguments parsed;
    // Tests whether there is a status, not its value: 0 after --help ends the run just as 2 does.
    if (const auto status = ParseArguments(arguments, parsed, out, err)) {
        return *status;
    }
    // From here the names may be views of strings the platform keeps, so it must outlive the run.
    parsed.files = platform.ExpandOperands(std::move(parsed.files));
    // One pattern may have matched several names.
    if (parsed.output && parsed.files.size() > 1) {
        return UsageError(err, "-o takes one FILE");
    }
    // A level's bytes are no text for a terminal to show.
    const bool toStandardOutput = (parsed.files.size() == 1 && parsed.files[0] == StandardStream) ||
                                  parsed.output == StandardStream;
    // Only convert sends a level's bytes there; check and info print text, which a terminal may
    // show.
    if (parsed.command == Command::Convert && toStandardOutput &&
        platform.StandardOutputIsTerminal()) {
        return UsageError(err, "- writes the converted level to standard output, which is a "
                               "terminal here; redirect it (> out.leb) or pipe it");
    }
    // Made after the expansion, so that the progress line counts the files there really are and
    // not the patterns typed.
    Run run(platform, files, out, err, inMemoryLimit, parsed.files.size());
    switch (parsed.command) {
    case Command::Convert:
        return run.Convert(parsed);
    case Command::Check:
        return run.Check(parsed.files);
    case Command::Info:
        return run.Info(parsed.files, parsed.json);
    }
    // Reached only if a Command has no case above; it then counts as a failure.
    return 1;
}
