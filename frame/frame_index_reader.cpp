// Reading a seek index: found from the bytes before a place in a file,
// checked whole before anything of it is used, then tied to its frame's
// header and to each block read through it.
#include "block_codec.h"
#include "frame_bytes.h"
#include "frame_checksum.h"
#include "frame_index.h"

#include <memory>
#include <new>

using namespace blockpack::frame;

namespace {

// Nothing here bounds `block`, so callers must keep it below block_count. The entries are read
// where they lie in the caller's tail bytes, which therefore have to outlive the index.
std::uint64_t entry(const block_frame_index &index, std::uint64_t block) {
    return load_le(static_cast<const std::uint8_t *>(index.entries) + block * index_entry_size, index_entry_size);
}

// Packs the header's three yes/no fields back into a flags byte, from which header_size and
// end_item_size give the lengths around the blocks.
std::uint8_t flags_of(const block_frame_info &info) {
    return frame_flags(info.content_checksum, info.block_checksums, info.content_size_known);
}

// Where the block after `block` begins; past the last block, the end mark.
std::uint64_t next_offset(const block_frame_index &index, std::uint64_t block) {
    return block + 1 < index.block_count ? entry(index, block + 1)
                                         : index.frame_length - end_item_size(flags_of(index.info));
}

// Every block but the last is full, and the last takes what remains: 150000 bytes in blocks of
// 65536 make three, the last of 150000 - 131072 = 18928. The subtraction cannot wrap once
// describes_a_frame has tied the count to the content size.
std::uint64_t decoded_length(const block_frame_index &index, std::uint64_t block) {
    return block + 1 < index.block_count ? index.info.block_size : index.content_size - block * index.info.block_size;
}

// Whether the fields read could describe a frame: the block count fits the
// content, the blocks follow the header one after the other, each within
// the lengths a block of its decoded length may have, and the frame ends
// right where the index begins, after offset 0.
bool describes_a_frame(const block_frame_index &index, std::uint64_t index_offset) {
    const std::uint64_t block_size = index.info.block_size;
    const std::uint64_t blocks = index.block_count;
    // The last block must hold between 1 and block_size bytes, so three blocks of 65536 allow
    // 131073 to 196608 bytes of content. Zero blocks is a case of its own because blocks - 1 would
    // wrap.
    if (blocks == 0 ? index.content_size != 0
                    : index.content_size > blocks * block_size || index.content_size <= (blocks - 1) * block_size)
        return false;
    const std::uint8_t flags = flags_of(index.info);
    const std::uint64_t checksum = index.info.block_checksums ? block_checksum_size : 0;
    // The first test keeps the frame from beginning before offset 0. The second keeps the end
    // mark's subtraction, here and in next_offset, from wrapping.
    if (index.frame_length > index_offset || index.frame_length < header_size(flags) + end_item_size(flags))
        return false;
    std::uint64_t at = header_size(flags);
    for (std::uint64_t k = 0; k < blocks; ++k) {
        // Pins the first block to the header's end; from then on `at` carries each block's end
        // over as the next one's beginning.
        if (entry(index, k) != at) return false;
        // An offset smaller than the one before it is refused first, since the unsigned difference
        // tested after it would wrap to a huge length.
        const std::uint64_t next = next_offset(index, k);
        // The shortest block is a header and one stored byte.
        if (next < at || next - at < 4 + checksum ||
            next - at > decoded_length(index, k) + BLOCK_COMPRESS_MARGIN + checksum)
            return false;
        at = next;
    }
    // Decides the case of no blocks, where the loop never ran: the frame must then be just a
    // header and an end.
    return at == index.frame_length - end_item_size(flags);
}

// The tail's last byte lies just before file offset `end`. Works in up to three calls: with too
// few bytes it answers MORE and sets `needed`, first to the smallest index, then to the length the
// index states, and the caller comes back with a longer tail ending at the same place.
block_frame_status find(const std::uint8_t *tail, std::size_t size, std::uint64_t end, block_frame_index &index,
                        std::uint64_t &needed) {
    if (end < BLOCK_FRAME_INDEX_SIZE(0)) return BLOCK_FRAME_ERROR_NO_INDEX;
    // The last 4 bytes give the index's length. Asking for a whole smallest index gets them, and
    // `end` is already known to be large enough to supply it.
    if (size < 4) {
        needed = BLOCK_FRAME_INDEX_SIZE(0);
        return BLOCK_FRAME_MORE;
    }
    const std::uint64_t length = load_le(tail + size - 4, 4);
    // Three blocks give 44 + 3 * 8 = 68 bytes; a length that is not 44 plus whole entries, or that
    // reaches back past the file's start, is no index's. Up to the magic a mismatch means there is
    // no index here; after it, a damaged one.
    if (length < BLOCK_FRAME_INDEX_SIZE(0) || (length - BLOCK_FRAME_INDEX_SIZE(0)) % index_entry_size != 0 ||
        length > end)
        return BLOCK_FRAME_ERROR_NO_INDEX;
    if (length > size) {
        needed = length;
        return BLOCK_FRAME_MORE;
    }
    const std::uint8_t *in = tail + size - length;
    for (std::size_t k = 0; k < sizeof magic_prefix; ++k)
        if (in[k] != magic_prefix[k]) return BLOCK_FRAME_ERROR_NO_INDEX;
    if (in[3] != index_magic_last) return BLOCK_FRAME_ERROR_NO_INDEX;

    // Nothing is read from a damaged index.
    const std::size_t checked = length - index_closing_size;
    // The length stands at both ends, and the front copy leaves out the magic and itself. The
    // checksum covers everything before the closing 8 bytes.
    if (load_le(in + magic_size, 4) != length - skippable_header_size ||
        load_le(in + checked, 4) != checksum32(in, checked))
        return BLOCK_FRAME_ERROR_BAD_INDEX;
    const std::uint8_t flags = in[index_flags_at];
    const unsigned exponent = in[index_exponent_at];
    // The exponent is bounded before the shift, because shifting a 64-bit value by 64 or more is
    // undefined.
    if ((flags & ~known_flags) != 0 || exponent >= 64 || !valid_block_size(std::uint64_t{1} << exponent) ||
        in[index_flags_at + 1] != 0 || in[index_flags_at + 2] != 0)
        return BLOCK_FRAME_ERROR_BAD_INDEX;

    const std::uint64_t content_size = load_le(in + index_content_size_at, 8);
    const bool size_known = (flags & flag_content_size) != 0;
    // The info mirrors what the frame's header states, so its content size is 0 when the header
    // gives none; index.content_size holds the real size either way.
    // block_frame_index_check_header relies on this when it compares the two.
    index.info = {format_version,
                  std::uint64_t{1} << exponent,
                  (flags & flag_content_checksum) != 0,
                  (flags & flag_block_checksums) != 0,
                  size_known,
                  size_known ? content_size : 0};
    index.content_size = content_size;
    index.block_count = load_le(in + index_count_at, 8);
    index.frame_length = load_le(in + index_frame_length_at, 8);
    index.index_length = length;
    index.entries = in + index_entries_at;
    // The count is compared with the index's length first, so that describes_a_frame reads no
    // entry outside the bytes at hand.
    if (index.block_count != (length - BLOCK_FRAME_INDEX_SIZE(0)) / index_entry_size ||
        !describes_a_frame(index, end - length))
        return BLOCK_FRAME_ERROR_BAD_INDEX;
    // Cannot wrap: describes_a_frame has refused a frame longer than what lies before the index.
    index.frame_offset = end - length - index.frame_length;
    return BLOCK_FRAME_OK;
}

}  // namespace

