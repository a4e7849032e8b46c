#include "run_codecs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace bench {
namespace {

[[noreturn]] void fail(const std::string &input, const codec &c, const char *what) {
    std::fprintf(stderr, "codec_bench: %s on %s: %s\n", c.name.c_str(), input.c_str(), what);
    std::abort();
}

// Runs `call` once and returns its result and how long it took.
template <typename Call>
std::pair<size_t, double> timed_once(const Call &call) {
    const auto start = std::chrono::steady_clock::now();
    const size_t n = call();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {n, elapsed.count()};
}

}  // namespace

std::vector<result> run_codecs(const std::string &input_name, const std::span<const uint8_t> input,
                               const std::vector<codec> &codecs, const budget &limits) {
    std::vector<result> results;
    std::vector<uint8_t> decoded(input.size());
    // The blocks of the codec measured last, for a decoder of those blocks.
    std::vector<uint8_t> blocks;
    size_t block_length = 0;

    for (const codec &c : codecs) {
        result r{input_name, input.size(), c.name, 0, {}, {}};
        const auto compress = [&] {
            return c.compress(input.data(), input.size(), blocks.data(), blocks.size());
        };
        const auto decompress = [&] {
            return c.decompress(blocks.data(), block_length, decoded.data(), decoded.size());
        };

        double compress_seconds = 0;
        if (c.compress) {
            blocks.assign(c.compress_bound(input.size()), 0);
            size_t length = 0;
            std::tie(length, compress_seconds) = timed_once(compress);
            if (length == 0 || length > blocks.size()) fail(input_name, c, "compression failed");
            block_length = length;
        }
        r.compressed = block_length;

        std::memset(decoded.data(), 0xA5, decoded.size());
        const auto [length, decompress_seconds] = timed_once(decompress);
        if (length != input.size() || std::memcmp(decoded.data(), input.data(), input.size()) != 0) {
            fail(input_name, c, "round trip does not give back the input");
        }

        if (c.compress) r.compress = measure([&] { (void)compress(); }, compress_seconds, limits);
        r.decompress = measure([&] { (void)decompress(); }, decompress_seconds, limits);
        results.push_back(r);
    }
    return results;
}

}  // namespace bench
