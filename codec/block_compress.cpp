// The block compressor: a greedy, single-pass LZ77 matcher whose only memory
// is a 4096-entry table indexed by the hash of three bytes.
//
// Each entry holds the most recent item start with that hash and the four
// bytes found there (the prefix). At every item start the table is probed
// once and overwritten with the current position. The cached prefix alone
// tells whether the candidate agrees in three or in four bytes, so the input
// is only read back from the fifth byte on.
//
// A match stores no distance, only the table index; the decoder rebuilds the
// same table as it writes its output, but records each item start only once
// the three bytes there are known, i.e. it lags behind. So a candidate is
// taken only when the decoder will resolve the index to the same bytes:
//   - at distance 3 or more, no item start between it and here has the same
//     hash (it is the latest), and the decoder resolves to it exactly;
//   - at distance 1, inside a run of one byte value (three literals before,
//     seven equal bytes from i - 3 on), the decoder resolves to i - 3, which
//     holds the same byte, and the copy produces the same run;
//   - at distance 2, never.
// Position 0 doubles as "empty" in the table, so it is never a source.
//
// Near the end (the last 11 bytes) only literals are emitted, and every match
// leaves at least four bytes after it; the decoder relies on this to move
// bytes four at a time without passing the end of its output.
//
// At each group boundary past the middle of the input the body so far is
// weighed against the input consumed; if compression is not paying, the
// engine gives up and the block stores the input verbatim.
//
// Speed. Every item is one serial chain: hash, table load, compare, (for a
// match) read the candidate, find the length, move to the next item. The
// engine keeps that chain short:
//   - a match is extended eight bytes at a time, its length found by
//     counting trailing zero bits of the difference;
//   - a three-byte match is settled from the cached prefix, never touching
//     the candidate;
//   - after a short match the next item's hash is cut out of a word loaded
//     before the length was known, instead of loading and hashing anew;
//   - far groups, whole groups that start far enough from the end, run
//     without any bound check per item, and the give-up test stays at group
//     boundaries;
//   - a group that follows a group of literals only (incompressible data)
//     is first tried five literals at a time off one wide load.
// The last stretch of the input goes through the same step with the cap and
// the input's end checked, byte by byte where a wide load would run past it.
//
// The engine, encode_body, keeps its cursors in one `body_encoder` and is
// read as a few named steps: at a group boundary, `not_paying` (the give-up
// test) and `close_group`; for each item, `step`, which probes the table,
// asks `source_resolves` (the distance rules) and then either
// `emit_literal` or measures the match and calls `emit_match`; both end by
// readying the next item's four bytes and hash (`load_item`). After the main
// loop, `emit_tail` and `finish`.
#include "block_codec.h"
#include "block_format.h"
#include "block_match.h"
#include "codec_macros.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

using namespace blockpack::format;

// How far a step reads and writes. A step at i reads ahead at most the eight
// bytes at i + 9 (the hashes after a short match) and, after a long match,
// the four bytes at i + max_match; in the body it stores at most eight bytes
// at a time (the literal run) and four for a match item or control word.
constexpr std::uint64_t step_read_ahead = 9 + 8;
constexpr std::uint64_t widest_body_store = 8;
// A step with this much input from i on may take max_match as its cap
// (n - i - end_literals >= max_match) and load without testing the end.
constexpr std::uint64_t far_step_room = max_match + end_literals;
static_assert(far_step_room >= step_read_ahead, "a far step's loads stay inside the input");
// A group that starts this far from the end has only far steps: its last
// item starts at most (items_per_group - 1) * max_match after the group's
// start, and needs far_step_room from there.
constexpr std::uint64_t group_reach = group_data_reach - max_match + far_step_room;

void clear_encoder_table(encoder_state *state) {
    for (hash_entry &entry : state->hash_table) entry.position = 0;
}

// True when each of the `count` bytes after p (count at most 7) equals *p.
// It compares neighbouring bytes of one eight-byte load, so p + 7 must lie
// inside the input.
inline bool equal_run(const std::uint8_t *p, unsigned count) {
    const std::uint64_t w = load_le64(p);
    const std::uint64_t mask = (std::uint64_t{1} << (8 * count)) - 1;
    return ((w ^ (w >> 8)) & mask) == 0;
}

// The distance-1 rule: position i may copy from i - 1 only inside a run of
// one byte value, seven equal bytes from i - 3 on, after three literals.
[[gnu::noinline]] bool run_continues(const std::uint8_t *in, std::uint64_t i, std::uint64_t literal_count) {
    return literal_count >= 3 && i >= 4 && equal_run(in + i - 3, 6);
}

