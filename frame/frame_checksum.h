// The frame's checksums, all XXH3 with 64-bit results: of the descriptor and
// of each block's decoded bytes (the low 32 bits stored), and of the whole
// content (all 64 bits stored).
#ifndef BLOCKPACK_FRAME_FRAME_CHECKSUM_H
#define BLOCKPACK_FRAME_FRAME_CHECKSUM_H

#include <cstddef>
#include <cstdint>

// Inlined from the header: the library links nothing for its checksums.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace blockpack::frame {

inline std::uint64_t checksum(const void *data, std::size_t size) { return XXH3_64bits(data, size); }

inline std::uint32_t checksum32(const void *data, std::size_t size) {
    return static_cast<std::uint32_t>(checksum(data, size));
}

// The checksum of a sequence of pieces, equal to checksum() of their
// concatenation.
class running_checksum {
public:
    running_checksum() { reset(); }
    void reset() { XXH3_64bits_reset(&state_); }
    void update(const void *data, std::size_t size) { XXH3_64bits_update(&state_, data, size); }
    std::uint64_t digest() const { return XXH3_64bits_digest(&state_); }

private:
    XXH3_state_t state_;
};

// A block's checksum and the running content checksum over the same bytes
// in one pass: each piece is hashed twice while it is still in the nearest
// cache. Either may be skipped (`want_block` false, a null `content`); the
// result is 0 without the block's.
std::uint32_t checksum_block_and_content(const std::uint8_t *data, std::size_t size, bool want_block,
                                         running_checksum *content);

}  // namespace blockpack::frame

#endif
