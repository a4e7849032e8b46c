#include "frame_checksum.h"

#include <algorithm>

namespace blockpack::frame {

std::uint32_t checksum_block_and_content(const std::uint8_t *data, std::size_t size, bool want_block,
                                         running_checksum *content) {
    if (!want_block) {
        if (content != nullptr) content->update(data, size);
        return 0;
    }
    if (content == nullptr) return checksum32(data, size);
    constexpr std::size_t piece = std::size_t{16} << 10;
    running_checksum block;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        block.update(data + at, n);
        content->update(data + at, n);
    }
    return static_cast<std::uint32_t>(block.digest());
}

}  // namespace blockpack::frame
