#include "file_mapping.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// A look at a mapped page past the file's end, or at one the system cannot read, raises
// SIGBUS. The handler maps zeros in its place and lets the look go on, so that a file made
// shorter while it is read is found changed, and a failed read is told, as they are when the
// file is read; neither ends the program. Only one file is mapped at a time: where it lies is
// what the handler knows.
std::atomic<bool> mappingTaken{false};
std::atomic<std::byte*> mappedStart{nullptr};
std::size_t mappedLength = 0;
std::size_t pageSize = 0;
std::atomic<bool> pageLost{false};
struct sigaction previousAction {};

void OnBusError(int signal, siginfo_t* info, void*) {
    std::byte* const start = mappedStart.load();
    auto* const address = static_cast<std::byte*>(info->si_addr);
    if (start != nullptr && info->si_code == BUS_ADRERR && address >= start &&
        address < start + mappedLength) {
        // Zeros from the page on to the mapping's end, in one mapping of its own: a page each
        // would soon pass the system's count of mappings a program may have.
        const std::size_t page = static_cast<std::size_t>(address - start) / pageSize * pageSize;
        if (mmap(start + page, mappedLength - page, PROT_READ,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            pageLost.store(true);
            return;
        }
    }
    // Anything else is as it would have been: a fault comes again once its instruction runs
    // again, a signal sent is sent again.
    sigaction(SIGBUS, &previousAction, nullptr);
    if (info->si_code <= 0) {
        raise(signal);
    }
}

// The system maps the pages around each page it faults in, 64 KiB on Linux: a look at one
// byte of each such span maps them all.
constexpr std::uint64_t FaultSpan = 64 * 1024;

class PosixMappedFile final : public MappedFile {
public:
    PosixMappedFile(std::byte* start, std::size_t length) : start_(start), length_(length) {}
    ~PosixMappedFile() override {
        sigaction(SIGBUS, &previousAction, nullptr);
        mappedStart.store(nullptr);
        munmap(start_, length_);
        mappingTaken.store(false);
    }
    PosixMappedFile(const PosixMappedFile&) = delete;
    PosixMappedFile& operator=(const PosixMappedFile&) = delete;

    std::span<const std::byte> Bytes() const override { return {start_, length_}; }

    void Prepare(std::uint64_t offset, std::uint64_t length) override {
        const volatile std::byte* const bytes = start_;
        const std::uint64_t end = std::min<std::uint64_t>(offset + length, length_);
        for (std::uint64_t at = offset; at < end; at += FaultSpan) {
            static_cast<void>(bytes[at]);
        }
    }

    // Only whole pages, those that lie within the bytes.
    void Release(std::uint64_t offset, std::uint64_t length) override {
        const std::uint64_t first = (offset + pageSize - 1) / pageSize * pageSize;
        const std::uint64_t end = (offset + length) / pageSize * pageSize;
        if (first < end) {
            madvise(start_ + first, end - first, MADV_DONTNEED);
        }
    }

    bool PageLost() const override { return pageLost.load(); }

private:
    std::byte* start_;
    std::size_t length_;
};

} // namespace

std::unique_ptr<MappedFile> MapFile(int fd, std::uint64_t size) {
    if (size == 0 || size > std::numeric_limits<std::size_t>::max() ||
        mappingTaken.exchange(true)) {
        return nullptr;
    }
    const auto length = static_cast<std::size_t>(size);
    void* const start = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (start == MAP_FAILED) {
        mappingTaken.store(false);
        return nullptr;
    }
    pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mappedLength = length;
    pageLost.store(false);
    mappedStart.store(static_cast<std::byte*>(start));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousAction);
    return std::make_unique<PosixMappedFile>(static_cast<std::byte*>(start), length);
}
