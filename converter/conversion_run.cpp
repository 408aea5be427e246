#include "conversion_run.h"

#include "level_description.h"
#include "level_failure.h"
#include "output_name.h"
#include "page_bytes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace {

constexpr std::size_t OpenFileNameSize = 40960;
// Only the start of the open buffer is cleared: enough for the dialog to see an empty name.
constexpr std::size_t OpenFileNameClearedSize = 4096;
constexpr std::size_t SaveFileNameSize = 4096;
// A level's length is a signed 32-bit count; anything longer cannot be held.
constexpr std::uint64_t LargestLevelSize = INT32_MAX;

// The folder part of a path, separator included, or empty for a bare name.
std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// Writes the level to a new file beside the target and only then puts it in the target's
// place, so a failure at any step leaves the target as it was. A symbolic link is followed:
// the file it leads to is replaced, keeping its access, and the link stays.
std::optional<LevelFailure> SaveLevel(Files& files, std::span<const std::byte> level,
                                      const std::string& name) {
    const Destination destination = files.Examine(name);
    switch (destination.kind) {
    case Destination::Kind::None:
    case Destination::Kind::File:
        break;
    case Destination::Kind::Unknown:
        return WriteFailure(files.Reason());
    case Destination::Kind::Folder:
        return WriteFailure("it is a folder");
    case Destination::Kind::Stream:
    case Destination::Kind::Other:
        return WriteFailure("it is not a regular file");
    }
    const std::string& target = destination.path;
    const std::string_view moved[] = {target};
    std::string temporary;
    std::unique_ptr<FileWriter> writer =
        files.CreateTemporaryFile(FolderOf(target), target, temporary);
    if (!writer) {
        return NoTemporaryFileFailure(target, files.Reason());
    }
    // Its writer's close gives it the target's access, before anyone else can open it.
    const bool written = writer->WriteAt(0, level) && writer->Close();
    std::string reason = written ? "" : writer->Reason();
    writer.reset();
    if (reason.empty() && !(files.FlushFileToDisk(temporary) && files.MoveOver(temporary, target) &&
                            files.FlushMoves(moved))) {
        reason = files.Reason();
    }
    if (!reason.empty()) {
        files.Remove(temporary);
        return WriteFailure(reason);
    }
    return std::nullopt;
}

} // namespace

int RunConversion(ConverterPlatform& platform, Files& files) {
    std::array<char, OpenFileNameSize> openFileName;
    std::fill_n(openFileName.begin(), OpenFileNameClearedSize, '\0');
    std::size_t nameOffset = 0;
    if (!platform.ChooseInputFile(openFileName, nameOffset)) {
        return 1;
    }
    char* bareName = openFileName.data() + nameOffset;
    // Kept before the bare name is edited into the output's.
    const std::string inputPath(openFileName.data());
    const auto fail = [&platform](const std::string& path, const LevelFailure& failure) {
        platform.ShowError(failure.error.c_str(), path + ": " + failure.detail);
        return 1;
    };

    const SizeProbe probe = files.ProbeFileSize(bareName);
    if (probe.outcome != SizeProbe::Outcome::Size) {
        return fail(inputPath, OpenFailure(files.Reason()));
    }
    const std::string sizeText = "the file is " + std::to_string(probe.size) + " bytes long";
    if (probe.size > LargestLevelSize) {
        return fail(inputPath,
                    {ConvertErrorText(ConvertError::BadSize),
                     sizeText + "; tovrik takes levels of up to " +
                         std::to_string(LargestLevelSize) + " bytes, levtool longer ones"});
    }
    const auto fileSize = static_cast<std::size_t>(probe.size);

    std::ifstream input(bareName, std::ios::binary);
    // The stream keeps no reason; errno holds the system's right after the open fails.
    const std::string unopened = input.is_open() ? "" : std::strerror(errno);
    // Starting a page, so the kernel copies the file into it and out of it at full speed.
    const auto level = NewPageBytes(fileSize);
    if (!level) {
        return fail(inputPath, {ConvertErrorText(ConvertError::BadSize),
                                sizeText + ", more than there is memory for"});
    }
    // Exactly the probed size: a file that grew since is cut there, one that shrank fails.
    input.read(reinterpret_cast<char*>(level.get()), static_cast<std::streamsize>(fileSize));
    if (!input.good()) {
        return fail(inputPath, !unopened.empty() ? ReadFailure(unopened)
                               : input.eof()     ? ChangedFailure()
                                                 : ReadFailure(std::strerror(errno)));
    }
    // Released before the save dialog, so the input may be chosen as the output.
    input.close();

    // The description finds a file too short for a level as well as a damaged one.
    const std::span<std::byte> levelBytes(level.get(), fileSize);
    const LevelReport report = DescribeLevel(levelBytes);
    if (const auto* fault = std::get_if<LevelFault>(&report)) {
        return fail(inputPath, FaultFailure(*fault));
    }
    const LevelLayout layout =
        ConvertDescribedLevel(levelBytes, std::get<LevelDescription>(report));
    const int filterIndex = SuggestOutputName(bareName, layout);

    std::array<char, SaveFileNameSize> saveFileName{};
    std::strncpy(saveFileName.data(), bareName, SaveFileNameSize - 1);
    if (!platform.ChooseOutputFile(saveFileName, filterIndex)) {
        return 1;
    }
    const std::string target(saveFileName.begin(),
                             std::find(saveFileName.begin(), saveFileName.end(), '\0'));

    if (const auto failure = SaveLevel(files, levelBytes, target)) {
        return fail(target, *failure);
    }
    return 0;
}
