// A plain, slow compressor kept as the oracle for the fast one.
//
// It walks the input one item at a time exactly as the format's rules read:
// probe the table, decide literal or match from the cached prefix, extend a
// match byte by byte, check the give-up test at every group boundary. It has
// no wide loads, no unrolling and no shortcuts, so each line can be checked
// against the rules by eye. The library's compressor must produce the same
// bytes for every input; the differential test holds it to that. It shares
// no code and no constant with the library, so a number changed there
// cannot hide by changing here too.
#ifndef BLOCKPACK_TESTS_REFERENCE_COMPRESSOR_H
#define BLOCKPACK_TESTS_REFERENCE_COMPRESSOR_H

#include "block_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace blockpack::test::reference {

// The format's numbers, as it states them.
constexpr std::uint64_t min_body_size = 9;
constexpr std::uint32_t control_sentinel = 0x80000000u;
constexpr std::uint64_t control_word_size = 4;
constexpr std::uint32_t max_short_match = 17;
constexpr std::uint32_t max_match = 255;
constexpr std::uint64_t min_match_distance = 3;
constexpr std::uint64_t tail_length = 11;
constexpr std::uint64_t end_literals = 4;

// Loads the four bytes at p, little-endian, whatever `width` (1 to 4) the
// caller keeps of them.
inline std::uint32_t read_le(const std::uint8_t *p, unsigned width) {
    if (width == 0 || width > 4) return 0;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Stores the low byte (width 1), the low two bytes (width 2) or all four
// bytes (widths 3 and 4) of value at p, little-endian.
inline void write_le(std::uint32_t value, std::uint8_t *p, unsigned width) {
    const unsigned stored = width == 3 ? 4 : width;
    if (stored > 4) return;
    for (unsigned k = 0; k < stored; ++k) p[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

inline std::uint32_t triplet_hash(std::uint32_t v) { return ((v >> 12) ^ v) & 0xFFF; }

// True when the `count` bytes after p all equal *p.
inline bool equal_run(const std::uint8_t *p, unsigned count) {
    for (unsigned k = 1; k <= count; ++k) {
        if (p[k] != p[0]) return false;
    }
    return true;
}

// The compressed body for the n >= 1 bytes at `in`, written at `body`, with
// the table's positions already cleared; its length (at least 9), or 0 when
// compression does not pay.
inline std::uint64_t encode_body(const std::uint8_t *in, std::uint8_t *body, std::uint64_t n, encoder_state *state) {
    std::uint64_t i = 0;                  // next input position
    std::uint64_t o = control_word_size;  // next free body offset
    std::uint64_t c = 0;                  // slot of the current control word
    std::uint32_t f = control_sentinel;   // flags of the current group, sentinel on top
    std::uint32_t literal_count = 0;      // literals in a row since the last match

    auto close_group = [&] {
        write_le((f >> 1) | control_sentinel, body + c, 4);
        c = o;
        o += control_word_size;
        f = control_sentinel;
    };

    if (n >= tail_length) {
        const std::uint64_t main_end = n - tail_length;
        while (i <= main_end) {
            if (f & 1) {
                if (i > n / 2 && o > i - i / 32) return 0;
                close_group();
            }

            const std::uint32_t v = read_le(in + i, 4);
            const std::uint32_t x = triplet_hash(v);
            hash_entry &entry = state->hash_table[x];
            const std::uint32_t old = entry.prefix;
            const std::uint64_t cand = entry.position;
            entry.prefix = v;
            entry.position = static_cast<std::uint32_t>(i);

            const std::uint64_t d = i - cand;
            const bool take =
                ((old ^ v) & 0xFFFFFF) == 0 && cand != 0 &&
                (d >= min_match_distance || (d == 1 && literal_count >= 3 && i >= 4 && equal_run(in + i - 3, 6)));
            if (!take) {
                body[o++] = in[i++];
                ++literal_count;
                f >>= 1;
                continue;
            }

            literal_count = 0;
            std::uint32_t length = 3;
            if (old == v) {
                length = 4;
                if (in[cand + 4] == in[i + 4]) {
                    length = 5;
                    if (in[cand + 5] == in[i + 5]) {
                        length = 6;
                        const std::uint64_t cap = std::min<std::uint64_t>(n - i - end_literals, max_match);
                        while (length < cap && in[cand + length] == in[i + length]) ++length;
                    }
                }
            }
            if (length <= max_short_match) {
                write_le((x << 4) | (length - 2), body + o, 2);
                o += 2;
            } else {
                write_le((length << 16) | (x << 4), body + o, 3);
                o += 3;
            }
            i += length;
            f = (f >> 1) | control_sentinel;
        }
    }

    while (i < n) {
        if (f & 1) close_group();
        body[o++] = in[i++];
        f >>= 1;
    }

    while (!(f & 1)) f >>= 1;
    write_le((f >> 1) | control_sentinel, body + c, 4);
    while (o < min_body_size) body[o++] = 0;  // the shortest body, filled up
    return o;
}

// Same contract as block_compress.
inline std::uint64_t compress(const void *source, void *destination, std::uint64_t size, encoder_state *state) {
    if (size == 0 || size > BLOCK_MAX_INPUT_SIZE) return 0;
    const auto *in = static_cast<const std::uint8_t *>(source);
    auto *out = static_cast<std::uint8_t *>(destination);

    const std::uint64_t h = size > 215 ? 9 : 3;
    for (hash_entry &entry : state->hash_table) entry.position = 0;
    const std::uint64_t body_size = encode_body(in, out + h, size, state);
    const bool compressed = body_size != 0;
    if (!compressed) std::memcpy(out + h, in, size);
    const std::uint64_t total = (compressed ? body_size : size) + h;
    state->reserved_word = 0;

    out[0] = static_cast<std::uint8_t>((compressed ? 0x01 : 0) | (h == 9 ? 0x02 : 0) | 0x44);
    if (h == 9) {
        write_le(static_cast<std::uint32_t>(total), out + 1, 4);
        write_le(static_cast<std::uint32_t>(size), out + 5, 4);
    } else {
        write_le(static_cast<std::uint32_t>(total), out + 1, 1);
        write_le(static_cast<std::uint32_t>(size), out + 2, 1);
    }
    return total;
}

}  // namespace blockpack::test::reference

#endif
