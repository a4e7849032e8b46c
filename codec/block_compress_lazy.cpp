// The lazy parse: at each position where a match is possible, look one or
// two positions ahead before taking it, and emit a literal instead when a
// match starting there saves more; optionally end a match one or two bytes
// early when the item start that leaves reaches further with the next match.
//
// Every lookahead is exact: a match at i + 1 or i + 2 copies from the latest
// item start at or before i - 2 or i - 1, which the literals emitted in
// between cannot change, and the match after one that starts at i may copy
// from i itself.
#include "block_parse.h"
#include "parse_writer.h"

namespace blockpack::format {
namespace {

// What a match of `length` saves over literals, in bytes.
int saving(std::uint32_t length) {
    return length == 0 ? 0 : static_cast<int>(length) - (length > max_short_match ? 3 : 2);
}

}  // namespace

std::uint64_t encode_lazy(const std::uint8_t *in, std::uint8_t *body, std::uint64_t n, item_starts &starts,
                          const lazy_options &options) {
    parse_writer w{in, body, n, starts};
    // The match at m when every item start before i is recorded: the
    // latest at or before m - 3 is the source, and at most the two latest
    // lie after that bound.
    auto match_at = [&](std::uint64_t m) -> std::uint32_t {
        if (m < 4 || m + tail_length > n) return 0;
        return match_from(in, n, starts.source(hash_at(in, m), m - min_match_distance), m);
    };
    while (w.i + tail_length <= n && w.paying()) {
        const std::uint64_t i = w.i;
        std::uint32_t length = match_at(i);
        if (length == 0) {
            w.literal();
            continue;
        }
        int later = saving(match_at(i + 1));
        if (options.lookahead >= 2) later = std::max(later, saving(match_at(i + 2)));
        if (later > saving(length)) {
            w.literal();
            continue;
        }
        if (options.trim) {
            // The next match from each possible end, with i as an item start:
            // its source is i when it shares i's hash.
            const std::uint32_t hash = hash_at(in, i);
            auto reach = [&](std::uint32_t end) -> std::uint64_t {
                const std::uint64_t m = i + end;
                if (m + tail_length > n) return end;
                const std::uint32_t h = hash_at(in, m);
                const std::uint64_t source = h == hash ? i : starts.source(h, m - min_match_distance);
                return end + match_from(in, n, source, m);
            };
            std::uint64_t best = reach(length);
            const std::uint32_t full = length;
            for (std::uint32_t end = full - 1; end + 2 >= full && end >= 3; --end) {
                const std::uint64_t r = reach(end);
                if (r > best) {
                    best = r;
                    length = end;
                }
            }
        }
        w.match(length);
    }
    return w.finish();
}

}  // namespace blockpack::format
