// The decoding engine shared by the trusting and the checked decoder.
//
// A match names its source only by a 12-bit hash index, so the engine
// rebuilds the compressor's table as it writes: every item start (each
// literal, and the first byte of each match) is recorded under the hash of
// its three bytes, but only once those bytes exist. A literal step that ends
// at position E records up to E - 3 and leaves E - 2 and E - 1 pending; a
// match first copies and then records everything pending up to its own first
// position. So when a match at M looks up its index, the table holds exactly
// the latest item start at or before M - 3 with that hash, which is the
// format's definition of the source, and every source is at least 3 bytes
// back: far enough for 4-byte moves in 3-byte steps to copy overlapping
// repeats correctly.
//
// Speed comes from four choices. Literals go four at a time: one 4-byte
// move and a count of the trailing literal flags (no table load). The
// hashes of pending positions are taken from a register holding the last two
// output bytes and the bytes just loaded from the block, never by loading
// back output bytes just stored (that load would straddle two recent stores
// and stall). Matches far enough back and far enough from the end of the
// output are copied 8 or 16 bytes at a time; most matches are at most 16
// long and at least 8 back, and take one fixed pair of 8-byte moves. And
// the engine works a group at a time: a far group, one that begins far
// enough from the end of the output (and, for the checked decoder, of the
// block) that its 31 items cannot reach it, runs with no per-item bound
// tests; only the last groups test each item.
//
// Near the end, from the first literal flag at or past size - 11, every
// remaining byte is a literal (no match begins after size - 11 and none
// extends past size - 5); the engine copies those byte by byte, so the
// 4-byte moves never pass the end of the output.
//
// The engine is one template over a Guard, which answers every question the
// engine asks of an untrusted block: can_read (bytes left in the block),
// control_word_ok, source_ok (index recorded in this call, length rule),
// match_fits (end rules), tail_control_word (read or pass over a control
// word in tail mode), tail_flag_ok and finished (nothing left over). Inside
// a far group only source_ok is asked. The trusting guard answers yes at
// compile time, so its checks vanish; on any no, decode_body returns 0. A
// guard also says, as far_loop_apart, which form of the main loop suits it.
#ifndef BLOCKPACK_CODEC_BLOCK_DECODE_ENGINE_H
#define BLOCKPACK_CODEC_BLOCK_DECODE_ENGINE_H

#include "block_codec.h"
#include "block_format.h"
#include "codec_macros.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace blockpack::format;

