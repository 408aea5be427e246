/*
 * Copies a byte range from one file to another through memory, one bounded piece at a time,
 * stopping at the first read or write that fails.
 */
#include "files.h"

#include <algorithm>

namespace {

constexpr std::size_t CopyBufferSize = std::size_t{1} << 20;

} // namespace

FileWriter::Copy FileWriter::CopyAt(std::uint64_t offset, FileReader& source, std::uint64_t from,
                                    std::uint64_t length) {
    // A length of 0 gives an empty buffer, which the copy loop never touches.
    std::vector<std::byte> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, CopyBufferSize)));
    return CopyThrough(buffer, offset, source, from, length);
}

// An empty buffer is allowed only with a zero length, since otherwise done would never advance.
FileWriter::Copy FileWriter::CopyThrough(std::span<std::byte> buffer, std::uint64_t offset,
                                         FileReader& source, std::uint64_t from,
                                         std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
        // With a 1 MiB buffer, 2.5 MiB goes in passes of 1, 1 and 0.5 MiB.
        const auto now =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        const std::span<std::byte> bytes = buffer.first(now);
        if (!source.ReadAt(from + done, bytes)) {
            // Pieces written by earlier passes stay in this file.
            return Copy::ReadFailed;
        }
        if (!WriteAt(offset + done, bytes)) {
            return Copy::WriteFailed;
        }
        done += now;
    }
    return Copy::Done;
}
