// Inputs the codec tests share: generators for the kinds of data that reach
// different paths of the codec, the few helpers several test files need, and
// a helper that compresses into a buffer of exactly the documented size (so
// AddressSanitizer sees any overrun). Every input is generated from fixed
// seeds or read from a committed file, so a failure comes back on rebuild.
#ifndef BLOCKPACK_TESTS_TEST_INPUTS_H
#define BLOCKPACK_TESTS_TEST_INPUTS_H

#include "block_codec.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace blockpack::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

inline Bytes concatenated(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// 0, 1, 2, ... : for n <= 256 no three-byte sequence repeats.
inline Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>(k);
    return b;
}

// Random bytes below 0xF0 in which no three-byte sequence occurs twice: the
// compressor finds no match in them, and a test may plant stretches made of
// the bytes 0xF0 to 0xFF that match nothing but themselves.
inline Bytes distinct(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<bool> seen(std::size_t{1} << 24);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        const auto byte = static_cast<std::uint8_t>(rng() % 0xF0);
        if (b.size() >= 2) {
            const std::size_t triple = b[b.size() - 2] | b[b.size() - 1] << 8 | byte << 16;
            if (seen[triple]) continue;
            seen[triple] = true;
        }
        b.push_back(byte);
    }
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

// A sorted list of made-up words, one a line, the letters skewed towards
// 'a': each word shares a prefix with the one before, as in a dictionary's
// word list, so most of it is matches of a few bytes a few bytes apart.
inline Bytes word_list(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (std::size_t total = 0; total < n;) {
        std::string word(3 + rng() % 10, 'a');
        for (char &letter : word) letter = static_cast<char>('a' + (rng() % 4 ? rng() % 26 : 0));
        total += word.size() + 1;
        words.push_back(word);
    }
    std::sort(words.begin(), words.end());
    Bytes b;
    for (const std::string &word : words) {
        b.insert(b.end(), word.begin(), word.end());
        b.push_back('\n');
    }
    b.resize(n);
    return b;
}

// Stretches of `noise` random bytes, each followed by 16 bytes of words:
// the words pay a little all the way through, so the whole compresses
// evenly to a ratio set by `noise` (about 89% at 40).
inline Bytes noise_and_words(std::size_t n, std::size_t noise, std::uint32_t seed) {
    Bytes b;
    for (std::uint32_t k = 0; b.size() < n; ++k) {
        const Bytes random = random_bytes(noise, seed + k);
        const Bytes words = text_like(16, seed + k % 5);
        b.insert(b.end(), random.begin(), random.end());
        b.insert(b.end(), words.begin(), words.end());
    }
    b.resize(n);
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

// Code-like bytes: x86-64 style functions of prologues, register moves with
// small displacements, calls with slowly changing relative targets, and
// padding, from a fixed seed. Many short matches at irregular distances.
inline Bytes machine_code(std::size_t n, std::uint32_t seed) {
    static const Bytes pieces[] = {
        {0x55, 0x48, 0x89, 0xE5},  // push rbp; mov rbp, rsp
        {0x48, 0x8B, 0x45},        // mov rax, [rbp + disp8]
        {0x48, 0x89, 0x7D},        // mov [rbp + disp8], rdi
        {0x8B, 0x55},              // mov edx, [rbp + disp8]
        {0x48, 0x83, 0xC4},        // add rsp, imm8
        {0x0F, 0xB6, 0x04, 0x24},  // movzx eax, byte [rsp]
        {0x85, 0xC0, 0x74},        // test eax, eax; je rel8
        {0x5D, 0xC3},              // pop rbp; ret
    };
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n + 16);
    std::uint32_t target = 0x1000;
    while (b.size() < n) {
        const unsigned pick = rng() % 10;
        if (pick < 8) {
            const Bytes &piece = pieces[pick];
            b.insert(b.end(), piece.begin(), piece.end());
            if (pick >= 1 && pick <= 4) b.push_back(static_cast<std::uint8_t>((rng() % 16) * 8));
            if (pick == 6) b.push_back(static_cast<std::uint8_t>(rng() % 64));
        } else if (pick == 8) {
            target += rng() % 64;  // call rel32
            const std::uint32_t rel = target - static_cast<std::uint32_t>(b.size());
            b.push_back(0xE8);
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(rel >> (8 * k)));
        } else {
            b.insert(b.end(), rng() % 8, 0xCC);  // padding between functions
        }
    }
    b.resize(n);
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
