// Byte-plane chunks: the layout as docs/byte-planes.md gives it, the
// transposition against its definition, what it buys on data whose low
// bytes are noise, and the refusals of damaged chunks and of chunks that
// need more memory than allowed.
#include "block_planes.h"
#include "block_codec.h"
#include "block_frame.h"
#include "documented_vectors.h"
#include "frame_calls.h"

#include <gtest/gtest.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace blockpack::test {
namespace {

Bytes planes_compress(const Bytes &content, std::size_t element_size,
                      const block_frame_params &params = small_blocks()) {
    Bytes chunk(block_planes_compress_bound(content.size(), element_size, &params));
    std::size_t written = 0;
    EXPECT_EQ(block_planes_compress(content.data(), content.size(), element_size, chunk.data(), chunk.size(), &written,
                                    &params),
              BLOCK_FRAME_OK);
    chunk.resize(written);
    return chunk;
}

struct Decoded {
    block_frame_status status;
    Bytes content;
};

// Decodes with room for exactly the content the headers state, as a caller
// that allocates the result would; checks that the headers and the decode
// agree on the status.
Decoded planes_decompress(const Bytes &chunk, std::uint64_t memory_limit = UINT64_MAX) {
    std::uint64_t size = 0;
    std::size_t element_size = 0;
    const block_frame_status walked = block_planes_content_size(chunk.data(), chunk.size(), &size, &element_size);
    Bytes content(walked == BLOCK_FRAME_OK ? size : 1 << 16);
    std::size_t written = 0;
    const block_frame_status status =
        block_planes_decompress(chunk.data(), chunk.size(), content.data(), content.size(), &written, memory_limit, 0);
    if (walked != BLOCK_FRAME_OK) {
        EXPECT_EQ(status, walked) << "the headers and the decode disagree";
    }
    content.resize(written);
    return {status, content};
}

// A random walk of little-endian values of `width` bytes: the high bytes
// change slowly, the low ones are close to noise.
Bytes random_walk(std::size_t count, std::size_t width, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    std::uint64_t value = std::uint64_t{1} << (8 * width - 2);
    for (std::size_t i = 0; i < count; ++i) {
        value += rng() % 256;
        value -= 128;
        for (std::size_t b = 0; b < width; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
    return out;
}

TEST(BytePlanes, RoundTripsEveryElementSizeAndLength) {
    for (std::size_t element_size : {1, 2, 3, 4, 8, 16, 255}) {
        for (std::size_t size : {0, 1, 3, 7, 8, 255, 4099, 300001}) {
            SCOPED_TRACE(testing::Message() << "element size " << element_size << ", " << size << " bytes");
            Bytes content = random_walk(size / 4 + 1, 4, 7);
            content.resize(size);
            const Bytes chunk = planes_compress(content, element_size);
            const Decoded decoded = planes_decompress(chunk);
            ASSERT_EQ(decoded.status, BLOCK_FRAME_OK);
            EXPECT_EQ(decoded.content, content);
            std::uint64_t stated = 0;
            std::size_t stated_element = 0;
            EXPECT_EQ(block_planes_content_size(chunk.data(), chunk.size(), &stated, &stated_element), BLOCK_FRAME_OK);
            EXPECT_EQ(stated, size);
            EXPECT_EQ(stated_element, element_size);
        }
    }
}

// A reader of plain frames gets the planes one after the other: plane p is
// byte p of every element, the first size % E planes one byte longer. This
// checks the transposition against that definition, on each of its paths.
TEST(BytePlanes, PlanesAreTheElementsBytesInOrder) {
    for (std::size_t element_size : {2, 3, 4, 8}) {
        for (std::size_t size : {5, 64, 1001, 70001}) {
            SCOPED_TRACE(testing::Message() << "element size " << element_size << ", " << size << " bytes");
            Bytes content(size);
            std::mt19937 rng(static_cast<std::uint32_t>(size));
            for (auto &byte : content) byte = static_cast<std::uint8_t>(rng());
            Bytes expected;
            for (std::size_t p = 0; p < element_size; ++p)
                for (std::size_t i = p; i < size; i += element_size) expected.push_back(content[i]);
            const Bytes chunk = planes_compress(content, element_size);
            Bytes planes(size);
            std::size_t written = 0;
            ASSERT_EQ(block_frame_decompress(chunk.data(), chunk.size(), planes.data(), planes.size(), &written),
                      BLOCK_FRAME_OK);
            EXPECT_EQ(written, size);
            EXPECT_EQ(planes, expected);
        }
    }
}

// Workers share out each frame's blocks; they change no byte.
TEST(BytePlanes, ThreadsChangeNoByte) {
    const Bytes content = random_walk(75001, 4, 13);
    for (std::size_t element_size : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "element size " << element_size);
        const Bytes chunk = planes_compress(content, element_size);
        EXPECT_EQ(planes_compress(content, element_size, small_blocks(3)), chunk);
        Bytes decoded(content.size());
        std::size_t written = 0;
        EXPECT_EQ(block_planes_decompress(chunk.data(), chunk.size(), decoded.data(), decoded.size(), &written,
                                          UINT64_MAX, 3),
                  BLOCK_FRAME_OK);
        EXPECT_EQ(decoded, content);
    }
}

// Element size 1 is one plane, the content itself: a plain frame.
TEST(BytePlanes, ElementSizeOneIsAPlainFrame) {
    const Bytes content = random_walk(50000, 2, 3);
    EXPECT_EQ(planes_compress(content, 1), compress_whole(content, small_blocks()));
}

// Values whose low byte is noise: interleaved, no block finds matches; in
// planes the high bytes compress and the noise is stored by itself.
TEST(BytePlanes, StructuredPlanesCompressBesideNoise) {
    const Bytes content = random_walk(500000, 2, 11);
    const block_frame_params params = block_frame_default_params();
    const std::size_t plain = compress_whole(content, params).size();
    const std::size_t planes = planes_compress(content, 2, params).size();
    EXPECT_GT(plain, content.size() * 95 / 100);
    EXPECT_LT(planes, content.size() * 80 / 100);
}

TEST(BytePlanes, DocumentedVectorIsWrittenAndRead) {
    const auto vectors = documented_vectors("byte-planes.md");
    ASSERT_EQ(vectors.count("five-bytes"), 1u);
    const Bytes content = {0x01, 0x00, 0x02, 0x00, 0x03};
    EXPECT_EQ(planes_compress(content, 2), vectors.at("five-bytes").bytes);
    const Decoded decoded = planes_decompress(vectors.at("five-bytes").bytes);
    EXPECT_EQ(decoded.status, BLOCK_FRAME_OK);
    EXPECT_EQ(decoded.content, content);
}

// The parts of a chunk of 11,999 bytes of 4-byte elements: its layout
// header and its planes' frames, which the tests put together as damage
// would.
struct Parts {
    Bytes content = [] {
        Bytes walk = random_walk(3000, 4, 5);
        walk.pop_back();
        return walk;
    }();
    Bytes layout;
    std::vector<Bytes> frames;

    Parts() {
        const Bytes chunk = planes_compress(content, 4);
        layout.assign(chunk.begin(), chunk.begin() + 24);
        for (std::size_t p = 0; p < 4; ++p) {
            Bytes plane;
            for (std::size_t i = p; i < content.size(); i += 4) plane.push_back(content[i]);
            frames.push_back(compress_whole(plane, small_blocks()));
        }
        EXPECT_EQ(joined(), chunk) << "the layout header and then each plane's frame";
    }

    Bytes joined() const {
        Bytes all = layout;
        for (const Bytes &frame : frames) all.insert(all.end(), frame.begin(), frame.end());
        return all;
    }

    // The layout's checksum made to match its fields again, so that a
    // changed field is the only fault.
    void reseal() {
        const std::uint64_t digest = XXH3_64bits(layout.data(), 20);
        for (int k = 0; k < 4; ++k) layout[20 + k] = static_cast<std::uint8_t>(digest >> (8 * k));
    }
};

TEST(BytePlanes, DamagedChunksAreRefused) {
    const struct {
        const char *what;
        void (*damage)(Parts &);
        block_frame_status status;
    } cases[] = {
        {"a layout byte flipped", [](Parts &c) { c.layout[14] ^= 1; }, BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM},
        {"another layout version", [](Parts &c) { c.layout[8] = 2; }, BLOCK_FRAME_ERROR_UNSUPPORTED_VERSION},
        {"another header length", [](Parts &c) { c.layout[4] = 17; }, BLOCK_FRAME_ERROR_BAD_DESCRIPTOR},
        {"a reserved byte set", [](Parts &c) { c.layout[11] = 1, c.reseal(); }, BLOCK_FRAME_ERROR_BAD_DESCRIPTOR},
        {"element size 1", [](Parts &c) { c.layout[9] = 1, c.reseal(); }, BLOCK_FRAME_ERROR_BAD_DESCRIPTOR},
        {"element size 3", [](Parts &c) { c.layout[9] = 3, c.reseal(); }, BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH},
        {"a content size one more", [](Parts &c) { c.layout[12] += 1, c.reseal(); },
         BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH},
        {"the last plane dropped", [](Parts &c) { c.frames.pop_back(); }, BLOCK_FRAME_ERROR_TRUNCATED},
        {"a plane repeated", [](Parts &c) { c.frames.push_back(c.frames.back()); }, BLOCK_FRAME_ERROR_TRAILING_DATA},
        {"planes of other lengths swapped", [](Parts &c) { std::swap(c.frames[0], c.frames[3]); },
         BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH},
        {"a skippable frame among the planes",
         [](Parts &c) {
             c.frames[1].insert(c.frames[1].begin(), {0x42, 0x50, 0x4B, 0x50, 0, 0, 0, 0});
         },
         BLOCK_FRAME_ERROR_BAD_DESCRIPTOR},
        {"bytes that begin no frame after the planes", [](Parts &c) { c.frames[3].push_back(0x41); },
         BLOCK_FRAME_ERROR_TRAILING_DATA},
        {"a plane's content checksum flipped", [](Parts &c) { c.frames[2].back() ^= 0x80; },
         BLOCK_FRAME_ERROR_CONTENT_CHECKSUM},
        {"a frame that states its plane's length and holds no block",
         [](Parts &c) {
             Bytes empty = compress_whole({}, small_blocks());
             empty[7] = 3000 & 0xFF, empty[8] = 3000 >> 8;
             const std::uint64_t digest = XXH3_64bits(empty.data(), 15);
             for (int k = 0; k < 4; ++k) empty[15 + k] = static_cast<std::uint8_t>(digest >> (8 * k));
             c.frames[1] = empty;
         },
         BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Parts parts;
        c.damage(parts);
        const Bytes chunk = parts.joined();
        EXPECT_EQ(planes_decompress(chunk).status, c.status);
        // All but a checksum show in the headers, before a caller allocates.
        if (c.status != BLOCK_FRAME_ERROR_CONTENT_CHECKSUM) {
            std::uint64_t size = 0;
            std::size_t element_size = 0;
            EXPECT_EQ(block_planes_content_size(chunk.data(), chunk.size(), &size, &element_size), c.status)
                << "from the headers alone";
        }
    }
}

// A plane's full block and its short last one swapped keep the frame's
// total, so only the rule that no block but the last is short finds it:
// the chunk is refused from its headers as a plain frame would be.
TEST(BytePlanes, APlaneWithItsShortBlockFirstIsRefusedFromTheHeaders) {
    const Bytes chunk = planes_compress(random_walk(BLOCK_FRAME_MIN_BLOCK_SIZE + 500, 2, 7), 2);
    const Bytes frames(chunk.begin() + 24, chunk.end());
    const Scanned scanned = scan_stream(frames, frames.size(), true);
    ASSERT_EQ(scanned.status, BLOCK_FRAME_OK);
    const block_frame_scan_item &full = scanned.items[1], &last = scanned.items[2];
    ASSERT_EQ(last.kind, BLOCK_FRAME_ITEM_BLOCK);
    ASSERT_EQ(last.decoded_length, 500u);
    const auto at = [&](std::uint64_t offset) { return chunk.begin() + 24 + static_cast<std::ptrdiff_t>(offset); };
    Bytes swapped(chunk.begin(), at(full.offset));
    swapped.insert(swapped.end(), at(last.offset), at(last.offset + last.length));
    swapped.insert(swapped.end(), at(full.offset), at(full.offset + full.length));
    swapped.insert(swapped.end(), at(last.offset + last.length), chunk.end());
    ASSERT_EQ(swapped.size(), chunk.size());
    std::uint64_t size = 0;
    std::size_t element_size = 0;
    EXPECT_EQ(block_planes_content_size(swapped.data(), swapped.size(), &size, &element_size),
              BLOCK_FRAME_ERROR_BLOCK_SIZE);
    EXPECT_EQ(planes_decompress(swapped).status, BLOCK_FRAME_ERROR_BLOCK_SIZE);
}

TEST(BytePlanes, ChunksCutShortAreTruncated) {
    const Bytes chunk = documented_vectors("byte-planes.md").at("five-bytes").bytes;
    for (std::size_t cut = 0; cut < chunk.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        EXPECT_EQ(planes_decompress(Bytes(chunk.begin(), chunk.begin() + cut)).status, BLOCK_FRAME_ERROR_TRUNCATED);
    }
}

// The limit is the frame decoder's, on its buffers for each frame, which it
// refuses at the frame's header: it holds for plain frames and planes alike.
TEST(BytePlanes, MemoryLimitRefusesLargeBlocksAtTheHeader) {
    // Planes longer than a block: each frame needs a whole block's buffers.
    const Bytes content = random_walk(75000, 4, 9);
    const block_frame_params params = small_blocks();
    const std::uint64_t needed = block_frame_decoder_memory(params.block_size, 0);
    for (std::size_t element_size : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "element size " << element_size);
        const Bytes chunk = planes_compress(content, element_size, params);
        EXPECT_EQ(planes_decompress(chunk, needed - 1).status, BLOCK_FRAME_ERROR_MEMORY_LIMIT);
        EXPECT_EQ(planes_decompress(chunk, needed).content, content);
    }
}

TEST(BytePlanes, RefusesTooLittleRoomAndBadParameters) {
    const Bytes content = random_walk(1000, 4, 9);
    for (std::size_t element_size : {1, 4}) {
        const Bytes chunk = planes_compress(content, element_size);
        Bytes room(content.size() - 1);
        std::size_t written = 0;
        EXPECT_EQ(
            block_planes_decompress(chunk.data(), chunk.size(), room.data(), room.size(), &written, UINT64_MAX, 0),
            BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL)
            << "element size " << element_size;
    }
    const block_frame_params good = small_blocks();
    block_frame_params bad_level = good;
    bad_level.level = BLOCK_LEVEL_MAX + 1;
    block_frame_params bad_block = good;
    bad_block.block_size = 1000;
    const struct {
        std::size_t element_size;
        const block_frame_params *params;
    } refused[] = {{0, &good}, {256, &good}, {4, &bad_level}, {4, &bad_block}, {4, nullptr}};
    for (const auto &r : refused) {
        EXPECT_EQ(block_planes_compress_bound(0, r.element_size, r.params), 0u);
    }
    EXPECT_NE(block_planes_compress_bound(0, 255, &good), 0u);
    Bytes out(1 << 16);
    std::size_t written = 0;
    EXPECT_EQ(block_planes_compress(content.data(), content.size(), 256, out.data(), out.size(), &written, &good),
              BLOCK_FRAME_ERROR_BAD_PARAMETER);
}

}  // namespace
}  // namespace blockpack::test
