// The seek index: a skippable frame after a frame that gives where each of
// its blocks begins. Its layout, shared by the writer and the reader:
//
//   magic 42 50 4B 5F | L (4) | block count (8) | content size (8) |
//   block size exponent (1) | the frame's flags (1) | 2 zero bytes |
//   frame length (8) | each block's offset in the frame (8 each) |
//   checksum (4) | the index's whole length, L + 8 (4)
//
// docs/frame-format.md is the prose of this file.
#ifndef BLOCKPACK_FRAME_FRAME_INDEX_H
#define BLOCKPACK_FRAME_FRAME_INDEX_H

#include "block_frame.h"
#include "frame_layout.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace blockpack::frame {

inline constexpr std::uint8_t index_magic_last = skippable_magic_last_last;
static_assert(BLOCK_FRAME_INDEX_MAGIC >> 24 == index_magic_last);
inline constexpr std::size_t index_count_at = skippable_header_size;
inline constexpr std::size_t index_content_size_at = index_count_at + 8;
inline constexpr std::size_t index_exponent_at = index_content_size_at + 8;
inline constexpr std::size_t index_flags_at = index_exponent_at + 1;
inline constexpr std::size_t index_frame_length_at = index_flags_at + 3;
inline constexpr std::size_t index_entries_at = index_frame_length_at + 8;
inline constexpr std::size_t index_entry_size = 8;
// The checksum and the length that close it.
inline constexpr std::size_t index_closing_size = 8;
static_assert(BLOCK_FRAME_INDEX_SIZE(0) == index_entries_at + index_closing_size);

// The most blocks an index can hold: its length must fit in 4 bytes.
inline constexpr std::uint64_t index_most_blocks = (UINT32_MAX - BLOCK_FRAME_INDEX_SIZE(0)) / index_entry_size;

// Gathers the offsets of a frame's blocks as the encoder gives them out,
// then closes them into the index's bytes.
class index_writer {
public:
    // After the header, of header_length bytes: OK, or out of memory.
    block_frame_status start(const block_frame_params &params, std::size_t header_length);
    // A block item of this length has gone out; false when out of memory.
    bool add_block(std::uint64_t item_length);
    // The end of the frame, of end_length bytes, has gone out after
    // content_size bytes of content: closes the index, in bytes(), which
    // stay empty for a frame of more blocks than an index holds. OK, or out
    // of memory.
    block_frame_status finish(std::uint64_t content_size, std::size_t end_length);
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
    std::uint64_t blocks_ = 0;
};

}  // namespace blockpack::frame

#endif