// Number of literal flags in a row from bit 0, at most 4, indexed by the
// flag register's low four bits; the sentinel above the last flag is a one
// bit, so a run never passes the end of its control word.
constexpr std::uint32_t literal_run_table[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

// The engine takes the same count as the trailing zeros of the flags with
// bit 4 set as a stop: one instruction, and no load or register for the
// table on the literal path.
BLOCKPACK_ALWAYS_INLINE constexpr std::uint32_t literal_run(std::uint32_t flags) {
    return static_cast<std::uint32_t>(std::countr_zero(flags | 0x10u));
}

static_assert(
    [] {
        for (std::uint32_t low = 0; low < 16; ++low) {
            if (literal_run(low) != literal_run_table[low]) return false;
        }
        return true;
    }(),
    "the counted literal run must agree with the table");

// Records `position` as the latest item start whose three bytes hash to h.
BLOCKPACK_ALWAYS_INLINE void record_entry(decoder_state *state, std::uint32_t h, std::uint8_t *position) {
    state->hash_table[h] = position;
    state->hash_marks[h] = 1;
}

// Records `position` under the hash of its three bytes, given as the low 24
// bits of `bytes`.
BLOCKPACK_ALWAYS_INLINE void record_position(decoder_state *state, std::uint8_t *position, std::uint32_t bytes) {
    record_entry(state, triplet_hash(bytes), position);
}

// The widest move of a match copy. A copy of count bytes made of moves this
// wide writes at most widest_copy - 1 bytes past count.
inline constexpr std::uint32_t widest_copy = 16;

// Copies `count` bytes from `source` to `destination`, forward, where source
// lies at least 3 bytes before destination and may overlap it: each byte is
// as a byte-by-byte forward copy leaves it. When `Far` (from the end of the
// output), at least count + widest_copy - 1 bytes may be written from
// destination on; otherwise `room` says how many. The last move writes up to
// 3 scratch bytes past count (up to widest_copy - 1 on the wide paths, which
// run only when room allows); later items overwrite them.
template <bool Far>
BLOCKPACK_ALWAYS_INLINE void copy_forward(std::uint8_t *destination, const std::uint8_t *source, std::uint32_t count,
                                          std::uint64_t room) {
    const auto distance = static_cast<std::size_t>(destination - source);
    BLOCKPACK_ASSERT(distance >= min_match_distance);
    if (count <= widest_copy && distance >= 8 && (Far || room >= widest_copy)) {
        // Most matches: one fixed pair of moves, whatever the distance.
        std::memcpy(destination, source, 8);
        std::memcpy(destination + 8, source + 8, 8);
    } else if (distance >= widest_copy && (Far || room >= count + widest_copy - 1)) {
        std::uint32_t i = 0;
        do {
            std::memcpy(destination + i, source + i, widest_copy);
            i += widest_copy;
        } while (i < count);
    } else if (distance >= 8 && (Far || room >= count + 7u)) {
        std::uint32_t i = 0;
        do {
            std::memcpy(destination + i, source + i, 8);
            i += 8;
        } while (i < count);
    } else {
        // Three bytes a step with four-byte moves: each load sees only bytes
        // that are final, which is what makes a source 3 back repeat a
        // three-byte pattern.
        std::uint32_t i = 0;
        do {
            store_le32(destination + i, load_le32(source + i));
            i += 3;
        } while (i < count);
    }
}

// The engine's moving parts between items. Positions out - pending to
// out - 1 wait to be recorded (0 to 2 of them); the last two output bytes
// are the low bytes of `recent`.
struct decode_cursor {
    const std::uint8_t *in;
    std::uint8_t *out;
    std::uint32_t flags;
    std::uint32_t pending;
    std::uint64_t recent;
};

enum class step_result { next, tail, reject };

// What one item reads from the block: its code, as one load of this many
// bytes at the item's first byte (literals take their bytes from it too),
// and then it moves on by at most a long match's three bytes.
inline constexpr std::size_t code_load = 4;
inline constexpr std::size_t longest_item = 3;

// Room a far group needs: all of its items at their longest, and past them
// one more of the widest writes and reads that an item makes. In the output,
// 31 matches of max_match and a widest move (its last item's copy ends at
// most widest_copy - 1 bytes past its data); in the block, 31 long matches
// and one more code load (its last item's load begins within them).
inline constexpr std::uint64_t group_output_room = group_data_reach + widest_copy;
inline constexpr std::size_t group_input_room = items_per_group * longest_item + code_load;

// Decodes one item. With `Far` the caller has made sure that the whole group
// fits the block and the output, so no bound is tested here.
template <bool Far, class Guard>
BLOCKPACK_ALWAYS_INLINE step_result decode_item(decode_cursor &c, decoder_state *state, std::uint8_t *destination,
                                                std::uint8_t *end, std::uint8_t *tail_start, const Guard &guard) {
    BLOCKPACK_ASSERT(c.pending <= 2 && c.out <= end);
    if (!Far && !guard.can_read(c.in, code_load)) return step_result::reject;
    BLOCKPACK_ASSERT(guard.can_read(c.in, code_load));
    const std::uint32_t code = load_le32(c.in);
    std::uint8_t *const out = c.out;

    if (c.flags & 1) {
        c.flags >>= 1;
        const std::uint32_t index = (code >> 4) & hash_mask;
        const bool is_long = (code & 0xF) == 0;
        const std::uint32_t count = is_long ? (code >> 16) & 0xFF : (code & 0xF) + 2;
        c.in += is_long ? 3 : 2;
        const std::uint8_t *const from = state->hash_table[index];
        if (!guard.source_ok(state, index, from, count, is_long)) return step_result::reject;
        if (!Far && !guard.match_fits(static_cast<std::uint64_t>(out - destination), count)) return step_result::reject;
        BLOCKPACK_ASSERT(out + count + end_literals <= end);
        // The pending positions and the match's first position hash the
        // match's first two bytes, which are the source's first two.
        const std::uint64_t window = c.recent | static_cast<std::uint64_t>(load_le32(from)) << 16;
        copy_forward<Far>(out, from, count, static_cast<std::uint64_t>(end - out));
        for (std::uint32_t j = 2 - c.pending; j < 2; ++j)
            record_position(state, out - 2 + j, static_cast<std::uint32_t>(window >> (8 * j)));
        // The match's first position: its three bytes are the source's,
        // so they hash to the index.
        record_entry(state, index, out);
        c.out = out + count;
        c.pending = 0;
    } else {
        if (!Far && out >= tail_start) return step_result::tail;
        BLOCKPACK_ASSERT(out + code_load <= end);
        const std::uint32_t k = literal_run(c.flags);
        store_le32(out, code);
        // Byte j of the window is the byte at out - 2 + j. Positions from
        // out - pending to out + k - 3 are now settled; the last two of the
        // run stay pending.
        const std::uint64_t window = c.recent | static_cast<std::uint64_t>(code) << 16;
        const std::uint32_t first = 2 - c.pending;
        for (std::uint32_t j = first; j < k; ++j)
            record_position(state, out - 2 + j, static_cast<std::uint32_t>(window >> (8 * j)));
        c.recent = (window >> (8 * k)) & 0xFFFF;
        c.pending = c.pending + k > 2 ? 2 : c.pending + k;
        c.flags >>= k;
        c.out = out + k;
        c.in += k;
    }
    return step_result::next;
}

// Reads and checks the control word of the next group into the cursor.
template <class Guard>
BLOCKPACK_ALWAYS_INLINE bool begin_group(decode_cursor &c, const Guard &guard) {
    if (!guard.can_read(c.in, control_word_size)) return false;
    c.flags = load_le32(c.in);
    c.in += control_word_size;
    return guard.control_word_ok(c.flags);
}

// Whether the group about to begin is far: its items cannot reach the end
// of the output or of the block.
template <class Guard>
BLOCKPACK_ALWAYS_INLINE bool group_is_far(const decode_cursor &c, const std::uint8_t *end, const Guard &guard) {
    return static_cast<std::uint64_t>(end - c.out) >= group_output_room && guard.can_read(c.in, group_input_room);
}

// Decodes the items of the group whose flags the cursor holds: ends with
// step_result::next once the group is done, or on the tail or a rejection.
// With `Far` the group must be far.
template <bool Far, class Guard>
BLOCKPACK_ALWAYS_INLINE step_result decode_group(decode_cursor &c, decoder_state *state, std::uint8_t *destination,
                                                 std::uint8_t *end, std::uint8_t *tail_start, const Guard &guard) {
    step_result r;
    do {
        r = decode_item<Far>(c, state, destination, end, tail_start, guard);
    } while (r == step_result::next && c.flags != 1);
    return r;
}

// Decodes far groups from the one whose control word the cursor holds, for
// as long as the groups are far; then returns with the next group's control
// word read, or a rejection. Out of line, apart from the near groups' loop
// and the tail: inlined among them, the checked decoder's far loop lost
// registers to them, which cost it 5% to 10%; the call is made once per
// stretch of far groups, about once a block.
template <class Guard>
[[gnu::noinline]] step_result decode_far_groups(decode_cursor &cursor, decoder_state *state, std::uint8_t *end,
                                                const Guard &guard) {
    // A copy apart from the caller's: stores to the table, through byte
    // pointers, could otherwise alias the cursor and reload it every item.
    decode_cursor c = cursor;
    step_result r;
    do {
        // A far item asks for neither the output's start nor the tail's.
        r = decode_group<true>(c, state, nullptr, end, nullptr, guard);
        if (r == step_result::next && !begin_group(c, guard)) r = step_result::reject;
    } while (r == step_result::next && group_is_far(c, end, guard));
    cursor = c;
    return r;
}

// Decodes the compressed body of `block` into the `size` bytes at
// `destination`, recording item starts in `state`. Returns size, or 0 when
// the guard rejects the block.
template <class Guard>
BLOCKPACK_ALWAYS_INLINE std::uint64_t decode_body(const std::uint8_t *block, std::uint8_t *destination,
                                                  std::uint64_t size, decoder_state *state, const Guard &guard) {
    std::uint8_t *const end = destination + size;
    std::uint8_t *const tail_start = destination + (size > tail_length ? size - tail_length : 0);
    decode_cursor c{block + block_header_length(block), destination, 1, 0, 0};

    // Main mode, a group at a time: a far group runs with no per-item bound
    // tests. The loop takes one of two forms. The checked guard's far groups
    // run in a loop of their own, out of line (decode_far_groups). The
    // trusting guard, with no bounds to hold, has registers to spare; out of
    // line its far loop lost 2% to 11% (the call, and the cursor passed
    // through memory), so it takes one group a turn, far or near, inline.
    if constexpr (Guard::far_loop_apart) {
        if (!begin_group(c, guard)) return 0;
        for (;;) {
            step_result r;
            if (group_is_far(c, end, guard)) {
                r = decode_far_groups(c, state, end, guard);
            } else {
                r = decode_group<false>(c, state, destination, end, tail_start, guard);
                if (r == step_result::next && !begin_group(c, guard)) r = step_result::reject;
            }
            if (r == step_result::reject) return 0;
            if (r == step_result::tail) break;
        }
    } else {
        // The group's loops are written out here rather than through
        // decode_group: through it, g++ 12 gives this loop two more spilled
        // registers, and this is the form measured as fast.
        for (;;) {
            if (!begin_group(c, guard)) return 0;
            const step_result r = group_is_far(c, end, guard)
                                      ? decode_group<true>(c, state, destination, end, tail_start, guard)
                                      : decode_group<false>(c, state, destination, end, tail_start, guard);
            if (r == step_result::reject) return 0;
            if (r == step_result::tail) break;
        }
    }

    // Tail mode: literals only.
    std::uint8_t *const recorded_to = c.out - c.pending;
    std::uint8_t *out = c.out;
    const std::uint8_t *in = c.in;
    std::uint32_t flags = c.flags;
    while (out < end) {
        if (flags == 1) {
            flags = guard.tail_control_word(in);
            if (!guard.control_word_ok(flags)) return 0;
            in += control_word_size;
        }
        if (!guard.can_read(in, 1) || !guard.tail_flag_ok(flags)) return 0;
        *out++ = *in++;
        flags >>= 1;
    }
    if (!guard.finished(in, flags)) return 0;

    // The rest of the item starts up to size - 4, whose four bytes end at the
    // last byte of the output.
    for (std::uint8_t *p = recorded_to; end - p >= 4; ++p) record_position(state, p, load_le32(p));
    return size;
}

}  // namespace

#endif
