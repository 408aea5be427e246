// The page's way into the level code, run in the page's worker: a picked file is described
// through a window of its bytes that the worker fills from the file, and its conversion is
// planned as pieces of it, which the worker puts together as a Blob. The level is never held
// whole. The worker converts one file at a time, so the last outcome stays here, for the
// accessors below, until the next one.
#include "level_description.h"
#include "level_pieces.h"
#include "output_name.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

// The worker's: fills length bytes at bytes with the file's bytes from offset on; 0 when the
// browser cannot read them (the worker keeps its reason).
extern "C" __attribute__((import_module("env"), import_name("tovrik_read"))) int
tovrik_read(double offset, std::byte* bytes, std::size_t length);

namespace {

// The walk asks for windows at offsets that only grow, so the file is read in chunks, each
// once. Each read from the browser costs its own round trip: chunks of 4 MiB read a level of
// element-less records in two thirds of the time that 1 MiB chunks took.
class FileWindow final : public LevelBytes {
public:
    // A new file of size bytes; nothing of the one before is kept.
    void Start(std::uint64_t size) {
        size_ = size;
        start_ = 0;
        length_ = 0;
    }

    std::span<const std::byte> Window(std::uint64_t offset, std::size_t least) override {
        if (offset > size_ || least > KeptAtMost || least > size_ - offset) {
            return {};
        }
        const std::uint64_t end = start_ + length_;
        if (offset < start_ || offset + least > end) {
            // The few bytes at hand from offset on are kept, and the file is read on from where
            // the last read ended: the walk of many small records then reads the file in order,
            // a chunk at a time, which the worker reads ahead of the walk.
            std::size_t kept = 0;
            if (offset >= start_ && offset < end) {
                kept = static_cast<std::size_t>(end - offset);
                std::memmove(window_.data(), window_.data() + (offset - start_), kept);
            }
            const std::uint64_t from = offset + kept;
            const std::uint64_t length = std::min<std::uint64_t>(ChunkSize, size_ - from);
            start_ = offset;
            length_ = kept;
            if (length > 0 && !tovrik_read(static_cast<double>(from), window_.data() + kept,
                                           static_cast<std::size_t>(length))) {
                return {};
            }
            length_ += length;
        }
        return std::span<const std::byte>(window_).subspan(
            static_cast<std::size_t>(offset - start_),
            static_cast<std::size_t>(start_ + length_ - offset));
    }

private:
    // A walk asks for at most the first 146 bytes at once, and a new window only when fewer
    // than it asks for are at hand, so fewer than that are ever kept.
    static constexpr std::size_t KeptAtMost = 256;
    static constexpr std::size_t ChunkSize = 4 << 20;

    std::uint64_t size_ = 0;
    std::uint64_t start_ = 0;
    std::uint64_t length_ = 0;
    std::array<std::byte, ChunkSize + KeptAtMost> window_;
};

// The converted file as the worker assembles it: the layout it will hold (0 External,
// 1 Internal), the layout the file holds now, the number of records and the four pieces,
// each as from, length and to.
FileWindow window;
std::array<double, 15> plan;
std::array<std::byte, 5> magic;
const char* errorText = "";
std::string diagnosis;

void Put(std::size_t at, const LevelPiece& piece) {
    plan[at] = static_cast<double>(piece.from);
    plan[at + 1] = static_cast<double>(piece.length);
    plan[at + 2] = static_cast<double>(piece.to);
}

} // namespace

extern "C" {

// Describes the file of size bytes that tovrik_read reads. 0 when it converts (tovrik_plan
// and tovrik_magic then say how), 1 when it does not (tovrik_error and tovrik_diagnosis say
// why), 2 when it could not be read.
int tovrik_describe(double size) {
    window.Start(static_cast<std::uint64_t>(size));
    const auto report = DescribeLevel(static_cast<std::uint64_t>(size), window);
    if (!report) {
        return 2;
    }
    if (const auto* fault = std::get_if<LevelFault>(&*report)) {
        errorText = ConvertErrorText(fault->error);
        diagnosis = DescribeFault(*fault);
        return 1;
    }
    const auto& description = std::get<LevelDescription>(*report);
    const ConvertedPieces pieces = PlanConversion(description);
    plan[0] = pieces.layout == LevelLayout::Internal ? 1 : 0;
    plan[1] = description.layout == LevelLayout::Internal ? 1 : 0;
    plan[2] = description.records;
    Put(3, pieces.header);
    Put(6, pieces.block);
    Put(9, pieces.movedValue);
    Put(12, pieces.tail);
    magic = pieces.magic;
    errorText = "";
    diagnosis.clear();
    return 0;
}

const double* tovrik_plan() {
    return plan.data();
}

const std::byte* tovrik_magic() {
    return magic.data();
}

// Switches the extension of the zero-terminated name in place for the layout the converted
// file holds (0 External, 1 Internal).
void tovrik_suggest_name(char* name, int layout) {
    SuggestOutputName(name, layout == 1 ? LevelLayout::Internal : LevelLayout::External);
}

// "Error: header" or "Error: size" after a level that does not convert.
const char* tovrik_error() {
    return errorText;
}

// Where that level is broken, in words.
const char* tovrik_diagnosis() {
    return diagnosis.c_str();
}
}
