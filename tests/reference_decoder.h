// A second decoder for the tests and the fuzzers, written from the format's
// definition and from nothing the engine does: plain, slow and meant to be
// obviously right. It is also the judge of validity: it names every rule of
// the format that a block breaks.
//
// It reads every control word and every flag (no tail shortcut) and resolves
// a match at position M with hash index h by scanning back over the item
// starts for the greatest one at or before M - 3 whose three bytes hash to
// h; then it copies byte by byte. It keeps no table and no lag, so a fault
// shared by the compressor's table and the engine's cannot hide from it.
//
// After a broken rule it goes on while it can, so that a block which breaks
// one rule alone is known to: it stops only where the header's lengths do not
// fit the source, a stored body is not of the decoded length, the body ends,
// or a match has nothing to copy from.
#ifndef BLOCKPACK_TESTS_REFERENCE_DECODER_H
#define BLOCKPACK_TESTS_REFERENCE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

namespace blockpack::test::reference {

// The rules a block can break. The capacity is the caller's rule, not the
// format's: the room offered for the output.
enum class Rule {
    source_shorter_than_header,
    block_length_below_header,
    source_shorter_than_block,
    decoded_length_zero,
    decoded_length_above_capacity,
    header_form_not_for_decoded_length,
    stored_body_not_decoded_length,
    body_below_minimum,
    body_ends_early,
    control_word_without_sentinel,
    match_begins_after_size_minus_11,
    long_match_below_18,
    no_source_for_index,
    match_ends_after_size_minus_5,
    flag_after_last_item,
    bytes_left_over,
};

inline constexpr Rule all_rules[] = {
    Rule::source_shorter_than_header,
    Rule::block_length_below_header,
    Rule::source_shorter_than_block,
    Rule::decoded_length_zero,
    Rule::decoded_length_above_capacity,
    Rule::header_form_not_for_decoded_length,
    Rule::stored_body_not_decoded_length,
    Rule::body_below_minimum,
    Rule::body_ends_early,
    Rule::control_word_without_sentinel,
    Rule::match_begins_after_size_minus_11,
    Rule::long_match_below_18,
    Rule::no_source_for_index,
    Rule::match_ends_after_size_minus_5,
    Rule::flag_after_last_item,
    Rule::bytes_left_over,
};

inline const char *name(Rule rule) {
    switch (rule) {
        case Rule::source_shorter_than_header:
            return "source shorter than its header";
        case Rule::block_length_below_header:
            return "block length below the header's";
        case Rule::source_shorter_than_block:
            return "source shorter than the block length";
        case Rule::decoded_length_zero:
            return "decoded length 0";
        case Rule::decoded_length_above_capacity:
            return "decoded length above the capacity";
        case Rule::header_form_not_for_decoded_length:
            return "header form not the one for the decoded length";
        case Rule::stored_body_not_decoded_length:
            return "stored body not of the decoded length";
        case Rule::body_below_minimum:
            return "compressed body below 9 bytes";
        case Rule::body_ends_early:
            return "body ends before the decoded length";
        case Rule::control_word_without_sentinel:
            return "control word without its sentinel";
        case Rule::match_begins_after_size_minus_11:
            return "match begins after n - 11";
        case Rule::long_match_below_18:
            return "long match shorter than 18";
        case Rule::no_source_for_index:
            return "no item start for the match's index";
        case Rule::match_ends_after_size_minus_5:
            return "match ends after n - 5";
        case Rule::flag_after_last_item:
            return "flag set after the last item";
        case Rule::bytes_left_over:
            return "body bytes left over";
    }
    return "?";
}

inline std::ostream &operator<<(std::ostream &os, Rule rule) { return os << name(rule); }

struct Decoded {
    std::vector<std::uint8_t> data;
    std::vector<std::size_t> item_starts;  // empty for a stored block
    std::vector<Rule> broken;              // in the order met; empty for a valid block
    bool valid() const { return broken.empty(); }
};

// The hash of three bytes, as the format defines it.
inline std::uint32_t hash3(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    const std::uint32_t v = b0 | b1 << 8 | b2 << 16;
    return ((v >> 12) ^ v) & 0xFFF;
}

inline std::uint32_t le(const std::vector<std::uint8_t> &b, std::size_t at, unsigned width) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < width; ++k) v |= static_cast<std::uint32_t>(b[at + k]) << (8 * k);
    return v;
}

