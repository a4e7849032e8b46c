// The frame's checksums, all XXH3 with 64-bit results: of the descriptor and
// of each block's decoded bytes (the low 32 bits stored), and of the whole
// content (all 64 bits stored).
#ifndef BLOCKPACK_FRAME_FRAME_CHECKSUM_H
#define BLOCKPACK_FRAME_FRAME_CHECKSUM_H

#include <cstddef>
#include <cstdint>

namespace blockpack::frame {

std::uint64_t checksum(const void *data, std::size_t size);

inline std::uint32_t checksum32(const void *data, std::size_t size) {
    return static_cast<std::uint32_t>(checksum(data, size));
}

class running_checksum;

// checksum32() of data[0, size), with `content` updated by the same bytes:
// one pass over pieces that stay in the cache from the one hash to the
// other, rather than two passes over the whole.
std::uint32_t checksum32_adding(const void *data, std::size_t size, running_checksum &content);

// The checksum of a sequence of pieces, equal to checksum() of their
// concatenation.
class running_checksum {
public:
    running_checksum() { reset(); }
    void reset();
    void update(const void *data, std::size_t size);
    std::uint64_t digest() const;

    // Room for the hash's state, whose type stays inside the implementation.
    static constexpr std::size_t state_size = 640;
    static constexpr std::size_t state_alignment = 64;

private:
    alignas(state_alignment) unsigned char state_[state_size];
};

}  // namespace blockpack::frame

#endif
