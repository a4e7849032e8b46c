#include "bpk_stream.h"

#include "bare_block.h"
#include "block_codec.h"
#include "block_frame.h"
#include "bpk_failure.h"

#include <memory>

namespace blockpack::bpk {
namespace {

// The room the encoder and decoder write into before it goes out.
constexpr std::size_t output_chunk = std::size_t{1} << 20;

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
    std::uint64_t size = 0;
    const auto file = in.read_rest(tool::max_bare_block_size, tool::invalid_bare_block, size);
    const auto length = tool::bare_block_data_length(file.get(), size);
    if (!length) fail(in.name(), tool::invalid_bare_block);
    const auto state = std::make_unique_for_overwrite<decoder_state>();
    const auto data = std::make_unique_for_overwrite<std::uint8_t[]>(*length);
    if (block_decompress_safe(file.get(), size, data.get(), *length, state.get()) != *length) {
        fail(in.name(), tool::invalid_bare_block);
    }
    out.write(data.get(), *length);
    return {true, false, false};
}

Decoded decode_frames(Source &in, Destination &out, unsigned threads, Progress &progress) {
    block_frame_status status = BLOCK_FRAME_OK;
    const std::unique_ptr<block_frame_decoder, DecoderDeleter> decoder(block_frame_decoder_create(threads, &status));
    if (!decoder) fail_frame(in, status);
    const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(output_chunk);
    Decoded decoded;
    bool ended = false;
    for (;;) {
        if (in.available().empty() && !ended) ended = !in.refill();
        const auto input = in.available();
        std::size_t used = 0;
        std::size_t written = 0;
        status =
            block_frame_decode(decoder.get(), input.data(), input.size(), &used, chunk.get(), output_chunk, &written);
        if (block_frame_is_error(status)) fail_frame(in, status);
        in.consume(used);
        out.write(chunk.get(), written);
        progress.update(in.position(), in.position(), out.written());
        block_frame_info info;
        if (block_frame_decoder_info(decoder.get(), &info) == BLOCK_FRAME_OK) {
            decoded.content_checksums = decoded.content_checksums && info.content_checksum;
            decoded.block_checksums = decoded.block_checksums && info.block_checksums;
        }
        // Once the input has ended, the decoder either finishes or has
        // nothing more to give: the end check below tells a cut frame.
        if (ended && in.available().empty() && (status == BLOCK_FRAME_OK || (used == 0 && written == 0))) break;
    }
    status = block_frame_decoder_end(decoder.get());
    if (status != BLOCK_FRAME_OK) fail_frame(in, status);
    return decoded;
}

}  // namespace

void compress_stream(Source &in, Destination &out, const FrameSettings &settings, Progress &progress) {
    block_frame_params params = block_frame_default_params();
    params.block_size = settings.block_size;
    params.content_checksum = settings.checksums;
    params.block_checksums = settings.checksums;
    params.threads = settings.threads;
    if (in.regular()) {
        params.content_size_known = 1;
        params.content_size = static_cast<std::uint64_t>(in.info().st_size);
    }
    block_frame_status status = BLOCK_FRAME_OK;
    const std::unique_ptr<block_frame_encoder, EncoderDeleter> encoder(block_frame_encoder_create(&params, &status));
    if (!encoder) fail_frame(in, status);
    const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(output_chunk);
    bool ended = false;
    do {
        if (in.available().empty() && !ended) ended = !in.refill();
        const auto input = in.available();
        std::size_t used = 0;
        std::size_t written = 0;
        status = block_frame_encode(encoder.get(), input.data(), input.size(), &used, chunk.get(), output_chunk,
                                    &written, ended);
        if (status == BLOCK_FRAME_ERROR_CONTENT_SIZE_WRONG) fail(in.name(), "file changed size while being read");
        if (block_frame_is_error(status)) fail_frame(in, status);
        in.consume(used);
        out.write(chunk.get(), written);
        progress.update(in.position(), out.written(), in.position());
    } while (status != BLOCK_FRAME_OK);
}

Decoded decode_stream(Source &in, Destination &out, unsigned threads, Progress &progress) {
    if (!in.ensure(1)) return {true, false, false};
    if (tool::begins_bare_block(in.available()[0])) return decode_bare_block(in, out);
    return decode_frames(in, out, threads, progress);
}

}  // namespace blockpack::bpk
