// What the streaming encoder and decoder share: the caller's two buffers as
// they are used up, and the output that waits for room in them.
#ifndef BLOCKPACK_FRAME_FRAME_STREAM_H
#define BLOCKPACK_FRAME_FRAME_STREAM_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace blockpack::frame {

// memcpy that takes an empty copy from a null pointer.
inline void copy_bytes(std::uint8_t *to, const std::uint8_t *from, std::size_t n) {
    if (n > 0) std::memcpy(to, from, n);
}

struct stream_buffers {
    const std::uint8_t *in;
    std::size_t in_left;
    std::uint8_t *out;
    std::size_t out_left;

    void consume(std::size_t n) {
        in += n;
        in_left -= n;
    }
    void produce(std::size_t n) {
        out += n;
        out_left -= n;
    }
};

// Bytes ready for the caller, held until there is room for them.
class waiting_output {
public:
    bool empty() const { return size_ == 0; }
    void set(const std::uint8_t *data, std::size_t size) {
        data_ = data;
        size_ = size;
    }
    // Moves what fits; true when nothing is left waiting.
    bool flush(stream_buffers &io) {
        const std::size_t n = std::min(size_, io.out_left);
        copy_bytes(io.out, data_, n);
        io.produce(n);
        data_ += n;
        size_ -= n;
        return size_ == 0;
    }

private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace blockpack::frame

#endif
