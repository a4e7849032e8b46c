// The checked decoder: for blocks from files, networks or anyone else.
//
// It runs the same engine as the trusting decoder, with a guard that
// answers each of the engine's questions from the block's real bounds, and
// checks the header before the engine starts. Together they enforce exactly
// the conditions the trusting engine relies on to stay in bounds, so a block
// this decoder accepts decodes identically with both.
//
// Stale table entries: the marks are cleared at the start of a compressed
// block and set by every record, so a match may only use an entry whose
// mark is set, which this call wrote. Such an entry lies at least 3 bytes
// back, since positions are recorded only up to 3 before the output cursor
// once every match is at least 3 long. For short blocks clearing the 4096
// marks costs far less than clearing the 32 KiB of addresses. Long blocks
// also null the addresses, and then an entry is this call's exactly when it
// is not null: testing the address a match loads anyway is cheaper than
// loading its mark, and over a long block that pays for the
// clearing many times. The marks are still cleared and set, so the record
// ends the same either way but for the entries left null.
//
// Leftovers: the header's block length is exact for every block the
// compressor writes, so a body that decodes before its end is rejected,
// except in a body of the minimum 9 bytes: for 1 to 4 data bytes the last
// body bytes carry nothing. Likewise the last control word flags nothing
// above its last item, so the flag register must end holding the sentinel
// alone.
//
// The header form follows from the decoded length alone, so a long header
// for 215 bytes or less, or a short one for 216 or more, is rejected: such a
// block decodes within bounds, but no writer of the format makes it. Both
// checks stand outside the per-item loop and cost nothing per byte.
#include "block_codec.h"
#include "block_decode_engine.h"
#include "block_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

// With `TableCleared`, every table entry that this call did not write is
// null, and every one it wrote points into the destination, so a test for
// null needs only the address the match loads anyway: no further load for
// the mark, and no register held for the destination's address.
template <bool TableCleared>
struct checked_guard {
    static constexpr bool far_loop_apart = true;
    const std::uint8_t *body;
    const std::uint8_t *block_end;
    std::uint64_t size;

    bool can_read(const std::uint8_t *p, std::size_t count) const {
        return static_cast<std::size_t>(block_end - p) >= count;
    }
    static bool control_word_ok(std::uint32_t word) { return (word & control_sentinel) != 0; }
    // The index was recorded in this call, and a long match is longer than
    // any short one.
    bool source_ok(const decoder_state *state, std::uint32_t index, const std::uint8_t *from, std::uint32_t count,
                   bool is_long) const {
        const bool recorded = TableCleared ? from != nullptr : state->hash_marks[index] != 0;
        return recorded && (!is_long || count > max_short_match);
    }
    // The match begins no later than size - 11 and leaves at least four bytes
    // after it. The engine asks only near the end of the output: a group far
    // from it cannot reach there.
    bool match_fits(std::uint64_t out, std::uint32_t count) const {
        return out + tail_length <= size && out + count + end_literals <= size;
    }
    // Reads the control word: its flags must be literal ones too.
    std::uint32_t tail_control_word(const std::uint8_t *p) const {
        return can_read(p, control_word_size) ? load_le32(p) : 0;
    }
    static bool tail_flag_ok(std::uint32_t flags) { return (flags & 1) == 0; }
    // Nothing is left over: no body bytes (but in a minimum body) and no
    // flags between the last item's and the sentinel. Every control word
    // read had its sentinel, so the register is not 0, and it holds a single
    // bit exactly when nothing is flagged above the last item.
    bool finished(const std::uint8_t *p, std::uint32_t flags) const {
        return (p == block_end || static_cast<std::uint64_t>(block_end - body) == min_body_size) &&
               (flags & (flags - 1)) == 0;
    }
};

// From this decoded length on, clearing the 32 KiB of addresses costs less
// than the mark loads it saves.
constexpr std::uint64_t table_clearing_min_size = 64 * 1024;

// The engine in a function of its own, apart from the header checks: inlined
// among them, its loop's register choices shifted with each check added
// there, which cost a few percent of speed; a call per block costs nothing.
template <bool TableCleared>
[[gnu::noinline]] std::uint64_t decode_compressed(const std::uint8_t *block, std::uint8_t *out, std::uint64_t size,
                                                  decoder_state *state, std::uint64_t header, std::uint64_t total) {
    return decode_body(block, out, size, state, checked_guard<TableCleared>{block + header, block + total, size});
}

std::uint64_t decode_checked(const std::uint8_t *block, std::uint64_t source_size, std::uint8_t *out,
                             std::uint64_t capacity, decoder_state *state) {
    if (source_size == 0) return 0;
    const std::uint64_t header = block_header_length(block);
    if (source_size < header) return 0;
    const std::uint64_t total = block_total_length(block);
    const std::uint64_t size = block_data_length(block);
    if (total < header || total > source_size || size == 0 || size > capacity) return 0;
    if (header != header_size_for(size)) return 0;

    if (!(block[0] & flag_compressed)) {
        if (total - header != size) return 0;
        std::memcpy(out, block + header, size);
        return size;
    }
    if (total - header < min_body_size) return 0;
    std::memset(state->hash_marks, 0, sizeof state->hash_marks);
    if (size < table_clearing_min_size) return decode_compressed<false>(block, out, size, state, header, total);
    std::fill(std::begin(state->hash_table), std::end(state->hash_table), nullptr);
    return decode_compressed<true>(block, out, size, state, header, total);
}

}  // namespace

extern "C" uint64_t block_decompress_safe(const void *source, uint64_t source_size, void *destination,
                                          uint64_t capacity, decoder_state *state) {
    const std::uint64_t size = decode_checked(static_cast<const std::uint8_t *>(source), source_size,
                                              static_cast<std::uint8_t *>(destination), capacity, state);
    state->reserved_word = 0;
    return size;
}
