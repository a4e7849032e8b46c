// What the levelled compressors share: the table of item starts as the
// decoder will know it, and the writer that turns a parse into a body.
//
// A match names its source only by the hash of its first three bytes, and
// the decoder resolves that hash to the latest item start at least three
// positions back. So the source of a match is not chosen but found: it
// follows from the item starts written so far. The table keeps, per hash,
// the latest three item starts, which is enough to answer "the latest at or
// before M - 3" exactly while the item starts at M - 1 and M - 2 may already
// be in it (inside a run of one byte value all three share a hash).
// Position 0 marks an empty slot, so it is never a source (the decoder could
// resolve to it, but nothing is lost by never asking).
#ifndef BLOCKPACK_CODEC_PARSE_WRITER_H
#define BLOCKPACK_CODEC_PARSE_WRITER_H

#include "block_format.h"
#include "block_match.h"
#include "codec_macros.h"

#include <cstdint>

namespace blockpack::format {

// The item starts known so far, the latest three per hash, latest first.
struct item_starts {
    std::uint32_t slot[BLOCK_HASH_ENTRIES][3];

    void clear() {
        for (auto &s : slot) s[0] = s[1] = s[2] = 0;
    }

    BLOCKPACK_ALWAYS_INLINE void record(std::uint32_t hash, std::uint64_t p) {
        std::uint32_t *s = slot[hash];
        s[2] = s[1];
        s[1] = s[0];
        s[0] = static_cast<std::uint32_t>(p);
    }

    // The latest recorded item start at or before `bound` with this hash,
    // when at most two recorded item starts lie after `bound`; 0 when there
    // is none.
    BLOCKPACK_ALWAYS_INLINE std::uint64_t source(std::uint32_t hash, std::uint64_t bound) const {
        const std::uint32_t *s = slot[hash];
        return s[0] <= bound ? s[0] : s[1] <= bound ? s[1] : s[2];
    }
};

// The three bytes at p, hashed; p + 4 <= n.
BLOCKPACK_ALWAYS_INLINE std::uint32_t hash_at(const std::uint8_t *in, std::uint64_t p) {
    return triplet_hash(load_le32(in + p));
}

// The longest match at m that the decoder will copy from `source` (0 for
// none): at most 255 bytes and ending at least four bytes before the end;
// 0 when it is shorter than three bytes. m <= n - tail_length.
BLOCKPACK_ALWAYS_INLINE std::uint32_t match_from(const std::uint8_t *in, std::uint64_t n, std::uint64_t source,
                                                 std::uint64_t m) {
    if (source == 0) return 0;
    const auto cap = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - m - end_literals, max_match));
    const std::uint32_t length = match_length(in, source, m, n, cap, 0);
    return length >= 3 ? length : 0;
}

// Writes items into a body, recording each item start. It gives up as soon
// as the body is longer than `most`, the longest body worth writing (the
// caller has a block that small already, or the stored form is no longer;
// giving up at once keeps every write inside the destination). Unlike the
// greedy engine it never gives up at the middle of the input on the body's
// pace so far: a level above 1 is asked for size, and a block whose first
// half is noise and whose second half repeats still pays (a byte-shuffled
// array is often so).
struct parse_writer {
    const std::uint8_t *const in;
    std::uint8_t *const body;
    const std::uint64_t n;
    const std::uint64_t most;  // most < n
    item_starts &starts;

    std::uint64_t i = 0;                  // next input position
    std::uint64_t o = control_word_size;  // next free body offset
    std::uint64_t c = 0;                  // slot of the current control word
    std::uint32_t f = control_sentinel;   // flags of the current group, sentinel on top

    // False once the body is longer than is worth writing.
    BLOCKPACK_ALWAYS_INLINE bool paying() const { return o <= most; }

    BLOCKPACK_ALWAYS_INLINE void next_item() {
        if (f & 1) {
            store_le32(body + c, (f >> 1) | control_sentinel);
            c = o;
            o += control_word_size;
            f = control_sentinel;
        }
        if (i + 4 <= n) starts.record(hash_at(in, i), i);
    }

    BLOCKPACK_ALWAYS_INLINE void literal() {
        next_item();
        body[o++] = in[i++];
        f >>= 1;
    }

    // A match of `length` at i, whose source the caller found by i's hash.
    BLOCKPACK_ALWAYS_INLINE void match(std::uint32_t length) {
        BLOCKPACK_ASSERT(length >= 3 && length <= max_match && i + tail_length <= n && i + length + end_literals <= n);
        const std::uint32_t index = hash_at(in, i) << 4;
        next_item();
        store_le32(body + o, length > max_short_match ? (length << 16) | index : index | (length - 2));
        o += length > max_short_match ? 3 : 2;
        i += length;
        f = (f >> 1) | control_sentinel;
    }

    // Literals up to the end, then the last control word. Returns the body
    // length (at least the minimum body), or 0 when it is longer than `most`.
    std::uint64_t finish() {
        while (i < n && paying()) literal();
        if (!paying()) return 0;
        while (!(f & 1)) f >>= 1;
        store_le32(body + c, (f >> 1) | control_sentinel);
        const std::uint64_t length = std::max<std::uint64_t>(o, min_body_size);
        return length <= most ? length : 0;
    }
};

}  // namespace blockpack::format

#endif
