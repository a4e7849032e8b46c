// The levelled compressor's parts: the two parses that stand beside the
// greedy engine, the knobs each level sets, and the workspace they run in.
#ifndef BLOCKPACK_CODEC_BLOCK_PARSE_H
#define BLOCKPACK_CODEC_BLOCK_PARSE_H

#include "parse_writer.h"

#include <cstdint>

namespace blockpack::format {

struct lazy_options {
    unsigned lookahead;  // positions looked at past the current one: 1 or 2
};

struct optimal_options {
    unsigned walk_limit;        // item starts looked at on the way back to a match's source
    std::uint32_t long_enough;  // a match this long is taken at once, unweighed
};

// The shortest-path parse works on windows of at most this many positions:
// a window closes where no item can span a position, or when it is full.
inline constexpr std::uint32_t optimal_window = 4096;
inline constexpr std::uint32_t optimal_span = optimal_window + max_match + 1;

// The shortest-path parse's working arrays, over the positions of one window.
struct optimal_arrays {
    std::uint32_t cost[optimal_span];             // least cost of a parse of the window up to here
    std::uint32_t window_of[BLOCK_HASH_ENTRIES];  // the window that last saw each hash
    std::uint32_t first_of[BLOCK_HASH_ENTRIES];   // where that window first saw it
    std::uint16_t hash[optimal_span];             // the hash of each position
    std::uint8_t step[optimal_span];              // the length of the last item on that parse
    std::uint8_t path[optimal_span];              // item lengths, while a window is written out
};

// The greedy engine's state shares its room with the shortest-path arrays:
// it runs to completion first, and its block only sets how long a body the
// parse may write.
struct level_workspace {
    item_starts starts;
    union {
        encoder_state greedy;
        optimal_arrays optimal;
    };
};

// Each writes the body of n >= 1 bytes at `in` into `body`, which has room
// for n + 400 - header bytes, with `starts` cleared. Returns the body length,
// or 0 when it would be longer than `most` (most < n).
std::uint64_t encode_lazy(const std::uint8_t *in, std::uint8_t *body, std::uint64_t n, std::uint64_t most,
                          item_starts &starts, const lazy_options &options);
std::uint64_t encode_optimal(const std::uint8_t *in, std::uint8_t *body, std::uint64_t n, std::uint64_t most,
                             level_workspace &space, const optimal_options &options);

}  // namespace blockpack::format

#endif
