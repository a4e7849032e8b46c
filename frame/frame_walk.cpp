// A stream's items in order, each checked against those before it.
#include "frame_walk.h"

namespace blockpack::frame {

block_frame_status frame_walk::next(const std::uint8_t *bytes, std::size_t size, block_frame_item &item) {
    if (!in_frame_) {
        block_frame_info header{};
        const block_frame_status status = block_frame_read_header(bytes, size, &item, &header);
        // What follows a frame or a skippable frame and begins none is no
        // start of a frame, but bytes after the stream.
        if (status == BLOCK_FRAME_ERROR_NOT_A_FRAME && anything_read_) return BLOCK_FRAME_ERROR_TRAILING_DATA;
        if (status != BLOCK_FRAME_OK) return status;
        if (item.kind == BLOCK_FRAME_ITEM_SKIPPABLE) {
            anything_read_ = true;
        } else {
            info_ = header;
            in_frame_ = true;
            content_taken_ = 0;
            short_block_seen_ = false;
        }
        return BLOCK_FRAME_OK;
    }
    const block_frame_status status = block_frame_read_item(&info_, bytes, size, &item);
    if (status != BLOCK_FRAME_OK || item.kind == BLOCK_FRAME_ITEM_END) return status;
    if (short_block_seen_) return BLOCK_FRAME_ERROR_BLOCK_SIZE;
    if (info_.content_size_known && item.decoded_length > info_.content_size - content_taken_)
        return BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH;
    content_taken_ += item.decoded_length;
    short_block_seen_ = item.decoded_length < info_.block_size;
    return BLOCK_FRAME_OK;
}

block_frame_status frame_walk::end_frame() {
    if (info_.content_size_known && content_taken_ != info_.content_size) return BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH;
    in_frame_ = false;
    anything_read_ = true;
    ++frames_;
    return BLOCK_FRAME_OK;
}

}  // namespace blockpack::frame
