#pragma once
// The one loop that reads a file's bytes into memory by position, for every reader in the host: the
// byte route's slice read, into a buffer that grows as the file turns out longer.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sys/types.h>

#include "wire.h"

namespace zorv {

inline constexpr std::uint64_t largest_file_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// Appends to `out` the bytes of `fd` from `offset` until `length` bytes have been read or the file
// ends; a read interrupted by a signal is repeated. Memory grows from `first_room` bytes by
// doubling, so a file far shorter than `length` (or of a size nobody knew) costs what it holds,
// not a whole cap's worth of zeros. Returns 0, or the errno of a failed read with `out` as it was.
// `Bytes` is any contiguous byte container with size(), resize() and data().
template <class Bytes>
[[nodiscard]] int read_at(
    int fd, std::uint64_t offset, std::uint64_t length, Bytes& out, std::uint64_t first_room = UINT64_MAX)
{
    const std::size_t start = out.size();
    std::uint64_t room = std::min(length, std::max<std::uint64_t>(first_room, 1));
    std::uint64_t done = 0;
    out.resize(start + room);
    while (done < length) {
        // Nothing lies past the largest offset a file can have.
        if (offset > largest_file_offset || done > largest_file_offset - offset)
            break;
        if (done == room) {
            room = std::min(length, room * 2);
            out.resize(start + room);
        }
        const std::size_t want = room - done;
        auto read
            = wire::read_slice(fd, offset + done, reinterpret_cast<std::uint8_t*>(out.data()) + start + done, want);
        done += read.filled;
        if (read.error) {
            out.resize(start);
            return read.error;
        }
        if (read.filled < want)
            break;
    }
    out.resize(start + done);
    return 0;
}

} // namespace zorv
