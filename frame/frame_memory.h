// The buffers that hold blocks: allocated uninitialised, without throwing,
// and in huge pages where the system offers them, which spares the first
// touch of a multi-megabyte buffer hundreds of page faults.
#ifndef BLOCKPACK_FRAME_FRAME_MEMORY_H
#define BLOCKPACK_FRAME_FRAME_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace blockpack::frame {

struct free_bytes {
    bool aligned = false;  // to a huge page
    void operator()(std::uint8_t *bytes) const;
};
using byte_buffer = std::unique_ptr<std::uint8_t[], free_bytes>;

// `size` bytes, or null when memory is short.
byte_buffer allocate_bytes(std::size_t size);

}  // namespace blockpack::frame

#endif