// Literals five at a time, from position i and body offset o, while the
// group (flags f) has room for five: one load gives the bytes and hashes of
// five positions, and the bytes are stored eight at once (bytes past a
// position that may start a match are overwritten by what follows). Records
// each literal in the table and returns how many it emitted; it stops,
// without touching the table there, at the first position whose candidate
// agrees in three bytes, and leaves that position to the caller.
[[gnu::noinline]] std::uint32_t literals_by_fives(const std::uint8_t *in, hash_entry *table, std::uint8_t *body,
                                                  std::uint64_t i, std::uint64_t o, std::uint32_t f) {
    std::uint32_t count = 0;
    while (((f >> count) & 0x1F) == 0) {
        const std::uint64_t bytes = load_le64(in + i + count);
        const std::uint64_t hashes = bytes ^ (bytes >> 12);
        std::memcpy(body + o + count, in + i + count, widest_body_store);
        for (unsigned k = 0; k < 5; ++k) {
            const std::uint32_t b = static_cast<std::uint32_t>(bytes >> (8 * k));
            hash_entry &entry = table[(hashes >> (8 * k)) & hash_mask];
            if (((entry.prefix ^ b) & 0xFFFFFF) == 0 && entry.position != 0) return count + k;
            entry.prefix = b;
            entry.position = static_cast<std::uint32_t>(i + count + k);
        }
        count += 5;
    }
    return count;
}

// The cursors of one encode_body call and the steps that move them.
struct body_encoder {
    const std::uint8_t *const in;
    std::uint8_t *const body;
    const std::uint64_t n;
    const std::uint64_t capacity;  // body bytes the destination holds
    hash_entry *const table;

    std::uint64_t i = 0;                  // next input position
    std::uint64_t o = control_word_size;  // next free body offset
    std::uint64_t c = 0;                  // slot of the current control word
    std::uint32_t f = control_sentinel;   // flags of the current group, sentinel on top
    std::uint64_t run_start = 0;          // where the current run of literals began
    std::uint32_t v = 0;                  // the four bytes at i
    std::uint64_t x = 0;                  // their hash

    BLOCKPACK_ALWAYS_INLINE bool group_full() const { return f & 1; }

    // The give-up test, at a group boundary: past the middle of the input,
    // the body so far (with the slot of the group being closed) may be at
    // most the input consumed less 1/32 of it, rounded down.
    BLOCKPACK_ALWAYS_INLINE bool not_paying() const { return i > n / 2 && o > i - i / 32; }

    BLOCKPACK_ALWAYS_INLINE void close_group() {
        BLOCKPACK_ASSERT(o + control_word_size <= capacity);
        store_le32(body + c, (f >> 1) | control_sentinel);
        c = o;
        o += control_word_size;
        f = control_sentinel;
    }

    BLOCKPACK_ALWAYS_INLINE void load_item() {
        v = load_le32(in + i);
        x = triplet_hash(v);
    }

    // The next item's bytes, with its hash cut out of `hashes` at bit `at`
    // rather than computed anew.
    BLOCKPACK_ALWAYS_INLINE void load_item(std::uint64_t hashes, unsigned at) {
        v = load_le32(in + i);
        x = (hashes >> at) & hash_mask;
    }

    BLOCKPACK_ALWAYS_INLINE void emit_literal() {
        BLOCKPACK_ASSERT(o < capacity);
        body[o++] = static_cast<std::uint8_t>(v);
        ++i;
        f >>= 1;
    }

    // A match of `length`, in the long form when `long_form` (which the
    // caller knows at compile time where only short lengths are possible).
    BLOCKPACK_ALWAYS_INLINE void emit_match(std::uint32_t length, bool long_form) {
        BLOCKPACK_ASSERT(length >= 3 && length <= max_match && i + length + end_literals <= n);
        BLOCKPACK_ASSERT(long_form == (length > max_short_match) && o + 4 <= capacity);
        const std::uint32_t index = static_cast<std::uint32_t>(x) << 4;
        store_le32(body + o, long_form ? (length << 16) | index : index | (length - 2));
        o += long_form ? 3 : 2;
        i += length;
        run_start = i;
        f = (f >> 1) | control_sentinel;
    }

    // The distance rules: whether the decoder, whose table lags three
    // positions behind, resolves the index to a position holding these bytes.
    BLOCKPACK_ALWAYS_INLINE bool source_resolves(std::uint64_t cand) const {
        const std::uint64_t d = i - cand;
        return d >= min_match_distance || (d == 1 && run_continues(in, i, i - run_start));
    }

