// The compressor's output, byte for byte: fixed blocks, block lengths at the
// boundaries of its rules, its limits and its independence from the state.
#include "block_codec.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace blockpack::test {
namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes slice(const Bytes &b, std::size_t from, std::size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

constexpr int x = -1;  // a body byte the compressor leaves unwritten

struct ExactCase {
    const char *name;
    Bytes input;
    std::vector<int> block;
};

class ExactBlock : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactBlock, MatchesTheFormatByteForByte) {
    const ExactCase &c = GetParam();
    const Bytes block = compress(c.input);
    ASSERT_EQ(block.size(), c.block.size());
    for (std::size_t k = 0; k < block.size(); ++k) {
        if (c.block[k] != x) {
            EXPECT_EQ(block[k], c.block[k]) << "byte " << k;
        }
    }
}

std::vector<int> ints(const Bytes &b) { return std::vector<int>(b.begin(), b.end()); }

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Vectors, ExactBlock,
    ::testing::Values(
        ExactCase{"OneByte", {0x41}, {0x45, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x80, 0x41, x, x, x, x}},
        ExactCase{"FiveBytesFillTheMinimumBody",
                  {0x41, 0x42, 0x43, 0x44, 0x45},
                  {0x45, 0x0C, 0x05, 0x00, 0x00, 0x00, 0x80, 0x41, 0x42, 0x43, 0x44, 0x45}},
        ExactCase{"FifteenZerosMakeTheFirstMatch",
                  filled(15, 0),
                  {0x45, 0x11, 0x0F, 0x10, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0x05, 0x00, 0, 0, 0, 0}},
        ExactCase{"LongestShortHeaderInput",
                  filled(215, 0),
                  {0x45, 0x12, 0xD7, 0x10, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0x00, 0x00, 0xCF, 0, 0, 0, 0}},
        ExactCase{"ShortestLongHeaderInput",
                  filled(216, 0),
                  {0x47, 0x18, 0x00, 0x00, 0x00, 0xD8, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
                   0x80, 0,    0,    0,    0,    0x00, 0x00, 0xD0, 0,    0,    0,    0}},
        ExactCase{"RepeatLongerThan255IsSplit",
                  filled(300, 0),
                  {0x47, 0x1B, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x30, 0x00, 0x00, 0x80, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x00}},
        ExactCase{"MatchStopsFourBytesBeforeTheEnd",
                  repeated("abcdefgh", 24),
                  {0x45, 0x16, 0x18, 0x00, 0x02, 0x00, 0x80, 0x61, 0x62, 0x63, 0x64,
                   0x65, 0x66, 0x67, 0x68, 0x61, 0x49, 0x52, 0x65, 0x66, 0x67, 0x68}},
        ExactCase{"MatchThreeBackOverlapsItsOutput",
                  repeated("abc", 21),
                  {0x45, 0x11, 0x15, 0x10, 0x00, 0x00, 0x80, 0x61, 0x62, 0x63, 0x61, 0x4B, 0x57, 0x63, 0x61, 0x62,
                   0x63}},
        ExactCase{"SecondGroupOpensInTheTail",
                  counting(41),
                  join({{0x45, 0x34, 0x29, 0x00, 0x00, 0x00, 0x80},
                        ints(slice(counting(41), 0, 31)),
                        {0x00, 0x00, 0x00, 0x80},
                        ints(slice(counting(41), 31, 41))})},
        ExactCase{"IncompressibleBecomesStored", counting(42), join({{0x44, 0x2D, 0x2A}, ints(counting(42))})}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

struct LengthCase {
    const char *name;
    Bytes input;
    std::uint64_t length;
    bool compressed;
};

class BlockLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BlockLength, IsWhatTheRulesGive) {
    const LengthCase &c = GetParam();
    const Bytes block = compress(c.input);
    EXPECT_EQ(block.size(), c.length);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[0] & 1, c.compressed ? 1 : 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, BlockLength,
    ::testing::Values(
        LengthCase{"TwoBytes", counting(2), 12, true}, LengthCase{"FourBytes", filled(4, 7), 12, true},
        LengthCase{"SixBytes", counting(6), 13, true}, LengthCase{"TenBytes", counting(10), 17, true},
        LengthCase{"ElevenBytes", counting(11), 18, true},
        LengthCase{"FourteenZerosAreAllLiterals", filled(14, 0), 21, true},
        LengthCase{"FifteenEqualBytes", filled(15, 0x33), 17, true},
        LengthCase{"ThousandEqualBytes", filled(1000, 0x5A), 33, true},
        LengthCase{"DistanceTwoIsNeverTaken", repeated("\x01\x02", 1000), 1009, false},
        LengthCase{"ThreeBytePattern", repeated("abc", 300), 27, true},
        LengthCase{"FourBytePattern", repeated("abcd", 400), 28, true},
        LengthCase{"NoRepeats40", counting(40), 51, true}, LengthCase{"NoRepeats41", counting(41), 52, true},
        LengthCase{"NoRepeats61GivesUp", counting(61), 64, false},
        LengthCase{"NoRepeats62CloseAtMiddleIsNotTested", counting(62), 73, true},
        LengthCase{"NoRepeats63", counting(63), 78, true}, LengthCase{"NoRepeats72", counting(72), 87, true},
        LengthCase{"NoRepeats73GivesUp", counting(73), 76, false},
        LengthCase{"NoRepeats256GivesUpWithLongHeader", counting(256), 265, false}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// 20 distinct bytes, a repeat of bytes 1 to `repeat` (a match of that length
// at position 20), then distinct bytes up to 60 in all. The first group holds
// 20 literals, the match and 10 literals; it closes past the middle with a
// body of 36 bytes. With a 7-byte match the input consumed is 37, and
// 37 - 37/32 = 36 lets compression go on; with a 6-byte match it is 36, and
// 36 - 36/32 = 35 makes the engine give up.
Bytes give_up_boundary_input(std::size_t repeat) {
    const Bytes head = counting(20);
    Bytes tail(60 - 20 - repeat);
    for (std::size_t k = 0; k < tail.size(); ++k) tail[k] = static_cast<std::uint8_t>(100 + k);
    return cat({head, slice(head, 1, 1 + repeat), tail});
}

TEST(GiveUpTest, BodyExactlyAtTheBoundaryGoesOn) {
    const Bytes block = compress(give_up_boundary_input(7));
    EXPECT_EQ(block[0], 0x45);
    EXPECT_EQ(block.size(), 3u + 4 + 20 + 2 + 33 + 4);  // header, 40 literals, the match, two words
}

TEST(GiveUpTest, OneByteOverTheBoundaryStores) {
    const Bytes block = compress(give_up_boundary_input(6));
    EXPECT_EQ(block[0], 0x44);
    EXPECT_EQ(block.size(), 63u);
}

TEST(LongRun, IsCodedAsMaximalMatchesWithOneIndex) {
    const Bytes block = compress(filled(1000, 0));
    // clang-format off
    const Bytes expected = {0x47, 33, 0, 0, 0, 0xE8, 0x03, 0, 0,              // header
                            0xF0, 0x00, 0x00, 0x80,                           // 4 literals, 4 matches, 4 literals
                            0, 0, 0, 0,                                       // literals
                            0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xE3,  // matches
                            0, 0, 0, 0};
    // clang-format on
    EXPECT_EQ(block, expected);
}

TEST(Header, FormFollowsTheInputLengthNotTheBlockLength) {
    for (const std::size_t n : {215u, 216u}) {
        const Bytes block = compress(random_bytes(n, 7));
        EXPECT_EQ(block[0], n <= 215 ? 0x44 : 0x46) << n;
        EXPECT_EQ(block_header_length(block.data()), n <= 215 ? 3u : 9u);
        EXPECT_EQ(block_total_length(block.data()), block.size());
        EXPECT_EQ(block_data_length(block.data()), n);
    }
}

// Every kind of input, compressed into a destination of exactly the documented
// size: AddressSanitizer reports any write past it.
TEST(Destination, NothingIsWrittenPastSizePlusMargin) {
    for (std::size_t n = 1; n <= 400; ++n) {
        for (const Bytes &input : {counting(n), random_bytes(n, static_cast<std::uint32_t>(n)),
                                   text_like(n, static_cast<std::uint32_t>(n)), filled(n, 9)}) {
            const Bytes block = compress(input);
            ASSERT_LE(block.size(), n + BLOCK_COMPRESS_MARGIN);
            ASSERT_EQ(block_total_length(block.data()), block.size());
            ASSERT_EQ(block_data_length(block.data()), n);
        }
    }
    for (const Bytes &input : {random_bytes(300000, 1), text_like(300000, 2), runs(300000, 3)}) {
        const Bytes block = compress(input);
        EXPECT_EQ(block_total_length(block.data()), block.size());
    }
}

TEST(Limits, EmptyAndTooLongInputsWriteNothing) {
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{BLOCK_MAX_INPUT_SIZE} + 1, ~std::uint64_t{0}}) {
        const std::uint8_t source[16] = {1, 2, 3};
        std::uint8_t destination[16];
        std::memset(destination, 0xEE, sizeof destination);
        auto state = std::make_unique<encoder_state>();
        std::memset(state.get(), 0xCD, sizeof *state);
        EXPECT_EQ(block_compress(source, destination, size, state.get()), 0u) << size;
        for (const std::uint8_t b : destination) ASSERT_EQ(b, 0xEE);
        const auto *raw = reinterpret_cast<const std::uint8_t *>(state.get());
        for (std::size_t k = 0; k < sizeof *state; ++k) ASSERT_EQ(raw[k], 0xCD);
    }
}

