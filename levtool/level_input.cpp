#include "level_input.h"

#include "level_pieces.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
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
    // The buffer is made, and touched, at once: each page's first touch costs the system a
    // fault, which the first windows would otherwise wait for.
    WindowedLevelBytes(FileReader& reader, std::uint64_t size, const ProgressCallback& progress)
        : reader_(reader), size_(size), progress_(progress), window_(WindowSize + PageSize) {}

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

// Counts that one thread raises and the other waits on, for the walk and a second thread that
// works ahead of it.
class Handoff {
public:
    static constexpr std::uint64_t Stopped = UINT64_MAX;

    // The system is called to wake the waiter only when it sleeps: most waits end while it is
    // still looking.
    struct Signal {
        std::atomic<std::uint64_t> value{0};
        std::atomic<bool> sleeping{false};
    };

    explicit Handoff(LevtoolPlatform& platform) : platform_(platform) {}

    void Raise(Signal& signal, std::uint64_t value) {
        signal.value.store(value);
        if (signal.sleeping.load()) {
            platform_.Wake(signal.value);
        }
    }

    // Waits until the signal's value is no longer old; gives it.
    std::uint64_t WaitChange(Signal& signal, std::uint64_t old) {
        std::uint64_t now = signal.value.load(std::memory_order_acquire);
        for (int spin = 1; now == old && spin <= Spins; ++spin) {
            // Where the system put both threads on one processor, the other gets its turn.
            if (spin % YieldEvery == 0) {
                platform_.GiveWay();
            }
            now = signal.value.load(std::memory_order_acquire);
        }
        while (now == old) {
            // Told before it looks once more, so that a raise after that look wakes it.
            signal.sleeping.store(true);
            now = signal.value.load();
            if (now == old) {
                platform_.WaitWhile(signal.value, old);
                now = signal.value.load();
            }
            signal.sleeping.store(false);
        }
        return now;
    }

private:
    // A wait first looks again and again, for up to about a millisecond: a thread put to sleep
    // takes longer to wake than a window takes to read or to walk, most of all on a virtual
    // machine, and the walk would wait for each wake.
    static constexpr int Spins = 1 << 20;
    static constexpr int YieldEvery = 1 << 10;

    LevtoolPlatform& platform_;
};

// Where the level cannot be mapped, the same windows, read by a second thread ahead of the
// walk, so that the kernel's copy of the next window runs while the walk steps through this
// one: a walk of small records is a chain of loads that waits on each, and would otherwise add
// its time to the copy's. Each window is read from a page's start into a buffer that starts a
// page, and overlaps the one before by a page, so that an element count near a window's end
// is whole in the next.
// Windows are read ahead only while the walk goes from one to the next: where it leaps, as it
// does over large records, it reads only what it lands on, as the plain walk does.
class ReadAheadLevelBytes final : public LevelBytes {
public:
    ReadAheadLevelBytes(LevtoolPlatform& platform, FileReader& reader, std::uint64_t size,
                        const ProgressCallback& progress)
        : handoff_(platform), reader_(reader), size_(size), progress_(progress),
          plain_(reader, size, progress) {
        for (Slot& slot : slots_) {
            slot.bytes.resize(WindowSize);
        }
    }

    std::span<const std::byte> Window(std::uint64_t offset, std::size_t least) override {
        if (offset > size_ || least > size_ - offset) {
            return {};
        }
        if (least > WindowSize - PageSize) {
            return plain_.Window(offset, least);
        }
        Weigh();
        if (walkAlone_) {
            return plain_.Window(offset, least);
        }
        // The windows asked for, in order, until one holds what the walk wants; those it has
        // gone past are let go.
        const auto holds = [&](const Slot& slot) {
            return offset >= slot.offset && offset + least <= slot.offset + slot.length;
        };
        while (taken_ < posted_.value.load(std::memory_order_relaxed)) {
            Slot& slot = Take();
            if (holds(slot)) {
                return Taken(slot, offset);
            }
        }
        // The window after the last one asked for, or one where the walk landed.
        readingAhead_ = offset >= next_ && offset + least <= next_ + WindowSize;
        if (!readingAhead_) {
            next_ = offset - offset % PageSize;
        }
        Post(1);
        return Taken(Take(), offset);
    }

    // The second thread's part: reads each window asked for, until Stop. After a read fails,
    // the windows after it are not read: the walk stops at the failure, whose reason is kept.
    void ReadWindows() {
        bool failed = false;
        for (std::uint64_t request = 0;; ++request) {
            if (handoff_.WaitChange(posted_, request) == Handoff::Stopped) {
                return;
            }
            Slot& slot = slots_[request % Depth];
            failed =
                failed || !reader_.ReadAt(slot.offset, std::span(slot.bytes).first(slot.length));
            slot.read = !failed;
            handoff_.Raise(done_, request + 1);
        }
    }

