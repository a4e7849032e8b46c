/*
 * Measuring every codec on one input.
 *
 * Each codec first proves itself: its output must decode back to the input
 * byte for byte, or the benchmark stops at once, since a speed figure of a
 * codec that loses data means nothing. That first pass also warms the
 * buffers (every page touched) and tells how long one call takes, which
 * sizes the timed batches. The timed samples of all codecs and both
 * directions then take turns, round after round, so that the ratios between
 * codecs hold even while the machine's speed drifts.
 */
#ifndef BENCH_RUN_CODECS_H
#define BENCH_RUN_CODECS_H

#include "codecs.h"
#include "timing.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bench {

struct result {
    std::string input;
    uint64_t bytes = 0;  // input length
    std::string codec;
    uint64_t compressed = 0;         // compressed length
    std::optional<timing> compress;  // absent for a codec that decodes another's blocks
    std::optional<timing> decompress;
};

// Checks, then times, each codec on `input`; one result per codec, in the
// order given.
std::vector<result> run_codecs(const std::string &input_name, std::span<const uint8_t> input,
                               const std::vector<codec> &codecs, const budget &limits);

}  // namespace bench

#endif
