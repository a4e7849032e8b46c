// How much memory a decoding command may take by default, and the messages
// that refuse an input needing more, as bpk and blockunpack both give them.
// The need is known from a header (a frame's block size, a bare block's
// stated lengths), so the refusal comes before anything is allocated.
#ifndef BLOCKPACK_TOOL_DECODE_MEMORY_H
#define BLOCKPACK_TOOL_DECODE_MEMORY_H

#include "block_frame.h"

#include <cstdint>
#include <string>

namespace blockpack::tool {

// The limit when none is given: enough for the default block size at
// `threads` workers, and for any block size up to a few hundred MiB.
std::uint64_t default_decode_memory(unsigned threads);

// Each message reads "WHAT needs N MiB of memory, above the L allowed;
// ALLOW NM": `allow` says how to allow it, up to where the size goes
// ("allow it with --memory=").

// Why a frame that `decoder` refused with BLOCK_FRAME_ERROR_MEMORY_LIMIT
// was refused.
std::string frame_memory_refusal(const block_frame_decoder *decoder, std::uint64_t limit, const char *allow);

// Why a bare block that begins with head[0, size) is refused: its header
// states more than `limit` for the block, held whole, and the bytes it
// decodes to. Empty when it fits, or while `size` holds less than a header.
std::string bare_block_memory_refusal(const std::uint8_t *head, std::uint64_t size, std::uint64_t limit,
                                      const char *allow);

}  // namespace blockpack::tool

#endif
