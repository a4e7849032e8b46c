// Both decompressors against the compressor and against the reference
// decoder: round trips over many sizes and kinds of data and over real
// files, what a call leaves in the state record, independence from the
// record's prior contents, and the checked decoder's rejection of blocks it
// cannot decode within bounds.
//
// Blocks are handed over in heap buffers of exactly their length and decoded
// into heap buffers of exactly the decoded length, so AddressSanitizer
// reports any read past a block or write past the output; a second decode
// into a larger buffer checks that the bytes past the output are untouched
// in builds without it.
#include "block_codec.h"
#include "reference_decoder.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace blockpack::test {
namespace {

using Buffer = std::unique_ptr<std::uint8_t[]>;

Buffer exact_copy(const Bytes &b) {
    Buffer copy = std::make_unique_for_overwrite<std::uint8_t[]>(b.size());
    std::copy(b.begin(), b.end(), copy.get());
    return copy;
}

constexpr std::size_t canary_size = 32;
constexpr std::uint8_t canary = 0xA5;

// Decodes `block` with the trusting decoder (checked = false) or the checked
// one, and checks the result, the output and the bytes past it.
::testing::AssertionResult decodes_to(const Bytes &block, const Bytes &expected, decoder_state &state, bool checked) {
    const std::size_t n = expected.size();
    const Buffer source = exact_copy(block);
    auto decode = [&](std::uint8_t *out) {
        return checked ? block_decompress_safe(source.get(), block.size(), out, n, &state)
                       : block_decompress(source.get(), out, &state);
    };
    const char *name = checked ? "block_decompress_safe" : "block_decompress";

    const Buffer exact = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    const std::uint64_t result = decode(exact.get());
    if (result != n) return ::testing::AssertionFailure() << name << " returned " << result << ", not " << n;
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), exact.get()).first;
    if (mismatch != expected.end())
        return ::testing::AssertionFailure() << name << " differs at byte " << (mismatch - expected.begin());

    Bytes roomy(n + canary_size, canary);
    decode(roomy.data());
    if (std::any_of(roomy.begin() + static_cast<std::ptrdiff_t>(n), roomy.end(),
                    [](std::uint8_t b) { return b != canary; }))
        return ::testing::AssertionFailure() << name << " wrote past the decoded length";
    if (state.reserved_word != 0) return ::testing::AssertionFailure() << name << " left reserved_word set";
    return ::testing::AssertionSuccess();
}

// Compresses `input` and checks that the block decodes back to it with both
// decoders and with the reference decoder.
::testing::AssertionResult round_trips(const Bytes &input, decoder_state &state) {
    const Bytes block = compress(input);
    if (block.empty()) return ::testing::AssertionFailure() << "compress returned 0";
    if (block_data_length(block.data()) != input.size()) return ::testing::AssertionFailure() << "header n";
    for (const bool checked : {false, true}) {
        if (auto r = decodes_to(block, input, state, checked); !r) return r;
    }
    const auto reference = reference::decode(block);
    if (!reference) return ::testing::AssertionFailure() << "the reference decoder rejects the block";
    if (reference->data != input) return ::testing::AssertionFailure() << "the reference decoder differs";
    return ::testing::AssertionSuccess();
}

std::unique_ptr<decoder_state> random_state(std::uint32_t seed) {
    auto state = std::make_unique<decoder_state>();
    const Bytes noise = random_bytes(sizeof(decoder_state), seed);
    std::memcpy(state.get(), noise.data(), sizeof(decoder_state));
    return state;
}

struct Kind {
    const char *name;
    std::function<Bytes(std::size_t)> make;
};

