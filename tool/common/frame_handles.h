// Owning handles for the frame library's encoder and decoder, so that every
// way out of a command's frame loop frees them.
#ifndef BLOCKPACK_TOOL_FRAME_HANDLES_H
#define BLOCKPACK_TOOL_FRAME_HANDLES_H

#include <block_frame.h>

#include <memory>

namespace blockpack::tool {

struct EncoderDeleter {
    void operator()(block_frame_encoder *e) const { block_frame_encoder_free(e); }
};
struct DecoderDeleter {
    void operator()(block_frame_decoder *d) const { block_frame_decoder_free(d); }
};

using EncoderHandle = std::unique_ptr<block_frame_encoder, EncoderDeleter>;
using DecoderHandle = std::unique_ptr<block_frame_decoder, DecoderDeleter>;

}  // namespace blockpack::tool

#endif
