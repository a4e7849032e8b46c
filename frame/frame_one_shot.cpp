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

// Bounds, compresses and decompresses whole buffers, one call each. Every compress or decompress
// call passes its pointers through take_call, which packs them into a stream_buffers. The compress
// calls then store the real content size in their own copy of the params and must reset the
// encoder for whole input before compress_whole runs. Two small helpers turn the room left over
// into the count of bytes written. The calls ending in _with work on an object the caller keeps,
// the others on one that lives for the call.
extern "C" size_t block_frame_compress_bound(size_t size, const block_frame_params *params) noexcept {
    if (!valid_params(params)) return 0;
    // Rounds up without adding to size first, which could wrap: 2 blocks and 1 byte give 2 + 1 =
    // 3, and empty content gives 0.
    const std::uint64_t blocks = size / params->block_size + (size % params->block_size != 0);
    const std::uint64_t index = params->seek_index ? BLOCK_FRAME_INDEX_SIZE(blocks) : 0;
    // Counts the checksums and the content size whatever the params ask for, so the bound holds
    // for all of them. Empty content without an index gives 19 + 0 + 9 = 28.
    const std::uint64_t overhead = largest_header_size + blocks * (largest_block_item(0)) + longest_end_item + index;
    // Compared by subtraction, as the sum itself could wrap. 0 can only mean failure, since a real
    // bound is at least the header and end.
    if (size > std::numeric_limits<std::size_t>::max() - overhead) return 0;
    return size + overhead;
}

namespace {

// The buffers of a one-shot call, its params as the call takes them: the
// content size always stored.
struct one_shot_call {
    stream_buffers io;
    block_frame_params params;
};

bool take_call(const void *source, size_t size, void *destination, size_t capacity, size_t *written,
               one_shot_call &call) {
    if (written) *written = 0;
    // A null pointer passes only with a length of zero, so empty content and an empty destination
    // need no dummy buffer.
    if (written == nullptr || (source == nullptr && size > 0) || (destination == nullptr && capacity > 0)) return false;
    call.io = {static_cast<const std::uint8_t *>(source), size, static_cast<std::uint8_t *>(destination), capacity};
    return true;
}

// Works on a copy of io, whose out_left falls as output is written: a capacity of 1000 with 400
// left gives 600. On failure the count stays at the 0 that take_call set.
block_frame_status compressed(encoder &frame, const one_shot_call &call, size_t capacity, size_t *written) {
    stream_buffers io = call.io;
    const block_frame_status status = frame.compress_whole(io);
    if (status == BLOCK_FRAME_OK) *written = capacity - io.out_left;
    return status;
}

// Sets the count whatever the status, unlike compressed, so a failed call still tells how far the
// output got.
block_frame_status decompressed(decoder &frames, const one_shot_call &call, size_t capacity, size_t *written) {
    stream_buffers io = call.io;
    const block_frame_status status = frames.decode_whole(io);
    *written = capacity - io.out_left;
    return status;
}

}  // namespace

extern "C" block_frame_status block_frame_compress(const void *source, size_t size, void *destination, size_t capacity,
                                                   size_t *written, const block_frame_params *params) noexcept {
    one_shot_call call;
    if (!take_call(source, size, destination, capacity, written, call) || !valid_params(params))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    call.params = *params;
    // Whatever size the caller put in the params is overridden here, because the true one is at
    // hand.
    call.params.content_size_known = 1;
    call.params.content_size = size;
    // Content of one block leaves workers nothing to do: none are started.
    if (size <= params->block_size) call.params.threads = 0;
    encoder frame;
    block_frame_status status = frame.start(call.params);
    if (status == BLOCK_FRAME_OK) status = frame.reset(call.params, true);
    return status == BLOCK_FRAME_OK ? compressed(frame, call, capacity, written) : status;
}

extern "C" block_frame_status block_frame_compress_with(block_frame_encoder *encoder, const void *source, size_t size,
                                                        void *destination, size_t capacity, size_t *written,
                                                        const block_frame_params *params) noexcept {
    one_shot_call call;
    if (encoder == nullptr || !take_call(source, size, destination, capacity, written, call) || !valid_params(params))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    call.params = *params;
    call.params.content_size_known = 1;
    call.params.content_size = size;
    // No start here: reset keeps the encoder's workers, so the params must ask for the same
    // threads as before.
    const block_frame_status status = encoder->impl.reset(call.params, true);
    return status == BLOCK_FRAME_OK ? compressed(encoder->impl, call, capacity, written) : status;
}

extern "C" block_frame_status block_frame_decompress(const void *source, size_t size, void *destination,
                                                     size_t capacity, size_t *written) noexcept {
    one_shot_call call;
    if (!take_call(source, size, destination, capacity, written, call)) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    decoder frames;
    const block_frame_status status = frames.start(0);
    return status == BLOCK_FRAME_OK ? decompressed(frames, call, capacity, written) : status;
}

extern "C" block_frame_status block_frame_decompress_with(block_frame_decoder *decoder, const void *source, size_t size,
                                                          void *destination, size_t capacity,
                                                          size_t *written) noexcept {
    one_shot_call call;
    if (decoder == nullptr || !take_call(source, size, destination, capacity, written, call))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    return decompressed(decoder->impl, call, capacity, written);
}