    // One main-loop item at i, with at least tail_length bytes left; `Far`
    // when at least far_step_room are, so that a match's cap is max_match and
    // no load needs a bound test. Probes the table, asks the distance rules,
    // then emits a literal or measures and emits a match, and readies the
    // next item. After a match the next item's hash is cut out of
    // `near_hashes`, where the hashes of positions i + 3 to i + 8 sit in bits
    // 8k to 8k + 11 (those of i + 9 to i + 14 in `later_hashes`).
    template <bool Far>
    BLOCKPACK_ALWAYS_INLINE void step() {
        BLOCKPACK_ASSERT(i + tail_length <= n && (!Far || n - i >= far_step_room));
        hash_entry &entry = table[x];
        const std::uint32_t old = entry.prefix;
        const std::uint64_t cand = entry.position;
        entry.prefix = v;
        entry.position = static_cast<std::uint32_t>(i);

        if (((old ^ v) & 0xFFFFFF) == 0 && cand != 0 && source_resolves(cand)) [[unlikely]] {
            const std::uint64_t near = load_le64(in + i + 3);
            const std::uint64_t near_hashes = near ^ (near >> 12);
            if constexpr (Far) {
                const std::uint64_t diff = load_le64(in + i + 4) ^ load_le64(in + cand + 4);
                if (old == v && diff == 0) {
                    const std::uint32_t length = match_length(in, cand, i, n, max_match, 12);
                    emit_match(length, length > max_short_match);
                } else {
                    // A short match of 3 to 11 bytes.
                    const std::uint32_t length =
                        old == v ? 4 + (static_cast<std::uint32_t>(std::countr_zero(diff)) >> 3) : 3;
                    const std::uint64_t later = load_le64(in + i + 9);
                    const std::uint64_t later_hashes = later ^ (later >> 12);
                    const bool in_near = length <= 8;
                    const std::uint64_t hashes = in_near ? near_hashes : later_hashes;
                    const unsigned at = 8 * (length - (in_near ? 3 : 9));
                    emit_match(length, false);
                    load_item(hashes, at);
                    return;
                }
            } else {
                std::uint32_t length = 3;
                if (old == v) {
                    const auto cap =
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(n - i - end_literals, max_match));
                    length = match_length(in, cand, i, n, cap, 4);
                }
                emit_match(length, length > max_short_match);
                const unsigned at = 8 * (length - 3);
                if (at <= 40) {
                    load_item(near_hashes, at);
                    return;
                }
            }
            load_item();
            return;
        }
        emit_literal();
        load_item();
    }

    // After a group of literals only, expect more: the group's first items
    // five literals at a time.
    BLOCKPACK_ALWAYS_INLINE void emit_quiet_literals() {
        const std::uint32_t count = literals_by_fives(in, table, body, i, o, f);
        BLOCKPACK_ASSERT(o + count + widest_body_store <= capacity);
        i += count;
        o += count;
        f >>= count;
        load_item();
    }

    // The last bytes: literals only. Nothing can read the table any more, so
    // their positions are not recorded.
    BLOCKPACK_ALWAYS_INLINE void emit_tail() {
        while (i < n) {
            if (group_full()) close_group();
            BLOCKPACK_ASSERT(o < capacity);
            body[o++] = in[i++];
            f >>= 1;
        }
    }

    // Writes the last control word, its flags moved down to bit 0, and
    // returns the body length.
    BLOCKPACK_ALWAYS_INLINE std::uint64_t finish() {
        while (!group_full()) f >>= 1;
        store_le32(body + c, (f >> 1) | control_sentinel);
        // A body shorter than the least a block has is filled up with
        // zeros, so that the same input always gives the same block.
        while (o < min_body_size) body[o++] = 0;
        return o;
    }
};

// Builds a compressed body at `body`, which has room for `capacity` bytes,
// for the n >= 1 bytes at `in`, with the table's positions already cleared.
// Returns the body length (at least 9), or 0 when compression does not pay.
std::uint64_t encode_body(const std::uint8_t *in, std::uint8_t *body, std::uint64_t n, std::uint64_t capacity,
                          encoder_state *state) {
    body_encoder e{in, body, n, capacity, state->hash_table};
    if (n >= tail_length) {
        const std::uint64_t main_end = n - tail_length;
        e.load_item();
        bool last_group_quiet = false;  // the last group held literals only
        while (e.i <= main_end) {
            if (e.group_full()) {
                if (e.not_paying()) return 0;
                last_group_quiet = e.f == 1;
                e.close_group();
            }
            if (n - e.i >= group_reach) {
                if (last_group_quiet) e.emit_quiet_literals();
                do {
                    e.step<true>();
                } while (!e.group_full());
            } else {
                e.step<false>();
            }
        }
    }
    e.emit_tail();
    return e.finish();
}

}  // namespace

extern "C" uint64_t block_compress(const void *source, void *destination, uint64_t size, encoder_state *state) {
    if (size == 0 || size > BLOCK_MAX_INPUT_SIZE) return 0;
    const auto *in = static_cast<const std::uint8_t *>(source);
    auto *out = static_cast<std::uint8_t *>(destination);

    const std::uint64_t h = header_size_for(size);
    clear_encoder_table(state);
    const std::uint64_t body_size = encode_body(in, out + h, size, size + BLOCK_COMPRESS_MARGIN - h, state);
    const bool compressed = body_size != 0;
    if (!compressed) std::memcpy(out + h, in, size);
    const std::uint64_t total = (compressed ? body_size : size) + h;
    state->reserved_word = 0;

    write_header(out, compressed, total, size);
    return total;
}
