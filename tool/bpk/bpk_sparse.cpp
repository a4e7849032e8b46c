// Writing restored data with holes where whole blocks are zeros.
#include "bpk_sparse.h"

#include "bpk_file_error.h"
#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace blockpack::bpk {
namespace {

bool all_zero(const std::uint8_t *bytes, std::size_t size) {
    // Each byte equal to the next, and the first zero: one pass of the
    // library's vectorised comparison.
    return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0;
}

}  // namespace

bool SparseWriter::suits(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_blksize <= 1) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return false;
    return lseek(fd, 0, SEEK_CUR) == info.st_size;
}

SparseWriter::SparseWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    struct stat info;
    block_ = fstat(fd, &info) == 0 && info.st_blksize > 1 ? static_cast<std::size_t>(info.st_blksize) : 4096;
}

void SparseWriter::seek_past_hole() {
    if (hole_ == 0) return;
    if (lseek(fd_, static_cast<off_t>(hole_), SEEK_CUR) < 0) {
        throw_file_error(name_, tool::operation_error("cannot seek", errno));
    }
    hole_ = 0;
}

void SparseWriter::write(const std::uint8_t *bytes, std::size_t size,
                         const std::function<void(const std::uint8_t *, std::size_t)> &put) {
    const std::uint8_t *data = bytes;  // the data not yet put, up to `bytes`
    while (size > 0) {
        // One block, or the part of one up to the next boundary in the file.
        const std::size_t step = std::min<std::uint64_t>(size, block_ - position_ % block_);
        if (step == block_ && all_zero(bytes, step)) {
            if (data != bytes) put(data, static_cast<std::size_t>(bytes - data));
            hole_ += step;
            data = bytes + step;
        } else if (data == bytes) {
            seek_past_hole();
        }
        bytes += step;
        size -= step;
        position_ += step;
    }
    if (data != bytes) put(data, static_cast<std::size_t>(bytes - data));
}

void SparseWriter::finish() {
    if (hole_ == 0) return;
    seek_past_hole();
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    struct stat info;
    // Only ever longer: the file holds nothing past its offset when it suits.
    if (end < 0 || fstat(fd_, &info) != 0 || (info.st_size < end && ftruncate(fd_, end) != 0)) {
        throw_file_error(name_, tool::operation_error("cannot set the length", errno));
    }
}

}  // namespace blockpack::bpk