// Decodes the block at the start of `source`, given `capacity` bytes for its
// output; bytes past the header's block length are not part of the block.
inline Decoded decode(const std::vector<std::uint8_t> &source,
                      std::uint64_t capacity = std::numeric_limits<std::uint64_t>::max()) {
    Decoded d;
    auto breaks = [&](Rule rule) {
        d.broken.push_back(rule);
        return d;
    };
    if (source.empty()) return breaks(Rule::source_shorter_than_header);
    const bool long_header = source[0] & 2;
    const std::size_t header = long_header ? 9 : 3;
    if (source.size() < header) return breaks(Rule::source_shorter_than_header);
    const unsigned width = long_header ? 4 : 1;
    const std::size_t total = le(source, 1, width);
    const std::size_t n = le(source, 1 + width, width);
    if (total < header) return breaks(Rule::block_length_below_header);
    if (total > source.size()) return breaks(Rule::source_shorter_than_block);
    if (n == 0) d.broken.push_back(Rule::decoded_length_zero);
    if (n > capacity) d.broken.push_back(Rule::decoded_length_above_capacity);
    if (long_header != (n >= 216)) d.broken.push_back(Rule::header_form_not_for_decoded_length);

    if (!(source[0] & 1)) {
        if (total - header != n) return breaks(Rule::stored_body_not_decoded_length);
        d.data.assign(source.begin() + static_cast<std::ptrdiff_t>(header),
                      source.begin() + static_cast<std::ptrdiff_t>(total));
        return d;
    }

    if (total - header < 9) d.broken.push_back(Rule::body_below_minimum);
    std::size_t at = header;
    std::uint32_t control = 0;
    unsigned taken = 31;  // flags of `control` consumed
    while (d.data.size() < n) {
        if (taken == 31) {
            if (at + 4 > total) return breaks(Rule::body_ends_early);
            control = le(source, at, 4);
            at += 4;
            taken = 0;
            if (!(control >> 31)) d.broken.push_back(Rule::control_word_without_sentinel);
        }
        const bool is_match = control >> taken & 1;
        ++taken;
        const std::size_t m = d.data.size();
        d.item_starts.push_back(m);
        if (!is_match) {
            if (at >= total) return breaks(Rule::body_ends_early);
            d.data.push_back(source[at++]);
            continue;
        }
        if (m + 11 > n) d.broken.push_back(Rule::match_begins_after_size_minus_11);
        if (at + 2 > total) return breaks(Rule::body_ends_early);
        const std::uint32_t code = le(source, at, 2);
        const std::uint32_t index = code >> 4;
        std::size_t length = (code & 0xF) + 2;
        at += 2;
        if ((code & 0xF) == 0) {
            if (at >= total) return breaks(Rule::body_ends_early);
            length = source[at++];
            if (length < 18) d.broken.push_back(Rule::long_match_below_18);
        }
        std::optional<std::size_t> from;
        for (std::size_t k = d.item_starts.size() - 1; k-- > 0;) {
            const std::size_t q = d.item_starts[k];
            if (q + 3 <= m && hash3(d.data[q], d.data[q + 1], d.data[q + 2]) == index) {
                from = q;
                break;
            }
        }
        if (!from) return breaks(Rule::no_source_for_index);
        if (m + length + 4 > n) d.broken.push_back(Rule::match_ends_after_size_minus_5);
        for (std::size_t j = 0; j < length; ++j) d.data.push_back(d.data[*from + j]);
    }
    // The last group's flags above its last item are 0, and only a body of
    // the minimum 9 bytes may end in unused bytes.
    if (taken < 31 && (control & 0x7FFFFFFFu) >> taken) d.broken.push_back(Rule::flag_after_last_item);
    if (at != total && total - header != 9) d.broken.push_back(Rule::bytes_left_over);
    return d;
}

}  // namespace blockpack::test::reference

#endif
