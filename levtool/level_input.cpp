#include "level_input.h"

#include "level_pieces.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

constexpr std::size_t WindowSize = std::size_t{1} << 20;

LevelFailure ReadFailure() {
    return {"Error: read", "the file cannot be read"};
}

LevelFailure WriteFailure() {
    return {"Error: write", "the output cannot be written"};
}

// The description's reads, served from a window of the file that moves forward with them.
class WindowedLevelBytes final : public LevelBytes {
public:
    WindowedLevelBytes(FileReader& reader, std::uint64_t size, const ProgressCallback& progress)
        : reader_(reader), size_(size), progress_(progress) {}

    bool Read(std::uint64_t offset, std::span<std::byte> bytes) override {
        if (offset < start_ || offset - start_ + bytes.size() > filled_) {
            if (offset > size_ || bytes.size() > size_ - offset) {
                return false;
            }
            const auto length = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max(WindowSize, bytes.size()), size_ - offset));
            window_.resize(std::max(window_.size(), length));
            if (!reader_.ReadAt(offset, std::span(window_).first(length))) {
                return false;
            }
            start_ = offset;
            filled_ = length;
            if (progress_) {
                progress_(offset, size_);
            }
        }
        std::memcpy(bytes.data(), window_.data() + (offset - start_), bytes.size());
        return true;
    }

private:
    FileReader& reader_;
    std::uint64_t size_;
    const ProgressCallback& progress_;
    std::vector<std::byte> window_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

} // namespace

LevelInput::LevelInput(std::vector<std::byte>& held, std::uint64_t inMemoryLimit)
    : held_(held), inMemoryLimit_(inMemoryLimit) {}

std::optional<LevelFailure> LevelInput::Open(LevtoolPlatform& platform, const std::string& name,
                                             const ProgressCallback& progress) {
    reader_.reset();
    OpenedFile file = platform.OpenForReading(name);
    if (!file.reader) {
        return LevelFailure{"Error: open", "the file cannot be opened: " + file.reason};
    }
    if (file.size > inMemoryLimit_) {
        reader_ = std::move(file.reader);
        WindowedLevelBytes bytes(*reader_, file.size, progress);
        return Describe(DescribeLevel(file.size, bytes));
    }
    held_.resize(static_cast<std::size_t>(file.size));
    if (!file.reader->ReadAt(0, held_)) {
        return ReadFailure();
    }
    return Describe(DescribeLevel(held_));
}

std::optional<LevelFailure> LevelInput::Take(std::vector<std::byte> bytes) {
    reader_.reset();
    held_ = std::move(bytes);
    return Describe(DescribeLevel(held_));
}

std::optional<LevelFailure> LevelInput::Describe(std::optional<LevelReport> report) {
    if (!report) {
        return ReadFailure();
    }
    if (const auto* fault = std::get_if<LevelFault>(&*report)) {
        return LevelFailure{ConvertErrorText(fault->error), DescribeFault(*fault)};
    }
    description_ = std::get<LevelDescription>(*report);
    return std::nullopt;
}

std::optional<LevelFailure> LevelInput::WriteConverted(FileWriter& writer,
                                                       const ProgressCallback& progress) {
    if (!reader_) {
        const auto converted = ConvertLevel(held_);
        if (const auto* error = std::get_if<ConvertError>(&converted)) {
            return LevelFailure{ConvertErrorText(*error), "the level does not convert"};
        }
        if (!writer.Write(held_)) {
            return WriteFailure();
        }
        return std::nullopt;
    }

    const ConvertedPieces pieces = PlanConversion(description_);
    if (!writer.Write(pieces.magic)) {
        return WriteFailure();
    }
    std::vector<std::byte> chunk(WindowSize);
    std::uint64_t written = pieces.magic.size();
    for (const ByteRange& range : pieces.ranges) {
        for (std::uint64_t done = 0; done < range.length;) {
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(WindowSize, range.length - done));
            const std::span<std::byte> bytes = std::span(chunk).first(length);
            if (!reader_->ReadAt(range.offset + done, bytes)) {
                return ReadFailure();
            }
            if (!writer.Write(bytes)) {
                return WriteFailure();
            }
            done += length;
            written += length;
            if (progress) {
                progress(written, description_.size);
            }
        }
    }
    return std::nullopt;
}
