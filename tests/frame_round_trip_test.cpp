// Content through the frame library and back: sizes around the block size,
// the empty content, incompressible content, the one-shot calls against the
// streaming objects, buffers from one byte up, and thread counts, which must
// never change a byte of the frame.
#include "block_frame.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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
// One encoder and one decoder kept through a run of calls, of every
// content, several params, frames left half done and calls that fail: each
// frame and each content is what fresh objects and the calls without a
// context give.
TEST(FrameContexts, ResetAndReusedGiveWhatFreshOnesGive) {
    std::vector<block_frame_params> kinds(3, small_blocks());
    kinds[1].level = 1;
    kinds[1].seek_index = 1;
    kinds[2] = block_frame_default_params();
    kinds[2].block_checksums = 0;
    for (const unsigned threads : {0u, 1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        for (block_frame_params &params : kinds) params.threads = threads;
        block_frame_status status;
        block_frame_encoder *encoder = block_frame_encoder_create(&kinds[0], &status);
        block_frame_decoder *decoder = block_frame_decoder_create(threads, &status);
        ASSERT_NE(encoder, nullptr);
        ASSERT_NE(decoder, nullptr);
        std::size_t call = 0;
        for (const Content &content : contents()) {
            const block_frame_params &params = kinds[call++ % kinds.size()];
            SCOPED_TRACE(content.name);
            block_frame_params alone = params;
            alone.threads = 0;
            const Bytes fresh = compress_whole(content.bytes, alone);

            // Left inside a frame, the encoder and the decoder are reset.
            std::size_t used = 0, written = 0;
            Bytes room(BLOCK_FRAME_BLOCK_BOUND(small_block));
            (void)block_frame_encode(encoder, content.bytes.data(), content.bytes.size() / 2, &used, room.data(),
                                     room.size(), &written, 0);
            (void)block_frame_decode(decoder, fresh.data(), fresh.size() / 2, &used, room.data(), room.size(), &written,
                                     0);

            Bytes frame(block_frame_compress_bound(content.bytes.size(), &params));
            ASSERT_EQ(block_frame_compress_with(encoder, content.bytes.data(), content.bytes.size(), frame.data(),
                                                frame.size(), &written, &params),
                      BLOCK_FRAME_OK);
            frame.resize(written);
            EXPECT_EQ(frame, fresh);
            // Threads or not, the stateless call writes the same frame.
            EXPECT_EQ(compress_whole(content.bytes, params), fresh);

            Bytes decoded(content.bytes.size());
            ASSERT_EQ(block_frame_decompress_with(decoder, frame.data(), frame.size(), decoded.data(), decoded.size(),
                                                  &written),
                      BLOCK_FRAME_OK);
            EXPECT_EQ(written, content.bytes.size());
            EXPECT_EQ(decoded, content.bytes);

            // A call that fails leaves both ready for the next.
            if (!content.bytes.empty()) {
                EXPECT_EQ(block_frame_compress_with(encoder, content.bytes.data(), content.bytes.size(), frame.data(),
                                                    10, &written, &params),
                          BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL);
                EXPECT_EQ(block_frame_decompress_with(decoder, fresh.data(), fresh.size(), decoded.data(),
                                                      decoded.size() - 1, &written),
                          BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL);
                Bytes damaged = fresh;
                damaged[damaged.size() / 2] ^= 0x10;
                EXPECT_TRUE(block_frame_is_error(block_frame_decompress_with(
                    decoder, damaged.data(), damaged.size(), decoded.data(), decoded.size(), &written)));
            }

            // Reset by hand, the streaming objects give the same again.
            block_frame_params sized = params;
            sized.content_size_known = 1;
            sized.content_size = content.bytes.size();
            ASSERT_EQ(block_frame_encoder_reset(encoder, &sized), BLOCK_FRAME_OK);
            Bytes streamed(frame.size() + 100);
            ASSERT_EQ(block_frame_encode(encoder, content.bytes.data(), content.bytes.size(), &used, streamed.data(),
                                         streamed.size(), &written, 1),
                      BLOCK_FRAME_OK);
            streamed.resize(written);
            EXPECT_EQ(streamed, fresh);
            ASSERT_EQ(block_frame_decoder_reset(decoder), BLOCK_FRAME_OK);
            decoded.assign(content.bytes.size(), 0);
            EXPECT_EQ(block_frame_decode(decoder, fresh.data(), fresh.size(), &used, decoded.data(), decoded.size(),
                                         &written, 1),
                      BLOCK_FRAME_OK);
            EXPECT_EQ(decoded, content.bytes);
        }
        // The workers are the encoder's: another number is refused.
        block_frame_params other = kinds[0];
        other.threads = threads + 1;
        EXPECT_EQ(block_frame_encoder_reset(encoder, &other), BLOCK_FRAME_ERROR_BAD_PARAMETER);
        block_frame_encoder_free(encoder);
        block_frame_decoder_free(decoder);
    }
}

// Frames that state no content size and hold one block each, as a writer
// fed from a pipe makes them: whatever the thread count, the decoder gives
// the same bytes and stops at the same fault as with none, damaged or not,
// the content checksum taken with or without block checksums beside it.
TEST(FrameUnsizedFrames, OneBlockEachDecodeAtAnyThreadCountAsWithNone) {
    // Where the one block of an unsized frame lies, its checksum included.
    const auto block_of = [](const Bytes &frame) {
        block_frame_item item{};
        block_frame_info info{};
        EXPECT_EQ(block_frame_read_header(frame.data(), frame.size(), &item, &info), BLOCK_FRAME_OK);
        const std::size_t at = static_cast<std::size_t>(item.length);
        EXPECT_EQ(block_frame_read_item(&info, frame.data() + at, frame.size() - at, &item), BLOCK_FRAME_OK);
        return std::pair{at, at + static_cast<std::size_t>(item.length)};
    };
    const struct {
        const char *name;
        std::function<void(Bytes &)> change;  // of the middle frame
        block_frame_status expected;          // with block checksums
        block_frame_status expected_without;  // with the content checksum alone
    } damages[] = {
        {"none", [](Bytes &) {}, BLOCK_FRAME_OK, BLOCK_FRAME_OK},
        {"content_checksum", [](Bytes &f) { f.back() ^= 1; }, BLOCK_FRAME_ERROR_CONTENT_CHECKSUM,
         BLOCK_FRAME_ERROR_CONTENT_CHECKSUM},
        {"block_payload", [&](Bytes &f) { f[block_of(f).first + 9 + 4] ^= 2; }, BLOCK_FRAME_ERROR_BLOCK_CHECKSUM,
         BLOCK_FRAME_ERROR_CONTENT_CHECKSUM},
        {"block_after_the_short_one",
         [&](Bytes &f) {
             const auto [from, to] = block_of(f);
             const Bytes block(f.begin() + static_cast<std::ptrdiff_t>(from),
                               f.begin() + static_cast<std::ptrdiff_t>(to));
             f.insert(f.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
         },
         BLOCK_FRAME_ERROR_BLOCK_SIZE, BLOCK_FRAME_ERROR_BLOCK_SIZE},
    };
    for (const int block_checksums : {0, 1}) {
        block_frame_params params = small_blocks();
        params.block_checksums = block_checksums;
        const Bytes a = text_like(300, 31), b = text_like(200, 32), c = text_like(100, 33);
        const auto unsized = [&](const Bytes &content) { return stream_encode(content, params, 1000, 1000).bytes; };
        for (const auto &damage : damages) {
            Bytes middle = unsized(b);
            damage.change(middle);
            const Bytes stream = concatenated({unsized(a), middle, unsized(c)});
            for (const bool lent : {false, true}) {
                SCOPED_TRACE(std::string(damage.name) + (block_checksums ? ", block checksums" : "") +
                             (lent ? ", lent" : ", copied"));
                const Streamed alone = stream_decode(stream, 0, 7, 5, lent);
                const block_frame_status expected = block_checksums ? damage.expected : damage.expected_without;
                EXPECT_EQ(alone.status, expected);
                if (expected == BLOCK_FRAME_OK) {
                    EXPECT_EQ(alone.bytes, concatenated({a, b, c}));
                }
                for (const unsigned threads : {1u, 4u}) {
                    for (const std::size_t piece : {std::size_t{7}, stream.size()}) {
                        const Streamed decoded = stream_decode(stream, threads, piece, lent ? 0 : piece, lent);
                        EXPECT_EQ(decoded.status, alone.status) << threads << " threads, pieces of " << piece;
                        EXPECT_EQ(decoded.bytes, alone.bytes) << threads << " threads, pieces of " << piece;
                    }
                }
            }
        }
    }
}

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
