// The blocks of a few larger generated inputs, pinned by length and digest,
// at level 1 and at every level above it. The exact-vector tests pin small
// blocks byte for byte; these cover tens of kilobytes, where many groups,
// long matches, full tables and the give-up test all take part, and where a
// level's parse differs from the next one's (a walk back one item start
// longer, or a window one position longer, changes some level's bytes: the
// zeros between text fill level 9's windows). The digests were made on x86-64, and the same
// test runs on a big-endian host in CI: the format is little-endian everywhere, so every host must write these very
// bytes.
#include "block_codec.h"
#include "test_inputs.h"

#include <array>
#include <memory>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace blockpack::test {
namespace {

// 64-bit FNV-1a: enough to tell blocks apart, simple enough to trust.
std::uint64_t digest(const Bytes &bytes) {
    // The starting value is also the digest of an empty block, so a compressor that returned
    // nothing would still be caught by the length check beside it.
    std::uint64_t h = 0xcbf29ce484222325u;
    // The XOR comes before the multiply, which is what makes this the 1a variant; swapping them
    // changes every pinned digest. The product wraps modulo 2^64, as unsigned arithmetic must, and
    // bytes are taken one at a time, so the host's byte order plays no part.
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
    return h;
}

// One input with the level 1 block it must give. The name becomes the end of the test's name, so
// it must be unique within its suite and use only characters GoogleTest accepts there.
struct PinnedCase {
    const char *name;
    Bytes input;
    // Counts the header too: 40000 random bytes stored behind a 9-byte header give 40009.
    std::uint64_t block_length;
    std::uint64_t block_digest;
};

class PinnedBlock : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedBlock, IsTheSameOnEveryHost) {
    const PinnedCase &c = GetParam();
    // The helper hands the compressor a fresh zeroed state and returns only the bytes of the
    // block, so neither an earlier case nor spare room in the buffer can reach the digest.
    const Bytes block = compress(c.input);
    EXPECT_EQ(block.size(), c.block_length);
    // The digest is repeated in hex because the table below holds it in that form, while the
    // assertion itself prints decimal.
    EXPECT_EQ(digest(block), c.block_digest) << std::hex << "digest 0x" << digest(block);
}

// The mixed inputs sit on either side of the give-up test, which waits until half the input is
// read. Random bytes cost about 35 bytes per 31, so by 20000 of 40000 the output is near 22580,
// above the limit of 19375, and the block is stored. With 20000 random bytes before 40000 of text,
// the text has already won back enough by position 30000, and the block stays compressed.
INSTANTIATE_TEST_SUITE_P(
    GeneratedInputs, PinnedBlock,
    ::testing::Values(PinnedCase{"Text", text_like(60000, 11), 19853, 0x2040dacb4feaffb8u},
                      PinnedCase{"Runs", runs(60000, 12), 2164, 0x13d4e52720957013u},
                      PinnedCase{"RandomIsStored", random_bytes(40000, 13), 40009, 0x94ef68469b0d42e6u},
                      PinnedCase{"TextThenRandom", concatenated({text_like(30000, 14), random_bytes(30000, 15)}), 43756,
                                 0x35fda40b6ed655d6u},
                      PinnedCase{"RandomThenText", concatenated({random_bytes(20000, 16), text_like(40000, 17)}), 35935,
                                 0xbbbeed3fcdee69a1u}),
    [](const auto &info) { return std::string(info.param.name); });

// One input with its blocks at the levels above 1. An array given too few pairs still compiles and
// fills the rest with zeros, so a raised BLOCK_LEVEL_MAX shows up as a failed length check until
// its pair is added.
struct PinnedLevels {
    const char *name;
    Bytes input;
    // Length and digest of the block at levels 2 to 9.
    std::array<std::pair<std::uint64_t, std::uint64_t>, BLOCK_LEVEL_MAX - 1> blocks;
};

class PinnedLevelBlocks : public ::testing::TestWithParam<PinnedLevels> {};

