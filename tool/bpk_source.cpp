#include "bpk_source.h"

#include "bpk_failure.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace blockpack::bpk {
namespace {

// Large enough that a read costs little beside what it moves, small enough
// to stay in the caches on its way to the encoder or decoder.
constexpr std::size_t buffer_size = std::size_t{1} << 20;

// A single read() moves at most about 2 GiB on Linux.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

}  // namespace

Source::Source(const std::string &path)
    : name_(path == "-" ? "(stdin)" : path), standard_input_(path == "-"), fd_(STDIN_FILENO) {
    if (!standard_input_) {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) fail_system(name_, errno);
    }
    if (fstat(fd_, &info_) != 0 || S_ISDIR(info_.st_mode)) {
        const int error_number = S_ISDIR(info_.st_mode) ? EISDIR : errno;
        if (!standard_input_) close(fd_);
        fail_system(name_, error_number);
    }
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);
}

Source::~Source() {
    if (!standard_input_) close(fd_);
}

std::size_t Source::read_some(std::uint8_t *into, std::size_t room) {
    for (;;) {
        const ssize_t got = read(fd_, into, std::min(room, max_transfer));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) fail_system(name_, errno);
    }
}

bool Source::refill() {
    if (ended_) return false;
    if (start_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
        position_ += start_;
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == buffer_size) return true;
    const std::size_t got = read_some(buffer_.get() + end_, buffer_size - end_);
    end_ += got;
    ended_ = got == 0;
    return !ended_;
}

bool Source::ensure(std::size_t count) {
    count = std::min(count, buffer_size);
    while (end_ - start_ < count) {
        if (!refill()) return false;
    }
    return true;
}

bool Source::skip(std::uint64_t count) {
    const std::size_t buffered = std::min<std::uint64_t>(count, end_ - start_);
    consume(buffered);
    count -= buffered;
    if (count == 0) return true;
    position_ += end_;
    start_ = end_ = 0;
    if (regular()) {
        // Seeking past the end succeeds, so the file's length tells.
        const std::uint64_t here = position_;
        const auto length = static_cast<std::uint64_t>(info_.st_size);
        if (here + count > length || lseek(fd_, static_cast<off_t>(here + count), SEEK_SET) < 0) {
            position_ = std::max(here, length);
            ended_ = true;
            return false;
        }
        position_ += count;
        return true;
    }
    while (count > 0) {
        const std::size_t got = read_some(buffer_.get(), std::min<std::uint64_t>(count, buffer_size));
        if (got == 0) {
            ended_ = true;
            return false;
        }
        position_ += got;
        count -= got;
    }
    return true;
}

void Source::skip_to_end() {
    if (regular() && static_cast<std::uint64_t>(info_.st_size) > position()) {
        (void)skip(static_cast<std::uint64_t>(info_.st_size) - position());
    }
    // A stream, or a file that grew since it was opened, is read out.
    ended_ = false;
    while (refill()) consume(end_ - start_);
    consume(end_ - start_);
}

std::unique_ptr<std::uint8_t[]> Source::read_rest(std::uint64_t limit, const char *too_large, std::uint64_t &size) {
    // A regular file's length gives the buffer, a stream's grows as it
    // comes; one byte of room beyond the limit shows whether there is more.
    size = end_ - start_;
    std::uint64_t capacity = regular() ? static_cast<std::uint64_t>(info_.st_size) - position() : buffer_size;
    capacity = std::max(std::min(capacity, limit), size);
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity + 1);
    std::memcpy(bytes.get(), buffer_.get() + start_, size);
    position_ += end_;
    start_ = end_ = 0;
    for (;;) {
        if (size == capacity + 1) {
            if (capacity >= limit) fail(name_, too_large);
            capacity = std::min(std::max(capacity * 2, std::uint64_t{buffer_size}), limit);
            auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity + 1);
            std::memcpy(grown.get(), bytes.get(), size);
            bytes = std::move(grown);
        }
        const std::size_t got = read_some(bytes.get() + size, capacity + 1 - size);
        if (got == 0) break;
        size += got;
        position_ += got;
    }
    ended_ = true;
    return bytes;
}

}  // namespace blockpack::bpk
