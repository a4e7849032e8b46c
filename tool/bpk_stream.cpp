#include "bpk_stream.h"

#include "bare_block.h"
#include "block_codec.h"
#include "block_frame.h"
#include "bpk_failure.h"
#include "file_io.h"

#include <memory>
#include <span>

namespace blockpack::bpk {
namespace {

// The encoder's output room: the workers fill their own buffers, from which
// each piece is copied here and written. Decoded blocks are written straight
// from the decoder's buffers.
constexpr std::size_t output_room = std::size_t{1} << 20;
// The input windows: see compress_window and decode_window. Whatever they
// hold is memory beside the encoder's and decoder's, within the bound on
// the process.
constexpr std::size_t lent_input_window = std::size_t{64} << 10;
constexpr std::size_t decode_input_window = std::size_t{1} << 20;

struct EncoderDeleter {
    void operator()(block_frame_encoder *e) const { block_frame_encoder_free(e); }
};
struct DecoderDeleter {
    void operator()(block_frame_decoder *d) const { block_frame_decoder_free(d); }
};

[[noreturn]] void fail_frame(const Source &in, block_frame_status status) {
    fail(in.name(), block_frame_message(status));
}

Decoded decode_bare_block(Source &in, Destination &out) {
    const auto file = in.rest(tool::max_bare_block_size, tool::too_large(tool::max_bare_block_size));
    if (const char *fault = tool::bare_block_fault(file.data(), file.size())) fail(in.name(), fault);
    const std::uint64_t length = block_data_length(file.data());
    const auto state = std::make_unique_for_overwrite<decoder_state>();
    const auto data = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    if (block_decompress_safe(file.data(), file.size(), data.get(), length, state.get()) != length) {
        fail(in.name(), tool::block_corrupt);
    }
    out.write(data.get(), length);
    return {true, false, false};
}

Decoded decode_frames(Source &in, Destination &out, unsigned threads, Progress &progress) {
    block_frame_status status = BLOCK_FRAME_OK;
    const std::unique_ptr<block_frame_decoder, DecoderDeleter> decoder(block_frame_decoder_create(threads, &status));
    if (!decoder) fail_frame(in, status);
    Decoded decoded;
    for (;;) {
        if (in.available().empty()) (void)in.refill();
        const auto input = in.available();
        std::size_t used = 0;
        const void *output = nullptr;
        std::size_t written = 0;
        status = block_frame_decode_lent(decoder.get(), input.data(), input.size(), &used, &output, &written);
        if (block_frame_is_error(status)) fail_frame(in, status);
        in.consume(used);
        out.write(static_cast<const std::uint8_t *>(output), written);
        progress.update(in.position(), in.position(), out.written());
        block_frame_info info;
        if (block_frame_decoder_info(decoder.get(), &info) == BLOCK_FRAME_OK) {
            decoded.content_checksums = decoded.content_checksums && info.content_checksum;
            decoded.block_checksums = decoded.block_checksums && info.block_checksums;
        }
        // Once the input has ended and the decoder finishes or makes no more
        // progress, the end check tells a complete stream from a cut one,
        // or asks for the decoded bytes still to be taken.
        if (in.exhausted() && in.available().empty() && (status == BLOCK_FRAME_OK || (used == 0 && written == 0))) {
            status = block_frame_decoder_end(decoder.get());
            if (status != BLOCK_FRAME_MORE) break;
        }
    }
    if (status != BLOCK_FRAME_OK) fail_frame(in, status);
    return decoded;
}

}  // namespace

std::size_t compress_window() { return lent_input_window; }

std::size_t decode_window() { return decode_input_window; }

void compress_stream(Source &in, Destination &out, const FrameSettings &settings, Progress &progress) {
    block_frame_params params = block_frame_default_params();
    params.block_size = settings.block_size;
    params.content_checksum = settings.checksums;
    params.block_checksums = settings.checksums;
    params.threads = settings.threads;
    params.level = settings.level;
    // A regular file states its length, unless it claims none and yet has
    // bytes (as files under /proc do).
    (void)in.ensure(1);
    if (in.regular() && (in.known_length() > 0 || in.available().empty())) {
        params.content_size_known = 1;
        params.content_size = in.known_length();
    }
    block_frame_status status = BLOCK_FRAME_OK;
    const std::unique_ptr<block_frame_encoder, EncoderDeleter> encoder(block_frame_encoder_create(&params, &status));
    if (!encoder) fail_frame(in, status);
    // The workers take their blocks from the encoder's buffers, so the input
    // is read straight into those.
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(output_room);
    std::span<const std::uint8_t> input;  // offered and not yet taken
    do {
        if (input.empty()) {
            void *buffer = nullptr;
            std::size_t room = 0;
            status = block_frame_encoder_buffer(encoder.get(), &buffer, &room);
            if (block_frame_is_error(status)) fail_frame(in, status);
            // No room while every buffer holds a block on its way: the call
            // below gives out output, which frees one.
            if (room > 0)
                input = {static_cast<const std::uint8_t *>(buffer),
                         in.read_into(static_cast<std::uint8_t *>(buffer), room)};
        }
        std::size_t used = 0;
        std::size_t written = 0;
        status = block_frame_encode(encoder.get(), input.data(), input.size(), &used, output.get(), output_room,
                                    &written, in.exhausted());
        if (status == BLOCK_FRAME_ERROR_CONTENT_SIZE_WRONG) fail(in.name(), "file changed size while being read");
        if (block_frame_is_error(status)) fail_frame(in, status);
        input = input.subspan(used);
        out.write(output.get(), written);
        progress.update(in.position(), out.written(), in.position());
    } while (status != BLOCK_FRAME_OK);
}

Decoded decode_stream(Source &in, Destination &out, unsigned threads, Progress &progress) {
    if (!in.ensure(1)) return {true, false, false};
    if (tool::begins_bare_block(in.available()[0])) return decode_bare_block(in, out);
    return decode_frames(in, out, threads, progress);
}

}  // namespace blockpack::bpk
