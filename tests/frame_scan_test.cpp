// Walking a stream without decoding it, and decoding it one frame at a
// time: the scanner's items locate every byte of the stream and of its
// content, and a decoder asked to stop at frames' ends stops exactly there.
#include "block_codec.h"
#include "block_frame.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <vector>

namespace blockpack::test {
namespace {

Bytes skippable(std::uint8_t kind, const Bytes &payload) {
    Bytes b = {0x42, 0x50, 0x4B, kind};
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * k)));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Three frames, a skippable frame before the first and between the others,
// the second followed by its seek index, of small and large blocks, with
// and without checksums, one of them empty.
struct Stream {
    Bytes bytes;
    std::vector<Bytes> contents;  // each frame's
};

Stream mixed_stream() {
    const Bytes a = text_like(3 * BLOCK_FRAME_MIN_BLOCK_SIZE + 17, 5);
    const Bytes b = runs(2 * BLOCK_FRAME_MIN_BLOCK_SIZE, 6);
    block_frame_params indexed = small_blocks();
    indexed.seek_index = 1;
    indexed.content_checksum = 0;
    block_frame_params plain = block_frame_default_params();
    plain.block_checksums = 0;
    return {concatenated({skippable(0x50, {1, 2, 3}), compress_whole(a, small_blocks()), compress_whole(b, indexed),
                          skippable(0x53, Bytes(40, 7)), compress_whole({}, plain)}),
            {a, b, {}}};
}

