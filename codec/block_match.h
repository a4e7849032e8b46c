// What every compressor of the codec uses to measure a match: the wide
// little-endian load and the length of agreement between two positions.
#ifndef BLOCKPACK_CODEC_BLOCK_MATCH_H
#define BLOCKPACK_CODEC_BLOCK_MATCH_H

#include "block_format.h"
#include "codec_macros.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace blockpack::format {

inline std::uint64_t load_le64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The length of a match whose first `length` bytes are known to agree:
// `length` plus the bytes from there on where in[cand..] and in[i..] agree,
// at most cap. Eight bytes are compared at a time while the loads stay
// inside the input (i + 8 <= n), the last few one by one.
BLOCKPACK_ALWAYS_INLINE std::uint32_t match_length(const std::uint8_t *in, std::uint64_t cand, std::uint64_t i,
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

}  // namespace blockpack::format

#endif
