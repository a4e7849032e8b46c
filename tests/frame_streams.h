// Drives the frame library's streaming encoder and decoder through buffers
// of chosen sizes, as a caller with small or odd buffers would.
#ifndef BLOCKPACK_TESTS_FRAME_STREAMS_H
#define BLOCKPACK_TESTS_FRAME_STREAMS_H

#include "block_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace blockpack::test {

using Bytes = std::vector<std::uint8_t>;

struct Streamed {
    block_frame_status status;
    Bytes bytes;
};

// Encodes `content` offering at most in_piece bytes of input and out_piece
// bytes of room per call.
inline Streamed stream_encode(const Bytes &content, const block_frame_params &params, std::size_t in_piece,
                              std::size_t out_piece) {
    block_frame_status status;
    block_frame_encoder *encoder = block_frame_encoder_create(&params, &status);
    if (encoder == nullptr) return {status, {}};
    Bytes out;
    Bytes room(out_piece);
    std::size_t at = 0;
    do {
        const std::size_t offer = std::min(in_piece, content.size() - at);
        std::size_t used = 0, written = 0;
        status = block_frame_encode(encoder, content.data() + at, offer, &used, room.data(), room.size(), &written,
                                    at + offer == content.size());
        at += used;
        out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
    } while (status == BLOCK_FRAME_MORE);
    block_frame_encoder_free(encoder);
    return {status, out};
}

// Decodes `frames` in the same way; a final status of OK also means that
// block_frame_decoder_end agreed the input ended at a frame's end.
inline Streamed stream_decode(const Bytes &frames, unsigned threads, std::size_t in_piece, std::size_t out_piece) {
    block_frame_status status;
    block_frame_decoder *decoder = block_frame_decoder_create(threads, &status);
    if (decoder == nullptr) return {status, {}};
    Bytes out;
    Bytes room(out_piece);
    std::size_t at = 0;
    for (;;) {
        const std::size_t offer = std::min(in_piece, frames.size() - at);
        std::size_t used = 0, written = 0;
        status = block_frame_decode(decoder, frames.data() + at, offer, &used, room.data(), room.size(), &written);
        at += used;
        out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
        if (block_frame_is_error(status)) break;
        // Stop once the input is used up and a call gave nothing more.
        if (at == frames.size() && written == 0 && used == 0) {
            status = block_frame_decoder_end(decoder);
            if (status != BLOCK_FRAME_MORE) break;
        }
    }
    block_frame_decoder_free(decoder);
    return {status, out};
}

}  // namespace blockpack::test

#endif
