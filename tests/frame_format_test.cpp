// The formats as docs/frame-format.md and docs/block-format.md give them:
// their test vectors in both directions, damaged frames and blocks that
// must each be refused (frames with the status that names the damage), and
// the streams that must decode.
#include "block_frame.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <gtest/gtest.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace blockpack::test {
namespace {

struct Vector {
    std::string kind;  // what the document says of it, e.g. OK or refused
    Bytes bytes;
};

// The vectors of a format document, by name: the hex of each ```hex KIND
// NAME block.
std::map<std::string, Vector> documented_vectors(const std::string &document) {
    std::ifstream doc(BLOCKPACK_SOURCE_DIR "/docs/" + document);
    EXPECT_TRUE(doc.is_open()) << document;
    std::map<std::string, Vector> vectors;
    std::string line, name;
    bool inside = false;
    while (std::getline(doc, line)) {
        if (!inside && line.rfind("```hex ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string kind;
            words >> kind >> name;
            EXPECT_EQ(vectors.count(name), 0u) << name << " twice";
            vectors[name].kind = kind;
            inside = true;
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside) {
            std::istringstream hex(line);
            unsigned byte;
            while (hex >> std::hex >> byte) vectors[name].bytes.push_back(static_cast<std::uint8_t>(byte));
        }
    }
    return vectors;
}

Bytes digits(std::size_t n) {
    Bytes b(n);
    for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>('0' + k % 10);
    return b;
}

Bytes compress(const Bytes &content, const block_frame_params &params = small_blocks()) {
    return compress_whole(content, params);
}

struct Decoded {
    block_frame_status status;
    Bytes content;
};

// One-shot, then streamed through workers in odd pieces: both must agree.
Decoded decompress(const Bytes &frames, std::size_t capacity = 1 << 20) {
    Bytes content(capacity);
    std::size_t written = 0;
    const block_frame_status status =
        block_frame_decompress(frames.data(), frames.size(), content.data(), content.size(), &written);
    content.resize(written);
    const Streamed streamed = stream_decode(frames, 3, 999, 4097);
    EXPECT_EQ(streamed.status, status) << "streamed through workers";
    if (status == BLOCK_FRAME_OK) {
        EXPECT_EQ(streamed.bytes, content);
    }
    return {status, content};
}

TEST(FrameVectors, EncodeAndDecodeAsDocumented) {
    const std::map<std::string, Vector> vectors = documented_vectors("frame-format.md");
    // The library writes the first three; the rest are other writers'
    // choices that a reader must accept.
    const std::map<std::string, Bytes> written = {
        {"empty", {}}, {"one-byte", {0x41}}, {"two-blocks", digits(BLOCK_FRAME_MIN_BLOCK_SIZE + 10)}};
    const std::map<std::string, Bytes> contents = {{"stored-block", {0x41}}, {"filler", {0x41}}};
    // The statuses the vectors are marked with, as the document names them.
    const std::map<std::string, block_frame_status> statuses = {
        {"OK", BLOCK_FRAME_OK},
        {"TRUNCATED", BLOCK_FRAME_ERROR_TRUNCATED},
        {"TRAILING_DATA", BLOCK_FRAME_ERROR_TRAILING_DATA},
        {"BLOCK_CHECKSUM", BLOCK_FRAME_ERROR_BLOCK_CHECKSUM},
        {"CONTENT_CHECKSUM", BLOCK_FRAME_ERROR_CONTENT_CHECKSUM}};
    std::size_t decoding = 0;
    for (const auto &[name, vector] : vectors) {
        SCOPED_TRACE(name);
        if (vector.kind.ends_with("INDEX")) continue;  // seek indexes, read below
        ASSERT_EQ(statuses.count(vector.kind), 1u) << vector.kind;
        const block_frame_status status = statuses.at(vector.kind);
        const Decoded decoded = decompress(vector.bytes);
        EXPECT_EQ(decoded.status, status) << block_frame_message(decoded.status);
        if (status != BLOCK_FRAME_OK) continue;
        ++decoding;
        if (written.count(name)) {
            EXPECT_EQ(compress(written.at(name)), vector.bytes);
            EXPECT_EQ(decoded.content, written.at(name));
        } else {
            ASSERT_EQ(contents.count(name), 1u);
            EXPECT_EQ(decoded.content, contents.at(name));
        }
    }
    EXPECT_EQ(decoding, written.size() + contents.size());
    // The checksum the document names for no bytes, and the low half of the
    // content checksum as the one-byte block's checksum.
    EXPECT_EQ(XXH3_64bits(nullptr, 0), 0x2D06800538D394C2u);
    EXPECT_EQ(XXH3_64bits("A", 1) & 0xFFFFFFFFu, 0x5C553485u);
}

// The index vectors follow the frame they are named after: the library
// writes the sound one, a reader through it gets the content, and one
// through the damaged index gets an error, while a decoder that does not use
// the index decodes both.
TEST(FrameVectors, SeekIndexesAsDocumented) {
    const std::map<std::string, Vector> vectors = documented_vectors("frame-format.md");
    const Bytes content = digits(BLOCK_FRAME_MIN_BLOCK_SIZE + 10);
    const Bytes &frame = vectors.at("two-blocks").bytes;
    std::size_t read = 0;
    for (const auto &[name, vector] : vectors) {
        if (!vector.kind.ends_with("INDEX")) continue;
        SCOPED_TRACE(name);
        ASSERT_EQ(name.rfind("two-blocks-", 0), 0u);
        Bytes file = frame;
        file.insert(file.end(), vector.bytes.begin(), vector.bytes.end());
        EXPECT_EQ(decompress(file).content, content);
        const Indexed through = read_through_indexes(file);
        if (vector.kind == "INDEX") {
            block_frame_params params = small_blocks();
            params.seek_index = 1;
            EXPECT_EQ(compress(content, params), file);
            EXPECT_EQ(through.status, BLOCK_FRAME_OK);
            EXPECT_EQ(through.content, content);
        } else {
            EXPECT_EQ(vector.kind, "BAD_INDEX");
            EXPECT_EQ(through.status, BLOCK_FRAME_ERROR_BAD_INDEX);
        }
        ++read;
    }
    EXPECT_EQ(read, 2u);
}

// The frame the damage is done to: two blocks of 64 KiB, both checksums and
// the content size. Offsets of its fields follow.
const Bytes content = text_like(BLOCK_FRAME_MIN_BLOCK_SIZE + 1000, 11);
const Bytes frame = compress(content);
constexpr std::size_t header_size = 19;
constexpr std::size_t first_block = header_size;
const std::size_t first_block_length = block_total_length(frame.data() + first_block);
const std::size_t first_checksum = first_block + first_block_length;
const std::size_t second_block = first_checksum + 4;
const std::size_t end_mark = frame.size() - 9;
const std::size_t content_checksum = frame.size() - 8;

// Rewrites the descriptor checksum after a change to the descriptor.
void reseal(Bytes &f) {
    const std::uint64_t sum = XXH3_64bits(f.data(), header_size - 4);
    for (int k = 0; k < 4; ++k) f[header_size - 4 + k] = static_cast<std::uint8_t>(sum >> (8 * k));
}

struct Damage {
    const char *name;
    std::function<void(Bytes &)> change;
    block_frame_status expected;
};

std::function<void(Bytes &)> flip(std::size_t at, int bit) {
    return [=](Bytes &f) { f[at] ^= static_cast<std::uint8_t>(1 << bit); };
}

std::function<void(Bytes &)> cut(std::size_t at) {
    return [=](Bytes &f) { f.resize(at); };
}

std::function<void(Bytes &)> resealed(std::size_t at, std::uint8_t value) {
    return [=](Bytes &f) {
        f[at] = value;
        reseal(f);
    };
}

std::vector<Damage> damages() {
    std::vector<Damage> table = {
        {"magic_first_byte", flip(0, 0), BLOCK_FRAME_ERROR_NOT_A_FRAME},
        {"magic_last_byte", flip(3, 0), BLOCK_FRAME_ERROR_NOT_A_FRAME},
        {"version", flip(4, 1), BLOCK_FRAME_ERROR_UNSUPPORTED_VERSION},
        {"flag_content_checksum", flip(5, 0), BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM},
        {"flag_content_size", flip(5, 2), BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM},
        {"flag_reserved", flip(5, 7), BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM},
        {"block_size", flip(6, 0), BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM},
        {"content_size", flip(7, 3), BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM},
        {"content_size_top", flip(14, 7), BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM},
        {"descriptor_checksum", flip(17, 5), BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM},
        // Sealed with a matching checksum, the values themselves are refused.
        {"sealed_reserved_flag", resealed(5, 0x0F), BLOCK_FRAME_ERROR_BAD_DESCRIPTOR},
        {"sealed_block_size_too_small", resealed(6, 15), BLOCK_FRAME_ERROR_BAD_DESCRIPTOR},
        {"sealed_block_size_too_large", resealed(6, 31), BLOCK_FRAME_ERROR_BAD_DESCRIPTOR},
        {"sealed_content_size_larger", resealed(7, static_cast<std::uint8_t>(content.size() + 1)),
         BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH},
        {"sealed_content_size_smaller", resealed(7, static_cast<std::uint8_t>(content.size() - 1)),
         BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH},
        {"block_first_byte_kind", flip(first_block, 0), BLOCK_FRAME_ERROR_BAD_BLOCK},
        {"block_first_byte_high", flip(first_block, 7), BLOCK_FRAME_ERROR_BAD_BLOCK},
        {"block_length", flip(first_block + 1, 2), BLOCK_FRAME_ERROR_BAD_BLOCK},
        {"block_length_top", flip(first_block + 4, 7), BLOCK_FRAME_ERROR_BAD_BLOCK},
        {"block_decoded_length_over", flip(first_block + 5, 0), BLOCK_FRAME_ERROR_BLOCK_SIZE},
        {"block_decoded_length_under", flip(first_block + 7, 0), BLOCK_FRAME_ERROR_BAD_BLOCK},
        {"block_control_word", flip(first_block + 9 + 3, 7), BLOCK_FRAME_ERROR_BAD_BLOCK},
        {"block_literal", flip(first_block + 9 + 4, 1), BLOCK_FRAME_ERROR_BLOCK_CHECKSUM},
        {"block_checksum", flip(first_checksum, 0), BLOCK_FRAME_ERROR_BLOCK_CHECKSUM},
        {"block_checksum_top", flip(first_checksum + 3, 7), BLOCK_FRAME_ERROR_BLOCK_CHECKSUM},
        {"second_block_literal", flip(second_block + 9 + 4, 6), BLOCK_FRAME_ERROR_BLOCK_CHECKSUM},
        {"end_mark", flip(end_mark, 0), BLOCK_FRAME_ERROR_BAD_BLOCK},
        {"end_mark_high", flip(end_mark, 6), BLOCK_FRAME_ERROR_BAD_BLOCK},
        {"content_checksum", flip(content_checksum, 0), BLOCK_FRAME_ERROR_CONTENT_CHECKSUM},
        {"content_checksum_top", flip(content_checksum + 7, 7), BLOCK_FRAME_ERROR_CONTENT_CHECKSUM},
        {"data_after_the_end", [](Bytes &f) { f.push_back(0x00); }, BLOCK_FRAME_ERROR_TRAILING_DATA},
        {"text_after_the_end",
         [](Bytes &f) {
             f.insert(f.end(), {'j', 'u', 'n', 'k'});
         },
         BLOCK_FRAME_ERROR_TRAILING_DATA},
        {"a_short_block_that_is_not_last",
         [](Bytes &f) {
             // The second block again after itself: the first of the two is
             // short of the block size.
             f.insert(f.begin() + static_cast<std::ptrdiff_t>(end_mark),
                      f.begin() + static_cast<std::ptrdiff_t>(second_block),
                      f.begin() + static_cast<std::ptrdiff_t>(end_mark));
         },
         BLOCK_FRAME_ERROR_BLOCK_SIZE},
        {"a_bare_block", [](Bytes &f) { f.assign(f.begin() + first_block, f.begin() + first_checksum); },
         BLOCK_FRAME_ERROR_NOT_A_FRAME},
    };
    // A cut at every boundary between fields, and inside the longer ones.
    const std::size_t cuts[] = {0,
                                2,
                                4,
                                5,
                                6,
                                7,
                                15,
                                header_size,
                                first_block + 1,
                                first_block + 9,
                                first_block + 100,
                                first_checksum,
                                first_checksum + 2,
                                second_block,
                                end_mark,
                                content_checksum,
                                frame.size() - 1};
    for (const std::size_t at : cuts) table.push_back({"cut", cut(at), BLOCK_FRAME_ERROR_TRUNCATED});
    return table;
}

TEST(FrameDamage, EachDamageIsRefusedWithItsOwnStatus) {
    ASSERT_EQ(decompress(frame).status, BLOCK_FRAME_OK);
    for (const Damage &damage : damages()) {
        Bytes damaged = frame;
        damage.change(damaged);
        SCOPED_TRACE(std::string(damage.name) + " at " + std::to_string(damaged.size()) + " bytes");
        ASSERT_NE(damaged, frame);
        EXPECT_EQ(decompress(damaged).status, damage.expected) << block_frame_message(damage.expected);
        // Streamed in small pieces, by the copying and the lending calls,
        // what is handed out before the refusal is the content's start and
        // never passes the length the damaged frame states.
        std::uint64_t stated = content.size();
        if (damaged.size() >= header_size) {
            stated = 0;
            for (int k = 7; k >= 0; --k) stated = stated << 8 | damaged[7 + static_cast<std::size_t>(k)];
        }
        for (const bool lent : {false, true}) {
            const Streamed streamed = stream_decode(damaged, 2, 1000, 5000, lent);
            EXPECT_EQ(streamed.status, damage.expected) << (lent ? "lent" : "copied");
            EXPECT_LE(streamed.bytes.size(), std::min<std::uint64_t>(stated, content.size()));
            EXPECT_TRUE(std::equal(streamed.bytes.begin(), streamed.bytes.end(), content.begin()));
        }
    }
}

// The scanner follows the decoder's rules, so it stops where the decoder
// does with the same status, whether it is told the stream's length or
// finds it as from a pipe, and offered bytes one at a time or a header's
// worth at each item. Only faults that decoding a block finds pass it.
TEST(FrameDamage, TheScannerStopsAtTheDecodersFirstFault) {
    // What the scanner says of the damages only decoding finds.
    const std::map<std::string, block_frame_status> found_by_decoding = {
        // Still a block's header, of another kind, that the codec refuses.
        {"block_first_byte_kind", BLOCK_FRAME_OK},
        // A length that ends the block inside its bytes: the scanner reads
        // on from there, and what it takes for the next block's header
        // states more than the content left.
        {"block_length", BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH},
        {"block_control_word", BLOCK_FRAME_OK},
        {"block_literal", BLOCK_FRAME_OK},
        {"block_checksum", BLOCK_FRAME_OK},
        {"block_checksum_top", BLOCK_FRAME_OK},
        {"second_block_literal", BLOCK_FRAME_OK},
        {"content_checksum", BLOCK_FRAME_OK},
        {"content_checksum_top", BLOCK_FRAME_OK},
    };
    std::size_t passed = 0;
    for (const Damage &damage : damages()) {
        Bytes damaged = frame;
        damage.change(damaged);
        SCOPED_TRACE(std::string(damage.name) + " at " + std::to_string(damaged.size()) + " bytes");
        const block_frame_status decoded = decompress(damaged).status;
        block_frame_status expected = decoded;
        if (found_by_decoding.count(damage.name) > 0) {
            EXPECT_TRUE(decoded == BLOCK_FRAME_ERROR_BAD_BLOCK || decoded == BLOCK_FRAME_ERROR_BLOCK_CHECKSUM ||
                        decoded == BLOCK_FRAME_ERROR_CONTENT_CHECKSUM)
                << block_frame_message(decoded);
            expected = found_by_decoding.at(damage.name);
            ++passed;
        }
        std::uint64_t content_size = 1;
        EXPECT_EQ(block_frame_scan_content_size(damaged.data(), damaged.size(), &content_size), expected);
        if (expected != BLOCK_FRAME_OK) {
            EXPECT_EQ(content_size, 0u);
        }
        const Scanned whole = scan_stream(damaged, damaged.size(), true);
        EXPECT_EQ(whole.status, expected) << block_frame_message(whole.status);
        for (const bool told : {false, true}) {
            for (const std::size_t piece : {std::size_t{1}, std::size_t{BLOCK_FRAME_MAX_HEADER_SIZE}}) {
                const Scanned pieces = scan_stream(damaged, piece, told);
                EXPECT_EQ(pieces.status, expected) << piece << (told ? " told" : " as from a pipe");
                EXPECT_EQ(pieces.fault_at, whole.fault_at);
                // From a pipe, a block cut short is given before the cut is found.
                if (told) {
                    EXPECT_EQ(pieces.items.size(), whole.items.size());
                }
            }
        }
    }
    EXPECT_EQ(passed, found_by_decoding.size());
}

// A frame that states more content than its blocks hold is refused at its
// end mark by the scanner as by the decoder, before anything is sized by
// what it states: here one block of one byte under a content size of
// 2^64 - 1.
TEST(FrameDamage, AContentSizeItsBlocksDoNotReachIsRefused) {
    Bytes hostile = compress({'a'});
    for (std::size_t k = 7; k < 15; ++k) hostile[k] = 0xFF;
    reseal(hostile);
    std::uint64_t content_size = 1;
    EXPECT_EQ(block_frame_scan_content_size(hostile.data(), hostile.size(), &content_size),
              BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH);
    EXPECT_EQ(content_size, 0u);
    const Scanned scanned = scan_stream(hostile, 4, false);
    EXPECT_EQ(scanned.status, BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH);
    EXPECT_EQ(scanned.fault_at, hostile.size() - 9);  // the end mark
    EXPECT_EQ(decompress(hostile).status, BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH);
    // Cut inside its content checksum, it is a truncated stream first.
    hostile.resize(hostile.size() - 4);
    EXPECT_EQ(decompress(hostile).status, BLOCK_FRAME_ERROR_TRUNCATED);
    EXPECT_EQ(scan_stream(hostile, 1, false).status, BLOCK_FRAME_ERROR_TRUNCATED);
}

// Without block checksums a damaged literal is caught by the content
// checksum, which no caller can miss: the call that reads the end fails.
TEST(FrameDamage, TheContentChecksumCatchesWhatNoBlockChecksumCovers) {
    block_frame_params params = small_blocks();
    params.block_checksums = 0;
    Bytes damaged = compress(content, params);
    damaged[first_block + 9 + 4] ^= 2;
    EXPECT_EQ(decompress(damaged).status, BLOCK_FRAME_ERROR_CONTENT_CHECKSUM);
}

Bytes skippable(std::uint8_t kind, const Bytes &payload) {
    Bytes b = {0x42, 0x50, 0x4B, kind};
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * k)));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(FrameDecode, StreamsOfSeveralFramesAndSkippableFrames) {
    const Bytes a = text_like(3 * BLOCK_FRAME_MIN_BLOCK_SIZE + 5, 21);
    const Bytes b = repeated("bcd", 70000);
    block_frame_params unchecked = small_blocks();
    unchecked.content_checksum = 0;
    unchecked.block_checksums = 0;
    block_frame_params large = block_frame_default_params();
    const Bytes nothing;
    const struct {
        const char *name;
        Bytes frames;
        Bytes content;
    } cases[] = {
        {"two_frames", concatenated({compress(a), compress(b)}), concatenated({a, b})},
        {"skippable_before_between_after",
         concatenated({skippable(0x50, {1, 2, 3}), compress(a), skippable(0x5F, nothing), compress(b),
                       skippable(0x57, Bytes(100000, 0x42))}),
         concatenated({a, b})},
        {"without_checksums", compress(a, unchecked), a},
        {"block_sizes_differ", concatenated({compress(b, large), compress(a), compress(nothing)}),
         concatenated({b, a})},
        {"empty_frames", concatenated({compress(nothing), compress(nothing)}), nothing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decompress(c.frames);
        EXPECT_EQ(decoded.status, BLOCK_FRAME_OK);
        EXPECT_EQ(decoded.content, c.content);
    }
    // A stream with no frame in it decodes to nothing, and is refused.
    EXPECT_EQ(decompress(skippable(0x50, {1})).status, BLOCK_FRAME_ERROR_TRUNCATED);
    EXPECT_EQ(decompress({}).status, BLOCK_FRAME_ERROR_TRUNCATED);
}

// Block checksums say nothing of where a block stands: two whole blocks
// swapped pass them all, and only the content checksum tells.
TEST(FrameDamage, SwappedBlocksPassTheirChecksumsButNotTheContents) {
    const Bytes first(BLOCK_FRAME_MIN_BLOCK_SIZE, 'x');
    const Bytes second = text_like(BLOCK_FRAME_MIN_BLOCK_SIZE, 4);
    for (const bool content_checksum : {false, true}) {
        SCOPED_TRACE(content_checksum ? "with a content checksum" : "without");
        block_frame_params params = small_blocks();
        params.content_checksum = content_checksum;
        const Bytes frame = compress(concatenated({first, second}), params);
        const Bytes a = compress(first, params), b = compress(second, params);
        // Each frame of one block: header, block, end; the blocks of the
        // two-block frame are those of the one-block frames.
        const std::size_t end_length = content_checksum ? 9 : 1;
        const Bytes block_a(a.begin() + header_size, a.end() - static_cast<std::ptrdiff_t>(end_length));
        const Bytes block_b(b.begin() + header_size, b.end() - static_cast<std::ptrdiff_t>(end_length));
        ASSERT_EQ(frame, concatenated({Bytes(frame.begin(), frame.begin() + header_size), block_a, block_b,
                                       Bytes(frame.end() - static_cast<std::ptrdiff_t>(end_length), frame.end())}));
        const Bytes swapped = concatenated({Bytes(frame.begin(), frame.begin() + header_size), block_b, block_a,
                                            Bytes(frame.end() - static_cast<std::ptrdiff_t>(end_length), frame.end())});
        const Decoded decoded = decompress(swapped);
        if (content_checksum) {
            EXPECT_EQ(decoded.status, BLOCK_FRAME_ERROR_CONTENT_CHECKSUM);
        } else {
            EXPECT_EQ(decoded.status, BLOCK_FRAME_OK);
            EXPECT_EQ(decoded.content, concatenated({second, first}));
        }
    }
}

// A full block and the short last one swapped: the short block stands
// first, which only the last may be, and both the decoder and the scanner
// refuse it at the header of the block after it.
TEST(FrameDamage, AShortBlockSwappedBeforeAFullOneIsRefusedByItsSize) {
    const Bytes content = text_like(BLOCK_FRAME_MIN_BLOCK_SIZE + 500, 8);
    const Bytes frame = compress(content);
    const Scanned items = scan_stream(frame, frame.size(), true);
    ASSERT_EQ(items.status, BLOCK_FRAME_OK);
    ASSERT_EQ(items.items.size(), 5u);  // header, two blocks, end, stream end
    const block_frame_scan_item &full = items.items[1], &last = items.items[2];
    ASSERT_EQ(last.decoded_length, 500u);
    const auto part = [&](const block_frame_scan_item &item) {
        return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(item.offset),
                     frame.begin() + static_cast<std::ptrdiff_t>(item.offset + item.length));
    };
    const Bytes swapped = concatenated({Bytes(frame.begin(), frame.begin() + header_size), part(last), part(full),
                                        Bytes(frame.end() - 9, frame.end())});
    EXPECT_EQ(decompress(swapped).status, BLOCK_FRAME_ERROR_BLOCK_SIZE);
    const Scanned scanned = scan_stream(swapped, 16, false);
    EXPECT_EQ(scanned.status, BLOCK_FRAME_ERROR_BLOCK_SIZE);
    EXPECT_EQ(scanned.fault_at, header_size + last.length);
}

