// The library's compressor against the plain one in reference_compressor.h:
// for every input here the two blocks must be identical byte for byte. The
// inputs aim at the places where a fast compressor takes shortcuts: match
// extension near the end of the input and at the length caps, wide loads
// near the last byte, runs and short periods (the distance-1 and overlap
// cases), literal runs that cross control words, code and text.
#include "block_codec.h"
#include "reference_compressor.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace blockpack::test {
namespace {

// Compresses `input` with the library's compressor (fast) or with the
// reference into a destination of exactly size + BLOCK_COMPRESS_MARGIN bytes
// pre-filled with `fill`, and returns the block. The input sits in a heap
// buffer of exactly its own length, so AddressSanitizer reports any read
// past its end.
Bytes compress_with(bool fast, const Bytes &input, std::uint8_t fill) {
    const std::size_t n = input.size();
    const auto source = std::make_unique<std::uint8_t[]>(n);
    std::copy(input.begin(), input.end(), source.get());
    const std::size_t room = n + BLOCK_COMPRESS_MARGIN;
    const auto destination = std::make_unique<std::uint8_t[]>(room);
    std::memset(destination.get(), fill, room);
    const auto state = std::make_unique<encoder_state>();
    const std::uint64_t length = fast ? block_compress(source.get(), destination.get(), n, state.get())
                                      : reference::compress(source.get(), destination.get(), n, state.get());
    return Bytes(destination.get(), destination.get() + length);
}

void expect_same_block(const Bytes &input, const std::string &what, std::uint8_t fill = 0) {
    const Bytes fast = compress_with(true, input, fill);
    const Bytes plain = compress_with(false, input, fill);
    ASSERT_EQ(fast.size(), plain.size()) << what << ", " << input.size() << " bytes";
    const auto diff = std::mismatch(fast.begin(), fast.end(), plain.begin());
    ASSERT_TRUE(diff.first == fast.end())
        << what << ", " << input.size() << " bytes: first difference at block byte " << (diff.first - fast.begin());
}

// Patterns of these periods put the match source 1 to 16 bytes back, where
// an extension that compares eight bytes at a time reads its own output.
const char *const periodic_patterns[] = {
    "a", "ab", "abc", "abcd", "abcdefg", "abcdefgh", "abcdefghijklmno", "abcdefghijklmnop"};

TEST(SameBlockAsReference, EverySmallSizeOfEveryKind) {
    for (std::size_t n = 1; n <= 600; ++n) {
        const auto seed = static_cast<std::uint32_t>(n);
        std::vector<std::pair<std::string, Bytes>> inputs = {
            {"counting", counting(n)}, {"random", random_bytes(n, seed)}, {"text", text_like(n, seed)},
            {"zeros", filled(n, 0)},   {"runs", runs(n, seed)},
        };
        for (const char *pattern : periodic_patterns) inputs.push_back({pattern, repeated(pattern, n)});
        for (const auto &[what, input] : inputs) {
            // A non-zero fill also shows that the bytes a short body leaves
            // unwritten are left alone.
            expect_same_block(input, what, 0);
            expect_same_block(input, what, 0xA5);
        }
    }
}

// A buffer of short stretches of every kind back to back: text, runs, noise,
// periodic data and copies of earlier stretches at lengths around the 255
// cap, the 17/18 short/long boundary and the 3/4/5/6 length steps.
Bytes mixed(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n + 1024);
    while (b.size() < n) {
        switch (rng() % 6) {
            case 0: {
                const Bytes t = text_like(rng() % 2000 + 1, rng());
                b.insert(b.end(), t.begin(), t.end());
                break;
            }
            case 1: {
                const Bytes r = runs(rng() % 1500 + 1, rng());
                b.insert(b.end(), r.begin(), r.end());
                break;
            }
            case 2: {
                const Bytes r = random_bytes(rng() % 300 + 1, rng());
                b.insert(b.end(), r.begin(), r.end());
                break;
            }
            case 3: {
                const Bytes p = repeated(periodic_patterns[rng() % std::size(periodic_patterns)], rng() % 700 + 1);
                b.insert(b.end(), p.begin(), p.end());
                break;
            }
            default: {
                static const std::size_t lengths[] = {3,  4,  5,   6,   7,   8,   9,   16,  17,
                                                      18, 19, 250, 254, 255, 256, 257, 260, 511};
                const std::size_t length = lengths[rng() % std::size(lengths)];
                if (b.size() < length + 1) break;
                const std::size_t from = rng() % (b.size() - length);
                const Bytes copy(b.begin() + static_cast<std::ptrdiff_t>(from),
                                 b.begin() + static_cast<std::ptrdiff_t>(from + length));
                b.insert(b.end(), copy.begin(), copy.end());
                b.push_back(static_cast<std::uint8_t>(rng()));
                break;
            }
        }
    }
    b.resize(n);
    return b;
}

