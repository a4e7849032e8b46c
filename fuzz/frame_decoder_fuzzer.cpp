// Feeds arbitrary bytes to the frame decoder twice: streamed one byte at a
// time into a small output buffer, then in one call with the whole input at
// hand and exact room, which takes the decoder's copy-free paths. Both must
// reach the same status and, on success, the same bytes. Frames whose
// blocks may be over 1 MiB are not followed: the decoder may rightly
// allocate twice that, which is more than a fuzzing process affords, so the
// streaming decoder's memory limit refuses them, and the one-shot call,
// which has no limit, is not asked.
//
// The scanner, which walks the same bytes by the decoder's rules without
// decoding, must agree: the same content size where the decoder succeeds,
// and the decoder's status where it fails, unless what stopped the decoder
// first is something only decoding or its memory limit finds.
//
// The same bytes are then read as a reader with random access would, from
// their end through a seek index, if they end with one: every location it
// gives must lie inside the input, and every block it decodes must fit
// where the index puts it.
#include "block_frame.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::uint64_t largest_followed_block = std::uint64_t{1} << 20;

struct streamed {
    block_frame_status status;
    std::vector<std::uint8_t> bytes;
    bool followed;  // every frame's block size was within the limit
};

streamed decode_byte_by_byte(const std::uint8_t *data, std::size_t size) {
    block_frame_status status;
    block_frame_decoder *decoder = block_frame_decoder_create(0, &status);
    if (decoder == nullptr) __builtin_trap();
    if (block_frame_decoder_limit_memory(decoder, block_frame_decoder_memory(largest_followed_block, 0)) !=
        BLOCK_FRAME_OK)
        __builtin_trap();
    streamed result{BLOCK_FRAME_MORE, {}, true};
    std::uint8_t room[4096];
    std::size_t at = 0;
    for (;;) {
        std::size_t used = 0, written = 0;
        const std::size_t offer = at < size ? 1 : 0;
        const bool ended = at + offer == size;
        status = block_frame_decode(decoder, data + at, offer, &used, room, sizeof room, &written, ended);
        at += used;
        result.bytes.insert(result.bytes.end(), room, room + written);
        if (status == BLOCK_FRAME_ERROR_MEMORY_LIMIT) {
            block_frame_info info;
            if (block_frame_decoder_info(decoder, &info) != BLOCK_FRAME_OK || info.block_size <= largest_followed_block)
                __builtin_trap();
            result.followed = false;
        }
        if (block_frame_is_error(status) || (status == BLOCK_FRAME_OK && ended)) break;
    }
    result.status = status;
    block_frame_decoder_free(decoder);
    return result;
}

void scan_as_decoded(const std::uint8_t *data, std::size_t size, const streamed &decoded) {
    std::uint64_t content_size = 0;
    const block_frame_status scanned = block_frame_scan_content_size(data, size, &content_size);
    if (decoded.status == BLOCK_FRAME_OK) {
        if (scanned != BLOCK_FRAME_OK || content_size != decoded.bytes.size()) __builtin_trap();
        return;
    }
    const bool found_by_decoding =
        decoded.status == BLOCK_FRAME_ERROR_BAD_BLOCK || decoded.status == BLOCK_FRAME_ERROR_BLOCK_CHECKSUM ||
        decoded.status == BLOCK_FRAME_ERROR_CONTENT_CHECKSUM || decoded.status == BLOCK_FRAME_ERROR_MEMORY_LIMIT;
    if (scanned != decoded.status && !found_by_decoding) __builtin_trap();
}

void read_through_index(const std::uint8_t *data, std::size_t size) {
    block_frame_index index;
    std::uint64_t needed = 0;
    if (block_frame_index_find(data, size, size, &index, &needed) != BLOCK_FRAME_OK) return;
    if (index.frame_offset + index.frame_length + index.index_length != size) __builtin_trap();
    if (index.info.block_size > largest_followed_block ||
        block_frame_index_check_header(&index, data + index.frame_offset, index.frame_length) != BLOCK_FRAME_OK)
        return;
    std::vector<std::uint8_t> block(index.info.block_size);
    for (std::uint64_t k = index.block_count; k-- > 0;) {
        block_frame_block_location at;
        if (block_frame_index_block(&index, k, &at) != BLOCK_FRAME_OK) __builtin_trap();
        if (at.compressed_offset < index.frame_offset ||
            at.compressed_offset + at.compressed_length > index.frame_offset + index.frame_length ||
            at.decoded_offset + at.decoded_length > index.content_size || at.decoded_length > block.size())
            __builtin_trap();
        // An exact copy, so that AddressSanitizer sees any read past it.
        const std::vector<std::uint8_t> bytes(data + at.compressed_offset,
                                              data + at.compressed_offset + at.compressed_length);
        std::size_t written = 0;
        const block_frame_status status = block_frame_index_decode_block(&index, k, bytes.data(), bytes.size(),
                                                                         block.data(), at.decoded_length, &written);
        if (status != BLOCK_FRAME_OK) return;
        if (written != at.decoded_length) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    read_through_index(data, size);
    const streamed one_by_one = decode_byte_by_byte(data, size);
    scan_as_decoded(data, size, one_by_one);
    if (!one_by_one.followed) return 0;

    // Exact copies, so that AddressSanitizer sees any access past either.
    const auto source = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (size > 0) std::memcpy(source.get(), data, size);
    // On a failure, room for what came out and for the block that failed.
    const std::size_t capacity =
        one_by_one.bytes.size() + (one_by_one.status == BLOCK_FRAME_OK ? 0 : largest_followed_block);
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    std::size_t written = 0;
    const block_frame_status status = block_frame_decompress(source.get(), size, out.get(), capacity, &written);

    if (status != one_by_one.status) __builtin_trap();
    if (status == BLOCK_FRAME_OK &&
        (written != capacity || (capacity > 0 && std::memcmp(out.get(), one_by_one.bytes.data(), capacity) != 0)))
        __builtin_trap();
    return 0;
}
