// The blocks of a few larger generated inputs, pinned by length and digest.
// The exact-vector tests pin small blocks byte for byte; these cover tens of
// kilobytes, where many groups, long matches, full tables and the give-up
// test all take part. The digests were made on x86-64, and the same test
// runs on a big-endian host in CI: the format is little-endian everywhere,
// so every host must write these very bytes.
#include "block_codec.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace blockpack::test {
namespace {

// 64-bit FNV-1a: enough to tell blocks apart, simple enough to trust.
std::uint64_t digest(const Bytes &bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
    return h;
}

struct PinnedCase {
    const char *name;
    Bytes input;
    std::uint64_t block_length;
    std::uint64_t block_digest;
};

class PinnedBlock : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(PinnedBlock, IsTheSameOnEveryHost) {
    const PinnedCase &c = GetParam();
    const Bytes block = compress(c.input);
    EXPECT_EQ(block.size(), c.block_length);
    EXPECT_EQ(digest(block), c.block_digest) << std::hex << "digest 0x" << digest(block);
}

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

}  // namespace
}  // namespace blockpack::test