// Little-endian records with slowly changing fields, as in tables and
// machine code: many 3- and 4-byte agreements that break at the fifth byte.
Bytes records(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n + 16);
    std::uint32_t counter = rng();
    while (b.size() < n) {
        counter += static_cast<std::uint32_t>(rng() % 5);
        const std::uint32_t fields[3] = {counter, static_cast<std::uint32_t>(rng() % 16),
                                         static_cast<std::uint32_t>(0x00401000u + (rng() % 64) * 8)};
        for (const std::uint32_t field : fields) {
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(field >> (8 * k)));
        }
    }
    b.resize(n);
    return b;
}

// Equal bytes in runs whose lengths straddle the 255 cap, each run broken by
// one other byte, so consecutive long matches meet at the cap.
Bytes runs_around_the_cap(std::size_t n) {
    Bytes b;
    for (std::size_t length = 250; b.size() < n; length = length == 262 ? 250 : length + 1) {
        b.insert(b.end(), length, static_cast<std::uint8_t>(length));
        b.push_back(0xFF);
    }
    b.resize(n);
    return b;
}

TEST(SameBlockAsReference, LargeInputs) {
    expect_same_block(text_like(400000, 11), "text");
    expect_same_block(runs(400000, 12), "runs");
    expect_same_block(random_bytes(300000, 13), "random");
    expect_same_block(records(400000, 14), "records");
    expect_same_block(runs_around_the_cap(300000), "runs around the cap");
    for (const char *pattern : periodic_patterns) expect_same_block(repeated(pattern, 100003), pattern);
    for (std::uint32_t seed = 1; seed <= 4; ++seed) expect_same_block(mixed(500000, seed), "mixed");
    // Ends of every alignment after a long stretch of history.
    const Bytes long_mixed = mixed(200000, 5);
    for (std::size_t cut = 199900; cut <= 200000; ++cut) {
        expect_same_block(Bytes(long_mixed.begin(), long_mixed.begin() + static_cast<std::ptrdiff_t>(cut)),
                          "mixed cut");
    }
}

// Whole groups of long matches that start just far enough from the end to run
// without per-step end tests, or just too near: zeros (matches from one back)
// and a 74-byte period, at every size across the edge.
TEST(SameBlockAsReference, FarGroupsNearTheEnd) {
    const std::string period = std::string(64, 'x') + "0123456789";
    for (std::size_t d = 0; d <= 260; ++d) {
        expect_same_block(filled(14700 + d, 0), "zeros");
        expect_same_block(repeated(period, 7900 + d), "74-byte period");
    }
}

// Generated code-like bytes and the codec's own committed sources: real
// kinds of data, the same bytes on every build.
TEST(SameBlockAsReference, CodeAndText) {
    expect_same_block(machine_code(600000, 21), "machine code");
    for (const char *file : {"/codec/block_compress.cpp", "/codec/include/block_codec.h"}) {
        const Bytes text = read_file(std::string(BLOCKPACK_SOURCE_DIR) + file);
        ASSERT_GT(text.size(), 5000u) << file;
        expect_same_block(text, file);
    }
}

}  // namespace
}  // namespace blockpack::test
