#include "level_input.h"

#include "level_pieces.h"

#include <algorithm>
#include <array>
#include <span>

namespace {

constexpr std::size_t WindowSize = std::size_t{1} << 18;
// A large level is copied in steps of this size, each followed by the progress line.
constexpr std::uint64_t CopyStep = std::uint64_t{16} << 20;

// A read of a file opened as opened that failed: the file changed, or the system's reason.
LevelFailure ReadFailure(FileReader& reader, const FileStamp& opened) {
    const std::string reason = reader.Reason();
    const auto now = reader.Stamp();
    if (now && *now != opened) {
        return ChangedFailure();
    }
    return ::ReadFailure(reason);
}

// Nothing when the file is still as it was opened, so that every byte read is of one version
// of it: a write in place changes its times even where it keeps its size.
std::optional<LevelFailure> Unchanged(FileReader& reader, const FileStamp& opened) {
    const auto now = reader.Stamp();
    if (!now) {
        return ::ReadFailure(reader.Reason());
    }
    if (*now != opened) {
        return ChangedFailure();
    }
    return std::nullopt;
}

LevelFailure WriteFailure(const FileWriter& writer) {
    return ::WriteFailure(writer.Reason());
}

std::optional<LevelFailure> CopyFailure(FileWriter::Copy copy, FileWriter& writer,
                                        FileReader& reader, const FileStamp& opened) {
    switch (copy) {
    case FileWriter::Copy::Done:
        return std::nullopt;
    case FileWriter::Copy::ReadFailed:
        return ReadFailure(reader, opened);
    case FileWriter::Copy::WriteFailed:
        return WriteFailure(writer);
    }
    return WriteFailure(writer);
}

// The description's windows, each read from the file where the walk asks for it.
class WindowedLevelBytes final : public LevelBytes {
public:
    WindowedLevelBytes(FileReader& reader, std::uint64_t size, const ProgressCallback& progress)
        : reader_(reader), size_(size), progress_(progress) {}

    // Read from the start of offset's page into a buffer that starts a page, so that the
    // kernel copies each page to a page.
    std::span<const std::byte> Window(std::uint64_t offset, std::size_t least) override {
        if (offset > size_ || least > size_ - offset) {
            return {};
        }
        const auto length = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max(WindowSize, least), size_ - offset));
        const auto lead = static_cast<std::size_t>(offset % PageSize);
        window_.resize(std::max(window_.size(), lead + length));
        const std::span<std::byte> bytes = std::span(window_).first(lead + length);
        if (!reader_.ReadAt(offset - lead, bytes)) {
            return {};
        }
        if (progress_) {
            progress_(offset, size_);
        }
        return bytes.subspan(lead);
    }

private:
    FileReader& reader_;
    std::uint64_t size_;
    const ProgressCallback& progress_;
    PageBytes window_;
};

// Copies in steps from reader, a file opened as opened, telling progress as done (from
// doneBefore on) of total.
std::optional<LevelFailure> CopyInSteps(FileWriter& writer, FileReader& reader,
                                        const FileStamp& opened, const LevelPiece& piece,
                                        const ProgressCallback& progress, std::uint64_t doneBefore,
                                        std::uint64_t total) {
    for (std::uint64_t done = 0; done < piece.length;) {
        const std::uint64_t length = std::min(CopyStep, piece.length - done);
        if (auto failure =
                CopyFailure(writer.CopyAt(piece.to + done, reader, piece.from + done, length),
                            writer, reader, opened)) {
            return failure;
        }
        done += length;
        if (progress) {
            progress(doneBefore + done, total);
        }
    }
    return std::nullopt;
}

// Whether bytes, the start of a file, are enough to tell that it is no level: as long as the
// shortest level, so that what is said of them is what would be said of the whole file.
bool ShowsNoLevel(std::span<const std::byte> bytes) {
    return bytes.size() >= MinimumFileLength && !ClassifyLevel(bytes);
}

} // namespace

