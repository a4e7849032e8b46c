// bpk's compress and decode loops over the frame library.
#include "bpk_stream.h"

#include "bare_block.h"
#include "block_codec.h"
#include "bpk_file_error.h"
#include "bpk_list.h"
#include "frame_handles.h"

#include <cerrno>
#include <memory>
#include <span>
#include <string>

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

[[noreturn]] void throw_frame_error(const Source &in, block_frame_status status) {
    throw_file_error(in.name(), block_frame_message(status));
}

std::string bare_block_reason(const char *fault) { return std::string("not a bpk frame, and ") + fault; }

Decoded decode_bare_block(Source &in, Destination &out) {
    (void)in.ensure(BLOCK_MAX_HEADER_SIZE);
    const auto head = in.available();
    const std::uint64_t extent = tool::bare_block_extent(head.data(), head.size());
    const auto file = in.rest(extent, bare_block_reason(tool::block_data_after_end));
    if (const char *fault = tool::bare_block_fault(file.data(), file.size())) throw_bare_block_error(in, fault);
    const std::uint64_t length = block_data_length(file.data());
    const auto state = std::make_unique_for_overwrite<decoder_state>();
    const auto data = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    if (block_decompress_safe(file.data(), file.size(), data.get(), length, state.get()) != length) {
        throw_bare_block_error(in, tool::block_corrupt);
    }
    out.write(data.get(), length);
    return {true, "none", true};
}

// A size as a person reads it: in MiB or KiB where it is a whole number of
// them, else in bytes.
std::string describe_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    if (bytes % (kib * kib) == 0) return std::to_string(bytes / (kib * kib)) + " MiB";
    if (bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// A frame whose blocks need more than --memory allows: how much they need.
[[noreturn]] void throw_memory_error(const Source &in, const block_frame_decoder *decoder, std::uint64_t memory_limit) {
    block_frame_info info{};
    (void)block_frame_decoder_info(decoder, &info);
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    const std::uint64_t needed = (block_frame_decoder_memory_needed(decoder) + mib - 1) / mib;
    throw_file_error(in.name(), "a frame with " + describe_size(info.block_size) + " blocks needs " +
                                    std::to_string(needed) + " MiB of memory, above the " +
                                    describe_size(memory_limit) +
                                    " allowed; allow it with --memory=" + std::to_string(needed) + "M");
}

Decoded decode_frames(Source &in, Destination &out, unsigned threads, std::uint64_t memory_limit, Progress &progress) {
    block_frame_status status = BLOCK_FRAME_OK;
    const tool::DecoderHandle decoder(block_frame_decoder_create(threads, &status));
    if (!decoder) throw_frame_error(in, status);
    (void)block_frame_decoder_limit_memory(decoder.get(), memory_limit);  // cannot fail on a decoder
    Decoded decoded;
    for (;;) {
        if (in.available().empty()) (void)in.refill();
        const auto input = in.available();
        const bool ended = in.exhausted();
        std::size_t used = 0;
        const void *output = nullptr;
        std::size_t written = 0;
        status = block_frame_decode_lent(decoder.get(), input.data(), input.size(), &used, &output, &written, ended);
        if (status == BLOCK_FRAME_ERROR_MEMORY_LIMIT) throw_memory_error(in, decoder.get(), memory_limit);
        if (block_frame_is_error(status)) throw_frame_error(in, status);
        in.consume(used);
        out.write(static_cast<const std::uint8_t *>(output), written);
        progress.update({.position = in.position(), .compressed = in.position(), .decoded = out.written()});
        block_frame_info info;
        if (block_frame_decoder_info(decoder.get(), &info) == BLOCK_FRAME_OK) {
            merge(decoded.checksums, checksums_text(info), decoded.checksums.empty());
            decoded.unchecked = decoded.unchecked || (!info.content_checksum && !info.block_checksums);
        }
        if (status == BLOCK_FRAME_OK && ended) break;
    }
    return decoded;
}

void throw_if_compress_error(const Source &in, block_frame_status status) {
    if (status == BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH)
        throw_file_error(in.name(), "file changed size while being read");
    if (status == BLOCK_FRAME_ERROR_READ) in.throw_read_error(errno);
    if (block_frame_is_error(status)) throw_frame_error(in, status);
}

// A regular file of known length: the encoder's workers read it, and its
// frame is written from the encoder's own buffers.
void compress_file(Source &in, block_frame_encoder *encoder, Destination &out, Progress &progress) {
    const std::uint64_t offset = in.hand_over_rest();
    std::uint64_t done = 0;
    block_frame_status status;
    do {
        std::uint64_t used = 0;
        const void *output = nullptr;
        std::size_t written = 0;
        status = block_frame_encode_file(encoder, in.descriptor(), offset, &used, &output, &written);
        throw_if_compress_error(in, status);
        out.write(static_cast<const std::uint8_t *>(output), written);
        done += used;
        progress.update({.position = done, .compressed = out.written(), .decoded = done});
    } while (status != BLOCK_FRAME_OK);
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
    params.seek_index = settings.seek_index;
    params.level = settings.level;
    // A regular file states its length, unless it claims none and yet has
    // bytes (as files under /proc do).
    (void)in.ensure(1);
    if (in.regular() && (in.known_length() > 0 || in.available().empty())) {
        params.content_size_known = 1;
        params.content_size = in.known_length();
    }
    block_frame_status status = BLOCK_FRAME_OK;
    const tool::EncoderHandle encoder(block_frame_encoder_create(&params, &status));
    if (!encoder) throw_frame_error(in, status);
    if (params.content_size_known && params.content_size > 0) {
        compress_file(in, encoder.get(), out, progress);
        return;
    }
    // The workers take their blocks from the encoder's buffers, so the input
    // is read straight into those.
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(output_room);
    std::span<const std::uint8_t> input;  // offered and not yet taken
    do {
        if (input.empty()) {
            void *buffer = nullptr;
            std::size_t room = 0;
            status = block_frame_encoder_buffer(encoder.get(), &buffer, &room);
            if (block_frame_is_error(status)) throw_frame_error(in, status);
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
        throw_if_compress_error(in, status);
        input = input.subspan(used);
        out.write(output.get(), written);
        progress.update({.position = in.position(), .compressed = out.written(), .decoded = in.position()});
    } while (status != BLOCK_FRAME_OK);
}

void throw_bare_block_error(const Source &in, const char *fault) {
    throw_file_error(in.name(), bare_block_reason(fault));
}

bool begins_bare_block(Source &in) {
    if (!in.ensure(1)) throw_file_error(in.name(), "empty file, not a bpk frame");
    return tool::begins_bare_block(in.available()[0]);
}

Decoded decode_stream(Source &in, Destination &out, unsigned threads, std::uint64_t memory_limit, Progress &progress) {
    if (begins_bare_block(in)) return decode_bare_block(in, out);
    return decode_frames(in, out, threads, memory_limit, progress);
}

}  // namespace blockpack::bpk
