// The compression levels: every level's blocks must be valid by the
// reference decoder's rules, not merely round trips, and read back exactly
// by both decoders; level 1 must be block_compress byte for byte; a level's
// block must not depend on what its workspace held; the levels above 1 must
// never make a block longer than level 1's, and must not give up on a block
// whose rest pays.
//
// Sources and destinations end at an unreadable page (the destination at
// exactly size + BLOCK_COMPRESS_MARGIN), so a read past the input or a write
// past the documented room faults in every build.
#include "block_codec.h"
#include "guarded_buffer.h"
#include "reference_decoder.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace blockpack::test {
namespace {

struct Workspace {
    explicit Workspace(int level, std::uint8_t fill) : size(block_compress_level_workspace_size(level)) {
        memory.reset(new std::uint64_t[size / 8 + 1]);
        std::memset(memory.get(), fill, size);
    }
    std::unique_ptr<std::uint64_t[]> memory;
    std::uint64_t size;
};

// The block for `input` at `level`, with the workspace first filled with
// `fill`; the destination's unwritten bytes are zero.
Bytes compress_at(const Bytes &input, int level, std::uint8_t fill = 0) {
    const GuardedBuffer source(input);
    const GuardedBuffer destination(input.size() + BLOCK_COMPRESS_MARGIN);
    std::memset(destination.data(), 0, destination.size());
    Workspace space(level, fill);
    const std::uint64_t length =
        block_compress_level(source.data(), destination.data(), input.size(), level, space.memory.get(), space.size);
    return Bytes(destination.data(), destination.data() + length);
}

Bytes decode_with(const Bytes &block, std::size_t n, bool checked) {
    const GuardedBuffer source(block);
    const GuardedBuffer out(n);
    decoder_state state;
    const std::uint64_t result = checked ? block_decompress_safe(source.data(), block.size(), out.data(), n, &state)
                                         : block_decompress(source.data(), out.data(), &state);
    return result == n ? Bytes(out.data(), out.data() + n) : Bytes{};
}

struct Input {
    std::string name;
    Bytes bytes;
    bool incompressible;  // every level stores it
};

std::vector<Input> inputs() {
    std::vector<Input> all;
    // The boundary sizes: no room for a match (1 to 15 bytes), the first
    // groups, the header forms (215 and 216), the checked decoder's two table
    // regimes (below and above 64 KiB).
    for (const std::size_t n :
         {1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 31, 32, 41, 42, 62, 63, 215, 216, 300, 1000, 4099, 70000}) {
        const auto seed = static_cast<std::uint32_t>(n);
        const std::string size = std::to_string(n);
        all.push_back({"zeros " + size, filled(n, 0), false});
        all.push_back({"text " + size, text_like(n, seed), false});
        all.push_back({"runs " + size, runs(n, seed), false});
        all.push_back({"code " + size, machine_code(n, seed), false});
        all.push_back({"abc " + size, repeated("abc", n), false});
        all.push_back({"period 17 " + size, repeated("abcdefghijklmnopq", n), false});
        all.push_back({"random " + size, random_bytes(n, seed), n >= 1000});
    }
    // The give-up case: nothing repeats, so every level stores it.
    for (const std::size_t n : {73, 1000, 20000})
        all.push_back({"distinct " + std::to_string(n), distinct(n, 7), true});
    // Long repeats far apart, behind noise: sources far back and
    // matches of every length up to the cap.
    const Bytes noise = random_bytes(3000, 11);
    const Bytes phrase = text_like(700, 12);
    all.push_back({"far repeats", concatenated({phrase, noise, phrase, noise, phrase, filled(600, 9), phrase}), false});
    // Long runs and short periods, where every match is as long as it may
    // be: a parse that cuts them at its windows writes more than level 1.
    all.push_back({"zeros 300000", filled(300000, 0), false});
    all.push_back({"period 17 300000", repeated("abcdefghijklmnopq", 300000), false});
    return all;
}

TEST(Levels, EveryLevelWritesValidBlocksThatBothDecodersRead) {
    for (const Input &input : inputs()) {
        const std::size_t n = input.bytes.size();
        const std::uint64_t header = n > 215 ? 9 : 3;
        for (int level = BLOCK_LEVEL_MIN; level <= BLOCK_LEVEL_MAX; ++level) {
            SCOPED_TRACE(input.name + ", level " + std::to_string(level));
            const Bytes block = compress_at(input.bytes, level);
            ASSERT_FALSE(block.empty());
            EXPECT_LE(block.size(), compress(input.bytes).size()) << "larger than level 1's block";
            const reference::Decoded judged = reference::decode(block);
            ASSERT_TRUE(judged.valid()) << "breaks: " << judged.broken.front();
            ASSERT_EQ(judged.data, input.bytes);
            EXPECT_EQ(decode_with(block, n, false), input.bytes);
            EXPECT_EQ(decode_with(block, n, true), input.bytes);
            EXPECT_EQ(compress_at(input.bytes, level, 0xFF), block) << "depends on the workspace's contents";
            if (level == 1) {
                EXPECT_EQ(block, compress(input.bytes));
            }
            if (input.incompressible) {
                EXPECT_EQ(block.size(), n + header);
            }
        }
    }
}

// A parse that quietly fell back to literals, or to level 1's block, would
// pass every check above.
TEST(Levels, HigherLevelsMakeSmallerBlocks) {
    for (const Input &input : {Input{"text", text_like(300000, 5), false},
                               Input{"code", machine_code(300000, 6), false}, Input{"runs", runs(300000, 7), false}}) {
        const std::size_t greedy = compress_at(input.bytes, 1).size();
        const std::size_t lazy = compress_at(input.bytes, 3).size();
        const std::size_t tightest = compress_at(input.bytes, BLOCK_LEVEL_MAX).size();
        EXPECT_LT(lazy, greedy) << input.name;
        EXPECT_LT(tightest, lazy) << input.name;
    }
    // Looking two positions ahead once traded good matches for barely better
    // ones and made a word list larger at level 3 than at level 2.
    const Bytes words = word_list(200000, 1);
    EXPECT_LE(compress_at(words, 3).size(), compress_at(words, 2).size());
}

// Level 1 gives up at the middle of a block when the first half did not pay,
// which keeps it fast on noise. The levels above it are asked for size and
// give up only once their body is no smaller than level 1's block: noise
// then zeros (as a byte shuffle leaves an array) compresses, and so does
// noise with a little text all through, at about 89%, which a stricter rule
// would store or leave to level 1's block.
TEST(Levels, AboveLevelOneTheRestOfABlockCounts) {
    const Bytes noise_then_zeros = concatenated({random_bytes(1 << 20, 1), filled(1 << 20, 0)});
    const Bytes mixed = noise_and_words(200000, 40, 20);
    const std::size_t mixed_at_1 = compress_at(mixed, 1).size();
    ASSERT_LT(mixed_at_1, mixed.size() * 92 / 100);
    for (int level = 2; level <= BLOCK_LEVEL_MAX; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_LT(compress_at(noise_then_zeros, level).size(), noise_then_zeros.size() * 6 / 10);
        EXPECT_LT(compress_at(mixed, level).size(), mixed_at_1);
    }
}

TEST(Levels, RefusesWhatItCannotDo) {
    const Bytes input = text_like(1000, 3);
    Workspace space(BLOCK_LEVEL_MAX, 0);
    Bytes destination(input.size() + BLOCK_COMPRESS_MARGIN, 0x5A);
    auto call = [&](std::uint64_t size, int level, void *workspace, std::uint64_t workspace_size) {
        return block_compress_level(input.data(), destination.data(), size, level, workspace, workspace_size);
    };
    for (const int level : {0, -1, BLOCK_LEVEL_MAX + 1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(block_compress_level_workspace_size(level), 0u) << level;
        EXPECT_EQ(call(input.size(), level, space.memory.get(), space.size), 0u) << level;
    }
    for (int level = BLOCK_LEVEL_MIN; level <= BLOCK_LEVEL_MAX; ++level) {
        const std::uint64_t need = block_compress_level_workspace_size(level);
        EXPECT_GE(need, level == 1 ? std::uint64_t{BLOCK_STATE_SIZE} : 1u);
        EXPECT_EQ(call(input.size(), level, space.memory.get(), need - 1), 0u) << level;
        EXPECT_EQ(call(input.size(), level, reinterpret_cast<std::uint8_t *>(space.memory.get()) + 1, need), 0u)
            << level;
        EXPECT_EQ(call(0, level, space.memory.get(), need), 0u) << level;
        EXPECT_EQ(call(std::uint64_t{BLOCK_MAX_INPUT_SIZE} + 1, level, space.memory.get(), need), 0u) << level;
    }
    EXPECT_EQ(destination, Bytes(destination.size(), 0x5A)) << "a refused call wrote";
}

}  // namespace
}  // namespace blockpack::test
