#include "conversion_run.h"

#include "level_format.h"
#include "output_name.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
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
bool SaveLevel(Files& files, std::span<const std::byte> level, const std::string& name) {
    const Destination destination = files.Examine(name);
    if (destination.kind != Destination::Kind::None &&
        destination.kind != Destination::Kind::File) {
        return false;
    }
    const std::string& target = destination.path;
    std::string temporary;
    std::unique_ptr<FileWriter> writer =
        files.CreateTemporaryFile(FolderOf(target), target, temporary);
    if (!writer) {
        return false;
    }
    // Its writer's close gives it the target's access, before anyone else can open it.
    const bool written = writer->WriteAt(0, level) && writer->Close();
    writer.reset();
    if (!written || !files.FlushFileToDisk(temporary) || !files.MoveOver(temporary, target) ||
        !files.FlushMoves({target})) {
        files.Remove(temporary);
        return false;
    }
    return true;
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

    const SizeProbe probe = files.ProbeFileSize(bareName);
    if (probe.outcome != SizeProbe::Outcome::Size) {
        platform.ShowError("Error: open");
        return 1;
    }
    if (probe.size > LargestLevelSize) {
        platform.ShowError("Error: size");
        return 1;
    }
    const auto fileSize = static_cast<std::size_t>(probe.size);

    std::ifstream input(bareName, std::ios::binary);
    std::unique_ptr<std::byte[]> level(new (std::nothrow) std::byte[fileSize]);
    if (!level) {
        platform.ShowError("Error: size");
        return 1;
    }
    // Exactly the probed size: a file that grew since is cut there, one that shrank fails.
    input.read(reinterpret_cast<char*>(level.get()), static_cast<std::streamsize>(fileSize));
    if (!input.good()) {
        platform.ShowError("Error: read");
        return 1;
    }
    if (fileSize < MinimumFileLength) {
        platform.ShowError("Error: size");
        return 1;
    }
    // Released before the save dialog, so the input may be chosen as the output.
    input.close();

    const std::span<std::byte> levelBytes(level.get(), fileSize);
    const auto converted = ConvertLevel(levelBytes);
    if (const auto* error = std::get_if<ConvertError>(&converted)) {
        platform.ShowError(ConvertErrorText(*error));
        return 1;
    }
    const int filterIndex = SuggestOutputName(bareName, std::get<LevelLayout>(converted));

    std::array<char, SaveFileNameSize> saveFileName{};
    std::strncpy(saveFileName.data(), bareName, SaveFileNameSize - 1);
    if (!platform.ChooseOutputFile(saveFileName, filterIndex)) {
        return 1;
    }
    const std::string target(saveFileName.begin(),
                             std::find(saveFileName.begin(), saveFileName.end(), '\0'));

    if (!SaveLevel(files, levelBytes, target)) {
        platform.ShowError("Error: write");
        return 1;
    }
    return 0;
}
