// What the compressor and the decompressors share, and nothing else: the
// little-endian access helpers, the hash that lets the decoder rebuild the
// encoder's table, the header layout and the format's fixed numbers.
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

#include <bit>
#include <cstdint>
#include <cstring>

namespace blockpack::format {

inline constexpr std::uint8_t flag_compressed = 0x01;
inline constexpr std::uint8_t flag_long_header = 0x02;
inline constexpr std::uint8_t flag_constant_bits = 0x44;  // variant 1, bit 6

inline constexpr std::uint64_t short_header_size = 3;
inline constexpr std::uint64_t long_header_size = 9;
inline constexpr std::uint64_t short_header_max_input = 215;

inline constexpr std::uint64_t min_body_size = 9;
inline constexpr std::uint32_t items_per_group = 31;
inline constexpr std::uint32_t control_sentinel = 0x80000000u;
inline constexpr std::uint32_t control_word_size = 4;

inline constexpr std::uint32_t hash_mask = 0xFFF;
inline constexpr std::uint32_t min_match = 3;
inline constexpr std::uint32_t max_short_match = 17;
inline constexpr std::uint32_t max_match = 255;
// Source lag: a match copies from at least this far back, which is what the
// decoder's table lag guarantees.
inline constexpr std::uint32_t min_match_distance = 3;
// No match begins after n - tail_length: the last 11 positions start with
// literals only once a literal is met there.
inline constexpr std::uint64_t tail_length = 11;
// Every block ends with at least this many literal bytes.
inline constexpr std::uint64_t end_literals = 4;

inline std::uint32_t load_le32(const std::uint8_t *p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline std::uint64_t load_le64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void store_le32(std::uint8_t *p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

inline void store_le16(std::uint8_t *p, std::uint32_t v) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    std::memcpy(p, bytes, sizeof bytes);
}

// Reads `width` (1 to 4) bytes as a little-endian number by loading all four
// bytes at p; the caller keeps the low bytes it needs. Other widths give 0.
inline std::uint32_t read_le(const std::uint8_t *p, unsigned width) {
    return width >= 1 && width <= 4 ? load_le32(p) : 0;
}

// Stores the low byte (width 1), the low two bytes (width 2) or all four
// bytes (widths 3 and 4) of value at p; other widths store nothing. Width 3
// thus also writes a fourth byte, which the next item always overwrites.
inline void write_le(std::uint32_t value, std::uint8_t *p, unsigned width) {
    if (width == 1) {
        *p = static_cast<std::uint8_t>(value);
    } else if (width == 2) {
        store_le16(p, value);
    } else if (width == 3 || width == 4) {
        store_le32(p, value);
    }
}

// The 12-bit hash of the three bytes v holds in its low 24 bits.
constexpr std::uint32_t hash_of_triplet(std::uint32_t v) {
    return ((v >> 12) ^ v) & hash_mask;  // byte 3 of v falls outside the mask
}

// The 12-bit hash of the three bytes at p. Both directions use exactly this,
// which is what lets the decoder rebuild the encoder's table. Loads p[0..3].
inline std::uint32_t triplet_hash(const std::uint8_t *p) { return hash_of_triplet(read_le(p, 3)); }

inline std::uint64_t header_size_for(std::uint64_t input_size) {
    return input_size > short_header_max_input ? long_header_size : short_header_size;
}

}  // namespace blockpack::format

#endif