LevelInput::LevelInput(PageBytes& held, std::uint64_t inMemoryLimit)
    : held_(held), inMemoryLimit_(inMemoryLimit) {}

std::optional<LevelFailure> LevelInput::Open(Files& files, const std::string& name) {
    reader_.reset();
    described_ = false;
    OpenedFile file = files.OpenForReading(name);
    if (!file.reader) {
        return OpenFailure(file.reason);
    }
    opened_ = file.stamp;
    size_ = opened_.size;
    if (size_ <= inMemoryLimit_) {
        held_.resize(static_cast<std::size_t>(size_));
        if (!file.reader->ReadAt(0, held_)) {
            return ReadFailure(*file.reader, opened_);
        }
        if (auto failure = Unchanged(*file.reader, opened_)) {
            return failure;
        }
        return Report(DescribeLevel(held_));
    }
    reader_ = std::move(file.reader);
    return Classify();
}

std::optional<LevelFailure> LevelInput::Classify() {
    std::array<std::byte, MinimumFileLength> head;
    std::optional<LevelLayout> layout;
    if (size_ >= head.size()) {
        if (!reader_->ReadAt(0, head)) {
            return ReadFailure(*reader_, opened_);
        }
        layout = ClassifyLevel(head);
    }
    if (!layout) {
        // Too short or no level: the description says which, at once.
        return Describe(nullptr);
    }
    layout_ = *layout;
    return std::nullopt;
}

std::optional<LevelFailure> LevelInput::OpenStandardInput(LevtoolPlatform& platform, Files& files) {
    reader_.reset();
    described_ = false;
    const auto unreadable = [&platform] {
        return LevelFailure{"Error: read", "standard input cannot be read: " + platform.Reason()};
    };
    held_.clear();
    std::optional<std::size_t> got;
    // Read until the end, the limit, or bytes that show no level: an endless stream that is no
    // level is refused without being read on.
    do {
        const std::size_t start = held_.size();
        held_.resize(start + WindowSize);
        got = platform.ReadStandardInput(std::span(held_).subspan(start));
        held_.resize(start + got.value_or(0));
        if (!got) {
            return unreadable();
        }
    } while (*got > 0 && held_.size() <= inMemoryLimit_ && !ShowsNoLevel(held_));
    size_ = held_.size();
    if (*got == 0 || ShowsNoLevel(held_)) {
        return Report(DescribeLevel(held_));
    }

    std::unique_ptr<ScratchFile> scratch = files.CreateScratchFile();
    if (!scratch) {
        return LevelFailure{"Error: read",
                            "no scratch file can be made for standard input: " + files.Reason()};
    }
    const auto unkept = [&scratch] {
        return LevelFailure{"Error: read", "standard input cannot be kept in a scratch file: " +
                                               scratch->Reason()};
    };
    // What came so far, then the rest as it comes, through the same buffer.
    if (!scratch->WriteAt(0, held_)) {
        return unkept();
    }
    held_.resize(WindowSize);
    while ((got = platform.ReadStandardInput(held_)) && *got > 0) {
        if (!scratch->WriteAt(size_, std::span(held_).first(*got))) {
            return unkept();
        }
        size_ += *got;
    }
    if (!got) {
        return unreadable();
    }
    const auto stamp = scratch->Stamp();
    if (!stamp) {
        return unkept();
    }
    opened_ = *stamp;
    held_.clear();
    reader_ = std::move(scratch);
    return Classify();
}

std::optional<LevelFailure> LevelInput::Describe(const ProgressCallback& progress) {
    if (described_) {
        return std::nullopt;
    }
    WindowedLevelBytes bytes(*reader_, size_, progress);
    if (auto failure = Report(DescribeLevel(size_, bytes))) {
        return failure;
    }
    return Unchanged(*reader_, opened_);
}

