// A second decoder for the tests, written from the format's definition and
// from nothing the engine does: plain, slow and meant to be obviously right.
//
// It reads every control word and every flag (no tail shortcut) and resolves
// a match at position M with hash index h by scanning back over the item
// starts for the greatest one at or before M - 3 whose three bytes hash to
// h; then it copies byte by byte. It keeps no table and no lag, so a fault
// shared by the compressor's table and the engine's cannot hide from it.
#ifndef BLOCKPACK_TESTS_REFERENCE_DECODER_H
#define BLOCKPACK_TESTS_REFERENCE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace blockpack::test::reference {

struct Decoded {
    std::vector<std::uint8_t> data;
    std::vector<std::size_t> item_starts;  // empty for a stored block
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

// Decodes a whole block; nullopt when the block does not follow the format.
inline std::optional<Decoded> decode(const std::vector<std::uint8_t> &block) {
    if (block.empty()) return std::nullopt;
    const bool long_header = block[0] & 2;
    const std::size_t header = long_header ? 9 : 3;
    if (block.size() < header) return std::nullopt;
    const unsigned width = long_header ? 4 : 1;
    const std::size_t total = le(block, 1, width);
    const std::size_t n = le(block, 1 + width, width);
    if (total != block.size()) return std::nullopt;

    Decoded d;
    if (!(block[0] & 1)) {
        if (total != header + n) return std::nullopt;
        d.data.assign(block.begin() + header, block.end());
        return d;
    }

    std::size_t at = header;
    std::uint32_t control = 0;
    unsigned flags_left = 0;
    while (d.data.size() < n) {
        if (flags_left == 0) {
            if (at + 4 > total) return std::nullopt;
            control = le(block, at, 4);
            at += 4;
            flags_left = 31;
        }
        const bool is_match = control & 1;
        control >>= 1;
        --flags_left;
        const std::size_t m = d.data.size();
        d.item_starts.push_back(m);
        if (!is_match) {
            if (at >= total) return std::nullopt;
            d.data.push_back(block[at++]);
            continue;
        }
        if (at + 2 > total) return std::nullopt;
        const std::uint32_t code = le(block, at, 2);
        const std::uint32_t index = code >> 4;
        std::size_t length = (code & 0xF) + 2;
        at += 2;
        if ((code & 0xF) == 0) {
            if (at >= total) return std::nullopt;
            length = block[at++];
        }
        std::optional<std::size_t> source;
        for (std::size_t k = d.item_starts.size() - 1; k-- > 0;) {
            const std::size_t q = d.item_starts[k];
            if (q + 3 <= m && hash3(d.data[q], d.data[q + 1], d.data[q + 2]) == index) {
                source = q;
                break;
            }
        }
        if (!source) return std::nullopt;
        for (std::size_t j = 0; j < length; ++j) d.data.push_back(d.data[*source + j]);
    }
    // A match that runs past n, or body bytes left over, break the format;
    // only a minimum-length body of 9 bytes may end in unused bytes.
    if (d.data.size() != n || (at != total && total - header != 9)) return std::nullopt;
    return d;
}

}  // namespace blockpack::test::reference

#endif