TEST_P(PinnedLevelBlocks, AreTheSameOnEveryHost) {
    const PinnedLevels &c = GetParam();
    // All levels run within one test, and the checks do not abort, so a single run reports every
    // level that differs.
    for (int level = 2; level <= BLOCK_LEVEL_MAX; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::uint64_t workspace_size = block_compress_level_workspace_size(level);
        // Whole 64-bit words keep the workspace aligned for 8-byte access. The division rounds
        // down and the extra word covers the remainder: 20 bytes would get 3 words, or 24 bytes.
        // It is allocated anew and zeroed for each level, so nothing carries over from the level
        // before.
        const auto workspace = std::make_unique<std::uint64_t[]>(workspace_size / 8 + 1);
        Bytes block(c.input.size() + BLOCK_COMPRESS_MARGIN);
        // The call writes into the full-sized buffer first; its return value then cuts the vector
        // to the block, so that the digest leaves out the unused tail.
        block.resize(
            block_compress_level(c.input.data(), block.data(), c.input.size(), level, workspace.get(), workspace_size));
        // Level 2 is at index 0 and level 9 at index 7.
        EXPECT_EQ(block.size(), c.blocks[level - 2].first);
        // Length alone would miss some changes: the WordList blocks at levels 5 and 6 are both
        // 46642 bytes long but differ in content.
        EXPECT_EQ(digest(block), c.blocks[level - 2].second) << std::hex << "digest 0x" << digest(block);
    }
}

// The pairs run from level 2 upwards, and their order is all that ties them to a level. A higher
// level need not give a smaller block: Text falls to 17750 at level 6 and is 17906 at level 9.
// Equal neighbours, such as Code from level 6 on, mean that those levels write identical blocks.
INSTANTIATE_TEST_SUITE_P(GeneratedInputs, PinnedLevelBlocks,
                         ::testing::Values(PinnedLevels{"Text",
                                                        text_like(60000, 11),
                                                        {{{19094, 0xcb3b40ae396b5e38u},
                                                          {18830, 0x745ef87210abee6cu},
                                                          {17993, 0xdb0bff1adfef4ae1u},
                                                          {17810, 0x7ad5231bd1fb7c4fu},
                                                          {17750, 0x153599df36878b73u},
                                                          {17786, 0x1f209a96acfb5610u},
                                                          {17896, 0xdb533ebe292820fbu},
                                                          {17906, 0xac73cf36fa2ace0fu}}}},
                                           PinnedLevels{"Code",
                                                        machine_code(60000, 21),
                                                        {{{35864, 0xb8c1224faa0d9119u},
                                                          {35724, 0x2bf041a741c812c0u},
                                                          {35382, 0x0e805f25d2746f2cu},
                                                          {35383, 0x47d1e7844c50da58u},
                                                          {35382, 0x82e26dc1805e89f9u},
                                                          {35382, 0x82e26dc1805e89f9u},
                                                          {35382, 0x82e26dc1805e89f9u},
                                                          {35382, 0x82e26dc1805e89f9u}}}},
                                           PinnedLevels{"Runs",
                                                        runs(60000, 12),
                                                        {{{2141, 0x0a7275e9e993a429u},
                                                          {2141, 0x0a7275e9e993a429u},
                                                          {2157, 0xa25a3c45853e11ddu},
                                                          {2152, 0xedd198a4836d890du},
                                                          {2144, 0x61b5ad63a2056e9bu},
                                                          {2126, 0x30121c0f655b0e91u},
                                                          {2141, 0x518b45b38df36131u},
                                                          {2064, 0xf7f458f14dae885fu}}}},
                                           PinnedLevels{"TextZerosText",
                                                        concatenated({text_like(20000, 31), filled(20000, 0),
                                                                      text_like(20000, 32)}),
                                                        {{{13113, 0x2addac076a01100fu},
                                                          {12944, 0x4ceab229231f7ab6u},
                                                          {12486, 0x4476bb4a85a4bee0u},
                                                          {12288, 0x7578516a7f408eecu},
                                                          {12198, 0xf0521e587412e121u},
                                                          {12266, 0x5a16f0a4650dd9d8u},
                                                          {12271, 0x701e8616a223d542u},
                                                          {12279, 0x4cff2aff5fb39e76u}}}},
                                           PinnedLevels{"WordList",
                                                        word_list(60000, 3),
                                                        {{{46991, 0x618871e1ffc71c4bu},
                                                          {46983, 0x0d5244beb6ea9bbcu},
                                                          {46613, 0x6ab2e561b8af735fu},
                                                          {46642, 0xadf97d78ef4fc5a5u},
                                                          {46642, 0x4a8bd0e69e9dfad1u},
                                                          {46642, 0x4a8bd0e69e9dfad1u},
                                                          {46642, 0x4a8bd0e69e9dfad1u},
                                                          {46642, 0x4a8bd0e69e9dfad1u}}}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace blockpack::test
