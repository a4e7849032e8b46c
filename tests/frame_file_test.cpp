// The encoder reading its content from a file itself: the frame is the one
// it makes of the same bytes in memory, for every thread count; a file that
// changes length or cannot be read fails in stream order, after the blocks
// before the fault; and the calls that would mix the two ways of feeding it
// are refused.
#include "block_frame.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace blockpack::test {
namespace {

constexpr std::uint64_t small_block = BLOCK_FRAME_MIN_BLOCK_SIZE;
constexpr std::uint64_t prefix = 1000;  // bytes before the content in the file

// The file the encoder reads: `prefix` bytes of another kind, then `content`.
Bytes after_prefix(const Bytes &content) { return concatenated({random_bytes(prefix, 99), content}); }

block_frame_params sized(unsigned threads, std::uint64_t size) {
    block_frame_params params = small_blocks(threads);
    params.seek_index = 1;
    params.content_size_known = 1;
    params.content_size = size;
    return params;
}

bool begins(const Bytes &whole, const Bytes &part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(FrameEncodeFile, TheSameFrameAsFromMemoryForEveryThreadCount) {
    const std::vector<Bytes> contents = {{},
                                         {0x41},
                                         text_like(small_block, 2),
                                         text_like(2 * small_block + 333, 3),
                                         random_bytes(3 * small_block + 17, 4)};
    for (const Bytes &content : contents) {
        const Bytes expected = compress_whole(content, sized(0, content.size()));
        const ContentFile file(after_prefix(content));
        for (const unsigned threads : {0u, 1u, 2u, 8u}) {
            SCOPED_TRACE(std::to_string(content.size()) + " bytes, " + std::to_string(threads) + " threads");
            const Streamed streamed = file_encode(file.fd(), prefix, sized(threads, content.size()));
            ASSERT_EQ(streamed.status, BLOCK_FRAME_OK);
            EXPECT_EQ(streamed.bytes, expected);
        }
    }
    // The descriptor's offset is neither used nor moved.
    const ContentFile file(after_prefix(text_like(small_block + 5, 6)));
    ASSERT_EQ(lseek(file.fd(), 17, SEEK_SET), 17);
    EXPECT_EQ(file_encode(file.fd(), prefix, sized(2, small_block + 5)).status, BLOCK_FRAME_OK);
    EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), 17);
}

// A file cut short fails where its bytes run out, one grown fails once all
// the content is read, an unreadable one with the read's errno; the blocks
// before the fault have been lent, whole and unchanged, and nothing after.
TEST(FrameEncodeFile, AFileOfAnotherLengthOrUnreadableFails) {
    const Bytes content = text_like(5 * small_block + 77, 7);
    const Bytes expected = compress_whole(content, sized(0, content.size()));
    const ContentFile cut(after_prefix(Bytes(content.begin(), content.begin() + 3 * small_block + 10)));
    const ContentFile grown(after_prefix(concatenated({content, {0x42}})));
    const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    struct Case {
        const char *name;
        int fd;
        block_frame_status status;
        std::size_t lent;  // the content in the blocks lent before the fault
    };
    const std::vector<Case> cases = {{"cut short", cut.fd(), BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH, 3 * small_block},
                                     {"grown", grown.fd(), BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH, content.size()},
                                     {"unreadable", directory, BLOCK_FRAME_ERROR_READ, 0}};
    for (const Case &c : cases) {
        for (const unsigned threads : {0u, 1u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            errno = 0;
            const Streamed streamed = file_encode(c.fd, prefix, sized(threads, content.size()));
            EXPECT_EQ(streamed.status, c.status);
            if (c.status == BLOCK_FRAME_ERROR_READ) {
                EXPECT_EQ(errno, EISDIR);
            }
            EXPECT_TRUE(begins(expected, streamed.bytes));
            // A frame cut after those blocks.
            const Streamed decoded = stream_decode(streamed.bytes, 0, 1 << 20, 1 << 20);
            EXPECT_EQ(decoded.status, BLOCK_FRAME_ERROR_TRUNCATED);
            EXPECT_EQ(decoded.bytes, Bytes(content.begin(), content.begin() + c.lent));
        }
    }
    close(directory);
}

TEST(FrameEncodeFile, MixingTheWaysOfFeedingIsRefused) {
    const Bytes content = text_like(2 * small_block, 8);
    const ContentFile file(after_prefix(content));
    using Call = std::function<block_frame_status(block_frame_encoder *)>;
    const Call from_file = [&](block_frame_encoder *e) {
        std::uint64_t used = 0;
        const void *output = nullptr;
        std::size_t written = 0;
        return block_frame_encode_file(e, file.fd(), prefix, &used, &output, &written);
    };
    const Call from_memory = [&](block_frame_encoder *e) {
        Bytes room(1000);
        std::size_t used = 0, written = 0;
        return block_frame_encode(e, content.data(), 100, &used, room.data(), room.size(), &written, 0);
    };
    const Call elsewhere_in_the_file = [&](block_frame_encoder *e) {
        std::uint64_t used = 0;
        const void *output = nullptr;
        std::size_t written = 0;
        return block_frame_encode_file(e, file.fd(), prefix + 1, &used, &output, &written);
    };
    const Call lent_buffer = [](block_frame_encoder *e) {
        void *buffer = nullptr;
        std::size_t room = 0;
        return block_frame_encoder_buffer(e, &buffer, &room);
    };
    const Call null_output = [&](block_frame_encoder *e) {
        std::uint64_t used = 0;
        std::size_t written = 0;
        return block_frame_encode_file(e, file.fd(), prefix, &used, nullptr, &written);
    };
    struct Case {
        const char *name;
        bool size_known;
        std::vector<Call> calls;  // the last one is refused
    };
    const std::vector<Case> cases = {{"no content size", false, {from_file}},
                                     {"file after memory", true, {from_memory, from_file}},
                                     {"memory after file", true, {from_file, from_memory}},
                                     {"lent buffer after file", true, {from_file, lent_buffer}},
                                     {"another offset", true, {from_file, elsewhere_in_the_file}},
                                     {"no place for the output", true, {null_output}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        block_frame_params params = sized(2, content.size());
        params.content_size_known = c.size_known;
        block_frame_encoder *encoder = block_frame_encoder_create(&params, nullptr);
        ASSERT_NE(encoder, nullptr);
        for (std::size_t k = 0; k + 1 < c.calls.size(); ++k) EXPECT_EQ(c.calls[k](encoder), BLOCK_FRAME_MORE);
        EXPECT_EQ(c.calls.back()(encoder), BLOCK_FRAME_ERROR_BAD_PARAMETER);
        block_frame_encoder_free(encoder);
    }
}

}  // namespace
}  // namespace blockpack::test