    // Once the walk is over: the second thread ends after the read it is in, if any.
    void Stop() { handoff_.Raise(posted_, Handoff::Stopped); }

private:
    // Buffers for the windows read ahead and the one the walk is in.
    static constexpr std::size_t Depth = 4;
    // The windows of each way's trial.
    static constexpr int Trial = 32;
    using Clock = std::chrono::steady_clock;

    struct Slot {
        std::uint64_t offset = 0;
        std::size_t length = 0;
        bool read = false;
        PageBytes bytes;
    };

    // Which way is quicker depends on the machine as it is: where the walk is much quicker
    // than the reads, as over records without elements, it goes quicker alone, since a window
    // read on its own processor is in its cache already, where one read on the other must
    // come over. So the walk reads ahead for Trial windows and alone for as many, after two
    // windows read while the second thread starts, and goes on the quicker way.
    void Weigh() {
        if (weighed_ > 2 + 2 * Trial) {
            return;
        }
        const auto now = Clock::now();
        switch (weighed_++) {
        case 2:
            trialStart_ = now;
            break;
        case 2 + Trial:
            aheadTrial_ = now - trialStart_;
            trialStart_ = now;
            walkAlone_ = true;
            break;
        case 2 + 2 * Trial:
            walkAlone_ = now - trialStart_ < aheadTrial_;
            break;
        default:
            break;
        }
    }

    // The next window asked for, once it is read.
    Slot& Take() {
        const std::uint64_t request = taken_++;
        std::uint64_t done = done_.value.load(std::memory_order_acquire);
        while (done <= request) {
            done = handoff_.WaitChange(done_, done);
        }
        return slots_[request % Depth];
    }

    // Asks for windows from next_ on until as many wait to be taken as wanted, or the file ends.
    void Post(std::uint64_t wanted) {
        std::uint64_t posted = posted_.value.load(std::memory_order_relaxed);
        while (posted - taken_ < wanted && next_ < size_) {
            Slot& slot = slots_[posted % Depth];
            slot.offset = next_;
            slot.length =
                static_cast<std::size_t>(std::min<std::uint64_t>(WindowSize, size_ - next_));
            handoff_.Raise(posted_, ++posted);
            next_ += WindowSize - PageSize;
        }
    }

    std::span<const std::byte> Taken(const Slot& slot, std::uint64_t offset) {
        if (!slot.read) {
            return {};
        }
        if (readingAhead_) {
            // All buffers but the one the walk is in.
            Post(Depth - 1);
        }
        if (progress_) {
            progress_(offset, size_);
        }
        const auto lead = static_cast<std::size_t>(offset - slot.offset);
        return std::span<const std::byte>(slot.bytes).subspan(lead, slot.length - lead);
    }

    Handoff handoff_;
    FileReader& reader_;
    std::uint64_t size_;
    const ProgressCallback& progress_;
    WindowedLevelBytes plain_; // for more than a window holds, and for the walk gone alone
    std::array<Slot, Depth> slots_;
    Handoff::Signal posted_;  // windows asked for, told by the walk
    Handoff::Signal done_;    // windows read, told by the second thread
    std::uint64_t taken_ = 0; // windows the walk has looked at
    std::uint64_t next_ = 0;  // where the window after the last one asked for starts
    bool readingAhead_ = false;
    int weighed_ = 0;              // windows asked for while the ways are tried
    Clock::time_point trialStart_; // when the way being tried began
    Clock::duration aheadTrial_{}; // how long its trial of reading ahead took
    bool walkAlone_ = false;
};

// The level's bytes where the system keeps them, walked in place: nothing is copied, so a walk
// of small records costs little more than one read of the file, where a copy into windows
// adds the walk's time to the copy's. A second thread has the system map the pages a little
// ahead of a walk that goes from window to window, so that the walk does not wait for it, and
// gives back those it has passed, so that memory does not grow with the file. Where the walk
// leaps, as it does over large records, the pages it lands on are mapped as it looks.
class MappedLevelBytes final : public LevelBytes {
public:
    MappedLevelBytes(LevtoolPlatform& platform, MappedFile& mapped,
                     const ProgressCallback& progress)
        : handoff_(platform), mapped_(mapped), bytes_(mapped.Bytes()), progress_(progress) {}

    std::span<const std::byte> Window(std::uint64_t offset, std::size_t least) override {
        if (offset > bytes_.size() || least > bytes_.size() - offset) {
            return {};
        }
        const std::uint64_t step = offset / Step + 1;
        if (step != reached_) {
            reached_ = step;
            handoff_.Raise(reachedStep_, step);
        }
        if (progress_) {
            progress_(offset, bytes_.size());
        }
        const auto rest = bytes_.subspan(static_cast<std::size_t>(offset));
        return rest.first(std::min(rest.size(), std::max(WindowSize, least)));
    }