TEST(FrameScan, ItemsLocateEveryByteOfTheStreamAndOfItsContent) {
    const Stream stream = mixed_stream();
    const Bytes content = concatenated({stream.contents[0], stream.contents[1], stream.contents[2]});
    std::uint64_t content_size = 0;
    ASSERT_EQ(block_frame_scan_content_size(stream.bytes.data(), stream.bytes.size(), &content_size), BLOCK_FRAME_OK);
    EXPECT_EQ(content_size, content.size());

    const Scanned scanned = scan_stream(stream.bytes, BLOCK_FRAME_MAX_HEADER_SIZE, true);
    ASSERT_EQ(scanned.status, BLOCK_FRAME_OK);
    std::vector<block_frame_item_kind> kinds;
    Bytes decoded;
    std::uint64_t at = 0;
    for (const block_frame_scan_item &item : scanned.items) {
        kinds.push_back(item.kind);
        // Each item begins where the one before it ended.
        EXPECT_EQ(item.offset, at);
        EXPECT_EQ(item.decoded_offset, decoded.size());
        at += item.length;
        if (item.kind != BLOCK_FRAME_ITEM_BLOCK) continue;
        // A block's range holds the block and its checksum, if any, and
        // decodes to its stated length: the frame's content at its place.
        ASSERT_EQ(item.frame < 2 ? 1 : 0, item.info.block_checksums);
        const std::size_t checksum = item.info.block_checksums ? 4 : 0;
        Bytes out(item.decoded_length);
        decoder_state state;
        EXPECT_EQ(block_decompress_safe(stream.bytes.data() + item.offset, item.length - checksum, out.data(),
                                        out.size(), &state),
                  item.decoded_length);
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    EXPECT_EQ(at, stream.bytes.size());
    EXPECT_EQ(decoded, content);
    using K = block_frame_item_kind;
    const K header = BLOCK_FRAME_ITEM_FRAME_HEADER, block = BLOCK_FRAME_ITEM_BLOCK, end = BLOCK_FRAME_ITEM_END,
            skip = BLOCK_FRAME_ITEM_SKIPPABLE;
    EXPECT_EQ(kinds, (std::vector<K>{skip, header, block, block, block, block, end, header, block, block, end,
                                     BLOCK_FRAME_ITEM_SEEK_INDEX, skip, header, end, BLOCK_FRAME_ITEM_STREAM_END}));
    EXPECT_EQ(scanned.items.back().frame, 3u);

    // From a pipe, one byte at a time, the same items.
    const Scanned piped = scan_stream(stream.bytes, 1, false);
    ASSERT_EQ(piped.status, BLOCK_FRAME_OK);
    ASSERT_EQ(piped.items.size(), scanned.items.size());
    for (std::size_t k = 0; k < piped.items.size(); ++k) {
        EXPECT_EQ(piped.items[k].offset, scanned.items[k].offset);
        EXPECT_EQ(piped.items[k].decoded_length, scanned.items[k].decoded_length);
    }
}

TEST(FrameScan, ArgumentsAndTheStreamsEnd) {
    block_frame_status status;
    block_frame_scanner *scanner = block_frame_scanner_create(&status);
    ASSERT_NE(scanner, nullptr);
    block_frame_scan_item item;
    EXPECT_EQ(block_frame_scan(scanner, nullptr, 1, &item), BLOCK_FRAME_ERROR_BAD_PARAMETER);
    EXPECT_EQ(block_frame_scan(nullptr, nullptr, 0, &item), BLOCK_FRAME_ERROR_BAD_PARAMETER);
    EXPECT_EQ(block_frame_scan(scanner, nullptr, 0, nullptr), BLOCK_FRAME_ERROR_BAD_PARAMETER);
    EXPECT_EQ(block_frame_scanner_set_size(nullptr, 1), BLOCK_FRAME_ERROR_BAD_PARAMETER);
    // Nothing yet tells whether a stream begins here.
    EXPECT_EQ(block_frame_scan(scanner, nullptr, 0, &item), BLOCK_FRAME_MORE);
    EXPECT_EQ(block_frame_scanner_set_size(scanner, 10), BLOCK_FRAME_OK);
    EXPECT_EQ(block_frame_scanner_set_size(scanner, 10), BLOCK_FRAME_OK);
    EXPECT_EQ(block_frame_scanner_set_size(scanner, 11), BLOCK_FRAME_ERROR_BAD_PARAMETER);
    block_frame_scanner_free(scanner);
    block_frame_scanner_free(nullptr);

    // A stream needs a frame: skippable frames alone, or nothing, are
    // truncated, as the decoder says.
    const Bytes only_skippable = skippable(0x50, {1});
    std::uint64_t content_size = 7;
    EXPECT_EQ(block_frame_scan_content_size(only_skippable.data(), only_skippable.size(), &content_size),
              BLOCK_FRAME_ERROR_TRUNCATED);
    EXPECT_EQ(block_frame_scan_content_size(nullptr, 0, &content_size), BLOCK_FRAME_ERROR_TRUNCATED);
    EXPECT_EQ(block_frame_scan_content_size(nullptr, 0, nullptr), BLOCK_FRAME_ERROR_BAD_PARAMETER);
    // A skippable frame that runs past the stream's end is refused at its
    // header when the length is known, where it begins.
    Bytes cut = concatenated({compress_whole({'x'}, small_blocks()), skippable(0x51, Bytes(100, 1))});
    cut.resize(cut.size() - 1);
    const Scanned scanned = scan_stream(cut, 64, true);
    EXPECT_EQ(scanned.status, BLOCK_FRAME_ERROR_TRUNCATED);
    EXPECT_EQ(scanned.fault_at, cut.size() - 107);
    EXPECT_EQ(scanned.items.size(), 3u);  // the frame's header, block and end
    EXPECT_EQ(scan_stream(cut, 64, false).fault_at, cut.size() - 107);
}

// Decodes `stream` with the decoder stopping at frames' ends, in pieces of
// `piece` bytes: each frame's content, and where each stop was.
struct Stops {
    std::vector<Bytes> contents;
    std::vector<std::size_t> ends;
    block_frame_status status = BLOCK_FRAME_OK;
};

Stops decode_frame_by_frame(const Bytes &stream, unsigned threads, std::size_t piece, bool lent) {
    Stops got;
    block_frame_status status;
    block_frame_decoder *decoder = block_frame_decoder_create(threads, &status);
    EXPECT_NE(decoder, nullptr);
    EXPECT_EQ(block_frame_decoder_stop_at_frame_end(decoder, 1), BLOCK_FRAME_OK);
    Bytes room(3000), content;
    std::size_t at = 0;
    for (;;) {
        const std::size_t offer = std::min(piece, stream.size() - at);
        const bool ended = at + offer == stream.size();
        std::size_t used = 0, written = 0;
        const void *output = room.data();
        status = lent ? block_frame_decode_lent(decoder, stream.data() + at, offer, &used, &output, &written, ended)
                      : block_frame_decode(decoder, stream.data() + at, offer, &used, room.data(), room.size(),
                                           &written, ended);
        at += used;
        const auto *bytes = static_cast<const std::uint8_t *>(output);
        content.insert(content.end(), bytes, bytes + written);
        if (block_frame_is_error(status)) {
            got.status = status;
            break;
        }
        if (block_frame_decoder_frames(decoder) > got.ends.size()) {
            EXPECT_EQ(status, BLOCK_FRAME_OK);
            got.contents.push_back(content);
            got.ends.push_back(at);
            content.clear();
        }
        if (status == BLOCK_FRAME_OK && ended && used == offer) break;
    }
    block_frame_decoder_free(decoder);
    return got;
}

TEST(FrameDecodeByFrame, StopsExactlyAtEachFramesEnd) {
    const Stream stream = mixed_stream();
    // Where the scanner says each frame ends.
    std::vector<std::size_t> ends;
    for (const block_frame_scan_item &item : scan_stream(stream.bytes, stream.bytes.size(), true).items)
        if (item.kind == BLOCK_FRAME_ITEM_END) ends.push_back(item.offset + item.length);
    ASSERT_EQ(ends.size(), 3u);
    for (const unsigned threads : {0u, 1u, 4u}) {
        for (const std::size_t piece : {std::size_t{1000}, stream.bytes.size()}) {
            for (const bool lent : {false, true}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(piece) +
                             (lent ? ", lent" : ""));
                const Stops stops = decode_frame_by_frame(stream.bytes, threads, piece, lent);
                EXPECT_EQ(stops.status, BLOCK_FRAME_OK);
                EXPECT_EQ(stops.ends, ends);
                EXPECT_EQ(stops.contents, stream.contents);
            }
        }
    }
}

}  // namespace
}  // namespace blockpack::test
