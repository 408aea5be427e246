#include "levtool_run.h"

#include "batch_save.h"
#include "output_path.h"
#include "progress_line.h"
#include "quor_version.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

namespace {

constexpr const char* Usage = "usage: levtool convert [-f] [-v] [-i | -o OUT | -d DIR] FILE...\n"
                              "       levtool check FILE...\n"
                              "       levtool info [--json] FILE...\n"
                              "       levtool --help | --version\n";

// The name that stands for standard input and output.
constexpr const char* StandardStream = "-";

enum class Command { Convert, Check, Info };
constexpr std::array<std::string_view, 3> Commands = {"convert", "check", "info"};

struct Arguments {
    Command command = Command::Convert;
    std::vector<std::string> files;
    bool force = false;
    bool verbose = false;
    bool inPlace = false;
    std::optional<std::string> output;
    std::optional<std::string> folder;
    bool json = false;
};

const char* LayoutName(LevelLayout layout) {
    return layout == LevelLayout::External ? "External" : "Internal";
}

// The record count as stored: the shortest text that reads back as the same double, so every
// digit it has is shown ("33597433", "0.30000000000000004", "nan").
std::string RecordCountText(double count) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), count).ptr;
    return std::string(text.data(), end);
}

LevelLayout OtherLayout(LevelLayout layout) {
    return layout == LevelLayout::External ? LevelLayout::Internal : LevelLayout::External;
}

// The standard output as the destination of one converted level.
class StandardOutputWriter final : public FileWriter {
public:
    explicit StandardOutputWriter(LevtoolPlatform& platform) : platform_(platform) {}
    // Standard output may be a pipe: bytes are written in order, each once.
    bool WriteAt(std::uint64_t offset, std::span<const std::byte> bytes) override {
        if (offset != written_) {
            return Fail("standard output is written in order");
        }
        if (!platform_.WriteStandardOutput(bytes)) {
            return Fail(platform_.Reason());
        }
        written_ += bytes.size();
        return true;
    }
    bool Close() override { return true; }

private:
    LevtoolPlatform& platform_;
    std::uint64_t written_ = 0;
};

class Run {
public:
    Run(LevtoolPlatform& platform, Files& files, std::ostream& out, std::ostream& err,
        std::uint64_t inMemoryLimit, std::size_t fileCount)
        : platform_(platform), files_(files), out_(out), err_(err), input_(held_, inMemoryLimit),
          progress_(err, platform.StandardErrorIsTerminal(), fileCount) {}

    int Convert(const Arguments& arguments);
    int Check(const std::vector<std::string>& files);
    int Info(const std::vector<std::string>& files, bool json);

private:
    // Opens a file, or standard input for "-"; described at once when describe is set.
    std::optional<LevelFailure> Open(const std::string& file, bool describe);
    int ConvertStandardInput(bool verbose);
    // Why the output name, which leads to destination, is not to be written; nothing when it is.
    std::optional<LevelFailure> Refusal(const std::string& file, const std::string& name,
                                        const Destination& destination, const Arguments& arguments,
                                        const BatchSave& batch);
    // Writes the level into a device or a pipe, in order.
    std::optional<LevelFailure> WriteStream(const std::string& name, const std::string& path);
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
    std::vector<std::byte> held_;
    LevelInput input_;
    ProgressLine progress_;
    bool failed_ = false;
    std::optional<std::string> outputFailure_;
};

std::optional<LevelFailure> Run::Open(const std::string& file, bool describe) {
    if (auto failure = file == StandardStream ? input_.OpenStandardInput(platform_, files_)
                                              : input_.Open(files_, file)) {
        return failure;
    }
    if (!describe) {
        return std::nullopt;
    }
    return input_.Describe(
        [this](std::uint64_t done, std::uint64_t total) { progress_.Advance(done, total); });
}

void Run::Report(const std::string& file, const LevelFailure& failure) {
    progress_.Clear();
    // One write for the whole line, so that the lines of runs that share a log stay whole.
    err_ << "levtool: " + file + ": " + failure.error + ": " + failure.detail + '\n';
    failed_ = true;
}

void Run::Print(const std::string& text) {
    if (outputFailure_) {
        return;
    }
    out_ << text;
    if (!out_) {
        // The stream has just failed in the system's write, whose reason errno still holds.
        outputFailure_ = std::strerror(errno);
    }
}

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

