// The seek index: written after a frame on request, found from the end of a
// file, and refused, never followed, when it is damaged or describes
// another frame; frames with it still decode with the streaming decoder.
#include "block_frame.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <gtest/gtest.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <functional>
#include <string>

namespace blockpack::test {
namespace {

// The test contents are measured in this unit, so small_blocks must use it as its block size: 2 *
// block + 1000 bytes have to give the three entries that the field offsets below assume.
constexpr std::uint64_t block = BLOCK_FRAME_MIN_BLOCK_SIZE;

// Differs from small_blocks in the seek index alone, so a test can set frames with and without one
// side by side.
block_frame_params indexed(unsigned threads = 0) {
    block_frame_params params = small_blocks(threads);
    params.seek_index = 1;
    return params;
}

// The output buffer is fixed at 8 MiB, and a content larger than that would fail here for lack of
// room. The result is cut to what the library says it wrote, whatever the status.
Bytes decompressed(const Bytes &file, block_frame_status expected = BLOCK_FRAME_OK) {
    Bytes out(8 << 20);
    std::size_t written = 0;
    EXPECT_EQ(block_frame_decompress(file.data(), file.size(), out.data(), out.size(), &written), expected);
    out.resize(written);
    return out;
}

// Every block as a walk of the frame's items finds it, against what the
// index says of it.
void expect_locations_of_the_walk(const Bytes &file, const block_frame_index &index) {
    // The walk reads the header first because the later items are read with the info it fills in.
    // An ASSERT that fails leaves only this helper, and the calling test goes on.
    block_frame_item item;
    block_frame_info info;
    ASSERT_EQ(block_frame_read_header(file.data() + index.frame_offset, file.size() - index.frame_offset, &item, &info),
              BLOCK_FRAME_OK);
    // Block 0 starts where the header ends. From here `at` counts bytes of the file and `decoded`
    // bytes of the content, the two offsets the index has to give for each block.
    std::uint64_t at = index.frame_offset + item.length, decoded = 0, k = 0;
    for (;; ++k) {
        ASSERT_EQ(block_frame_read_item(&info, file.data() + at, file.size() - at, &item), BLOCK_FRAME_OK);
        // Leaves before k is raised and before the index is asked, so k ends as the number of
        // blocks and `item` still holds the end item.
        if (item.kind == BLOCK_FRAME_ITEM_END) break;
        block_frame_block_location location;
        ASSERT_EQ(block_frame_index_block(&index, k, &location), BLOCK_FRAME_OK);
        EXPECT_EQ(location.compressed_offset, at);
        EXPECT_EQ(location.compressed_length, item.length);
        EXPECT_EQ(location.decoded_offset, decoded);
        EXPECT_EQ(location.decoded_length, item.decoded_length);
        at += item.length;
        decoded += item.decoded_length;
    }
    EXPECT_EQ(k, index.block_count);
    EXPECT_EQ(decoded, index.content_size);
    // `at` is where the end item starts, and `item` is still that item, so the sum is the first
    // byte after the frame.
    EXPECT_EQ(at + item.length, index.frame_offset + index.frame_length);
    block_frame_block_location past;
    // k now equals the block count, one past the last valid block number. In a frame of no blocks
    // that is block 0.
    EXPECT_EQ(block_frame_index_block(&index, k, &past), BLOCK_FRAME_ERROR_BAD_PARAMETER);
}

TEST(FrameIndex, EveryBlockCountAndWriterRoundTrips) {
    struct Writer {
        const char *name;
        // The params come by value, so a writer can change its own copy without touching those of
        // the next writer.
        std::function<Bytes(const Bytes &, block_frame_params)> write;
    };
    const Writer writers[] = {
        {"one-shot", [](const Bytes &c, block_frame_params p) { return compress_whole(c, p); }},
        {"streamed", [](const Bytes &c, block_frame_params p) { return stream_encode(c, p, 7777, 333).bytes; }},
        {"threads",
         [](const Bytes &c, block_frame_params p) {
             p.threads = 3;
             return stream_encode(c, p, 100000, 5000, true).bytes;
         }},
    };
    // Sizes on both sides of a block's edge: they make 0, 1, 1, 1, 2, 3, 8 and 40 blocks.
    for (const std::uint64_t size :
         {std::uint64_t{0}, std::uint64_t{1}, block - 1, block, block + 1, 3 * block, 7 * block + 5, 40 * block}) {
        const Bytes content = text_like(size, static_cast<std::uint32_t>(size));
        // Two bits, one for each kind of checksum: 1 is the content checksum alone, 2 the block
        // checksums alone, 3 both.
        for (const int checksums : {0, 1, 2, 3}) {
            block_frame_params params = indexed();
            params.content_checksum = checksums & 1;
            params.block_checksums = (checksums & 2) != 0;
            // Copied after the checksums are set, so that `without` differs from the indexed frame
            // in nothing but the index.
            block_frame_params plain = params;
            plain.seek_index = 0;
            const Bytes without = compress_whole(content, plain);
            for (const Writer &w : writers) {
                SCOPED_TRACE(std::string(w.name) + " size " + std::to_string(size) + " checksums " +
                             std::to_string(checksums));
                const Bytes file = w.write(content, params);
                // The index follows the frame as it would be without it; the
                // one-shot frame states its size, the streamed ones do not.
                const std::uint64_t blocks = (size + block - 1) / block;
                // Rounded up: block + 1 bytes give 2 blocks and 0 bytes give none, yet even the
                // empty frame has an index. The ASSERT also guards the subtraction from file.end()
                // below, which would otherwise reach before the start of a shorter file.
                ASSERT_GT(file.size(), BLOCK_FRAME_INDEX_SIZE(blocks));
                if (std::string(w.name) == "one-shot") {
                    EXPECT_EQ(Bytes(file.begin(), file.end() - BLOCK_FRAME_INDEX_SIZE(blocks)), without);
                    // The bound is asked with the indexed params, so it has to leave room for the
                    // index as well as the frame.
                    EXPECT_LE(file.size(), block_frame_compress_bound(size, &params));
                }
                EXPECT_EQ(decompressed(file), content);
                const Indexed through = read_through_indexes(file, 48);
                EXPECT_EQ(through.status, BLOCK_FRAME_OK) << block_frame_message(through.status);
                EXPECT_EQ(through.content, content);

                block_frame_index index;
                std::uint64_t needed = 0;
                // The whole file is handed over as the bytes before its end, so the call has no
                // reason to ask for more.
                ASSERT_EQ(block_frame_index_find(file.data(), file.size(), file.size(), &index, &needed),
                          BLOCK_FRAME_OK);
                EXPECT_EQ(index.block_count, blocks);
                EXPECT_EQ(index.frame_offset, 0u);
                EXPECT_EQ(index.index_length, BLOCK_FRAME_INDEX_SIZE(blocks));
                expect_locations_of_the_walk(file, index);
            }
        }
    }
}

// Concatenated frames each with its index are found from the end one after
// the other; where one has none the search stops there, and the streaming
// decoder reads them all either way.
TEST(FrameIndex, ConcatenatedFramesAreFoundFromTheEnd) {
    // Three shapes of last block: a ends in one of 17 bytes, b is a single half block, and c fills
    // its five blocks exactly.
    const Bytes a = text_like(3 * block + 17, 1), b = random_bytes(block / 2, 2), c = runs(5 * block, 3);
    block_frame_params big = indexed();
    // Makes the middle frame's block size differ from its neighbours', so a size carried over from
    // one index to the next would show.
    big.block_size = 4 * block;
    block_frame_params plain = small_blocks();
    const Bytes skippable = {0x42, 0x50, 0x4B, 0x50, 2, 0, 0, 0, 9, 9};
    struct Case {
        const char *name;
        Bytes file;
        block_frame_status status;
        // Frames read from the end before the search stopped.
        std::size_t frames;
        // Content of those frames in file order, though they are found last first: with the first
        // frame lacking an index it is b then c.
        Bytes content;
    };
    const Case cases[] = {
        {"three indexed",
         concatenated({compress_whole(a, indexed()), compress_whole(b, big), compress_whole(c, indexed())}),
         BLOCK_FRAME_OK, 3, concatenated({a, b, c})},
        {"the first without",
         concatenated({compress_whole(a, plain), compress_whole(b, big), compress_whole(c, indexed())}),
         BLOCK_FRAME_ERROR_NO_INDEX, 2, concatenated({b, c})},
        {"a skippable frame after the last",
         concatenated({compress_whole(a, indexed()), skippable}),
         BLOCK_FRAME_ERROR_NO_INDEX,
         0,
         {}},
        {"no index at all", compress_whole(a, plain), BLOCK_FRAME_ERROR_NO_INDEX, 0, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Indexed through = read_through_indexes(k.file);
        EXPECT_EQ(through.status, k.status) << block_frame_message(through.status);
        EXPECT_EQ(through.frames, k.frames);
        EXPECT_EQ(through.content, k.content);
        // Compared with the one-shot decoder and not with k.content, which lacks the frames that
        // the search never reached.
        EXPECT_EQ(stream_decode(k.file, 2, 1000, 3000).bytes, decompressed(k.file));
    }
}

// The index of a 3-block frame, at the end of the file: where each field
// lies, from the index's first byte.
const Bytes content = text_like(2 * block + 1000, 7);
// These constants are initialised in the order they are written: the frame needs `content`, and
// index_at needs the frame's size. Moving one above what it uses would read an object not yet
// built.
const Bytes frame_with_index = compress_whole(content, indexed());
// 36 bytes before the entries, 8 for each of the 3 blocks, then 4 of checksum and 4 of trailer: 68
// in all.
constexpr std::size_t index_size = 44 + 3 * 8;
const std::size_t index_at = frame_with_index.size() - index_size;
// Unscoped and based on size_t, so that a field can be added to an offset directly. With three
// entries the checksum lies at 60 and the trailer at 64, which ends the index at 68.
enum Field : std::size_t {
    length_field = 4,
    count = 8,
    content_size = 16,
    exponent = 24,
    flags = 25,
    reserved = 26,
    frame_length = 28,
    entries = 36,
    checksum = 36 + 3 * 8,
    // Lies after the checksum and outside the bytes it covers, so a damaged trailer needs no
    // reseal.
    trailer = checksum + 4
};

std::uint64_t get(const Bytes &f, std::size_t field, int width = 8) {
    std::uint64_t v = 0;
    // Little-endian: the highest byte is taken first and shifted up by those below it, so F4 FF FF
    // FF read with width 4 gives 0xFFFFFFF4.
    for (int k = width; k-- > 0;) v = v << 8 | f[index_at + field + k];
    return v;
}

void put(Bytes &f, std::size_t field, std::uint64_t value, int width = 8) {
    // The inverse of get. Only the low `width` bytes are stored, and the neighbouring fields stay
    // as they are.
    for (int k = 0; k < width; ++k) f[index_at + field + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Rewrites the index's checksum after a change, as a writer of a wrong
// index would.
void reseal(Bytes &f) { put(f, checksum, XXH3_64bits(f.data() + index_at, checksum) & 0xFFFFFFFF, 4); }

// A damage that sets a field and reseals the index.
std::function<void(Bytes &)> resealed(std::size_t field, std::uint64_t value, int width = 8) {
    // Captures by copy, since the returned function outlives the parameters. The reseal has to
    // come after the put: with a stale checksum the index would be refused for that, and the check
    // of the field itself would go untested.
    return [=](Bytes &f) {
        put(f, field, value, width);
        reseal(f);
    };
}

TEST(FrameIndex, AHostileIndexIsRefusedNeverFollowed) {
    struct Case {
        const char *name;
        std::function<void(Bytes &)> damage;
        block_frame_status status;
        bool frame_intact = true;  // the streaming decoder still reads the content
    };
    // Entry 1, the offset of block 1. The frame starts the file, so this is also the block's place
    // in the file, which the damaged-block case uses.
    const std::uint64_t second = get(frame_with_index, entries + 8);
    // Three blocks of content can only mean 2 * block + 1 to 3 * block bytes. So 3 * block + 1
    // needs a fourth block and 2 * block only two, both visible within the index, while 2 * block
    // + 999 still needs three and is contradicted only by the frame's header.
    const Case cases[] = {
        {"a flipped bit in an offset", [](Bytes &f) { f[index_at + entries + 9] ^= 1; }, BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a flipped bit in the checksum", [](Bytes &f) { f[index_at + checksum] ^= 1; }, BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a trailer longer than the file", [](Bytes &f) { put(f, trailer, 0xFFFFFFF4, 4); },
         BLOCK_FRAME_ERROR_NO_INDEX},
        {"a trailer that is no index length", [](Bytes &f) { put(f, trailer, index_size + 1, 4); },
         BLOCK_FRAME_ERROR_NO_INDEX},
        {"a trailer pointing inside the index", [](Bytes &f) { put(f, trailer, index_size - 8, 4); },
         BLOCK_FRAME_ERROR_NO_INDEX},
        {"a length field that disagrees", resealed(length_field, index_size, 4), BLOCK_FRAME_ERROR_BAD_INDEX, false},
        {"more blocks than entries", resealed(count, 4), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a count near 2^64", resealed(count, ~std::uint64_t{0}), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a content size for more blocks", resealed(content_size, 3 * block + 1), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a content size for fewer blocks", resealed(content_size, 2 * block), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a content size that the header contradicts", resealed(content_size, 2 * block + 999),
         BLOCK_FRAME_ERROR_BAD_INDEX},
        {"offsets out of order",
         [](Bytes &f) {
             // Both entries are read before either is written, or the second put would store back
             // the value the first had just overwritten.
             const std::uint64_t one = get(f, entries + 8), two = get(f, entries + 16);
             put(f, entries + 8, two);
             put(f, entries + 16, one);
             reseal(f);
         },
         BLOCK_FRAME_ERROR_BAD_INDEX},
        {"an offset past the frame", resealed(entries + 16, get(frame_with_index, frame_length)),
         BLOCK_FRAME_ERROR_BAD_INDEX},
        {"an offset one byte on", resealed(entries + 8, second + 1), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a frame longer than the bytes before the index",
         resealed(frame_length, get(frame_with_index, frame_length) + 1), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a block size off the range", resealed(exponent, 15, 1), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"another block size", resealed(exponent, 17, 1), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a reserved flag", resealed(flags, 0x87, 1), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"flags that the header contradicts", resealed(flags, 0x05, 1),  // no block checksums
         BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a reserved byte set", resealed(reserved + 1, 1, 1), BLOCK_FRAME_ERROR_BAD_INDEX},
        {"the index of a frame of another content",
         [](Bytes &f) {
             // Content of the same length makes the same number of blocks, so this index has the
             // same size and fits in place. Its own checksum is right, and what is wrong is that
             // it belongs to another frame.
             const Bytes other = compress_whole(random_bytes(content.size(), 8), indexed());
             std::copy(other.end() - index_size, other.end(), f.begin() + static_cast<std::ptrdiff_t>(index_at));
         },
         BLOCK_FRAME_ERROR_BAD_INDEX},
        {"a header the index does not describe",
         [](Bytes &f) {
             const Bytes other = compress_whole(content, small_blocks());
             // 19 bytes are the whole header of a frame that states its content size.
             std::copy(other.begin(), other.begin() + 19, f.begin());
             f[5] ^= 0x01;  // no content checksum, so a damaged descriptor checksum
         },
         BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM, false},
        {"a damaged block", [&](Bytes &f) { f[second + 200] ^= 0x20; }, BLOCK_FRAME_ERROR_BAD_BLOCK, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Bytes file = frame_with_index;
        k.damage(file);
        // A damage that happened to change nothing would leave its case testing an intact file.
        ASSERT_NE(file, frame_with_index);
        const Indexed through = read_through_indexes(file);
        EXPECT_EQ(through.status, k.status) << block_frame_message(through.status);
        // Holds for the damaged block too: block 0 before it is intact, yet no part of the frame's
        // content may be handed out.
        EXPECT_TRUE(through.content.empty());
        if (k.frame_intact) {
            // The streaming decoder does not depend on what the index says, so damage confined to
            // the index must leave both its status and its output as they were.
            EXPECT_EQ(decompressed(file), content);
        }
    }
}

// Each call refuses what it is there to check, without leaving it to a
// later one: find refuses an entry 0 that is not where the header ends
// (decoding block 0 would fail later anyway), and check_header refuses a
// header whose content size is not the index's (decoding the last block
// would fail later anyway).
TEST(FrameIndex, FindAndCheckHeaderEachRefuseTheirOwnFaults) {
    // Entry 0, which has to be the offset where the header ends.
    const std::uint64_t first = get(frame_with_index, entries);
    const struct {
        const char *name;
        std::size_t field;
        std::uint64_t value;
        bool found;  // refused by check_header, not by find
    } cases[] = {
        {"entry 0 a byte early", entries, first - 1, false},
        {"entry 0 a byte late", entries, first + 1, false},
        {"a content size a byte short", content_size, content.size() - 1, true},
        {"a content size a byte long", content_size, content.size() + 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = frame_with_index;
        // Resealed, so the checksum matches and the wrong value itself has to be noticed. The
        // content sizes end in 999 and 1001 bytes past two blocks, which still make three, so the
        // index agrees with itself and find accepts it.
        resealed(c.field, c.value)(f);
        block_frame_index index;
        std::uint64_t needed = 0;
        const block_frame_status found = block_frame_index_find(f.data(), f.size(), f.size(), &index, &needed);
        EXPECT_EQ(found, c.found ? BLOCK_FRAME_OK : BLOCK_FRAME_ERROR_BAD_INDEX);
        if (found == BLOCK_FRAME_OK) {
            // Given as many bytes as the longest header takes, so a refusal cannot come from too
            // short an input.
            EXPECT_EQ(block_frame_index_check_header(&index, f.data(), BLOCK_FRAME_MAX_HEADER_SIZE),
                      BLOCK_FRAME_ERROR_BAD_INDEX);
        }
    }
}

// The caller reads: the library says how much, never more than the bytes
// before `end`, and takes nothing it was not given.
TEST(FrameIndex, TheCallerReadsWhatTheIndexNeeds) {
    const Bytes &f = frame_with_index;
    const std::uint64_t end = f.size();
    block_frame_index index;
    // Starts at a value no call should give, so that one left unset would show.
    std::uint64_t needed = 7;
    // Three bytes cannot hold the 4-byte trailer, so the length is still unknown and the call asks
    // for the smallest index, 44 bytes.
    EXPECT_EQ(block_frame_index_find(f.data() + end - 3, 3, end, &index, &needed), BLOCK_FRAME_MORE);
    EXPECT_EQ(needed, BLOCK_FRAME_INDEX_SIZE(0));
    // These 44 bytes include the trailer, so the call can now name the full 68.
    EXPECT_EQ(block_frame_index_find(f.data() + end - 44, 44, end, &index, &needed), BLOCK_FRAME_MORE);
    EXPECT_EQ(needed, index_size);
    // `needed` is both the size passed in and the place for the answer. That works because the
    // arguments are evaluated before the call writes to it. The index alone is enough here,
    // without the frame's bytes.
    EXPECT_EQ(block_frame_index_find(f.data() + end - needed, needed, end, &index, &needed), BLOCK_FRAME_OK);
    EXPECT_EQ(needed, 0u);
    // The entries are not copied: they point into the caller's bytes, which have to live as long
    // as the index is used.
    EXPECT_EQ(index.entries, f.data() + index_at + entries);
    // A trailer that claims an index of 4 GiB in a file that could hold one:
    // the caller is told, and may refuse to read so much.
    Bytes claim = {0xF4, 0xFF, 0xFF, 0xFF};
    // 0xFFFFFFF4 less the fixed 44 bytes is 536870905 entries of 8 bytes exactly, so it is a
    // possible index length, and a file of 2^40 bytes has room for it.
    EXPECT_EQ(block_frame_index_find(claim.data(), 4, std::uint64_t{1} << 40, &index, &needed), BLOCK_FRAME_MORE);
    EXPECT_EQ(needed, 0xFFFFFFF4u);
    // 43 bytes are one short of the smallest index, so there is nothing to ask for.
    EXPECT_EQ(block_frame_index_find(claim.data(), 4, 43, &index, &needed), BLOCK_FRAME_ERROR_NO_INDEX);
    // Four bytes cannot lie before an end of 3: the caller's arguments contradict each other,
    // which is not a matter of the file.
    EXPECT_EQ(block_frame_index_find(claim.data(), 4, 3, &index, &needed), BLOCK_FRAME_ERROR_BAD_PARAMETER);
    // An empty file is valid input, even with a null pointer, and simply has no index.
    EXPECT_EQ(block_frame_index_find(nullptr, 0, 0, &index, &needed), BLOCK_FRAME_ERROR_NO_INDEX);

    // Found anew, since the failed calls above were given the same `index`.
    ASSERT_EQ(block_frame_index_find(f.data(), f.size(), end, &index, &needed), BLOCK_FRAME_OK);
    // One byte short of the 19-byte header.
    EXPECT_EQ(block_frame_index_check_header(&index, f.data(), 18), BLOCK_FRAME_MORE);
    block_frame_block_location at;
    // The last block, which holds only 1000 bytes: the room it needs is its own decoded length,
    // not the block size.
    ASSERT_EQ(block_frame_index_block(&index, 2, &at), BLOCK_FRAME_OK);
    Bytes out(at.decoded_length);
    // Set to 1 so that the check below sees the failed call reset it to 0.
    std::size_t written = 1;
    EXPECT_EQ(block_frame_index_decode_block(&index, 2, f.data() + at.compressed_offset, at.compressed_length,
                                             out.data(), out.size() - 1, &written),
              BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL);
    EXPECT_EQ(written, 0u);
    // The compressed length has to be the one the index gives. A byte less is refused as a
    // disagreement with the index, not answered with a request for more.
    EXPECT_EQ(block_frame_index_decode_block(&index, 2, f.data() + at.compressed_offset, at.compressed_length - 1,
                                             out.data(), out.size(), &written),
              BLOCK_FRAME_ERROR_BAD_INDEX);
    // Blocks are numbered 0 to 2, so 3 is the caller's mistake whatever bytes come with it.
    EXPECT_EQ(block_frame_index_decode_block(&index, 3, f.data(), 10, out.data(), out.size(), &written),
              BLOCK_FRAME_ERROR_BAD_PARAMETER);
    // The refused calls leave the index usable, and a buffer of exactly the decoded length is
    // enough.
    EXPECT_EQ(block_frame_index_decode_block(&index, 2, f.data() + at.compressed_offset, at.compressed_length,
                                             out.data(), out.size(), &written),
              BLOCK_FRAME_OK);
    EXPECT_EQ(Bytes(content.begin() + static_cast<std::ptrdiff_t>(at.decoded_offset), content.end()), out);
}

}  // namespace
}  // namespace blockpack::test
