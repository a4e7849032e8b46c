// The one-shot calls: a whole buffer into one frame and whole frames back,
// through the streaming encoder and decoder, which work in place when the
// whole input is at hand and the destination has room.
#include "block_frame.h"
#include "frame_decoder.h"
#include "frame_encoder.h"
#include "frame_layout.h"

#include <cstddef>
#include <cstdint>
#include <limits>

using namespace blockpack::frame;

// Sizes a destination, then runs a local encoder or decoder over whole buffers in a single call.
// Compression and decompression both pass a stream_buffers whose out_left shrinks as bytes are
// written, and both take the written length as capacity less out_left. All the input is given at
// once and marked as the last, so BLOCK_FRAME_MORE is taken to mean that the destination ran out
// and is returned as an error.
extern "C" size_t block_frame_compress_bound(size_t size, const block_frame_params *params) noexcept {
    if (!valid_params(params)) return 0;
    // Rounds up without adding to size, which could wrap: 10 MiB in 4 MiB blocks is 2 + 1 = 3, and
    // empty content is 0 blocks.
    const std::uint64_t blocks = size / params->block_size + (size % params->block_size != 0);
    const std::uint64_t index = params->seek_index ? BLOCK_FRAME_INDEX_SIZE(blocks) : 0;
    // Each block may add 404 bytes. For 3 blocks with an index this is 19 + 1212 + 9 + 68 = 1308.
    const std::uint64_t overhead = largest_header_size + blocks * (largest_block_item(0)) + longest_end_item + index;
    // A sum too large for size_t gives 0, just as invalid params do.
    if (size > std::numeric_limits<std::size_t>::max() - overhead) return 0;
    return size + overhead;
}

extern "C" block_frame_status block_frame_compress(const void *source, size_t size, void *destination, size_t capacity,
                                                   size_t *written, const block_frame_params *params) noexcept {
    if (written) *written = 0;
    if (!valid_params(params) || written == nullptr || (source == nullptr && size > 0) ||
        (destination == nullptr && capacity > 0))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    block_frame_params one_shot = *params;
    one_shot.content_size_known = 1;
    one_shot.content_size = size;
    one_shot.threads = 0;
    encoder frame;
    block_frame_status status = frame.start(one_shot);
    if (status != BLOCK_FRAME_OK) return status;
    stream_buffers io{static_cast<const std::uint8_t *>(source), size, static_cast<std::uint8_t *>(destination),
                      capacity};
    status = frame.encode(io, true);
    if (status == BLOCK_FRAME_MORE) return BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL;
    // Set only on success; decompression also reports what it wrote before a failure.
    if (status == BLOCK_FRAME_OK) *written = capacity - io.out_left;
    return status;
}

extern "C" block_frame_status block_frame_decompress(const void *source, size_t size, void *destination,
                                                     size_t capacity, size_t *written) noexcept {
    if (written) *written = 0;
    if (written == nullptr || (source == nullptr && size > 0) || (destination == nullptr && capacity > 0))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    decoder frames;
    block_frame_status status = frames.start(0);
    if (status != BLOCK_FRAME_OK) return status;
    stream_buffers io{static_cast<const std::uint8_t *>(source), size, static_cast<std::uint8_t *>(destination),
                      capacity};
    status = frames.decode(io, true);
    *written = capacity - io.out_left;
    return status == BLOCK_FRAME_MORE ? BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL : status;
}
