// bpk's input window over a mapped file or a read stream.
//
// A regular file is mapped read-only a window at a time, each window
// unmapped before the next is mapped, so that the pages resident for it stay
// within the window, whatever the file's length. Its length is taken when it
// is opened: bytes a writer appends later are not read, and a file cut short
// while it is read makes the process end with SIGBUS (after the signal
// handler has removed the temporary output), as with any mapped file.
#include "bpk_source.h"

#include "bpk_file_error.h"
#include "full_io.h"
#include "messages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace blockpack::bpk {
namespace {

std::size_t page_size() {
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

Source::Source(const std::string &path, std::size_t window, bool regular_only)
    : name_(path == "-" ? "(stdin)" : path), standard_input_(path == "-"), fd_(STDIN_FILENO), window_(window) {
    constexpr const char *not_regular = "not a regular file, ignored";
    struct stat before;
    // Looked at first, since opening a FIFO waits for its writer; checked
    // again once open, in case it was replaced meanwhile.
    if (regular_only && stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode)) {
        throw_file_error(name_, not_regular);
    }
    if (!standard_input_) {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) throw_system_error(name_, errno);
    }
    if (fstat(fd_, &info_) != 0 || S_ISDIR(info_.st_mode) || (regular_only && !regular())) {
        const int error_number = errno;
        if (!standard_input_) close(fd_);
        if (S_ISDIR(info_.st_mode)) throw_system_error(name_, EISDIR);
        if (regular_only) throw_file_error(name_, not_regular);
        throw_system_error(name_, error_number);
    }
    if (regular()) {
        // Standard input may have been read from before bpk started.
        const off_t start = standard_input_ ? lseek(fd_, 0, SEEK_CUR) : 0;
        length_ = static_cast<std::uint64_t>(info_.st_size);
        if (start >= 0 && static_cast<std::uint64_t>(start) <= length_) {
            base_ = static_cast<std::uint64_t>(start);
            known_length_ = length_ - base_;
        }
        // Files that report no length (as under /proc), or more than they
        // hold (as under /sys, which states a page for a line), are read
        // like streams: their length is whatever reading them gives. Such a
        // file shows by its last stated byte, which is not there.
        std::uint8_t last;
        if (known_length_ > 0 && pread(fd_, &last, 1, static_cast<off_t>(length_ - 1)) != 1) known_length_ = 0;
        if (known_length_ > 0) {
            void *const probe = mmap(nullptr, page_size(), PROT_READ, MAP_PRIVATE, fd_, 0);
            mapped_ = probe != MAP_FAILED;
            if (mapped_) munmap(probe, page_size());
        }
    }
    if (!mapped_) {
        // A failed allocation throws past the destructor, which then does
        // not run: the descriptor is closed here, or each failed file among
        // many would keep one open.
        try {
            buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(window_);
        } catch (...) {
            if (!standard_input_) close(fd_);
            throw;
        }
        data_ = buffer_.get();
    }
}

Source::~Source() {
    unmap();
    if (!standard_input_) close(fd_);
}

void Source::map(std::uint64_t offset, std::size_t length) {
    unmap();
    void *const p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(offset));
    if (p == MAP_FAILED) throw_system_error(name_, errno);
    (void)madvise(p, length, MADV_SEQUENTIAL);
    mapping_ = p;
    mapping_length_ = length;
    data_ = static_cast<const std::uint8_t *>(p);
}

void Source::unmap() {
    if (mapping_ == nullptr) return;
    munmap(mapping_, mapping_length_);
    mapping_ = nullptr;
    data_ = nullptr;
}

void Source::throw_read_error(int error_number) const {
    throw_file_error(name_, tool::operation_error("cannot read", error_number));
}

std::size_t Source::read_some(std::uint8_t *into, std::size_t room) {
    // A mapped file's offset stays where it was; its position is ours.
    const ssize_t got = tool::read_some(fd_, into, room, mapped_ ? static_cast<off_t>(base_ + end_) : -1);
    if (got < 0) throw_read_error(errno);
    return static_cast<std::size_t>(got);
}

