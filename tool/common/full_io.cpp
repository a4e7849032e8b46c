// The one read call and the one write loop.
#include "full_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace blockpack::tool {

ssize_t read_some(int fd, std::uint8_t *into, std::size_t size, off_t offset) {
    const std::size_t most = std::min(size, transfer_piece);
    for (;;) {
        // pread() leaves the descriptor's own position alone, while read() advances it. A short
        // count is returned as it is, so a caller wanting more must call again.
        const ssize_t got = offset >= 0 ? pread(fd, into, most, offset) : read(fd, into, most);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int write_all(int fd, const std::uint8_t *bytes, std::uint64_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, bytes, std::min<std::uint64_t>(size, transfer_piece));
        if (put < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and would repeat forever, so it ends the loop as
        // EIO.
        if (put <= 0) return put < 0 ? errno : EIO;
        bytes += put;
        size -= static_cast<std::uint64_t>(put);
    }
    return 0;
}

}  // namespace blockpack::tool