    // The second thread's part, until Stop.
    void MapAhead() {
        const std::uint64_t size = bytes_.size();
        std::uint64_t prepared = 0; // the pages before it are mapped, or were looked at
        std::uint64_t released = 0; // the pages before it are given back
        for (std::uint64_t reached = 0;;) {
            reached = handoff_.WaitChange(reachedStep_, reached);
            if (reached == Handoff::Stopped) {
                return;
            }
            const std::uint64_t at = (reached - 1) * Step;
            if (at <= prepared) {
                const std::uint64_t end = std::min(size, at + Lead);
                if (prepared < end) {
                    mapped_.Prepare(prepared, end - prepared);
                    prepared = end;
                }
            } else {
                prepared = at + Step;
            }
            if (at > released + Step) {
                mapped_.Release(released, at - Step - released);
                released = at - Step;
            }
        }
    }

    void Stop() { handoff_.Raise(reachedStep_, Handoff::Stopped); }

private:
    // The walk tells the second thread where it is once a step, and the pages up to Lead past
    // that step's start are mapped; those more than a step behind it are given back.
    static constexpr std::uint64_t Step = std::uint64_t{2} << 20;
    static constexpr std::uint64_t Lead = std::uint64_t{8} << 20;

    Handoff handoff_;
    MappedFile& mapped_;
    std::span<const std::byte> bytes_;
    const ProgressCallback& progress_;
    std::uint64_t reached_ = 0;   // 1 + the step of the walk's last window
    Handoff::Signal reachedStep_; // the same, told to the second thread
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

LevelInput::LevelInput(LevtoolPlatform& platform, PageBytes& held, std::uint64_t inMemoryLimit)
    : platform_(platform), held_(held), inMemoryLimit_(inMemoryLimit) {}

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
        return Walk(nullptr, false);
    }
    layout_ = *layout;
    return std::nullopt;
}

std::optional<LevelFailure> LevelInput::OpenStandardInput(Files& files) {
    reader_.reset();
    described_ = false;
    const auto unreadable = [this] {
        return LevelFailure{"Error: read", "standard input cannot be read: " + platform_.Reason()};
    };
    held_.clear();
    std::optional<std::size_t> got;
    // Read until the end, the limit, or bytes that show no level: an endless stream that is no
    // level is refused without being read on.
    do {
        const std::size_t start = held_.size();
        held_.resize(start + WindowSize);
        got = platform_.ReadStandardInput(std::span(held_).subspan(start));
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
    while ((got = platform_.ReadStandardInput(held_)) && *got > 0) {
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
    return Walk(progress, true);
}

std::optional<LevelFailure> LevelInput::Walk(const ProgressCallback& progress, bool ahead) {
    if (described_) {
        return std::nullopt;
    }
    std::optional<LevelReport> report;
    const auto walkWith = [&](auto& bytes, auto secondPart) {
        return platform_.RunTogether(secondPart, [&] {
            report = DescribeLevel(size_, bytes);
            bytes.Stop();
        });
    };
    // Alone on one processor the two threads would only take turns, each waiting out the
    // other's spin.
    bool walked = false;
    if (ahead && platform_.Processors() >= 2) {
        if (const auto mapped = reader_->Map(size_)) {
            MappedLevelBytes bytes(platform_, *mapped, progress);
            walked = walkWith(bytes, [&bytes] { bytes.MapAhead(); });
            // The zeros the walk read for a page were no part of the level: the file grew
            // shorter, or the page could not be read, which is what the system says of a
            // read that fails so.
            if (walked && mapped->PageLost()) {
                if (auto changed = Unchanged(*reader_, opened_)) {
                    return changed;
                }
                return ::ReadFailure(std::strerror(EIO));
            }
        }
        if (!walked) {
            ReadAheadLevelBytes bytes(platform_, *reader_, size_, progress);
            walked = walkWith(bytes, [&bytes] { bytes.ReadWindows(); });
        }
    }
    if (!walked) {
        WindowedLevelBytes bytes(*reader_, size_, progress);
        report = DescribeLevel(size_, bytes);
    }
    if (auto failure = Report(std::move(report))) {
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

std::optional<LevelFailure> LevelInput::WriteConverted(FileWriter& writer,
                                                       const ProgressCallback& progress) {
    return reader_ ? WriteLargeConverted(writer, progress) : WriteHeldConverted(writer);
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
std::optional<LevelFailure> LevelInput::WriteLargeConverted(FileWriter& writer,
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
    // The walk runs beside the copy, which bounds the time: its reads are not worth a thread.
    const auto walk = [&] { walkFailure = Walk(nullptr, false); };
    const auto copy = [&] {
        copyFailure = CopyInSteps(writer, *reader_, opened_, bulk, progress, 0, bulk.length);
    };
    if (!platform_.RunTogether(walk, copy)) {
        walk();
        copy();
    }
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