extern "C" block_frame_status block_frame_index_find(const void *tail, size_t size, uint64_t end,
                                                     block_frame_index *index, uint64_t *needed) noexcept {
    if ((tail == nullptr && size > 0) || size > end || index == nullptr || needed == nullptr)
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    *needed = 0;
    // Filled in apart from the caller's index, which stays as it was unless the whole check
    // succeeds.
    block_frame_index found{};
    const block_frame_status status = find(static_cast<const std::uint8_t *>(tail), size, end, found, *needed);
    if (status == BLOCK_FRAME_OK) *index = found;
    return status;
}

extern "C" block_frame_status block_frame_index_check_header(const block_frame_index *index, const void *header,
                                                             size_t size) noexcept {
    if (index == nullptr || (header == nullptr && size > 0)) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    block_frame_item item;
    block_frame_info info;
    const block_frame_status status = block_frame_read_header(header, size, &item, &info);
    // Bytes that begin no frame mean that the index points at the wrong place, so the index is
    // blamed; other failures are passed on as they are.
    if (status == BLOCK_FRAME_ERROR_NOT_A_FRAME) return BLOCK_FRAME_ERROR_BAD_INDEX;
    if (status != BLOCK_FRAME_OK) return status;
    const block_frame_info &stated = index->info;
    // Equal flags make the header's length the one the index gives.
    if (item.kind != BLOCK_FRAME_ITEM_FRAME_HEADER || info.block_size != stated.block_size ||
        info.content_checksum != stated.content_checksum || info.block_checksums != stated.block_checksums ||
        info.content_size_known != stated.content_size_known || info.content_size != stated.content_size)
        return BLOCK_FRAME_ERROR_BAD_INDEX;
    return BLOCK_FRAME_OK;
}

