// The streaming encoder: one frame, fed in pieces of any size, given out in
// pieces of any size, its blocks compressed in the caller's thread or by
// workers.
#ifndef BLOCKPACK_FRAME_FRAME_ENCODER_H
#define BLOCKPACK_FRAME_FRAME_ENCODER_H

#include "block_codec.h"
#include "block_frame.h"
#include "block_ring.h"
#include "frame_checksum.h"
#include "frame_index.h"
#include "frame_layout.h"
#include "frame_memory.h"
#include "frame_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace blockpack::frame {

class encoder {
public:
    // Valid params only; OK, or why the encoder cannot work.
    block_frame_status start(const block_frame_params &params);
    // Ready for a new frame with these params (of the same threads),
    // whatever came before, keeping the workers and buffers.
    // `whole_input`: the frame's whole content comes in the next call of
    // encode, which keeps it at hand until the frame is out.
    block_frame_status reset(const block_frame_params &params, bool whole_input);
    // The frame of the content in `io`, all of it, after reset with
    // whole_input: OK, DESTINATION_TOO_SMALL, or an error.
    block_frame_status compress_whole(stream_buffers &io);
    block_frame_status encode(stream_buffers &io, bool finish);
    // The whole content from a file, its frame bytes lent: see
    // block_frame_encode_file. `done`: the content bytes whose blocks began
    // to go out.
    block_frame_status encode_file(int fd, std::uint64_t offset, const std::uint8_t *&bytes, std::size_t &size,
                                   std::uint64_t &done);
    // The errno of the read that failed, after BLOCK_FRAME_ERROR_READ.
    int read_error() const { return read_error_; }
    // The buffer the next input goes into, and its room; none while every
    // slot is busy.
    block_frame_status lend(std::uint8_t *&buffer, std::size_t &room);

private:
    struct slot {
        byte_buffer input;   // input_capacity bytes, once needed
        byte_buffer output;  // largest_block_item(input_capacity), once needed
        // The compressor's workspace, for params_.level.
        byte_buffer workspace;
        std::size_t input_capacity = 0;  // the block size input and output are for
        std::size_t workspace_size = 0;
        std::size_t filled = 0;  // bytes gathered in input
        const std::uint8_t *source = nullptr;
        std::size_t size = 0;
        std::uint8_t *destination = nullptr;
        std::size_t length = 0;    // the block and its checksum, once written
        std::uint64_t place = 0;   // where the block begins in the content, when read from a file
        bool read_by_job = false;  // the job reads the block from the file first
        // The outcome of the block's read from the file, when it has one.
        block_frame_status result = BLOCK_FRAME_OK;
        int read_error = 0;  // its errno, with BLOCK_FRAME_ERROR_READ
    };

    block_frame_status begin(const block_frame_params &params, bool whole_input);
    block_frame_status advance(stream_buffers &io, bool finish, bool lend);
    block_frame_status take_input(stream_buffers &io, bool finish);
    block_frame_status take_file_block(stream_buffers &io);
    block_frame_status read_block(slot &s) const;
    block_frame_status file_ends_with_content();
    block_frame_status compress(slot &s, const std::uint8_t *source, std::size_t size, stream_buffers &io);
    void compress_job(slot &s);
    // The job's part in stream order: the content checksum, where the jobs
    // keep it.
    void follow_content(const slot &s);
    bool checksums_together() const;
    // A block item of this length has gone out.
    block_frame_status gone_out(std::size_t length);

    block_frame_params params_{};
    running_checksum content_;
    std::uint64_t taken_ = 0;
    std::uint64_t handed_out_ = 0;  // content bytes whose blocks began to go out
    // The file the content is read from, at this offset; -1 while the
    // content comes from memory.
    int file_ = -1;
    std::uint64_t file_offset_ = 0;
    int read_error_ = 0;
    bool lent_ = false;             // what waits was lent to the caller, who has taken it by the next call
    std::uint64_t block_room_ = 0;  // the longest block of this frame: what a slot's buffers hold
    bool whole_input_ = false;      // the content is all in one call's input, which stays until the frame is out
    std::uint8_t small_[BLOCK_FRAME_MAX_HEADER_SIZE];  // the header, later the end
    waiting_output waiting_;
    index_writer index_;
    bool ended_ = false;        // the end mark is written, into waiting_
    bool index_waits_ = false;  // the end is out; the index follows it
    first_error error_;
    // Last, so that its workers stop before what their jobs use goes away.
    block_ring<slot> ring_;
};

}  // namespace blockpack::frame

// What the C interface hands out.
struct block_frame_encoder {
    blockpack::frame::encoder impl;
};

#endif
