// Inputs the codec tests share: generators for the kinds of data that reach
// different paths of the codec, and a helper that compresses into a buffer
// of exactly the documented size (so AddressSanitizer sees any overrun).
#ifndef BLOCKPACK_TESTS_TEST_INPUTS_H
#define BLOCKPACK_TESTS_TEST_INPUTS_H

#include "block_codec.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace blockpack::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// 0, 1, 2, ... : for n <= 256 no three-byte sequence repeats.
inline Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>(k);
    return b;
}

inline Bytes repeated(const std::string &pattern, std::size_t n) {
    Bytes b(n);
    for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>(pattern[k % pattern.size()]);
    return b;
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Words drawn from a small vocabulary: text-like, with many short and
// medium matches.
inline Bytes text_like(std::size_t n, std::uint32_t seed) {
    static const char *const words[] = {"the ", "block ", "codec ", "compresses ", "data ",     "and ",
                                        "of ",  "a ",     "table ", "match\n",     "literal, ", "hash "};
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n + 16);
    while (b.size() < n) {
        for (const char *w = words[rng() % std::size(words)]; *w && b.size() < n; ++w)
            b.push_back(static_cast<std::uint8_t>(*w));
    }
    return b;
}

// Runs of one byte value of random lengths, mixed with random bytes: reaches
// the distance-1 rule, long matches and run starts right after matches.
inline Bytes runs(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const std::uint8_t value = static_cast<std::uint8_t>(rng() % 4);
        const std::size_t length = rng() % 2 ? rng() % 8 : rng() % 600;
        for (std::size_t k = 0; k < length && b.size() < n; ++k) b.push_back(value);
        if (b.size() < n) b.push_back(static_cast<std::uint8_t>(rng()));
    }
    return b;
}

// Compresses into a destination of exactly size + BLOCK_COMPRESS_MARGIN bytes
// whose unwritten bytes are zero, and returns the block alone.
inline Bytes compress(const Bytes &input) {
    const std::size_t room = input.size() + BLOCK_COMPRESS_MARGIN;
    const auto destination = std::make_unique<std::uint8_t[]>(room);  // zeroed
    const auto state = std::make_unique<encoder_state>();
    const std::uint64_t length = block_compress(input.data(), destination.get(), input.size(), state.get());
    return Bytes(destination.get(), destination.get() + length);
}

}  // namespace blockpack::test

#endif
