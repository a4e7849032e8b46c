// What the compressor and the decoders both use, and nothing else: the
// format's fixed numbers, the little-endian word access and the hash that
// lets the decoder rebuild the encoder's table.
//
// Block layout. A header, then the body:
//   short header (3 bytes, flags bit 1 clear): flags, block length (1 byte),
//       decoded length (1 byte); used for decoded lengths up to 215.
//   long header (9 bytes, flags bit 1 set): flags, block length (4 bytes),
//       decoded length (4 bytes), little-endian.
// Flags: bit 0 set for a compressed body, clear for a stored one; bit 1 the
// header form; the other bits are always 0x44 and are never read.
//
// A compressed body is a run of groups: a 32-bit control word, then up to 31
// items. Bit i of the word tells whether item i is a literal (0) or a match
// (1); bit 31 is a sentinel above the last flag. A literal is one data byte.
// A match is a 16-bit value, length code in bits 0-3 and hash index in bits
// 4-15; code 1-15 means length code + 2, code 0 means a length byte follows
// (18 to 255). A match with index h at position M copies, byte by byte, from
// the latest item start Q <= M - 3 whose three bytes hash to h.
#ifndef BLOCKPACK_CODEC_BLOCK_FORMAT_H
#define BLOCKPACK_CODEC_BLOCK_FORMAT_H

#include "block_codec.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace blockpack::format {

inline constexpr std::uint8_t flag_compressed = 0x01;
inline constexpr std::uint8_t flag_long_header = 0x02;

inline constexpr std::uint64_t short_header_size = 3;
inline constexpr std::uint64_t long_header_size = BLOCK_MAX_HEADER_SIZE;
inline constexpr std::uint64_t short_header_max_input = 215;

inline constexpr std::uint64_t min_body_size = 9;
inline constexpr std::uint32_t items_per_group = 31;
inline constexpr std::uint32_t control_sentinel = 0x80000000u;
inline constexpr std::uint32_t control_word_size = 4;
static_assert(control_sentinel >> items_per_group == 1, "the sentinel sits just above a full group's flags");

inline constexpr unsigned hash_bits = 12;
inline constexpr std::uint32_t hash_mask = (1u << hash_bits) - 1;
static_assert(hash_mask + 1 == BLOCK_HASH_ENTRIES, "one table entry per hash value");

inline constexpr std::uint32_t max_short_match = 17;  // length code 15
inline constexpr std::uint32_t max_match = 255;       // the largest length byte
static_assert(max_short_match == 0xF + 2 && max_match == 0xFF, "lengths are what their fields can hold");
// Source lag: a match copies from at least this far back, which is what the
// decoder's table lag guarantees.
inline constexpr std::uint32_t min_match_distance = 3;
// No match begins after n - tail_length: the last 11 positions start with
// literals only once a literal is met there.
inline constexpr std::uint64_t tail_length = 11;
// Every block ends with at least this many literal bytes.
inline constexpr std::uint64_t end_literals = 4;

// The longest block a short header must describe: all literals, a control
// word per 31 of them and the header itself.
static_assert(short_header_size + short_header_max_input +
                      control_word_size * ((short_header_max_input + items_per_group - 1) / items_per_group) <=
                  0xFF,
              "a short header's one-byte block length holds every block it describes");

// The header form follows the decoded length alone.
inline std::uint64_t header_size_for(std::uint64_t input_size) {
    return input_size > short_header_max_input ? long_header_size : short_header_size;
}

// The most data one group's items can produce, which bounds how far a whole
// group moves either side's data cursor: both directions decide from it
// whether a group may run without a bound test per item.
inline constexpr std::uint64_t group_data_reach = std::uint64_t{items_per_group} * max_match;

inline std::uint32_t load_le32(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void store_le32(std::uint8_t *p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

// The flags bits that every block carries; readers never look at them.
inline constexpr std::uint8_t flag_constant_bits = BLOCK_FIRST_BYTE_MIN;  // variant 1, bit 6
static_assert((flag_constant_bits | flag_compressed | flag_long_header) == BLOCK_FIRST_BYTE_MAX,
              "the variable flags span the public range of first bytes");

// Writes the header of a block of `total` bytes that decodes to `size`
// bytes; the form follows from `size`. Compressors write it last, once the
// body is made and stored or compressed is settled.
inline void write_header(std::uint8_t *out, bool compressed, std::uint64_t total, std::uint64_t size) {
    const bool long_form = header_size_for(size) == long_header_size;
    out[0] = static_cast<std::uint8_t>((compressed ? flag_compressed : 0) | (long_form ? flag_long_header : 0) |
                                       flag_constant_bits);
    if (long_form) {
        store_le32(out + 1, static_cast<std::uint32_t>(total));
        store_le32(out + 5, static_cast<std::uint32_t>(size));
    } else {
        out[1] = static_cast<std::uint8_t>(total);
        out[2] = static_cast<std::uint8_t>(size);
    }
}

// The 12-bit hash of the three bytes in the low 24 bits of v (a little-endian
// load at their position). Both directions use exactly this, which is what
// lets the decoder rebuild the encoder's table.
constexpr std::uint32_t triplet_hash(std::uint32_t v) {
    return ((v >> 12) ^ v) & hash_mask;  // byte 3 of v falls outside the mask
}

}  // namespace blockpack::format

#endif