// Gives the block's place in the file, its length there with any checksum, its place in the
// content and its decoded length. With blocks of 65536, block 2 begins at content byte 131072.
extern "C" block_frame_status block_frame_index_block(const block_frame_index *index, uint64_t block,
                                                      block_frame_block_location *location) noexcept {
    if (index == nullptr || location == nullptr || block >= index->block_count) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    const std::uint64_t at = entry(*index, block);
    *location = {index->frame_offset + at, next_offset(*index, block) - at, block * index->info.block_size,
                 decoded_length(*index, block)};
    return BLOCK_FRAME_OK;
}

extern "C" block_frame_status block_frame_index_decode_block(const block_frame_index *index, uint64_t block,
                                                             const void *source, size_t size, void *destination,
                                                             size_t capacity, size_t *written) noexcept {
    if (written) *written = 0;
    block_frame_block_location location;
    if (written == nullptr || source == nullptr || (destination == nullptr && capacity > 0) ||
        block_frame_index_block(index, block, &location) != BLOCK_FRAME_OK)
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    // The bytes must be the one block the index says, whole: anything else
    // means the index points where that block is not.
    block_frame_item item;
    // The block's own header has to agree with the index on both lengths before any memory is
    // allocated or anything is decoded.
    if (size != location.compressed_length ||
        block_frame_read_item(&index->info, source, size, &item) != BLOCK_FRAME_OK ||
        item.kind != BLOCK_FRAME_ITEM_BLOCK || item.length != size || item.decoded_length != location.decoded_length)
        return BLOCK_FRAME_ERROR_BAD_INDEX;
    if (capacity < item.decoded_length) return BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL;

    // The non-throwing form turns a failed allocation into a status, as no exception may leave a
    // noexcept function.
    std::unique_ptr<decoder_state> state(new (std::nothrow) decoder_state);
    if (!state) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
    const auto *bytes = static_cast<const std::uint8_t *>(source);
    // The item's length counts the checksum that follows the block, but the decompressor must be
    // given the block alone.
    const std::uint64_t length = size - (index->info.block_checksums ? block_checksum_size : 0);
    if (block_decompress_safe(bytes, length, destination, capacity, state.get()) != item.decoded_length)
        return BLOCK_FRAME_ERROR_BAD_BLOCK;
    // The checksum is of the decoded bytes, so it can only be tested after decoding. On a mismatch
    // the destination has already been written to, while `written` stays 0.
    if (index->info.block_checksums &&
        load_le(bytes + length, block_checksum_size) != checksum32(destination, item.decoded_length))
        return BLOCK_FRAME_ERROR_BLOCK_CHECKSUM;
    *written = item.decoded_length;
    return BLOCK_FRAME_OK;
}