// Fills the room, so that a pipe's small pieces still make whole blocks;
// notes the end of the input when it comes first.
void Source::read_until_full(std::uint8_t *into, std::size_t room, std::size_t &filled) {
    while (filled < room) {
        const std::size_t got = read_some(into + filled, room - filled);
        if (got == 0) {
            ended_ = true;
            return;
        }
        filled += got;
    }
}

bool Source::refill() {
    if (ended_) return false;
    const std::uint64_t at = position();
    if (mapped_) {
        // From the page that holds the first byte not consumed.
        const std::uint64_t offset = at & ~std::uint64_t{page_size() - 1};
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(window_, length_ - offset));
        map(offset, length);
        base_ = offset;
        start_ = static_cast<std::size_t>(at - offset);
        end_ = length;
        ended_ = offset + length == length_;
        return true;
    }
    std::uint8_t *const buffer = buffer_.get();
    const std::size_t kept = end_ - start_;
    std::memmove(buffer, data_ + start_, kept);
    data_ = buffer;
    base_ = at;
    start_ = 0;
    end_ = kept;
    read_until_full(buffer, window_, end_);
    return end_ > kept;
}

bool Source::ensure(std::size_t count) {
    count = std::min(count, window_);
    while (end_ - start_ < count) {
        if (!refill()) return false;
    }
    return true;
}

bool Source::skip(std::uint64_t count) {
    const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - start_));
    consume(buffered);
    count -= buffered;
    if (count == 0) return true;
    // The window is used up; the next refill starts where this leaves off.
    const std::uint64_t at = position();
    unmap();
    start_ = end_ = 0;
    if (mapped_) {
        base_ = std::min(at + count, length_);
        ended_ = base_ == length_;
        return at + count <= length_;
    }
    base_ = at;
    std::uint8_t *const buffer = buffer_.get();
    data_ = buffer;
    while (count > 0 && !ended_) {
        std::size_t got = 0;
        read_until_full(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(count, window_)), got);
        base_ += got;
        count -= got;
    }
    return count == 0;
}

std::size_t Source::read_into(std::uint8_t *into, std::size_t room) {
    const std::size_t buffered = std::min(room, end_ - start_);
    if (buffered > 0) std::memcpy(into, data_ + start_, buffered);
    consume(buffered);
    if (buffered == room || ended_) return buffered;
    // The window is used up; the next refill starts where this leaves off.
    base_ = position();
    unmap();
    start_ = end_ = 0;
    if (!mapped_) data_ = buffer_.get();
    const std::size_t got = read_some(into + buffered, room - buffered);
    ended_ = got == 0;
    base_ += got;
    return buffered + got;
}

std::uint64_t Source::hand_over_rest() {
    const std::uint64_t at = position();
    unmap();
    base_ = length_;
    start_ = end_ = 0;
    ended_ = true;
    return at;
}

std::span<const std::uint8_t> Source::rest(std::uint64_t limit, const std::string &too_large) {
    const std::uint64_t at = position();
    if (mapped_) {
        if (length_ - at > limit) throw_file_error(name_, too_large);
        const std::uint64_t offset = at & ~std::uint64_t{page_size() - 1};
        map(offset, static_cast<std::size_t>(length_ - offset));
        base_ = length_;
        start_ = end_ = 0;
        ended_ = true;
        return {data_ + (at - offset), static_cast<std::size_t>(length_ - at)};
    }
    // The window's bytes, then the rest, in a buffer that grows as it comes;
    // one byte of room beyond the limit shows whether there is more.
    std::size_t size = end_ - start_;
    std::size_t capacity = std::max(size, window_);
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity + 1);
    std::memcpy(bytes.get(), data_ + start_, size);
    for (;;) {
        read_until_full(bytes.get(), capacity + 1, size);
        if (size > limit) throw_file_error(name_, too_large);
        if (ended_) break;
        capacity = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{capacity} * 2, limit));
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity + 1);
        std::memcpy(grown.get(), bytes.get(), size);
        bytes = std::move(grown);
    }
    buffer_ = std::move(bytes);
    data_ = buffer_.get();
    base_ = at + size;
    start_ = end_ = 0;
    return {data_, size};
}

}  // namespace blockpack::bpk
