// Writing a frame's header and end mark, and reading what comes next in a
// stream of frames, item by item.
#include "frame_layout.h"

#include "frame_bytes.h"
#include "frame_checksum.h"

#include <bit>
#include <cstring>

namespace blockpack::frame {
namespace {

// How far `source` agrees with the start of some magic number: false as soon
// as one of its bytes cannot be there.
bool could_be_magic(const std::uint8_t *source, std::size_t size) {
    // Compares only the bytes at hand, three at most, so an empty source agrees and is not read,
    // even if null.
    for (std::size_t k = 0; k < size && k < sizeof magic_prefix; ++k)
        if (source[k] != magic_prefix[k]) return false;
    return true;
}

}  // namespace

bool valid_block_size(std::uint64_t block_size) {
    // A single set bit rules out zero and lets a header store the size as its exponent, 16 to 30.
    return std::has_single_bit(block_size) && block_size >= BLOCK_FRAME_MIN_BLOCK_SIZE &&
           block_size <= BLOCK_FRAME_MAX_BLOCK_SIZE;
}

std::uint8_t frame_flags(bool content_checksum, bool block_checksums, bool content_size_known) {
    // Both checksums without a content size give 0x01 | 0x02 = 0x03; all three give 0x07.
    return (content_checksum ? flag_content_checksum : 0) | (block_checksums ? flag_block_checksums : 0) |
           (content_size_known ? flag_content_size : 0);
}

std::size_t write_header(const block_frame_params &params, std::uint8_t *out) {
    const std::uint8_t flags = frame_flags(params.content_checksum, params.block_checksums, params.content_size_known);
    std::memcpy(out, magic_prefix, sizeof magic_prefix);
    out[3] = frame_magic_last;
    out[4] = format_version;
    out[5] = flags;
    // 4 MiB is stored as 22. The exponent gives back only a power of two, so the params must be
    // valid before this call.
    out[6] = static_cast<std::uint8_t>(std::countr_zero(params.block_size));
    std::size_t at = magic_size + descriptor_fixed_size;
    if (params.content_size_known) {
        store_le(out + at, params.content_size, content_size_size);
        at += content_size_size;
    }
    // Taken last, over the 7 or 15 bytes already written, magic number included; the header is
    // then 11 or 19 bytes long.
    store_le(out + at, checksum32(out, at), descriptor_checksum_size);
    return at + descriptor_checksum_size;
}

std::size_t write_end(bool content_checksum, std::uint64_t content_digest, std::uint8_t *out) {
    out[0] = end_mark;
    // Without a content checksum the item is the mark alone, 1 byte, and the digest is ignored;
    // with one it is 9 bytes.
    if (!content_checksum) return end_mark_size;
    store_le(out + end_mark_size, content_digest, content_checksum_size);
    return end_mark_size + content_checksum_size;
}

}  // namespace blockpack::frame

using namespace blockpack::frame;

