// The commands' one read call and one write loop: each retries an
// interrupted call and moves at most transfer_piece bytes per call, and
// says what went wrong through errno or its result rather than failing, so
// that each command fails its own way.
#ifndef BLOCKPACK_TOOL_FULL_IO_H
#define BLOCKPACK_TOOL_FULL_IO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace blockpack::tool {

// The most bytes one read() or write() is asked to move. Writes into the
// page cache of 2 MiB and more at once were measured to cost two to three
// times the system time of 1 MiB ones (Linux 6.18, ext4), smaller ones gain
// nothing, and a MiB keeps every call far inside the 2 GiB that Linux moves
// at most in one.
constexpr std::size_t transfer_piece = std::size_t{1} << 20;

// One read() of at most `size` bytes into `into` (a pread() at `offset`
// when it is 0 or more), repeated while it is interrupted; the bytes read,
// 0 at the end, or -1 with errno set.
ssize_t read_some(int fd, std::uint8_t *into, std::size_t size, off_t offset = -1);

// Writes all `size` bytes of `bytes`; 0, or the errno of the call that
// failed (EIO for a write that moved nothing).
int write_all(int fd, const std::uint8_t *bytes, std::uint64_t size);

}  // namespace blockpack::tool

#endif
