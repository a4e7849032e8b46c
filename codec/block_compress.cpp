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
//   - whole groups that start far enough from the end run without any bound
//     check per item, and the give-up test stays at group boundaries;
//   - a group that follows a group of literals only (incompressible data)
//     is first tried five literals at a time off one wide load.
// The last stretch of the input goes through the same step with the cap and
// the input's end checked, byte by byte where a wide load would run past it.
#include "block_codec.h"
#include "block_format.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

using namespace blockpack::format;

void clear_encoder_table(encoder_state *state) {
    for (hash_entry &entry : state->hash_table) entry.position = 0;
}

// The length of a match whose first four bytes are known to agree: four plus
// the bytes from offset 4 on where in[cand..] and in[i..] agree, at most cap.
// Eight bytes are compared at a time while the loads stay inside the input,
// the last few one by one.
[[gnu::always_inline]] inline std::uint32_t match_length(const std::uint8_t *in, std::uint64_t cand, std::uint64_t i,
                                                         std::uint64_t n, std::uint32_t cap, std::uint32_t length) {
    const std::uint64_t wide_limit = n - i - 8;  // a wide load at offset `length` stays inside
    while (length <= wide_limit) {
        const std::uint64_t diff = load_le64(in + i + length) ^ load_le64(in + cand + length);
        if (diff != 0) return std::min<std::uint32_t>(length + (std::countr_zero(diff) >> 3), cap);
        length += 8;
        if (length >= cap) return cap;
    }
    while (length < cap && in[cand + length] == in[i + length]) ++length;
    return length;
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
[[gnu::noinline]] std::uint32_t literal_run(const std::uint8_t *in, hash_entry *table, std::uint8_t *body,
                                            std::uint64_t i, std::uint64_t o, std::uint32_t f) {
    std::uint32_t count = 0;
    while (((f >> count) & 0x1F) == 0) {
        const std::uint64_t bytes = load_le64(in + i + count);
        const std::uint64_t hashes = bytes ^ (bytes >> 12);
        std::memcpy(body + o + count, in + i + count, 8);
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

// Builds a compressed body at `body` for the n >= 1 bytes at `in`, with the
// table's positions already cleared. Returns the body length (at least 9), or
// 0 when compression does not pay.
std::uint64_t encode_body(const std::uint8_t *in, std::uint8_t *body, std::uint64_t n, encoder_state *state) {
    std::uint64_t i = 0;                  // next input position
    std::uint64_t o = control_word_size;  // next free body offset
    std::uint64_t c = 0;                  // slot of the current control word
    std::uint32_t f = control_sentinel;   // flags of the current group, sentinel on top
    std::uint64_t run_start = 0;          // where the current run of literals began
    hash_entry *const table = state->hash_table;

    auto close_group = [&] {
        store_le32(body + c, (f >> 1) | control_sentinel);
        c = o;
        o += control_word_size;
        f = control_sentinel;
    };

    // The four bytes at i and their hash, carried from one item to the next.
    std::uint32_t v = 0;
    std::uint64_t x = 0;
    auto load_item = [&] {
        v = load_le32(in + i);
        x = hash_of_triplet(v);
    };

    auto emit_match = [&](std::uint32_t length, bool long_form) __attribute__((always_inline)) {
        const std::uint32_t index = static_cast<std::uint32_t>(x) << 4;
        store_le32(body + o, long_form ? (length << 16) | index : index | (length - 2));
        o += long_form ? 3 : 2;
        i += length;
        run_start = i;
        f = (f >> 1) | control_sentinel;
    };

    // One main-loop item at i, with at least 11 bytes left. `far` promises
    // at least max_match + 16 bytes after i, so the cap is max_match and
    // every wide load stays inside the input.
    auto step = [&]<bool far>() __attribute__((always_inline)) {
        hash_entry &entry = table[x];
        const std::uint32_t old = entry.prefix;
        const std::uint64_t cand = entry.position;
        entry.prefix = v;
        entry.position = static_cast<std::uint32_t>(i);

        if (((old ^ v) & 0xFFFFFF) == 0 && cand != 0) [[unlikely]] {
            const std::uint64_t d = i - cand;
            if (d >= min_match_distance || (d == 1 && run_continues(in, i, i - run_start))) {
                // The hashes of the positions i + 3 to i + 8 sit in bits 8k
                // to 8k + 11 of `near_hashes` (and those of i + 9 to i + 14
                // in `later_hashes`), ready before the length is known.
                const std::uint64_t near = load_le64(in + i + 3);
                const std::uint64_t near_hashes = near ^ (near >> 12);
                if constexpr (far) {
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
                        v = load_le32(in + i);
                        x = (hashes >> at) & hash_mask;
                        return;
                    }
                } else {
                    std::uint32_t length = 3;
                    if (old == v) {
                        const std::uint32_t cap =
                            static_cast<std::uint32_t>(std::min<std::uint64_t>(n - i - end_literals, max_match));
                        length = match_length(in, cand, i, n, cap, 4);
                    }
                    emit_match(length, length > max_short_match);
                    const unsigned at = 8 * (length - 3);
                    if (at <= 40) {
                        v = load_le32(in + i);
                        x = (near_hashes >> at) & hash_mask;
                        return;
                    }
                }
                load_item();
                return;
            }
        }
        body[o++] = static_cast<std::uint8_t>(v);
        ++i;
        f >>= 1;
        load_item();
    };

    if (n >= tail_length) {
        const std::uint64_t main_end = n - tail_length;
        // A group advances i by at most this much, so a group that starts
        // this far from the end needs no bound check per item.
        constexpr std::uint64_t group_reach = std::uint64_t{items_per_group} * max_match + max_match + 16;
        load_item();
        bool quiet = false;  // the last group held literals only
        while (i <= main_end) {
            if (f & 1) {
                if (i > n / 2 && o > i - i / 32) return 0;
                quiet = f == 1;
                close_group();
            }
            if (n - i >= group_reach) {
                // After a group of literals only, expect more: try the
                // group five literals at a time.
                if (quiet) {
                    const std::uint32_t count = literal_run(in, table, body, i, o, f);
                    i += count;
                    o += count;
                    f >>= count;
                    load_item();
                }
                do {
                    step.template operator()<true>();
                } while (!(f & 1));
            } else {
                step.template operator()<false>();
            }
        }
    }

    // The tail: literals only. Nothing can read the table any more, so the
    // positions here are not recorded.
    while (i < n) {
        if (f & 1) close_group();
        body[o++] = in[i++];
        f >>= 1;
    }

    while (!(f & 1)) f >>= 1;
    store_le32(body + c, (f >> 1) | control_sentinel);
    return std::max<std::uint64_t>(o, min_body_size);
}

}  // namespace

extern "C" uint64_t block_compress(const void *source, void *destination, uint64_t size, encoder_state *state) {
    if (size == 0 || size > BLOCK_MAX_INPUT_SIZE) return 0;
    const auto *in = static_cast<const std::uint8_t *>(source);
    auto *out = static_cast<std::uint8_t *>(destination);

    const std::uint64_t h = header_size_for(size);
    clear_encoder_table(state);
    const std::uint64_t body_size = encode_body(in, out + h, size, state);
    const bool compressed = body_size != 0;
    if (!compressed) std::memcpy(out + h, in, size);
    const std::uint64_t total = (compressed ? body_size : size) + h;
    state->reserved_word = 0;

    out[0] = static_cast<std::uint8_t>((compressed ? flag_compressed : 0) |
                                       (h == long_header_size ? flag_long_header : 0) | flag_constant_bits);
    if (h == long_header_size) {
        write_le(static_cast<std::uint32_t>(total), out + 1, 4);
        write_le(static_cast<std::uint32_t>(size), out + 5, 4);
    } else {
        write_le(static_cast<std::uint32_t>(total), out + 1, 1);
        write_le(static_cast<std::uint32_t>(size), out + 2, 1);
    }
    return total;
}
