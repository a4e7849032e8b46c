// The lazy parse: at each position where a match is possible, look one or
// two positions ahead before taking it, and emit a literal instead when a
// match starting there saves more.
//
// Every lookahead is exact: a match at i + 1 or i + 2 copies from the latest
// item start at or before i - 2 or i - 1, which the literals emitted in
// between cannot change.
#include "block_parse.h"
#include "parse_writer.h"

namespace blockpack::format {
namespace {

// What a match of `length` saves over literals, in bytes.
int saving(std::uint32_t length) {
    return length == 0 ? 0 : static_cast<int>(length) - (length > max_short_match ? 3 : 2);
}

// What a later match must save beyond the match at hand, by how far ahead
// it starts, before the parse puts literals in front of it. Waiting for a
// match one byte better pays nothing on the page: the literal costs the byte
// the match gains, and its item breaks a stretch of matches, which slows the
// decoder. And a match two ahead is weighed against one ahead with its
// second literal counted, or the parse trades a good match at i + 1 for a
// barely better one at i + 2 (this made level 3 larger than level 2 on a
// sorted word list).
constexpr int defer_cost[3] = {0, 1, 3};

}  // namespace

std::uint64_t encode_lazy(const std::uint8_t *in, std::uint8_t *body, std::uint64_t n, std::uint64_t most,
                          item_starts &starts, const lazy_options &options) {
    parse_writer w{in, body, n, most, starts};
    // The match at m when every item start before i is recorded: the
    // latest at or before m - 3 is the source, and at most the two latest
    // lie after that bound.
    auto match_at = [&](std::uint64_t m) -> std::uint32_t {
        if (m < 4 || m + tail_length > n) return 0;
        return match_from(in, n, starts.source(hash_at(in, m), m - min_match_distance), m);
    };
    while (w.i + tail_length <= n && w.paying()) {
        const std::uint64_t i = w.i;
        const std::uint32_t length = match_at(i);
        if (length == 0) {
            w.literal();
            continue;
        }
        int later = saving(match_at(i + 1)) - defer_cost[1];
        if (options.lookahead >= 2) later = std::max(later, saving(match_at(i + 2)) - defer_cost[2]);
        if (later > saving(length)) {
            w.literal();
            continue;
        }
        w.match(length);
    }
    return w.finish();
}

}  // namespace blockpack::format
