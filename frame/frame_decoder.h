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
#include "frame_walk.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace blockpack::frame {

class decoder {
public:
    block_frame_status start(unsigned threads);
    // `input_ended`: the input in `io` is the last there is, so that the
    // decoder judges whether the stream ended at a frame's end.
    block_frame_status decode(stream_buffers &io, bool input_ended);
    // Every frame of the whole input in `io` into its output, which stay at
    // hand until the call returns, so that the workers decode straight into
    // the output: OK, DESTINATION_TOO_SMALL, or an error. A new stream, as
    // after reset().
    block_frame_status decode_whole(stream_buffers &io);
    // Ready for a new stream, whatever came before, keeping the workers,
    // the buffers, the memory limit and the stop at frames' ends.
    void reset();
    // As decode, with no output room: sets `bytes` and `size` to the decoded
    // bytes ready to be taken where they lie, if any; they count as taken at
    // the next call of either.
    block_frame_status decode_lent(stream_buffers &io, bool input_ended, const std::uint8_t *&bytes, std::size_t &size);
    bool info(block_frame_info &info) const;
    std::uint64_t frames() const { return walk_.frames(); }
    // After a refusal by the memory limit, what the refused frame or block
    // needs.
    std::uint64_t memory_needed() const { return memory_needed_; }
    // The most bytes the block buffers may take, from the next frame on.
    void limit_memory(std::uint64_t bytes) { memory_limit_ = bytes; }
    // Whether a call returns at each frame's end, before the bytes after it.
    void stop_at_frame_end(bool stop) { stop_at_frame_end_ = stop; }
    // What the block buffers take for frames of this block size with
    // `threads` workers and no limit.
    static std::uint64_t memory(std::uint64_t block_size, unsigned threads);

private:
    struct slot {
        byte_buffer input;         // largest_block_item(capacity), once needed
        byte_buffer output;        // capacity bytes, once needed
        std::size_t capacity = 0;  // the longest block the buffers are for
        std::unique_ptr<decoder_state> state;
        std::size_t gathered = 0;  // bytes of the item gathered in input
        const std::uint8_t *source = nullptr;
        std::size_t length = 0;  // the block, without its checksum
        std::uint8_t *destination = nullptr;
        std::size_t decoded = 0;
        bool block_checksum = false;          // one follows the block
        running_checksum *content = nullptr;  // the frame's, when it has one
        bool direct = false;                  // destination is the caller's output
        block_frame_status result = BLOCK_FRAME_OK;
    };

    // Where the reader stands. The reader runs ahead of the blocks on their
    // way, so the last two places wait for every block before them to be
    // out: what they found is reported in stream order.
    enum class place {
        between_frames,  // a frame header or a skippable frame comes next
        skipping,        // inside a skippable frame
        in_frame,        // an item of a frame comes next
        in_block,        // inside a block's bytes
        in_end,          // inside the end mark and content checksum
        end_read,        // the end is read, to be checked once every block is out
        stopped,         // the reader met `fault_`, to be reported once every block is out
    };

    block_frame_status advance(stream_buffers &io, bool lend, bool input_ended);
    block_frame_status settle(const stream_buffers &io, bool input_ended) const;
    bool read_on(stream_buffers &io);
    bool probe(stream_buffers &io);
    bool take_block(stream_buffers &io);
    bool prepare(slot &s);
    bool fit(std::uint64_t block_size);
    bool refuse_memory(std::uint64_t needed);
    void stop(block_frame_status fault) {
        fault_ = fault;
        place_ = place::stopped;
    }
    block_frame_status check_end();
    void decode_job(slot &s);
    // The job's part in stream order: the content checksum, where the jobs
    // keep it.
    void follow_content(const slot &s);
    bool checksums_together(const slot &s) const;
    bool at_frame_end() const;

    place place_ = place::between_frames;
    // The first bytes of an item (have_ of them), gathered while too few are
    // at hand to tell what it is, and the end mark's bytes in in_end.
    std::uint8_t small_[BLOCK_FRAME_MAX_HEADER_SIZE];
    std::size_t have_ = 0;
    block_frame_item item_{};      // the item the reader is in, from probe on
    std::uint64_t skip_left_ = 0;  // in skipping: bytes still to pass over
    frame_walk walk_;              // the items read, against the rules between them
    std::uint64_t memory_limit_ = UINT64_MAX;
    std::uint64_t memory_needed_ = 0;
    // This frame's longest block, which a slot's buffers hold; 0 when each
    // block's buffers are sized and counted by its own decoded length.
    std::uint64_t block_room_ = 0;
    bool stop_at_frame_end_ = false;
    // In decode_whole: the input and output stay until the call returns.
    bool whole_ = false;
    // Blocks on their way straight into the output with threads, and the
    // bytes they fill there, ahead of what has been given out.
    std::size_t direct_busy_ = 0;
    std::size_t direct_ahead_ = 0;
    block_frame_status fault_ = BLOCK_FRAME_OK;  // in stopped: why

    // This frame's, from its header to its checked end.
    running_checksum content_;
    std::uint64_t end_digest_ = 0;  // in end_read: the content checksum the end states

    waiting_output waiting_;
    // What waits has been lent to the caller, who takes it all by calling
    // again; only while waiting_ holds bytes.
    bool lent_ = false;
    first_error error_;
    // Last, so that its workers stop before what their jobs use goes away.
    block_ring<slot> ring_;
};

}  // namespace blockpack::frame

// What the C interface hands out.
struct block_frame_decoder {
    blockpack::frame::decoder impl;
};

#endif
