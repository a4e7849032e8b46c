// A file that is one bare block of the codec, as blockpack writes it, told
// apart from a stream of frames by its first byte.
#ifndef BLOCKPACK_TOOL_BARE_BLOCK_H
#define BLOCKPACK_TOOL_BARE_BLOCK_H

#include "block_codec.h"

#include <cstdint>
#include <optional>

namespace blockpack::tool {

// The longest bare block: a block is never longer than its data plus the
// compressor's margin.
inline constexpr std::uint64_t max_bare_block_size = std::uint64_t{BLOCK_MAX_INPUT_SIZE} + BLOCK_COMPRESS_MARGIN;

inline constexpr const char *invalid_bare_block = "not a valid block (corrupt or truncated)";

// Whether a file starting with this byte is a bare block. A block's first
// byte is its flags, whose fixed bits make it 0x44 to 0x47; no frame's
// magic number starts that way.
inline bool begins_bare_block(std::uint8_t first_byte) { return (first_byte & 0xFC) == 0x44; }

// The decoded length that the block's header states, once the header is
// whole and states the file's own length; an empty file holds no block and
// decodes to nothing. No value when the file cannot be one whole block.
// Reads only the header's bytes, which `file` must hold when `size` says
// they are there.
std::optional<std::uint64_t> bare_block_data_length(const std::uint8_t *file, std::uint64_t size);

}  // namespace blockpack::tool

#endif
