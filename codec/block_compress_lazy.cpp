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
        const std::uint32_t length = match_at(i);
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
        w.match(length);
    }
    return w.finish();
}

}  // namespace blockpack::format
