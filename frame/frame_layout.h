// Where everything sits in a frame: the magic numbers, the descriptor, the
// items that follow it. docs/frame-format.md is the prose of this file.
#ifndef BLOCKPACK_FRAME_FRAME_LAYOUT_H
#define BLOCKPACK_FRAME_FRAME_LAYOUT_H

#include "block_codec.h"
#include "block_frame.h"

#include <cstddef>
#include <cstdint>

namespace blockpack::frame {

// "BPK" and a byte that says what follows: 0x1A a frame, 0x50 to 0x5F a
// skippable frame. 0x42 is no block's first byte, so a frame is told from a
// bare block by its first byte alone.
inline constexpr std::uint8_t magic_prefix[3] = {0x42, 0x50, 0x4B};
inline constexpr std::uint8_t frame_magic_last = 0x1A;
inline constexpr std::uint8_t skippable_magic_first_last = 0x50;
inline constexpr std::uint8_t skippable_magic_last_last = 0x5F;
inline constexpr std::size_t magic_size = 4;
inline constexpr std::size_t skippable_header_size = magic_size + 4;

inline constexpr std::uint8_t format_version = 1;
inline constexpr std::uint8_t flag_content_checksum = 0x01;
inline constexpr std::uint8_t flag_block_checksums = 0x02;
inline constexpr std::uint8_t flag_content_size = 0x04;
inline constexpr std::uint8_t known_flags = flag_content_checksum | flag_block_checksums | flag_content_size;

// Magic, version, flags, block size exponent, [content size], checksum.
inline constexpr std::size_t descriptor_fixed_size = 3;
inline constexpr std::size_t content_size_size = 8;
inline constexpr std::size_t descriptor_checksum_size = 4;
inline constexpr std::size_t largest_header_size =
    magic_size + descriptor_fixed_size + content_size_size + descriptor_checksum_size;
static_assert(largest_header_size <= BLOCK_FRAME_MAX_HEADER_SIZE);

// The header's length with these flags.
inline constexpr std::size_t header_size(std::uint8_t flags) {
    return magic_size + descriptor_fixed_size + ((flags & flag_content_size) ? content_size_size : 0) +
           descriptor_checksum_size;
}

// The end mark: a byte that differs from each of a block's first bytes
// (BLOCK_FIRST_BYTE_MIN to _MAX) in at least two bits.
inline constexpr std::uint8_t end_mark = 0x00;
inline constexpr std::size_t end_mark_size = 1;
inline constexpr std::size_t block_checksum_size = 4;
inline constexpr std::size_t content_checksum_size = 8;
inline constexpr std::size_t longest_end_item = end_mark_size + content_checksum_size;

// The end mark's length with its content checksum, if these flags ask for one.
inline constexpr std::size_t end_item_size(std::uint8_t flags) {
    return end_mark_size + ((flags & flag_content_checksum) ? content_checksum_size : 0);
}

// A block's longest possible encoding, with its checksum: what a buffer
// that takes any item of a frame with this block size must hold.
inline constexpr std::uint64_t largest_block_item(std::uint64_t block_size) {
    return block_size + BLOCK_COMPRESS_MARGIN + block_checksum_size;
}
static_assert(BLOCK_FRAME_BLOCK_BOUND(0) == largest_block_item(0));

// What a decoder holds for one block in flight: its item as read and its
// decoded bytes.
inline constexpr std::uint64_t slot_memory(std::uint64_t block_size) {
    return largest_block_item(block_size) + block_size;
}

// The library holds a frame's sizes (a block's, an item's, the content
// taken so far) in size_t as well as uint64_t: it is for 64-bit hosts only.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "a 64-bit host");

// Whether block_size is a power of two in the supported range.
bool valid_block_size(std::uint64_t block_size);

// Whether params are usable for writing a frame.
inline bool valid_params(const block_frame_params *params) {
    return params != nullptr && valid_block_size(params->block_size) &&
           (params->level == 0 || block_compress_level_workspace_size(params->level) != 0);
}

// The flags byte of a frame with these properties.
std::uint8_t frame_flags(bool content_checksum, bool block_checksums, bool content_size_known);

// Writes the magic number and descriptor; returns their length.
std::size_t write_header(const block_frame_params &params, std::uint8_t *out);

// Writes the end mark and the content checksum, if any; returns their length.
std::size_t write_end(bool content_checksum, std::uint64_t content_digest, std::uint8_t *out);

}  // namespace blockpack::frame

#endif
