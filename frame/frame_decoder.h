// The streaming decoder: any sequence of frames and skippable frames, fed
// in pieces of any size, its blocks decoded in the caller's thread or by
// workers, every check made before the bytes it covers are given out.
#ifndef BLOCKPACK_FRAME_FRAME_DECODER_H
#define BLOCKPACK_FRAME_FRAME_DECODER_H

#include "block_codec.h"
#include "block_frame.h"
#include "block_ring.h"
#include "frame_checksum.h"
#include "frame_layout.h"
#include "frame_memory.h"
#include "frame_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace blockpack::frame {

class decoder {
public:
    block_frame_status start(unsigned threads);
    block_frame_status decode(stream_buffers &io);
    // As decode, with no output room: sets `bytes` and `size` to the decoded
    // bytes ready to be taken where they lie, if any; they count as taken at
    // the next call of either.
    block_frame_status decode_lent(stream_buffers &io, const std::uint8_t *&bytes, std::size_t &size);
    // OK at the end of a frame with all its content out, MORE while content
    // waits to be taken, else TRUNCATED or the error met.
    block_frame_status end() const;
    bool info(block_frame_info &info) const;
    // The most bytes the block buffers may take, from the next frame on.
    void limit_memory(std::uint64_t bytes) { memory_limit_ = bytes; }
    // What the block buffers take for frames of this block size with
    // `threads` workers and no limit.
    static std::uint64_t memory(std::uint64_t block_size, unsigned threads);

private:
    struct slot {
        byte_buffer input;         // largest_block_item(capacity), once needed
        byte_buffer output;        // capacity bytes, once needed
        std::size_t capacity = 0;  // the block size the buffers are for
        std::unique_ptr<decoder_state> state;
        std::size_t gathered = 0;  // bytes of the item gathered in input
        const std::uint8_t *source = nullptr;
        std::size_t length = 0;  // the block, without its checksum
        std::uint8_t *destination = nullptr;
        std::size_t decoded = 0;
        bool block_checksum = false;          // one follows the block
        running_checksum *content = nullptr;  // the frame's, when it has one
        bool direct = false;                  // destination is the caller's
        block_frame_status result = BLOCK_FRAME_OK;
    };

    // Where the reader stands.
    enum class place {
        between_frames,  // a frame header or a skippable frame comes next
        skipping,        // inside a skippable frame
        in_frame,        // an item of a frame comes next
        in_block,        // inside a block's bytes
        in_end,          // inside the end mark and content checksum
    };

    block_frame_status step(stream_buffers &io, bool lend);
    block_frame_status run(stream_buffers &io, bool lend);
    bool parse(stream_buffers &io);
    bool probe(stream_buffers &io);
    bool take_item(stream_buffers &io);
    bool take_block(stream_buffers &io);
    bool prepare(slot &s);
    bool fit(std::uint64_t block_size);
    void fail(block_frame_status status) { deferred_ = status; }
    block_frame_status check_end();
    void decode_job(slot &s);
    bool at_frame_end() const;

    place place_ = place::between_frames;
    std::uint8_t small_[BLOCK_FRAME_MAX_HEADER_SIZE];  // the first bytes of an item
    std::size_t have_ = 0;                             // of them in small_
    block_frame_item item_{};
    std::uint64_t skip_left_ = 0;
    block_frame_info info_{};
    bool info_known_ = false;
    bool anything_read_ = false;  // a whole frame or skippable frame
    std::uint64_t frames_ = 0;
    std::uint64_t memory_limit_ = UINT64_MAX;

    running_checksum content_;
    std::uint64_t content_taken_ = 0;  // the decoded lengths of this frame's blocks
    bool short_block_seen_ = false;
    bool end_read_ = false;  // the end is read, to be checked once every block is out
    std::uint64_t end_digest_ = 0;

    waiting_output waiting_;
    bool lent_ = false;                             // what waits has been lent to the caller
    block_frame_status deferred_ = BLOCK_FRAME_OK;  // found by the reader, reported in stream order
    block_frame_status error_ = BLOCK_FRAME_OK;
    // Last, so that its workers stop before what their jobs use goes away.
    block_ring<slot> ring_;
};

}  // namespace blockpack::frame

#endif
