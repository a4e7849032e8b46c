// The frame library's calls as a caller meets them: their refusals of bad
// arguments and of content that differs from what was declared, the
// destination sizes they need, their messages, and walking a frame item by
// item without decoding it.
#include "block_frame.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace blockpack::test {
namespace {

// The names of earlier releases still compile, as the faults they named.
static_assert(BLOCK_FRAME_ERROR_CONTENT_SIZE_WRONG == BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH);
static_assert(BLOCK_FRAME_ERROR_CONTENT_SIZE_MISMATCH == BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH);

// Walks the status numbers from BLOCK_FRAME_OK to BLOCK_FRAME_ERROR_BAD_INDEX, so a status
// numbered past that last one goes unchecked until the loop's bound is moved. A new status inside
// the range changes the two totals below.
TEST(FrameApi, EveryStatusHasItsOwnMessage) {
    std::set<std::string> messages;
    int errors = 0;
    for (int s = BLOCK_FRAME_OK; s <= BLOCK_FRAME_ERROR_BAD_INDEX; ++s) {
        const auto status = static_cast<block_frame_status>(s);
        const std::string message = block_frame_message(status);
        if (message == "unknown status") continue;  // the gaps in the numbering
        // insert reports false in second when the text is already in the set, which is how two
        // statuses sharing a message are caught.
        EXPECT_TRUE(messages.insert(message).second) << message;
        errors += block_frame_is_error(status);
    }
    EXPECT_EQ(messages.size(), 22u);
    // Two of the 22 statuses with a message do not count as errors. The sum relies on
    // block_frame_is_error giving 1, not just any non-zero value, for an error.
    EXPECT_EQ(errors, 20);
    EXPECT_STREQ(block_frame_message(static_cast<block_frame_status>(99)), "unknown status");
}

// Every call that takes params has to refuse the same bad values, each in its own way: a null
// encoder with a status, a bound of 0, or a returned status.
TEST(FrameApi, ParamsOffTheRangeAreRefused) {
    const Bytes content(10, 1);
    Bytes out(1000);
    std::size_t written = 0;
    struct Bad {
        std::uint64_t block_size;
        int level;
    };
    // Each case spoils one field only. The minimum plus 1 lies between the two limits, so a plain
    // range check would let it through; the last two cases keep a good block size so that the
    // level alone is at fault.
    for (const Bad bad : {Bad{0, 1}, Bad{BLOCK_FRAME_MIN_BLOCK_SIZE / 2, 1}, Bad{BLOCK_FRAME_MIN_BLOCK_SIZE + 1, 1},
                          Bad{BLOCK_FRAME_MAX_BLOCK_SIZE * 2, 1}, Bad{BLOCK_FRAME_MIN_BLOCK_SIZE, -1},
                          Bad{BLOCK_FRAME_MIN_BLOCK_SIZE, BLOCK_LEVEL_MAX + 1}}) {
        block_frame_params params = small_blocks();
        params.block_size = bad.block_size;
        params.level = bad.level;
        // Starts as OK so that a create that returns null without setting the status fails the
        // test.
        block_frame_status status = BLOCK_FRAME_OK;
        EXPECT_EQ(block_frame_encoder_create(&params, &status), nullptr);
        EXPECT_EQ(status, BLOCK_FRAME_ERROR_BAD_PARAMETER);
        EXPECT_EQ(block_frame_compress_bound(10, &params), 0u);
        EXPECT_EQ(block_frame_compress(content.data(), 10, out.data(), out.size(), &written, &params),
                  BLOCK_FRAME_ERROR_BAD_PARAMETER);
    }
    EXPECT_EQ(block_frame_compress_bound(10, nullptr), 0u);
    const block_frame_params valid = small_blocks();
    // A bound for SIZE_MAX bytes of content cannot fit in a size_t, so the answer must be 0 and
    // not a small number left by wrapping round.
    EXPECT_EQ(block_frame_compress_bound(SIZE_MAX, &valid), 0u);
    EXPECT_EQ(block_frame_decompress(nullptr, 5, out.data(), out.size(), &written), BLOCK_FRAME_ERROR_BAD_PARAMETER);
    // Both limits are themselves allowed. The bound must exceed the 10 bytes of content, which
    // also tells it apart from the 0 of a refusal.
    for (const std::uint64_t block_size : {BLOCK_FRAME_MIN_BLOCK_SIZE, BLOCK_FRAME_MAX_BLOCK_SIZE}) {
        block_frame_params params = small_blocks();
        params.block_size = block_size;
        EXPECT_GT(block_frame_compress_bound(10, &params), 10u);
    }
    EXPECT_EQ(block_frame_decoder_limit_memory(nullptr, 1), BLOCK_FRAME_ERROR_BAD_PARAMETER);
    EXPECT_EQ(block_frame_decoder_memory(BLOCK_FRAME_MIN_BLOCK_SIZE + 1, 0), 0u);
    EXPECT_EQ(block_frame_decoder_memory(BLOCK_FRAME_MAX_BLOCK_SIZE * 2, 0), 0u);
}

// The decoder's memory as its manual gives it: 2 x block size + 404 bytes a
// block in flight; one block with no threads, 3/2 a thread with several,
// two with one worker for blocks up to 4 MiB.
TEST(FrameApi, TheDecodersMemoryIsAsDocumented) {
    const std::uint64_t mib = std::uint64_t{1} << 20;
    // The 3/2 a thread is rounded down: 2 threads give 3 blocks, 15 give 22 (from 22.5), and 1
    // thread at 8 MiB gives 1 (from 1.5), while 1 thread at 4 MiB gets 2.
    const struct {
        std::uint64_t block_size;
        unsigned threads;
        std::uint64_t blocks;
    } cases[] = {
        {BLOCK_FRAME_MIN_BLOCK_SIZE, 0, 1}, {4 * mib, 1, 2}, {8 * mib, 1, 1}, {4 * mib, 2, 3}, {4 * mib, 15, 22},
        {BLOCK_FRAME_MAX_BLOCK_SIZE, 0, 1}};
    for (const auto &c : cases) {
        // For 4 MiB blocks and 2 threads this is 3 x (8388608 + 404) = 25167036 bytes.
        EXPECT_EQ(block_frame_decoder_memory(c.block_size, c.threads), c.blocks * (2 * c.block_size + 404))
            << c.block_size << " bytes, " << c.threads << " threads";
    }
}

TEST(FrameApi, TheEncoderHoldsTheCallerToTheDeclaredSize) {
    const Bytes content = text_like(1000, 3);
    // The content is 1000 bytes, so 999 declares one too few and 1001 one too many. The second can
    // only be found out once the input has ended.
    for (const std::uint64_t declared : {std::uint64_t{999}, std::uint64_t{1001}}) {
        for (const unsigned threads : {0u, 2u}) {
            block_frame_params params = small_blocks();
            params.content_size_known = 1;
            params.content_size = declared;
            params.threads = threads;
            EXPECT_EQ(stream_encode(content, params, 1000, 5000).status, BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH)
                << declared << " declared, " << threads << " threads";
        }
    }
}

TEST(FrameApi, DestinationsMustHoldTheResult) {
    const Bytes content = text_like(3 * BLOCK_FRAME_MIN_BLOCK_SIZE, 4);
    const block_frame_params params = small_blocks();
    Bytes frame(block_frame_compress_bound(content.size(), &params));
    std::uint64_t size = 0;
    ASSERT_EQ(block_frame_compress(content.data(), content.size(), frame.data(), frame.size(), &size, &params),
              BLOCK_FRAME_OK);
    // Cut from the bound to the length really written, so that the comparison with exact below
    // covers length as well as bytes.
    frame.resize(size);
    std::size_t written = 0;
    // Exactly the frame's length is enough, even below the bound.
    Bytes exact(size);
    EXPECT_EQ(block_frame_compress(content.data(), content.size(), exact.data(), size, &written, &params),
              BLOCK_FRAME_OK);
    EXPECT_EQ(exact, frame);
    EXPECT_EQ(block_frame_compress(content.data(), content.size(), exact.data(), size - 1, &written, &params),
              BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL);

    Bytes back(content.size());
    EXPECT_EQ(block_frame_decompress(frame.data(), size, back.data(), back.size(), &written), BLOCK_FRAME_OK);
    EXPECT_EQ(back, content);
    // One byte less than the content needs must be refused, just as one byte less than the frame
    // was above.
    EXPECT_EQ(block_frame_decompress(frame.data(), size, back.data(), back.size() - 1, &written),
              BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL);
}

// A lister's walk: headers and items read without decoding, their lengths
// adding up to the stream, their decoded lengths to the content.
TEST(FrameApi, WalkingAFrameByItsParts) {
    // Two full blocks and 7 bytes over, so the walk also meets a short last block.
    const Bytes content = text_like(2 * BLOCK_FRAME_MIN_BLOCK_SIZE + 7, 5);
    const Streamed streamed = stream_encode(content, small_blocks(), 1 << 20, 1 << 20);
    ASSERT_EQ(streamed.status, BLOCK_FRAME_OK);
    const Bytes &frame = streamed.bytes;

    block_frame_item item{};
    block_frame_info info{};
    // The header of this frame is 11 bytes long, so each prefix of 0 to 10 bytes must ask for more
    // and not be taken for a damaged frame.
    for (std::size_t short_size = 0; short_size < 11; ++short_size)
        EXPECT_EQ(block_frame_read_header(frame.data(), short_size, &item, &info), BLOCK_FRAME_MORE) << short_size;
    ASSERT_EQ(block_frame_read_header(frame.data(), frame.size(), &item, &info), BLOCK_FRAME_OK);
    EXPECT_EQ(item.kind, BLOCK_FRAME_ITEM_FRAME_HEADER);
    EXPECT_EQ(item.length, 11u);
    EXPECT_EQ(info.version, 1u);
    EXPECT_EQ(info.block_size, BLOCK_FRAME_MIN_BLOCK_SIZE);
    EXPECT_TRUE(info.content_checksum && info.block_checksums && !info.content_size_known);

    std::size_t at = item.length;
    std::vector<std::uint64_t> decoded;
    for (;;) {
        // With no bytes on offer the reader must ask for more at every item, the end item
        // included.
        EXPECT_EQ(block_frame_read_item(&info, frame.data() + at, 0, &item), BLOCK_FRAME_MORE);
        ASSERT_EQ(block_frame_read_item(&info, frame.data() + at, frame.size() - at, &item), BLOCK_FRAME_OK);
        at += item.length;
        // The end item's length is added before leaving the loop, so at can reach the frame's full
        // size only if that item covers all that follows the last block.
        if (item.kind == BLOCK_FRAME_ITEM_END) break;
        ASSERT_EQ(item.kind, BLOCK_FRAME_ITEM_BLOCK);
        decoded.push_back(item.decoded_length);
    }
    EXPECT_EQ(at, frame.size());
    EXPECT_EQ(decoded, (std::vector<std::uint64_t>{BLOCK_FRAME_MIN_BLOCK_SIZE, BLOCK_FRAME_MIN_BLOCK_SIZE, 7}));

    // The decoder reports the same descriptor once it has read it.
    block_frame_decoder *decoder = block_frame_decoder_create(0, nullptr);
    ASSERT_NE(decoder, nullptr);
    block_frame_info seen{};
    // Before any input there is no descriptor to report, and the answer is MORE, not an error.
    EXPECT_EQ(block_frame_decoder_info(decoder, &seen), BLOCK_FRAME_MORE);
    Bytes out(content.size());
    std::size_t used = 0, written = 0;
    // The whole frame goes in and out has room for all the content, so a single call can finish
    // with OK.
    EXPECT_EQ(block_frame_decode(decoder, frame.data(), frame.size(), &used, out.data(), out.size(), &written, 1),
              BLOCK_FRAME_OK);
    ASSERT_EQ(block_frame_decoder_info(decoder, &seen), BLOCK_FRAME_OK);
    EXPECT_EQ(seen.block_size, info.block_size);
    EXPECT_EQ(seen.content_size_known, 0);
    block_frame_decoder_free(decoder);
}

}  // namespace
}  // namespace blockpack::test
