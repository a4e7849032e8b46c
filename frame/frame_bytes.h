// Little-endian numbers at unaligned addresses: every number in a frame is
// stored this way, whatever the host's byte order.
#ifndef BLOCKPACK_FRAME_FRAME_BYTES_H
#define BLOCKPACK_FRAME_FRAME_BYTES_H

#include <cstddef>
#include <cstdint>

namespace blockpack::frame {

inline std::uint64_t load_le(const std::uint8_t *p, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t k = width; k-- > 0;) value = value << 8 | p[k];
    return value;
}

inline void store_le(std::uint8_t *p, std::uint64_t value, std::size_t width) {
    for (std::size_t k = 0; k < width; ++k) p[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

}  // namespace blockpack::frame

#endif
