// A buffer that ends where an unreadable page begins, so that a read or a
// write one byte past its end faults in every build, not only under a
// sanitizer.
#ifndef BLOCKPACK_TESTS_GUARDED_BUFFER_H
#define BLOCKPACK_TESTS_GUARDED_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace blockpack::test {

class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size) : size_(size) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t data_pages = (size + page - 1) / page;
        mapped_ = (data_pages + 1) * page;
        void *map = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<std::uint8_t *>(map);
        if (mprotect(base_ + data_pages * page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        data_ = base_ + data_pages * page - size;
    }
    // Holds a copy of `bytes`.
    explicit GuardedBuffer(const std::vector<std::uint8_t> &bytes) : GuardedBuffer(bytes.size()) {
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    ~GuardedBuffer() { munmap(base_, mapped_); }

    std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::size_t mapped_;
    std::uint8_t *base_;
    std::uint8_t *data_;
};

}  // namespace blockpack::test

#endif
