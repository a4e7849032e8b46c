// What the streaming encoder and decoder share: the caller's two buffers as
// they are used up, the output that waits for room in them, the first error
// that ends their use, and the checks and accounting of their C entry points.
#ifndef BLOCKPACK_FRAME_FRAME_STREAM_H
#define BLOCKPACK_FRAME_FRAME_STREAM_H

#include "block_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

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
    const std::uint8_t *data() const { return data_; }
    std::size_t size() const { return size_; }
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
    // The caller has taken every waiting byte from where it lies.
    void take_all() {
        data_ += size_;
        size_ = 0;
    }

private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

// The first error a streaming object meets: it is fit only to be freed
// after one, and every later call returns that error.
class first_error {
public:
    // Runs `work` unless an error came first; keeps its status if it is one.
    template <class Work>
    block_frame_status unless_failed(Work work) {
        if (error_ == BLOCK_FRAME_OK) {
            const block_frame_status status = work();
            if (block_frame_is_error(status)) error_ = status;
            return status;
        }
        return error_;
    }

private:
    block_frame_status error_ = BLOCK_FRAME_OK;
};

// Makes a streaming object (a struct holding `impl`) and starts it: null,
// with *status saying why, when it cannot work.
template <class Object, class Start>
Object *create_started(block_frame_status *status, Start start) {
    block_frame_status ignored;
    if (status == nullptr) status = &ignored;
    std::unique_ptr<Object> created(new (std::nothrow) Object);
    if (!created) {
        *status = BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
        return nullptr;
    }
    *status = start(created->impl);
    return *status == BLOCK_FRAME_OK ? created.release() : nullptr;
}

// Checks the caller's pointers, runs `work` on the buffers and reports how
// far it used them.
template <class Work>
block_frame_status on_caller_buffers(const void *object, const void *input, std::size_t input_size,
                                     std::size_t *input_used, void *output, std::size_t output_size,
                                     std::size_t *output_written, Work work) {
    if (input_used) *input_used = 0;
    if (output_written) *output_written = 0;
    if (object == nullptr || input_used == nullptr || output_written == nullptr ||
        (input == nullptr && input_size > 0) || (output == nullptr && output_size > 0))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    stream_buffers io{static_cast<const std::uint8_t *>(input), input_size, static_cast<std::uint8_t *>(output),
                      output_size};
    const block_frame_status status = work(io);
    *input_used = input_size - io.in_left;
    *output_written = output_size - io.out_left;
    return status;
}

}  // namespace blockpack::frame

#endif