TEST(BlockVectors, EncodeAndDecodeAsDocumented) {
    const std::map<std::string, Vector> vectors = documented_vectors("block-format.md");
    Bytes count_42(42);
    for (std::size_t k = 0; k < count_42.size(); ++k) count_42[k] = static_cast<std::uint8_t>(k);
    const std::map<std::string, Bytes> contents = {
        {"one-byte", {0x41}},           {"zeros-15", Bytes(15, 0)},
        {"abc-7", repeated("abc", 21)}, {"abcdefgh-3", repeated("abcdefgh", 24)},
        {"zeros-216", Bytes(216, 0)},   {"count-41", Bytes(count_42.begin(), count_42.end() - 1)},
        {"count-42", count_42},
    };
    std::size_t refused = 0;
    for (const auto &[name, vector] : vectors) {
        SCOPED_TRACE(name);
        const Bytes &block = vector.bytes;
        // Room for any decoded length the header claims, up to a few KiB.
        Bytes out(4096);
        decoder_state state;
        const std::uint64_t decoded = block_decompress_safe(block.data(), block.size(), out.data(), out.size(), &state);
        if (vector.kind == "refused") {
            EXPECT_EQ(decoded, 0u);
            ++refused;
            continue;
        }
        ASSERT_EQ(vector.kind, "block");
        ASSERT_EQ(contents.count(name), 1u);
        const Bytes &content = contents.at(name);
        ASSERT_EQ(decoded, content.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(decoded)), content);
        Bytes written(content.size() + BLOCK_COMPRESS_MARGIN, 0);
        encoder_state encoder;
        written.resize(block_compress(content.data(), written.data(), content.size(), &encoder));
        EXPECT_EQ(written, block);
    }
    EXPECT_EQ(vectors.size(), contents.size() + refused);

    // The hash as the document gives it, against its example and the
    // indexes of two of the blocks' matches: bcd in abcdefgh-3, bca in abc-7.
    const auto hash = [](std::uint32_t b0, std::uint32_t b1, std::uint32_t b2) {
        const std::uint32_t v = b0 + 256 * b1 + 65536 * b2;
        return (v ^ (v >> 12)) & 0xFFF;
    };
    const auto index = [&](const char *name, std::size_t at) {
        const Bytes &block = vectors.at(name).bytes;
        return static_cast<std::uint32_t>(block[at] | block[at + 1] << 8) >> 4;
    };
    EXPECT_EQ(hash('b', 'c', 'd'), 0x524u);
    EXPECT_EQ(index("abcdefgh-3", 16), hash('b', 'c', 'd'));
    EXPECT_EQ(index("abc-7", 11), hash('b', 'c', 'a'));
}

}  // namespace
}  // namespace blockpack::test