// Content kinds that reach different paths: all literals, runs (distance-1
// matches), short periods (sources 3, 7, 8, 15 and 16 bytes back, overlapping
// copies, wide and narrow), long repeats, text and random data.
const std::vector<Kind> &kinds() {
    static const std::vector<Kind> all = {
        {"zeros", [](std::size_t n) { return filled(n, 0); }},
        {"counting", [](std::size_t n) { return counting(n); }},
        {"period3", [](std::size_t n) { return repeated("abc", n); }},
        {"period7", [](std::size_t n) { return repeated("abcdefg", n); }},
        {"period8", [](std::size_t n) { return repeated("abcdefgh", n); }},
        {"period15", [](std::size_t n) { return repeated("abcdefghijklmno", n); }},
        {"period16", [](std::size_t n) { return repeated("abcdefghijklmnop", n); }},
        {"period64", [](std::size_t n) { return repeated(std::string(64, 'x') + "0123456789", n); }},
        {"random", [](std::size_t n) { return random_bytes(n, static_cast<std::uint32_t>(n)); }},
        {"text", [](std::size_t n) { return text_like(n, static_cast<std::uint32_t>(n)); }},
        {"runs", [](std::size_t n) { return runs(n, static_cast<std::uint32_t>(n)); }},
    };
    return all;
}

