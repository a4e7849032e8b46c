// Writing a seek index: each block's length noted as it goes out, the whole
// index laid out after the frame's end.
#include "frame_bytes.h"
#include "frame_checksum.h"
#include "frame_index.h"

#include <bit>
#include <cstring>
#include <new>

namespace blockpack::frame {

// Builds the index in one growing buffer while the frame's own bytes go out elsewhere. start comes
// first, since it lays down the fixed fields and resets the position and block count that the
// other calls build on. add_block then takes the blocks in stream order, and finish fills in what
// is known only at the end.
block_frame_status index_writer::start(const block_frame_params &params, std::size_t header_length) {
    // The table and the closing fields grow the fixed fields' bytes.
    try {
        bytes_.assign(index_entries_at, 0);
    } catch (const std::bad_alloc &) {
        return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
    }
    std::memcpy(bytes_.data(), magic_prefix, sizeof magic_prefix);
    bytes_[3] = index_magic_last;
    bytes_[index_exponent_at] = static_cast<std::uint8_t>(std::countr_zero(params.block_size));
    bytes_[index_flags_at] = frame_flags(params.content_checksum, params.block_checksums, params.content_size_known);
    position_ = header_length;
    blocks_ = 0;
    return BLOCK_FRAME_OK;
}

bool index_writer::add_block(std::uint64_t item_length) {
    // One block too many empties the table. The count still goes up, so later blocks take neither
    // branch and finish leaves the buffer empty.
    if (blocks_ == index_most_blocks) {
        bytes_ = {};
    } else if (blocks_ < index_most_blocks) {
        try {
            bytes_.resize(bytes_.size() + index_entry_size);
        } catch (const std::bad_alloc &) {
            return false;
        }
        // Stored before position_ moves on: after a 19-byte header and a first item of 1000 bytes,
        // the entries are 19 and 1019.
        store_le(bytes_.data() + bytes_.size() - index_entry_size, position_, index_entry_size);
    }
    ++blocks_;
    position_ += item_length;
    return true;
}

block_frame_status index_writer::finish(std::uint64_t content_size, std::size_t end_length) {
    if (blocks_ > index_most_blocks) return BLOCK_FRAME_OK;
    try {
        bytes_.resize(bytes_.size() + index_closing_size);
    } catch (const std::bad_alloc &) {
        return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
    }
    std::uint8_t *out = bytes_.data();
    const std::size_t length = bytes_.size();
    store_le(out + magic_size, length - skippable_header_size, 4);
    store_le(out + index_count_at, blocks_, 8);
    store_le(out + index_content_size_at, content_size, 8);
    store_le(out + index_frame_length_at, position_ + end_length, 8);
    const std::size_t checked = length - index_closing_size;
    // Covers every byte before the closing fields, so the count and lengths above must be in place
    // first.
    store_le(out + checked, checksum32(out, checked), 4);
    store_le(out + checked + 4, length, 4);
    return BLOCK_FRAME_OK;
}

}  // namespace blockpack::frame
