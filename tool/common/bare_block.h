// A file that is one bare block of the codec, as blockpack writes it, told
// apart from a stream of frames by its first byte.
#ifndef BLOCKPACK_TOOL_BARE_BLOCK_H
#define BLOCKPACK_TOOL_BARE_BLOCK_H

#include "block_codec.h"

#include <cstdint>

namespace blockpack::tool {

// The longest bare block: a block is never longer than its data plus the
// compressor's margin.
inline constexpr std::uint64_t max_bare_block_size = std::uint64_t{BLOCK_MAX_INPUT_SIZE} + BLOCK_COMPRESS_MARGIN;

inline constexpr const char *block_truncated = "not a valid block: truncated";
inline constexpr const char *block_data_after_end = "not a valid block: data after its end";
inline constexpr const char *block_corrupt = "not a valid block: corrupt";

// Whether a file starting with this byte is a bare block: no frame's magic
// number starts the way a block does.
inline bool begins_bare_block(std::uint8_t first_byte) {
    return first_byte >= BLOCK_FIRST_BYTE_MIN && first_byte <= BLOCK_FIRST_BYTE_MAX;
}

// How much of a file that begins with `head`, `size` bytes of it (all there
// are, or at least BLOCK_MAX_HEADER_SIZE), to read in order to judge it: as far
// as its header says the block goes, or what there is when that is less than
// a header. A reader takes one byte more, to tell a file that ends there from
// one that goes on, however long it would go on.
std::uint64_t bare_block_extent(const std::uint8_t *head, std::uint64_t size);

// What the header at head[0, size) states that no block can be, a length
// shorter than the header or a decoded length of none or beyond what a block
// holds, as block_corrupt; null when it could be a block's, or while `size`
// is shorter than the header. A reader asks before it reads the rest.
const char *bare_block_header_fault(const std::uint8_t *head, std::uint64_t size);

// What keeps file[0, size) from being one whole block with data, as one of
// the messages above; null when it is one, or empty (no block, no data).
// Reads only the header, which `file` must hold as far as `size` goes.
const char *bare_block_fault(const std::uint8_t *file, std::uint64_t size);

}  // namespace blockpack::tool

#endif
