// The shortest-path parse: of all the ways to cut a window of the input
// into literals and matches, the one whose body is shortest, each item
// costed in bytes plus its share of a control word.
//
// Positions are taken in order; the least cost of reaching each one is final
// when it is taken, since every item leads forward. A match's source is not
// free: it is the latest item start at or before m - 3 with m's hash on the
// very parse that reaches m. So at m the parse is walked back, item start by
// item start, until one with that hash turns up; past the window's first
// position with that hash, or back at the window's start, the table of what
// was written before the window answers. The walk has a limit; past it no
// match is taken at m, which is never wrong, only a little looser.
//
// A window closes at a position that no item spans: every parse passes
// through it, so the best parse up to there is written out, its item starts
// recorded, and the next window starts afresh. A window also closes when it
// is full, or before a match long enough to take without weighing (runs and
// long repeats, where every position would offer 255 lengths).
#include "block_parse.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace blockpack::format {
namespace {

// Costs in 1/31 bits: an item's bytes and its share of a control word (32
// bits for 31 items, about an eighth of a byte). So between parses of about
// the same length the one with fewer items wins, which the decoder reads
// faster; a credit per item instead, for the sources more item starts
// leave, gained 0.2% in size on the corpus and cost text a tenth of its
// decoding speed.
constexpr std::uint32_t item_share = 32;
constexpr std::uint32_t literal_cost = 8 * items_per_group + item_share;
constexpr std::uint32_t short_cost = 16 * items_per_group + item_share;
constexpr std::uint32_t long_cost = 24 * items_per_group + item_share;
constexpr std::uint32_t unreached = std::numeric_limits<std::uint32_t>::max();

struct optimal_parse {
    const std::uint8_t *const in;
    const std::uint64_t n;
    parse_writer &w;
    item_starts &starts;
    optimal_arrays &a;
    const optimal_options &options;

    std::uint64_t start = 0;   // the window's first position
    std::uint32_t reach = 0;   // the furthest end of an item so far, from start
    std::uint32_t window = 0;  // counts windows, to tell which saw a hash

    void open(std::uint64_t p) {
        start = p;
        reach = 0;
        ++window;
        a.cost[0] = 0;
    }

    // Writes the best parse of the window up to `end` and clears what the
    // window relaxed. False when the body no longer pays.
    bool close(std::uint64_t end) {
        std::uint32_t count = 0;
        for (std::uint32_t r = static_cast<std::uint32_t>(end - start); r > 0; r -= a.step[r])
            a.path[count++] = a.step[r];
        BLOCKPACK_ASSERT(w.i == start);
        while (count > 0 && w.paying()) {
            const std::uint8_t length = a.path[--count];
            if (length == 1) {
                w.literal();
            } else {
                w.match(length);
            }
        }
        std::fill(a.cost, a.cost + std::max<std::uint64_t>(reach, end - start) + 1, unreached);
        return w.paying();
    }

    // The source of a match at p = start + r with hash h, on the best parse
    // to p; 0 for none or not found within the walk.
    std::uint64_t source(std::uint32_t r, std::uint32_t h) const {
        const std::uint64_t p = start + r;
        const std::uint64_t bound = p - min_match_distance;
        if (a.window_of[h] == window && a.first_of[h] <= bound) {
            const std::uint64_t first = a.first_of[h];
            for (unsigned steps = 0; r > 0; ++steps) {
                if (steps == options.walk_limit) return 0;
                r -= a.step[r];
                const std::uint64_t q = start + r;
                if (q < first) break;
                if (q <= bound && a.hash[r] == h) return q;
            }
        }
        return starts.source(h, bound);
    }

    BLOCKPACK_ALWAYS_INLINE void relax(std::uint32_t to, std::uint32_t cost, std::uint32_t length) {
        if (cost <= a.cost[to]) {
            a.cost[to] = cost;
            a.step[to] = static_cast<std::uint8_t>(length);
        }
    }

    std::uint64_t run() {
        std::fill(std::begin(a.cost), std::end(a.cost), unreached);
        std::fill(std::begin(a.window_of), std::end(a.window_of), 0);
        open(0);
        std::uint64_t p = 0;
        while (p < n) {
            auto r = static_cast<std::uint32_t>(p - start);
            if (r > 0 && (reach == r || r >= optimal_window)) {
                if (!close(p)) return 0;
                open(p);
                r = 0;
            }
            const std::uint32_t cost = a.cost[r];
            relax(r + 1, cost + literal_cost, 1);
            reach = std::max(reach, r + 1);
            if (p + 4 > n) {
                ++p;
                continue;
            }
            const std::uint32_t h = hash_at(in, p);
            std::uint32_t length = 0;
            if (p >= 4 && p + tail_length <= n) length = match_from(in, n, source(r, h), p);
            a.hash[r] = static_cast<std::uint16_t>(h);
            if (a.window_of[h] != window) {
                a.window_of[h] = window;
                a.first_of[h] = static_cast<std::uint32_t>(p);
            }
            if (length >= options.long_enough) {
                if (!close(p)) return 0;
                w.match(length);
                p += length;
                open(p);
                continue;
            }
            for (std::uint32_t l = 3; l <= length; ++l)
                relax(r + l, cost + (l > max_short_match ? long_cost : short_cost), l);
            reach = std::max(reach, r + length);
            ++p;
        }
        if (!close(n)) return 0;
        return w.finish();
    }
};

}  // namespace

std::uint64_t encode_optimal(const std::uint8_t *in, std::uint8_t *body, std::uint64_t n, std::uint64_t most,
                             level_workspace &space, const optimal_options &options) {
    parse_writer w{in, body, n, most, space.starts};
    optimal_parse parse{in, n, w, space.starts, space.optimal, options};
    return parse.run();
}

}  // namespace blockpack::format