int Run::ConvertStandardInput(bool verbose) {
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

std::optional<LevelFailure> Run::Refusal(const std::string& file, const std::string& name,
                                         const Destination& destination, const Arguments& arguments,
                                         const BatchSave& batch) {
    using Kind = Destination::Kind;
    const auto refuse = [](std::string detail) {
        return LevelFailure{"Error: write", std::move(detail)};
    };
    switch (destination.kind) {
    case Kind::Unknown:
        return refuse("cannot tell whether " + name + " exists: " + files_.Reason());
    case Kind::Folder:
        return refuse("the output " + name + " is a folder");
    case Kind::Other:
        return refuse("the output " + name + " is neither a file, a device nor a pipe");
    case Kind::Stream:
        // Written into, never replaced.
        return std::nullopt;
    case Kind::None:
    case Kind::File:
        break;
    }
    // Only a name that exists can be the input itself.
    if (destination.kind == Kind::File && !arguments.inPlace) {
        const std::optional<bool> same = files_.IsSameFile(file, destination.path);
        if (!same) {
            return refuse("cannot tell whether " + name + " is " + file +
                          " itself: " + files_.Reason());
        }
        if (*same) {
            return refuse("the output " + name + " would be the input itself (it holds an " +
                          LayoutName(input_.Layout()) + " level); -i converts a file into itself");
        }
    }
    if (!arguments.force && !arguments.inPlace &&
        (destination.kind == Kind::File || batch.Holds(destination.path))) {
        return refuse("the output " + name + " exists; -f replaces it");
    }
    return std::nullopt;
}

std::optional<LevelFailure> Run::WriteStream(const std::string& name, const std::string& path) {
    const std::unique_ptr<FileWriter> stream = files_.OpenStream(path);
    if (!stream) {
        return LevelFailure{"Error: write",
                            "the output " + name + " cannot be opened: " + files_.Reason()};
    }
    if (auto failure = input_.WriteConvertedInOrder(*stream)) {
        return failure;
    }
    if (!stream->Close()) {
        return LevelFailure{"Error: write", "the output cannot be written: " + stream->Reason()};
    }
    return std::nullopt;
}

int Run::Convert(const Arguments& arguments) {
    if (arguments.files.size() == 1 && arguments.files[0] == StandardStream) {
        return ConvertStandardInput(arguments.verbose);
    }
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
    BatchSave batch(files_, arguments.files.size());
    for (std::size_t index = 0; index < arguments.files.size(); ++index) {
        const std::string& file = arguments.files[index];
        progress_.StartFile(index, file);
        if (const auto failure = Open(file, false)) {
            Report(file, *failure);
            continue;
        }
        const LevelLayout layout = OtherLayout(input_.Layout());
        const std::string target =
            arguments.inPlace ? file
            : arguments.output
                ? *arguments.output
                : OutputPathFor(file, layout, arguments.folder, files_.PathSeparators());
        // A symbolic link is followed: the file it leads to is replaced, and the link stays.
        const Destination destination = files_.Examine(target);
        if (const auto refusal = Refusal(file, target, destination, arguments, batch)) {
            Report(file, *refusal);
            continue;
        }
        if (destination.kind == Destination::Kind::Stream) {
            if (const auto failure = WriteStream(target, destination.path)) {
                Report(file, *failure);
            } else if (arguments.verbose) {
                Print(file + " -> " + target + '\n');
            }
            continue;
        }
        FileWriter* writer =
            batch.Begin(file, target, destination.path, arguments.force || arguments.inPlace);
        if (writer == nullptr) {
            Report(file, NoTemporaryFileFailure(target, batch.Reason()));
            continue;
        }
        if (const auto failure = input_.WriteConverted(platform_, *writer, advance)) {
            batch.Abandon();
            Report(file, *failure);
            continue;
        }
        input_.Close();
        if (!batch.Finish()) {
            Report(file, {"Error: write", "the output cannot be written: " + batch.Reason()});
        }
    }
    progress_.Clear();
    const auto failures = batch.Commit([&](const std::string& file, const std::string& target) {
        if (arguments.verbose) {
            Print(file + " -> " + target + '\n');
        }
    });
    for (const BatchSave::Failure& failure : failures) {
        Report(failure.input, {"Error: write", failure.detail});
    }
    return Finish();
}

int Run::Check(const std::vector<std::string>& files) {
    for (std::size_t index = 0; index < files.size(); ++index) {
        progress_.StartFile(index, files[index]);
        if (const auto failure = Open(files[index], true)) {
            Report(files[index], *failure);
            continue;
        }
        progress_.Clear();
        const LevelLayout layout = input_.Description().layout;
        const LevelLayout converted = OtherLayout(layout);
        std::string line = files[index] + ": " + LayoutName(layout) + " level, converts to " +
                           LayoutName(converted);
        // The name convert would give it is its own, so convert refuses it as it is.
        if (files[index] != StandardStream &&
            OutputPathFor(files[index], converted, std::nullopt, files_.PathSeparators()) ==
                files[index]) {
            line += std::string("; named as an ") + LayoutName(converted) +
                    " level, so convert needs -i (into itself) or -o OUT";
        }
        Print(line + '\n');
    }
    return Finish();
}

void Run::PrintDescription(const std::string& file) {
    const LevelDescription& level = input_.Description();
    std::ostringstream text;
    text << file << ": " << LayoutName(level.layout) << " level of " << level.size << " bytes\n"
         << "  record count " << RecordCountText(level.recordCount) << ": " << level.records
         << " records, " << level.elements << " elements\n"
         << "  record block at " << level.blockOffset << ", " << level.blockLength << " bytes\n"
         << "  moved value at " << level.movedValueOffset << '\n'
         << "  tail at " << level.tailOffset << ", " << level.tailLength << " bytes\n";
    Print(text.str());
}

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

int Run::Info(const std::vector<std::string>& files, bool json) {
    for (std::size_t index = 0; index < files.size(); ++index) {
        progress_.StartFile(index, files[index]);
        const auto failure = Open(files[index], true);
        progress_.Clear();
        if (json) {
            PrintJson(files[index], failure);
        }
        if (failure) {
            Report(files[index], *failure);
        } else if (!json) {
            PrintDescription(files[index]);
        }
    }
    return Finish();
}

// Reads the arguments into parsed; nothing when the run ends here, with the exit status in
// status (help, version or a usage error).
bool ParseArguments(std::vector<std::string> arguments, Arguments& parsed, std::ostream& out,
                    std::ostream& err, int& status) {
    CLI::App app("Converts, checks and describes level files (.lev, .leb).", "levtool");
    // Options start with '-' everywhere: on Windows too, /f is a path, not -f.
    app.allow_windows_style_options(false);
    app.set_help_flag();
    app.set_help_all_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", "levtool " QUOR_VERSION, "Print the version and exit");
    app.require_subcommand(1);

    CLI::App* convert = app.add_subcommand("convert", "Convert each level into the other layout");
    convert->add_flag("-f,--force", parsed.force, "Replace an output that exists");
    convert->add_flag("-v,--verbose", parsed.verbose, "Print one line per converted file");
    convert->add_flag("-i,--in-place", parsed.inPlace, "Convert each file into itself");
    convert->add_option("-o,--output", parsed.output, "Write the output to OUT (one FILE)")
        ->type_name("OUT");
    convert
        ->add_option("-d,--directory", parsed.folder, "Write the outputs into DIR, made if missing")
        ->type_name("DIR");
    convert->add_option("FILE", parsed.files, "Levels to convert; - alone: stdin to stdout")
        ->required()
        ->type_name("");

    CLI::App* check = app.add_subcommand("check", "Say whether each level converts, or why not");
    check->add_option("FILE", parsed.files, "Levels to check")->required()->type_name("");

    CLI::App* info = app.add_subcommand("info", "Describe each level");
    info->add_flag("--json", parsed.json, "One JSON object per file per line");
    info->add_option("FILE", parsed.files, "Levels to describe")->required()->type_name("");

    // A first word that names no command would otherwise be taken for a FILE.
    if (!arguments.empty() && !arguments[0].starts_with('-') &&
        std::find(Commands.begin(), Commands.end(), arguments[0]) == Commands.end()) {
        err << "levtool: unknown command '" << arguments[0] << "'\n" << Usage;
        status = 2;
        return false;
    }
    // CLI11 takes the arguments last first. Moved, so that each name is held once more while
    // it is parsed, not twice.
    std::vector<std::string> reversed(std::make_move_iterator(arguments.rbegin()),
                                      std::make_move_iterator(arguments.rend()));
    arguments = {};
    try {
        app.parse(reversed);
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        status = 0;
        return false;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n';
        status = 0;
        return false;
    } catch (const CLI::ParseError& error) {
        err << "levtool: " << error.what() << '\n' << Usage;
        status = 2;
        return false;
    }

    parsed.command = check->parsed()  ? Command::Check
                     : info->parsed() ? Command::Info
                                      : Command::Convert;
    const bool hasStandardStream =
        std::find(parsed.files.begin(), parsed.files.end(), StandardStream) != parsed.files.end();
    const char* misuse = nullptr;
    if (parsed.inPlace + parsed.output.has_value() + parsed.folder.has_value() > 1) {
        misuse = "-i, -o and -d exclude one another";
    } else if (parsed.output && parsed.files.size() > 1) {
        misuse = "-o takes one FILE";
    } else if (hasStandardStream && parsed.files.size() > 1) {
        misuse = "- must be the only FILE";
    } else if (hasStandardStream && (parsed.inPlace || parsed.output || parsed.folder)) {
        misuse = "- writes to standard output; -i, -o and -d do not apply";
    }
    if (misuse != nullptr) {
        err << "levtool: " << misuse << '\n' << Usage;
        status = 2;
        return false;
    }
    return true;
}

} // namespace

int RunLevtool(std::vector<std::string> arguments, LevtoolPlatform& platform, Files& files,
               std::ostream& out, std::ostream& err, std::uint64_t inMemoryLimit) {
    Arguments parsed;
    int status = 0;
    if (!ParseArguments(std::move(arguments), parsed, out, err, status)) {
        return status;
    }
    // A level's bytes are no text for a terminal to show.
    if (parsed.command == Command::Convert && parsed.files.size() == 1 &&
        parsed.files[0] == StandardStream && platform.StandardOutputIsTerminal()) {
        err << "levtool: - writes the converted level to standard output, which is a terminal "
               "here; redirect it (> out.leb) or pipe it\n"
            << Usage;
        return 2;
    }
    Run run(platform, files, out, err, inMemoryLimit, parsed.files.size());
    switch (parsed.command) {
    case Command::Convert:
        return run.Convert(parsed);
    case Command::Check:
        return run.Check(parsed.files);
    case Command::Info:
        return run.Info(parsed.files, parsed.json);
    }
    return 1;
}
