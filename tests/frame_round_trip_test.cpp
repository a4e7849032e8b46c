// Content through the frame library and back: sizes around the block size,
// the empty content, incompressible content, the one-shot calls against the
// streaming objects, buffers from one byte up, and thread counts, which must
// never change a byte of the frame.
#include "block_frame.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace blockpack::test {
namespace {

constexpr std::uint64_t small_block = BLOCK_FRAME_MIN_BLOCK_SIZE;

Bytes one_shot_decompress(const Bytes &frame, std::size_t capacity) {
    Bytes content(capacity);
    std::size_t written = 0;
    EXPECT_EQ(block_frame_decompress(frame.data(), frame.size(), content.data(), content.size(), &written),
              BLOCK_FRAME_OK);
    content.resize(written);
    return content;
}

struct Content {
    const char *name;
    Bytes bytes;
};

std::vector<Content> contents() {
    const std::size_t b = small_block;
    return {{"empty", {}},
            {"one_byte", {0x41}},
            {"block_minus_one", text_like(b - 1, 1)},
            {"block", text_like(b, 2)},
            {"block_plus_one", text_like(b + 1, 3)},
            {"two_blocks", text_like(2 * b, 4)},
            {"incompressible", random_bytes(3 * b + 17, 5)},
            {"runs", runs(5 * b / 2, 6)}};
}

class FrameRoundTrip : public ::testing::TestWithParam<Content> {};

TEST_P(FrameRoundTrip, OneShotAndStreamingAgree) {
    const Bytes &content = GetParam().bytes;
    const block_frame_params params = small_blocks();
    const Bytes frame = compress_whole(content, params);
    EXPECT_EQ(one_shot_decompress(frame, content.size()), content);

    // The streaming encoder, told the size, writes the very same frame.
    block_frame_params sized = params;
    sized.content_size_known = 1;
    sized.content_size = content.size();
    const Streamed streamed = stream_encode(content, sized, 1 << 20, 1 << 20);
    ASSERT_EQ(streamed.status, BLOCK_FRAME_OK);
    EXPECT_EQ(streamed.bytes, frame);

    const Streamed decoded = stream_decode(frame, 0, 1 << 20, 1 << 20);
    ASSERT_EQ(decoded.status, BLOCK_FRAME_OK);
    EXPECT_EQ(decoded.bytes, content);
}

// At every kind of level, with 0 standing for the default.
TEST_P(FrameRoundTrip, ThreadCountsWriteIdenticalFrames) {
    const Bytes &content = GetParam().bytes;
    auto with = [](unsigned threads, int level) {
        block_frame_params params = small_blocks(threads);
        params.level = level;
        return params;
    };
    EXPECT_EQ(stream_encode(content, with(0, 0), 100000, 70000).bytes,
              stream_encode(content, with(0, BLOCK_LEVEL_DEFAULT), 100000, 70000).bytes);
    for (const int level : {1, 3, BLOCK_LEVEL_MAX}) {
        const Streamed one = stream_encode(content, with(0, level), 100000, 70000);
        ASSERT_EQ(one.status, BLOCK_FRAME_OK) << "level " << level;
        for (unsigned threads : {1u, 2u, 8u}) {
            const Streamed many = stream_encode(content, with(threads, level), 100000, 70000);
            ASSERT_EQ(many.status, BLOCK_FRAME_OK) << threads << " threads, level " << level;
            EXPECT_EQ(many.bytes, one.bytes) << threads << " threads, level " << level;
            const Streamed decoded = stream_decode(one.bytes, threads, 90000, 50000);
            ASSERT_EQ(decoded.status, BLOCK_FRAME_OK) << threads << " threads, level " << level;
            EXPECT_EQ(decoded.bytes, content) << threads << " threads, level " << level;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Contents, FrameRoundTrip, ::testing::ValuesIn(contents()),
                         [](const auto &info) { return std::string(info.param.name); });

// Pieces of one byte and of odd sizes on either side, with and without
// workers, the input copied in or written into the encoder's own buffer:
// every split of input and output gives the same bytes.
class FrameStreamPieces : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t, unsigned>> {};

TEST_P(FrameStreamPieces, AnySplitGivesTheSameBytes) {
    const auto [in_piece, out_piece, threads] = GetParam();
    const Bytes content = text_like(2 * small_block + 333, 7);
    const Bytes frame = compress_whole(content, small_blocks());
    const Streamed encoded = stream_encode(content, small_blocks(threads), in_piece, out_piece);
    ASSERT_EQ(encoded.status, BLOCK_FRAME_OK);
    const Streamed encoded_in_place = stream_encode(content, small_blocks(threads), in_piece, out_piece, true);
    ASSERT_EQ(encoded_in_place.status, BLOCK_FRAME_OK);
    EXPECT_EQ(encoded_in_place.bytes, encoded.bytes);
    // No content size in a streamed frame: only the descriptor differs.
    const Streamed decoded = stream_decode(encoded.bytes, threads, in_piece, out_piece);
    ASSERT_EQ(decoded.status, BLOCK_FRAME_OK);
    EXPECT_EQ(decoded.bytes, content);
    const Streamed decoded_one_shot = stream_decode(frame, threads, in_piece, out_piece);
    ASSERT_EQ(decoded_one_shot.status, BLOCK_FRAME_OK);
    EXPECT_EQ(decoded_one_shot.bytes, content);
    const Streamed decoded_lent = stream_decode(frame, threads, in_piece, 0, true);
    ASSERT_EQ(decoded_lent.status, BLOCK_FRAME_OK);
    EXPECT_EQ(decoded_lent.bytes, content);
}

INSTANTIATE_TEST_SUITE_P(Splits, FrameStreamPieces,
                         ::testing::Values(std::tuple{1, 1, 0u}, std::tuple{1, 7, 0u}, std::tuple{4093, 1, 0u},
                                           std::tuple{65537, 3, 0u}, std::tuple{1, 1, 1u}, std::tuple{65537, 3, 1u},
                                           std::tuple{1, 1, 2u}, std::tuple{777, 13, 3u},
                                           std::tuple{200000, 200000, 4u}));

// Lent bytes pass the same checks as copied ones, in stream order: a block
// that fails its checksum lends nothing, the blocks before it all of theirs,
// whatever the thread count. A null place for the lent bytes is refused.
TEST(FrameDecodeLent, BlocksBeforeADamagedOneAndNothingOfIt) {
    const Bytes content = text_like(5 * small_block, 8);
    Bytes frame = compress_whole(content, small_blocks());
    // The third block's checksum: after the header, two blocks and their
    // checksums, found by walking the items.
    block_frame_item item{};
    block_frame_info info{};
    ASSERT_EQ(block_frame_read_header(frame.data(), frame.size(), &item, &info), BLOCK_FRAME_OK);
    std::size_t at = static_cast<std::size_t>(item.length);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(block_frame_read_item(&info, frame.data() + at, frame.size() - at, &item), BLOCK_FRAME_OK);
        at += static_cast<std::size_t>(item.length);
    }
    frame[at - 1] ^= 1;
    for (unsigned threads : {0u, 1u, 3u}) {
        const Streamed decoded = stream_decode(frame, threads, 70000, 0, true);
        EXPECT_EQ(decoded.status, BLOCK_FRAME_ERROR_BLOCK_CHECKSUM) << threads << " threads";
        EXPECT_EQ(decoded.bytes, Bytes(content.begin(), content.begin() + 2 * small_block)) << threads << " threads";
    }

    block_frame_status status;
    block_frame_decoder *decoder = block_frame_decoder_create(0, &status);
    ASSERT_NE(decoder, nullptr);
    std::size_t used = 1, size = 1;
    const void *bytes = nullptr;
    EXPECT_EQ(block_frame_decode_lent(decoder, frame.data(), frame.size(), &used, nullptr, &size, 1),
              BLOCK_FRAME_ERROR_BAD_PARAMETER);
    EXPECT_EQ(block_frame_decode_lent(decoder, frame.data(), frame.size(), &used, &bytes, nullptr, 1),
              BLOCK_FRAME_ERROR_BAD_PARAMETER);
    EXPECT_EQ(used, 0u);
    block_frame_decoder_free(decoder);
}

}  // namespace
}  // namespace blockpack::test
