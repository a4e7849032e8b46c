/*
 * Compresses and decodes the input once per codec, untimed samples aside, then collects timed
 * samples for all of them in rounds. The checked first pass queues a measurement per direction,
 * holding the call, its plan and a pointer to the result field it will fill. The queued calls
 * share one scratch buffer and one decode buffer, so they must run one at a time.
 */
#include "run_codecs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

[[noreturn]] void fail(const std::string &input, const codec &c, const char *what) {
    std::fprintf(stderr, "codec_bench: %s on %s: %s\n", c.name.c_str(), input.c_str(), what);
    std::abort();
}

// Runs `call` once and returns its result and how long it took.
std::pair<size_t, double> timed_once(const std::function<size_t()> &call) {
    const auto start = std::chrono::steady_clock::now();
    const size_t n = call();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {n, elapsed.count()};
}

// One direction of one codec, to be timed.
struct measurement {
    // Holds references to the buffers and codec, so it must not outlive run_codecs or its
    // arguments.
    std::function<size_t()> call;
    schedule plan;
    std::optional<timing> *into;
    std::vector<double> samples;
};

}  // namespace

std::vector<result> run_codecs(const std::string &input_name, const std::span<const uint8_t> input,
                               const std::vector<codec> &codecs, const budget &limits) {
    size_t scratch_size = 0;
    for (const codec &c : codecs) {
        if (c.compress) scratch_size = std::max(scratch_size, c.compress_bound(input.size()));
    }
    // Timed compressions write here; each codec's own blocks are kept apart
    // for its decoder (and for a decoder of its blocks listed after it).
    std::vector<uint8_t> scratch(scratch_size);
    // Sized once and never resized, because queued decompress calls keep references to its
    // elements.
    std::vector<std::vector<uint8_t>> blocks(codecs.size());
    std::vector<uint8_t> decoded(input.size());
    std::vector<result> results;
    results.reserve(codecs.size());  // `measurement::into` points into it
    std::vector<measurement> measurements;

    for (size_t i = 0; i < codecs.size(); ++i) {
        const codec &c = codecs[i];
        result &r = results.emplace_back(result{input_name, input.size(), c.name, 0, {}, {}});
        if (c.compress) {
            const size_t capacity = c.compress_bound(input.size());
            const auto compress = [&c, input, &scratch, capacity] {
                return c.compress(input.data(), input.size(), scratch.data(), capacity);
            };
            const auto [length, seconds] = timed_once(compress);
            // Must come before the copy, which would run past the scratch space if the length
            // exceeded the capacity.
            if (length == 0 || length > capacity) fail(input_name, c, "compression failed");
            blocks[i].assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(length));
            measurements.push_back({compress, plan(seconds, limits), &r.compress, {}});
        }
        // select_codecs put the codec whose blocks a decoder reads just before it.
        const std::vector<uint8_t> &block = c.compress ? blocks[i] : blocks[i - 1];
        r.compressed = block.size();

        const auto decompress = [&c, &block, &decoded] {
            return c.decompress(block.data(), block.size(), decoded.data(), decoded.size());
        };
        // Wipes the previous codec's output, which would be the same bytes, so a decoder that
        // writes too little cannot pass on leftovers.
        std::memset(decoded.data(), 0xA5, decoded.size());
        const auto [length, seconds] = timed_once(decompress);
        if (length != input.size() || std::memcmp(decoded.data(), input.data(), input.size()) != 0) {
            fail(input_name, c, "round trip does not give back the input");
        }
        measurements.push_back({decompress, plan(seconds, limits), &r.decompress, {}});
    }

    // Each round takes one sample from every measurement still short of its plan. With plans of 3
    // and 11 samples, the first drops out after round 3, the second goes on to 11, and a twelfth
    // round finds nothing to do and ends the loop.
    for (bool more = true; more;) {
        more = false;
        for (measurement &m : measurements) {
            if (static_cast<int>(m.samples.size()) == m.plan.samples) continue;
            // The returned length is dropped: output was checked in the first pass, and checking
            // here would add to the time.
            m.samples.push_back(time_batch([&m] { (void)m.call(); }, m.plan.batch));
            more = true;
        }
    }
    for (measurement &m : measurements) *m.into = summarize(std::move(m.samples));
    return results;
}

}  // namespace bench
