// Buffers placed where the kernel copies them fast. On some processors the kernel copies
// between the page cache and a buffer at a fifth of its speed when the buffer's place in its
// page is 1 to 31 bytes off the file's (levtool_bench's first row shows it on the machine it
// runs on). A buffer that starts a page, read from or written to a file from a page's start,
// is at neither; a copy that moves bytes by a part of a page reads and writes half a page off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

inline constexpr std::size_t PageSize = 4096;

template <typename T> struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <typename U> PageAllocator(const PageAllocator<U>&) {}
    T* allocate(std::size_t count) {
        return static_cast<T*>(::operator new (count * sizeof(T), std::align_val_t{PageSize}));
    }
    void deallocate(T* bytes, std::size_t) {
        ::operator delete (bytes, std::align_val_t{PageSize});
    }
    template <typename U> bool operator==(const PageAllocator<U>&) const { return true; }
};

// Bytes that start a page.
using PageBytes = std::vector<std::byte, PageAllocator<std::byte>>;

struct PageDelete {
    void operator()(std::byte* bytes) const {
        ::operator delete[](bytes, std::align_val_t{PageSize});
    }
};

// size bytes that start a page, uninitialised; null when there is not the memory.
inline std::unique_ptr<std::byte[], PageDelete> NewPageBytes(std::size_t size) {
    return std::unique_ptr<std::byte[], PageDelete>(
        static_cast<std::byte*>(::operator new[](size, std::align_val_t{PageSize}, std::nothrow)));
}

// Where in a buffer of PageSize more bytes than it needs a copy's bytes go that are read from
// offset from of one file and written a few bytes off it in another, as a level's moved block
// is: half a page off the source's place, so that the write is as far from the band as the read.
inline std::size_t HalfPageOff(const std::byte* buffer, std::uint64_t from) {
    const auto address = reinterpret_cast<std::uintptr_t>(buffer) % PageSize;
    return static_cast<std::size_t>((from % PageSize + PageSize + PageSize / 2 - address) %
                                    PageSize);
}