// Sizes 1 to 11 decode wholly in tail mode, 12 starts with one main-mode
// step; 31 and 62 literals fill their groups exactly; 41 puts a control word
// among the last 11 literals; 215/216 switch the header form.
TEST(RoundTrip, EverySizeOfEveryKind) {
    const auto state = random_state(1);
    for (const Kind &kind : kinds()) {
        for (std::size_t n = 1; n <= 400; ++n) {
            ASSERT_TRUE(round_trips(kind.make(n), *state)) << kind.name << ", " << n << " bytes";
        }
    }
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(RoundTrip, LargerAndMixedInputs) {
    const auto state = random_state(2);
    for (const Kind &kind : kinds()) {
        for (const std::size_t n : {1000u, 4099u, 70000u}) {
            EXPECT_TRUE(round_trips(kind.make(n), *state)) << kind.name << ", " << n << " bytes";
        }
    }
    const Bytes mixed = cat({text_like(50000, 3), random_bytes(3000, 4), runs(40000, 5), filled(100000, 7),
                             repeated("abcdefghijklmnopq", 20000), text_like(30000, 6)});
    EXPECT_TRUE(round_trips(mixed, *state));
}

// A run of distinct literals, then a repeat of them from `distance` back that
// the compressor extends to the last legal end, four bytes before the end of
// the data: the match's copy has no room to spare after it.
TEST(RoundTrip, MatchEndingAtTheLastLegalPosition) {
    const auto state = random_state(3);
    for (const std::size_t distance : {3u, 7u, 8u, 15u, 16u, 40u}) {
        for (std::size_t length = 3; length <= 300; ++length) {
            Bytes input = counting(distance);
            for (std::size_t k = 0; k < length; ++k) input.push_back(input[k]);
            for (std::uint8_t b : {0xF0, 0xF1, 0xF2, 0xF3}) input.push_back(b);
            ASSERT_TRUE(round_trips(input, *state)) << distance << " back, " << length << " long";
        }
    }
}

// A group that starts at least 31 * 255 + 16 bytes before the end of the
// output runs all its items without bound checks; later groups check each
// item. These sizes put a group start at, just inside and just outside that
// room while the group's matches are long: zeros (sources 3 back, the
// second group) and a 74-byte period (16-byte moves, the first group).
TEST(RoundTrip, LastUncheckedGroupNearTheEnd) {
    const auto state = random_state(5);
    const std::string period = std::string(64, 'x') + "0123456789";
    for (std::size_t d = 0; d <= 260; ++d) {
        ASSERT_TRUE(round_trips(filled(14700 + d, 0), *state)) << 14700 + d;
        ASSERT_TRUE(round_trips(repeated(period, 7900 + d), *state)) << 7900 + d;
    }
}

Bytes read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The test program itself (machine code) and the codec's sources (text).
TEST(RoundTrip, RealFiles) {
    const auto state = random_state(4);
    const std::string sources = BLOCKPACK_SOURCE_DIR;
    for (const std::string &path :
         {std::string("/proc/self/exe"), sources + "/codec/block_compress.cpp", sources + "/codec/block_codec.h"}) {
        const Bytes data = read_file(path);
        ASSERT_GT(data.size(), 1000u) << path;
        EXPECT_TRUE(round_trips(data, *state)) << path;
    }
}

// After a compressed block, entry h holds the greatest item start p <= n - 4
// whose bytes hash to h, and mark h is 1; entries and marks of hashes with no
// such position are as they were (the trusting decoder) or, marks only,
// cleared (the checked decoder). A stored block leaves both untouched.
TEST(StateRecord, HoldsTheLatestItemStartOfEachHash) {
    std::vector<Bytes> inputs;
    const Bytes short_inputs = counting(14);
    for (auto end = short_inputs.begin() + 1; end <= short_inputs.end(); ++end)
        inputs.emplace_back(short_inputs.begin(), end);
    inputs.push_back(text_like(3000, 8));
    inputs.push_back(runs(3000, 9));
    inputs.push_back(repeated("abcdefgh", 24));
    inputs.push_back(random_bytes(1000, 10));  // stored
    for (const Bytes &input : inputs) {
        const Bytes block = compress(input);
        const auto reference = reference::decode(block);
        ASSERT_TRUE(reference);
        const std::size_t n = input.size();
        for (const bool checked : {false, true}) {
            const auto before = random_state(static_cast<std::uint32_t>(n));
            decoder_state state = *before;
            Bytes out(n);
            checked ? block_decompress_safe(block.data(), block.size(), out.data(), n, &state)
                    : block_decompress(block.data(), out.data(), &state);
            EXPECT_EQ(state.reserved_word, 0u);

            decoder_state expected = *before;
            if (block[0] & 1) {
                if (checked) std::memset(expected.hash_marks, 0, sizeof expected.hash_marks);
                for (const std::size_t p : reference->item_starts) {
                    if (p + 4 > n) continue;
                    const std::uint32_t h = reference::hash3(input[p], input[p + 1], input[p + 2]);
                    expected.hash_table[h] = out.data() + p;
                    expected.hash_marks[h] = 1;
                }
            }
            for (std::size_t h = 0; h < BLOCK_HASH_ENTRIES; ++h) {
                ASSERT_EQ(state.hash_table[h], expected.hash_table[h]) << n << " bytes, entry " << h;
                ASSERT_EQ(state.hash_marks[h], expected.hash_marks[h]) << n << " bytes, mark " << h;
            }
        }
    }
}

// The worst leftovers: every entry points into the very destination being
// written, every mark set. A decoder that followed one would copy wrong bytes.
TEST(StateRecord, PriorContentsNeverChangeTheResult) {
    const Bytes input = cat({text_like(20000, 11), runs(5000, 12), random_bytes(500, 13)});
    const Bytes block = compress(input);
    Bytes out(input.size());
    std::mt19937 rng(14);
    for (int round = 0; round < 3; ++round) {
        auto state = std::make_unique<decoder_state>();
        for (auto &entry : state->hash_table) entry = out.data() + rng() % (out.size() - 4);
        std::memset(state->hash_marks, 1, sizeof state->hash_marks);
        for (const bool checked : {false, true}) {
            std::fill(out.begin(), out.end(), 0);
            const std::uint64_t r =
                checked ? block_decompress_safe(block.data(), block.size(), out.data(), out.size(), state.get())
                        : block_decompress(block.data(), out.data(), state.get());
            EXPECT_EQ(r, input.size());
            EXPECT_TRUE(out == input) << (checked ? "checked" : "trusting") << ", round " << round;
        }
    }
}

// A tiny block writer for hand-made blocks: items in order, grouped 31 to a
// control word, under a header that says what the fields say.
struct Item {
    int literal = -1;  // the byte, or -1 for a match
    std::uint32_t index = 0, length = 0;
    bool long_form = false;
};

Item lit(std::uint8_t b) { return Item{b}; }
Item match(std::uint32_t index, std::uint32_t length, bool long_form) { return Item{-1, index, length, long_form}; }

Bytes body_of(const std::vector<Item> &items) {
    Bytes body;
    for (std::size_t g = 0; g < items.size(); g += 31) {
        const std::size_t word_at = body.size();
        body.resize(body.size() + 4);
        std::uint32_t word = 0x80000000u;
        for (std::size_t k = g; k < std::min(items.size(), g + 31); ++k) {
            const Item &it = items[k];
            if (it.literal >= 0) {
                body.push_back(static_cast<std::uint8_t>(it.literal));
                continue;
            }
            word |= 1u << (k - g);
            const std::uint32_t code = it.index << 4 | (it.long_form ? 0 : it.length - 2);
            body.push_back(static_cast<std::uint8_t>(code));
            body.push_back(static_cast<std::uint8_t>(code >> 8));
            if (it.long_form) body.push_back(static_cast<std::uint8_t>(it.length));
        }
        for (int b = 0; b < 4; ++b) body[word_at + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return body;
}

Bytes short_block(std::uint8_t flags, std::size_t n, const Bytes &body) {
    return cat({{flags, static_cast<std::uint8_t>(body.size() + 3), static_cast<std::uint8_t>(n)}, body});
}

// `a` zero literals, a match of index 0 (three zeros) and `length`, then `b`
// zero literals: a block of a + length + b zeros if it follows the rules.
Bytes zeros_around_match(std::size_t a, std::uint32_t length, bool long_form, std::size_t b) {
    std::vector<Item> items(a, lit(0));
    items.push_back(match(0, length, long_form));
    items.insert(items.end(), b, lit(0));
    return short_block(0x45, a + length + b, body_of(items));
}

struct Malformed {
    const char *name;
    Bytes block;
    std::uint64_t capacity;  // what the caller offers
};

// Rewrites the header's block length or decoded length field.
enum class Field { total, data };
Bytes with_field(Bytes block, Field field, std::uint32_t value) {
    const bool long_header = block[0] & 2;
    const std::size_t at = field == Field::total ? 1 : (long_header ? 5 : 2);
    for (std::size_t b = 0; b < (long_header ? 4u : 1u); ++b)
        block[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
    return block;
}

std::vector<Malformed> malformed_blocks() {
    const Bytes one = compress(counting(1));
    const Bytes text = compress(text_like(300, 15));
    const auto text_total = static_cast<std::uint32_t>(text.size());
    const Bytes stored = compress(counting(42));
    const Bytes leftover = with_field(cat({text, {0}}), Field::total, text_total + 1);
    const Bytes early = with_field(Bytes(text.begin(), text.end() - 1), Field::total, text_total - 1);
    const Bytes longer = with_field(text, Field::data, 301);
    const Bytes shorter = with_field(text, Field::data, 299);
    const Bytes below_minimum = with_field(Bytes(one.begin(), one.end() - 1), Field::total, 11);
    Bytes unrecorded = compress(filled(15, 0));
    unrecorded[11] |= 0x10;  // index 0 becomes 1: no item start hashes to 1
    Bytes no_sentinel = one;
    no_sentinel[6] = 0;
    std::vector<Item> tail_items(14, lit(9));
    Bytes tail_flag = short_block(0x45, 14, body_of(tail_items));
    tail_flag[3 + 1] |= 0x20;  // item 13, in the tail, flagged as a match
    return {
        {"EmptySource", {}, 16},
        {"ShorterThanShortHeader", {0x45, 0x0C}, 16},
        {"ShorterThanLongHeader", {0x47, 0x18, 0, 0, 0, 0xD8, 0, 0}, 300},
        {"BlockLengthBelowHeader", {0x44, 0x02, 0x01, 0x41}, 16},
        {"BlockLengthBeyondSource", Bytes(text.begin(), text.end() - 1), 300},
        {"DecodedLengthZero", {0x45, 0x0C, 0x00, 0, 0, 0, 0x80, 0x41, 0, 0, 0, 0}, 16},
        {"CapacityBelowDecodedLength", text, 299},
        {"StoredBodyShort", {0x44, 0x05, 0x03, 0x41, 0x42}, 16},
        {"StoredBodyLong", cat({{0x44, 0x2E, 0x2A}, Bytes(stored.begin() + 3, stored.end()), {0}}), 64},
        {"BodyBelowMinimum", below_minimum, 16},
        {"BodyLeftOver", leftover, 300},
        {"BodyEndsEarly", early, 300},
        {"DecodedLengthOneMore", longer, 301},
        {"DecodedLengthOneLess", shorter, 300},
        {"ControlWordWithoutSentinel", no_sentinel, 16},
        {"IndexNotRecorded", unrecorded, 15},
        {"LongMatchOf17", zeros_around_match(4, 17, true, 4), 25},
        {"LongMatchOf3", zeros_around_match(4, 3, true, 8), 15},
        {"MatchPastSizeMinus5", zeros_around_match(4, 8, false, 3), 15},
        {"MatchAfterSizeMinus11", zeros_around_match(4, 3, false, 7), 14},
        {"MatchFlagInTheTail", tail_flag, 14},
    };
}

// The hand-made blocks are right but for their one fault: these neighbours
// decode with both decoders.
TEST(CheckedDecoder, AcceptsTheNeighboursOfTheMalformedBlocks) {
    const auto state = random_state(16);
    EXPECT_TRUE(decodes_to(zeros_around_match(4, 17, false, 4), filled(25, 0), *state, true));
    EXPECT_TRUE(decodes_to(zeros_around_match(4, 18, true, 4), filled(26, 0), *state, true));
    EXPECT_TRUE(decodes_to(zeros_around_match(4, 7, false, 4), filled(15, 0), *state, true));
    EXPECT_TRUE(decodes_to(zeros_around_match(4, 7, false, 4), filled(15, 0), *state, false));
    EXPECT_TRUE(decodes_to(short_block(0x45, 14, body_of(std::vector<Item>(14, lit(9)))), filled(14, 9), *state, true));
}

TEST(CheckedDecoder, RejectsMalformedBlocks) {
    const auto state = random_state(17);
    for (const Malformed &m : malformed_blocks()) {
        const Buffer source = exact_copy(m.block);
        const Buffer out = std::make_unique_for_overwrite<std::uint8_t[]>(m.capacity);
        EXPECT_EQ(block_decompress_safe(source.get(), m.block.size(), out.get(), m.capacity, state.get()), 0u)
            << m.name;
        EXPECT_EQ(state->reserved_word, 0u) << m.name;
    }
}

// A long block of zeros with one short match at position 10, then zero
// literals up to n bytes; with index 0 it is well formed, with any other
// index (no item start of zeros hashes to it) it is not.
Bytes long_zeros_with_match(std::size_t n, std::uint32_t index) {
    std::vector<Item> items(10, lit(0));
    items.push_back(match(index, 5, false));
    items.insert(items.end(), n - 15, lit(0));
    Bytes block = cat({Bytes{0x47, 0, 0, 0, 0, 0, 0, 0, 0}, body_of(items)});
    block = with_field(block, Field::total, static_cast<std::uint32_t>(block.size()));
    return with_field(block, Field::data, static_cast<std::uint32_t>(n));
}

// Long blocks are checked by the addresses in the table rather than by the
// marks: an entry left by an earlier call that points into this very
// destination must still never be followed.
TEST(CheckedDecoder, RejectsAnUnrecordedIndexInALongBlock) {
    const std::size_t n = 70000;
    const auto state = std::make_unique<decoder_state>();
    Bytes out(n);
    const Bytes earlier = compress(text_like(n, 23));
    ASSERT_EQ(block_decompress(earlier.data(), out.data(), state.get()), n);
    std::uint32_t stale = 1;
    while (state->hash_table[stale] == nullptr) ++stale;

    const Bytes bad = long_zeros_with_match(n, stale);
    EXPECT_EQ(block_decompress_safe(bad.data(), bad.size(), out.data(), n, state.get()), 0u);
    EXPECT_TRUE(decodes_to(long_zeros_with_match(n, 0), filled(n, 0), *state, true));
}

std::vector<Bytes> sample_blocks() {
    return {compress(counting(1)),        compress(counting(41)),   compress(counting(300)),
            compress(text_like(700, 18)), compress(runs(2000, 19)), compress(repeated("abcdefgh", 24))};
}

// Every truncation is rejected, whether the header still claims the whole
// block or is rewritten to claim just what is left.
TEST(CheckedDecoder, RejectsEveryTruncation) {
    const auto state = random_state(20);
    for (const Bytes &block : sample_blocks()) {
        const std::uint64_t n = block_data_length(block.data());
        const Buffer out = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        for (std::size_t cut = 0; cut < block.size(); ++cut) {
            Bytes part(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
            const Buffer source = exact_copy(part);
            EXPECT_EQ(block_decompress_safe(source.get(), cut, out.get(), n, state.get()), 0u) << cut;
            if (cut < block_header_length(block.data())) continue;
            part = with_field(part, Field::total, static_cast<std::uint32_t>(cut));
            const Buffer relabelled = exact_copy(part);
            EXPECT_EQ(block_decompress_safe(relabelled.get(), cut, out.get(), n, state.get()), 0u) << cut;
        }
    }
}

// For arbitrary bytes the checked decoder either returns 0 or decodes within
// bounds; then the block keeps every rule the trusting decoder relies on, so
// that decoder gives the same output (and stays in bounds, which the
// sanitizers watch).
::testing::AssertionResult checked_is_safe_and_agrees(const Bytes &block, std::uint64_t capacity,
                                                      decoder_state &state) {
    const Buffer source = exact_copy(block);
    Bytes out(capacity + canary_size, canary);
    const std::uint64_t r = block_decompress_safe(source.get(), block.size(), out.data(), capacity, &state);
    if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(capacity), out.end(),
                    [](std::uint8_t b) { return b != canary; }))
        return ::testing::AssertionFailure() << "wrote past the capacity";
    if (r == 0) return ::testing::AssertionSuccess();
    if (r != block_data_length(block.data())) return ::testing::AssertionFailure() << "result " << r;
    out.resize(r);
    if (auto same = decodes_to(block, out, state, false); !same) return same;
    return ::testing::AssertionSuccess();
}

TEST(CheckedDecoder, EveryBitFlipIsRejectedOrDecodedInBounds) {
    const auto state = random_state(21);
    for (const Bytes &block : sample_blocks()) {
        const std::uint64_t n = block_data_length(block.data());
        for (std::size_t bit = 0; bit < block.size() * 8; ++bit) {
            Bytes flipped = block;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            ASSERT_TRUE(checked_is_safe_and_agrees(flipped, n + 8, *state)) << "bit " << bit;
        }
    }
}

// Random bytes, and random bodies behind plausible headers so that the engine
// gets past the header checks.
TEST(CheckedDecoder, RandomBytesAreRejectedOrDecodedInBounds) {
    const auto state = random_state(22);
    std::mt19937 rng(23);
    for (int round = 0; round < 20000; ++round) {
        Bytes block = random_bytes(rng() % 80, rng());
        const std::uint64_t capacity = rng() % 300;
        if (round % 2 && block.size() >= 3) {
            block[0] = rng() % 4 ? 0x45 : 0x44;
            block[1] = static_cast<std::uint8_t>(block.size());
            block[2] = static_cast<std::uint8_t>(rng() % 2 ? capacity : rng() % 128);
            if (block.size() >= 7 && rng() % 2) block[6] |= 0x80;
        }
        ASSERT_TRUE(checked_is_safe_and_agrees(block, capacity, *state)) << "round " << round;
    }
}

}  // namespace
}  // namespace blockpack::test