extern "C" block_frame_status block_frame_read_header(const void *source_bytes, size_t size, block_frame_item *item,
                                                      block_frame_info *info) noexcept {
    if (source_bytes == nullptr && size > 0) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    if (item == nullptr || info == nullptr) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    const auto *source = static_cast<const std::uint8_t *>(source_bytes);
    // Comes before the length check, so that foreign bytes are refused at the first wrong one
    // rather than answered with BLOCK_FRAME_MORE.
    if (!could_be_magic(source, size)) return BLOCK_FRAME_ERROR_NOT_A_FRAME;
    if (size < magic_size) return BLOCK_FRAME_MORE;

    const std::uint8_t kind = source[3];
    if (kind >= skippable_magic_first_last && kind <= skippable_magic_last_last) {
        // The item's length counts these 8 header bytes too: a stored 60 gives 68. The bytes after
        // them need not be at hand, and *info is left as it was.
        if (size < skippable_header_size) return BLOCK_FRAME_MORE;
        *item = {BLOCK_FRAME_ITEM_SKIPPABLE, skippable_header_size + load_le(source + magic_size, 4), 0};
        return BLOCK_FRAME_OK;
    }
    if (kind != frame_magic_last) return BLOCK_FRAME_ERROR_NOT_A_FRAME;

    // The version first: another version may lay out the rest differently.
    if (size < magic_size + 1) return BLOCK_FRAME_MORE;
    if (source[4] != format_version) return BLOCK_FRAME_ERROR_UNSUPPORTED_VERSION;
    if (size < magic_size + 2) return BLOCK_FRAME_MORE;
    const std::uint8_t flags = source[5];
    // The flags are used before the checksum has confirmed them, because they alone decide whether
    // the header takes 11 or 19 bytes.
    const std::size_t length = header_size(flags);
    if (size < length) return BLOCK_FRAME_MORE;

    // The checksum before the values: a damaged descriptor says so, whatever
    // field the damage hit.
    const std::size_t checked = length - descriptor_checksum_size;
    if (load_le(source + checked, descriptor_checksum_size) != checksum32(source, checked))
        return BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM;
    const unsigned exponent = source[6];
    // The exponent is bounded before the shift, since shifting a 64-bit value by 64 or more is
    // undefined. An unknown flag such as 0x08 is refused even when the checksum matches.
    if ((flags & ~known_flags) != 0 || exponent >= 64 || !valid_block_size(std::uint64_t{1} << exponent))
        return BLOCK_FRAME_ERROR_BAD_DESCRIPTOR;

    const bool size_known = (flags & flag_content_size) != 0;
    *info = {format_version,
             std::uint64_t{1} << exponent,
             (flags & flag_content_checksum) != 0,
             (flags & flag_block_checksums) != 0,
             size_known,
             size_known ? load_le(source + magic_size + descriptor_fixed_size, content_size_size) : 0};
    *item = {BLOCK_FRAME_ITEM_FRAME_HEADER, length, 0};
    return BLOCK_FRAME_OK;
}

extern "C" block_frame_status block_frame_read_item(const block_frame_info *info, const void *source_bytes, size_t size,
                                                    block_frame_item *item) noexcept {
    if (info == nullptr || item == nullptr || (source_bytes == nullptr && size > 0))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    if (size == 0) return BLOCK_FRAME_MORE;
    const auto *source = static_cast<const std::uint8_t *>(source_bytes);
    // This one byte is enough to report the end item; the content checksum counted in its length
    // may not be at hand yet.
    if (source[0] == end_mark) {
        *item = {BLOCK_FRAME_ITEM_END, end_mark_size + (info->content_checksum ? content_checksum_size : 0), 0};
        return BLOCK_FRAME_OK;
    }
    // Only one byte is certain to be present, so it must be in a block's range before the header's
    // length is asked for. The other lengths wait until the whole header is there.
    if (source[0] < BLOCK_FIRST_BYTE_MIN || source[0] > BLOCK_FIRST_BYTE_MAX) return BLOCK_FRAME_ERROR_BAD_BLOCK;
    const std::uint64_t header = block_header_length(source);
    if (size < header) return BLOCK_FRAME_MORE;

    const std::uint64_t decoded = block_data_length(source);
    const std::uint64_t length = block_total_length(source);
    // An empty block is refused. One shorter than the block size passes, as nothing here tells
    // whether it is the last.
    if (decoded == 0) return BLOCK_FRAME_ERROR_BAD_BLOCK;
    if (decoded > info->block_size) return BLOCK_FRAME_ERROR_BLOCK_SIZE;
    // No block of n bytes is longer than n + BLOCK_COMPRESS_MARGIN.
    if (length <= header || length > decoded + BLOCK_COMPRESS_MARGIN) return BLOCK_FRAME_ERROR_BAD_BLOCK;
    *item = {BLOCK_FRAME_ITEM_BLOCK, length + (info->block_checksums ? block_checksum_size : 0), decoded};
    return BLOCK_FRAME_OK;
}
