// Frames for the command tests, made by the frame library's one-shot call:
// what the commands must write, and read back.
#ifndef BLOCKPACK_TESTS_TEST_FRAMES_H
#define BLOCKPACK_TESTS_TEST_FRAMES_H

#include "block_frame.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace blockpack::test {

// `data` as one frame with its length stated, of `block_size` blocks, with
// both checksums or none.
inline Bytes frame(const Bytes &data, std::uint64_t block_size = BLOCK_FRAME_DEFAULT_BLOCK_SIZE,
                   bool checksums = true) {
    block_frame_params params = block_frame_default_params();
    params.block_size = block_size;
    params.content_checksum = params.block_checksums = checksums;
    Bytes out(block_frame_compress_bound(data.size(), &params));
    std::uint64_t written = 0;
    EXPECT_EQ(block_frame_compress(data.data(), data.size(), out.data(), out.size(), &written, &params),
              BLOCK_FRAME_OK);
    out.resize(written);
    return out;
}

}  // namespace blockpack::test

#endif