// The block must not depend on what the record held: fresh, garbage, or left
// by an earlier call on other data.
TEST(State, PriorContentsNeverChangeTheBlock) {
    const std::vector<Bytes> inputs = {text_like(5000, 1), runs(5000, 2), random_bytes(3000, 3), repeated("abc", 700),
                                       counting(250)};
    std::vector<std::uint8_t> garbage(sizeof(encoder_state));
    const Bytes noise = random_bytes(garbage.size(), 99);
    auto reused = std::make_unique<encoder_state>();
    for (const Bytes &input : inputs) {
        const Bytes expected = compress(input);
        for (int round = 0; round < 3; ++round) {
            auto state = std::make_unique<encoder_state>();
            encoder_state *use = round == 2 ? reused.get() : state.get();
            if (round == 1) std::memcpy(state.get(), noise.data(), noise.size());
            std::memset(use->hash_marks, 0x77, sizeof use->hash_marks);
            use->reserved_word = 0x1234;
            std::vector<std::uint8_t> destination(input.size() + BLOCK_COMPRESS_MARGIN);
            const std::uint64_t length = block_compress(input.data(), destination.data(), input.size(), use);
            ASSERT_EQ(Bytes(destination.begin(), destination.begin() + length), expected) << "round " << round;
            EXPECT_EQ(use->reserved_word, 0u);
            for (const std::uint8_t mark : use->hash_marks) ASSERT_EQ(mark, 0x77);
        }
    }
}

TEST(State, IdenticalCallsGiveIdenticalBlocks) {
    const Bytes input = text_like(100000, 5);
    EXPECT_EQ(compress(input), compress(input));
}

}  // namespace
}  // namespace blockpack::test
