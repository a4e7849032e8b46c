// The rules that tie a stream's items together, beyond what each item's own
// header says: what may follow a frame, that only a frame's last block may
// be short of the block size, and that a frame's blocks add up to the
// content size it states. The decoder and the scanner both walk a stream
// through this one class, so that they refuse the same streams with the
// same status at the same item.
#ifndef BLOCKPACK_FRAME_FRAME_WALK_H
#define BLOCKPACK_FRAME_FRAME_WALK_H

#include "block_frame.h"

#include <cstddef>
#include <cstdint>

namespace blockpack::frame {

class frame_walk {
public:
    // Reads the item that begins at bytes[0, size), where the walk stands:
    // BLOCK_FRAME_MORE when too few bytes are at hand to tell (never more
    // than BLOCK_FRAME_MAX_HEADER_SIZE are needed), the first fault, or
    // BLOCK_FRAME_OK with `item` set. The walk then stands after the item
    // (inside the frame after a header or a block), but for the end mark,
    // whose frame is closed by end_frame once its bytes are at hand.
    block_frame_status next(const std::uint8_t *bytes, std::size_t size, block_frame_item &item);

    // Closes the frame whose end mark next() read: its blocks against the
    // content size it states.
    block_frame_status end_frame();

    // The descriptor of the last frame header read; all 0 before the first.
    const block_frame_info &info() const { return info_; }
    // Frames read to their end.
    std::uint64_t frames() const { return frames_; }
    // The decoded lengths of the current frame's blocks so far.
    std::uint64_t frame_content() const { return content_taken_; }
    bool in_frame() const { return in_frame_; }

private:
    block_frame_info info_{};
    bool in_frame_ = false;
    bool anything_read_ = false;  // a frame or a skippable frame came first
    std::uint64_t frames_ = 0;
    std::uint64_t content_taken_ = 0;
    bool short_block_seen_ = false;  // a block short of the block size: it must be the last
};

}  // namespace blockpack::frame

#endif