std::optional<LevelFailure> LevelInput::Report(std::optional<LevelReport> report) {
    if (!report) {
        return ReadFailure(*reader_, opened_);
    }
    if (const auto* fault = std::get_if<LevelFault>(&*report)) {
        return FaultFailure(*fault);
    }
    description_ = std::get<LevelDescription>(*report);
    layout_ = description_.layout;
    described_ = true;
    return std::nullopt;
}

std::optional<LevelFailure> LevelInput::WriteConverted(LevtoolPlatform& platform,
                                                       FileWriter& writer,
                                                       const ProgressCallback& progress) {
    return reader_ ? WriteLargeConverted(platform, writer, progress) : WriteHeldConverted(writer);
}

std::optional<LevelFailure> LevelInput::WriteHeldConverted(FileWriter& writer) {
    // A level held in memory was described when it was read, so it converts.
    ConvertDescribedLevel(held_, description_);
    if (!writer.WriteAt(0, held_)) {
        return WriteFailure(writer);
    }
    return std::nullopt;
}

std::optional<LevelFailure> LevelInput::WriteConvertedInOrder(FileWriter& writer) {
    if (!reader_) {
        return WriteHeldConverted(writer);
    }
    if (auto failure = Describe(nullptr)) {
        return failure;
    }
    const ConvertedPieces pieces = PlanConversion(description_);
    if (!writer.WriteAt(0, pieces.magic)) {
        return WriteFailure(writer);
    }
    std::array<LevelPiece, 4> inOrder{pieces.header, pieces.block, pieces.movedValue, pieces.tail};
    std::sort(inOrder.begin(), inOrder.end(),
              [](const LevelPiece& a, const LevelPiece& b) { return a.to < b.to; });
    for (const LevelPiece& piece : inOrder) {
        if (auto failure = CopyInSteps(writer, *reader_, opened_, piece, nullptr, 0, 0)) {
            return failure;
        }
    }
    return Unchanged(*reader_, opened_);
}

// The bulk of the file is copied to where the record block stands in the new layout, as if
// everything from the block on were block, while the records are walked alongside. Once the
// walk has found the block's end, the moved value and the tail are copied to their places over
// what the bulk put there. So the file is read about once for the walk and once for the copy,
// at the same time.
std::optional<LevelFailure> LevelInput::WriteLargeConverted(LevtoolPlatform& platform,
                                                            FileWriter& writer,
                                                            const ProgressCallback& progress) {
    const bool external = layout_ == LevelLayout::External;
    const std::uint64_t blockFrom = external ? ExternalBlockStart : InternalBlockStart;
    const std::uint64_t blockTo = external ? InternalBlockStart : ExternalBlockStart;
    const LevelPiece bulk{blockFrom, size_ - InternalBlockStart, blockTo};
    const auto magic = LayoutMagic(external ? LevelLayout::Internal : LevelLayout::External);
    std::array<std::byte, ExternalBlockStart> head;
    if (!reader_->ReadAt(0, head)) {
        return ReadFailure(*reader_, opened_);
    }
    std::copy(magic.begin(), magic.end(), head.begin());
    if (!writer.WriteAt(0, head)) {
        return WriteFailure(writer);
    }
    std::optional<LevelFailure> copyFailure;
    std::optional<LevelFailure> walkFailure;
    platform.RunTogether([&] { walkFailure = Describe(nullptr); },
                         [&] {
                             copyFailure = CopyInSteps(writer, *reader_, opened_, bulk, progress, 0,
                                                       bulk.length);
                         });
    if (walkFailure || copyFailure) {
        return walkFailure ? walkFailure : copyFailure;
    }
    const ConvertedPieces pieces = PlanConversion(description_);
    if (auto failure = CopyInSteps(writer, *reader_, opened_, pieces.movedValue, nullptr, 0, 0)) {
        return failure;
    }
    if (auto failure = CopyInSteps(writer, *reader_, opened_, pieces.tail, nullptr, 0, 0)) {
        return failure;
    }
    // Bytes appended meanwhile would be lost without a word.
    return Unchanged(*reader_, opened_);
}
