// Both decompressors against the compressor and against the reference
// decoder: round trips over many sizes and kinds of data and over real
// files, what a call leaves in the state record, independence from the
// record's prior contents, and the checked decoder's verdict on malformed
// blocks, which must be the reference decoder's.
//
// Blocks are handed over in buffers that end at an unreadable page and
// decoded into buffers of exactly the decoded length that end at one too, so
// any read past a block or write past the output faults in every build.
#include "block_codec.h"
#include "guarded_buffer.h"
#include "reference_decoder.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace blockpack::test {
namespace {

using reference::Rule;

constexpr std::size_t canary_size = 32;
constexpr std::uint8_t canary = 0xA5;

bool holds_canary(const std::uint8_t *from, const std::uint8_t *to) {
    return std::all_of(from, to, [](std::uint8_t b) { return b == canary; });
}

// Decodes `block` with the trusting decoder (checked = false) or the checked
// one, and checks the result and the output; the checked decoder is also
// given room to spare, which it must leave untouched.
::testing::AssertionResult decodes_to(const Bytes &block, const Bytes &expected, decoder_state &state, bool checked) {
    const std::size_t n = expected.size();
    const GuardedBuffer source(block);
    const char *name = checked ? "block_decompress_safe" : "block_decompress";

    const GuardedBuffer exact(n);
    const std::uint64_t result = checked ? block_decompress_safe(source.data(), block.size(), exact.data(), n, &state)
                                         : block_decompress(source.data(), exact.data(), &state);
    if (result != n) return ::testing::AssertionFailure() << name << " returned " << result << ", not " << n;
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), exact.data()).first;
    if (mismatch != expected.end())
        return ::testing::AssertionFailure() << name << " differs at byte " << (mismatch - expected.begin());
    if (state.reserved_word != 0) return ::testing::AssertionFailure() << name << " left reserved_word set";
    if (!checked) return ::testing::AssertionSuccess();

    Bytes roomy(n + canary_size, canary);
    block_decompress_safe(source.data(), block.size(), roomy.data(), roomy.size(), &state);
    if (!holds_canary(roomy.data() + n, roomy.data() + roomy.size()))
        return ::testing::AssertionFailure() << name << " wrote past the decoded length";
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
    if (!reference.valid())
        return ::testing::AssertionFailure() << "the reference decoder finds: " << reference.broken.front();
    if (reference.data != input) return ::testing::AssertionFailure() << "the reference decoder differs";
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

TEST(RoundTrip, LargerAndMixedInputs) {
    const auto state = random_state(2);
    for (const Kind &kind : kinds()) {
        for (const std::size_t n : {1000u, 4099u, 70000u}) {
            EXPECT_TRUE(round_trips(kind.make(n), *state)) << kind.name << ", " << n << " bytes";
        }
    }
    const Bytes mixed = concatenated({text_like(50000, 3), random_bytes(3000, 4), runs(40000, 5), filled(100000, 7),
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

// A far group, one that starts at least 31 * 255 + 16 bytes before the end
// of the output, runs all its items without bound tests; later groups test
// each item. These sizes put a group start at, just inside and just outside
// that room while the group's matches are long: zeros (sources 3 back, the
// second group) and a 74-byte period (16-byte moves, the first group).
TEST(RoundTrip, LastFarGroupNearTheEnd) {
    const auto state = random_state(5);
    const std::string period = std::string(64, 'x') + "0123456789";
    for (std::size_t d = 0; d <= 260; ++d) {
        ASSERT_TRUE(round_trips(filled(14700 + d, 0), *state)) << 14700 + d;
        ASSERT_TRUE(round_trips(repeated(period, 7900 + d), *state)) << 7900 + d;
    }
}

// Generated code-like bytes and the codec's committed sources (text).
TEST(RoundTrip, CodeAndText) {
    const auto state = random_state(4);
    EXPECT_TRUE(round_trips(machine_code(300000, 22), *state));
    const std::string sources = BLOCKPACK_SOURCE_DIR;
    for (const std::string &path : {sources + "/codec/block_compress.cpp", sources + "/codec/include/block_codec.h"}) {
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
        ASSERT_TRUE(reference.valid());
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
                for (const std::size_t p : reference.item_starts) {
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
    const Bytes input = concatenated({text_like(20000, 11), runs(5000, 12), random_bytes(500, 13)});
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

// Rewrites the header's block length or decoded length field.
enum class Field { total, data };
Bytes with_field(Bytes block, Field field, std::uint32_t value) {
    const bool long_header = block[0] & 2;
    const std::size_t at = field == Field::total ? 1 : (long_header ? 5 : 2);
    for (std::size_t b = 0; b < (long_header ? 4u : 1u); ++b)
        block[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
    return block;
}

Bytes short_block(std::uint8_t flags, std::size_t n, const Bytes &body) {
    return concatenated({{flags, static_cast<std::uint8_t>(body.size() + 3), static_cast<std::uint8_t>(n)}, body});
}

Bytes long_block(std::size_t n, const Bytes &body) {
    const Bytes block = concatenated({Bytes{0x47, 0, 0, 0, 0, 0, 0, 0, 0}, body});
    return with_field(with_field(block, Field::total, static_cast<std::uint32_t>(block.size())), Field::data,
                      static_cast<std::uint32_t>(n));
}

// `a` zero literals, a match of index 0 (three zeros) and `length`, then `b`
// zero literals: a block of a + length + b zeros if it follows the rules.
Bytes zeros_around_match(std::size_t a, std::uint32_t length, bool long_form, std::size_t b) {
    std::vector<Item> items(a, lit(0));
    items.push_back(match(0, length, long_form));
    items.insert(items.end(), b, lit(0));
    return short_block(0x45, a + length + b, body_of(items));
}

// Three literals then 28 long matches, the group that reads the most block
// bytes (87, and the 4-byte code load at its last item), far enough from the
// end of the output to run without per-item checks; then a group of four
// more long matches and the last four literals. Cut short after the first
// group, it ends where the widest group's reads end.
Bytes widest_group_block() {
    std::vector<Item> items(3, lit(0));
    items.insert(items.end(), 32, match(0, 255, true));
    items.insert(items.end(), 4, lit(0));
    return long_block(3 + 32 * 255 + 4, body_of(items));
}

Bytes with_byte(Bytes block, std::size_t at, std::uint8_t value) {
    block[at] = value;
    return block;
}

struct Case {
    const char *name;
    Bytes block;
    std::uint64_t capacity;    // what the caller offers
    std::vector<Rule> broken;  // as the reference decoder finds them; none for a valid block
};

// Valid blocks, each followed by neighbours that differ from it in one rule
// of the format (or of the caller's capacity): every rule the checked
// decoder enforces is broken by some block alone, and the valid block beside
// it shows where the rule's boundary lies.
std::vector<Case> cases() {
    const Bytes one_literal = {0x45, 0x0C, 0x01, 0, 0, 0, 0x80, 0x41, 0, 0, 0, 0};
    const Bytes stored_one = {0x44, 0x04, 0x01, 0x41};
    const Bytes text = compress(text_like(300, 15));
    const auto text_total = static_cast<std::uint32_t>(text.size());
    const Bytes stored = compress(counting(42));
    // 39 literals: the second control word comes after the first literal at
    // or past n - 11, where the engine reads it in tail mode.
    const Bytes two_groups = compress(counting(39));
    const std::size_t second_word = 3 + 4 + 31;
    const Bytes period8 = compress(repeated("abcdefgh", 24));
    const Bytes zeros15 = compress(filled(15, 0));
    const Bytes stored216 = counting(216);
    const Bytes four = {0x45, 0x0C, 0x04, 0, 0, 0, 0x80, 0x61, 0x62, 0x63, 0x64, 0};
    return {
        {"OneLiteral", one_literal, 1, {}},
        {"EmptySource", {}, 16, {Rule::source_shorter_than_header}},
        {"ShorterThanShortHeader", {0x45, 0x0C}, 16, {Rule::source_shorter_than_header}},
        {"ShorterThanLongHeader", {0x47, 0x18, 0, 0, 0, 0xD8, 0, 0}, 300, {Rule::source_shorter_than_header}},
        {"DecodedLengthZero", with_byte(one_literal, 2, 0), 16, {Rule::decoded_length_zero}},
        {"ControlWordWithoutSentinel", with_byte(one_literal, 6, 0), 16, {Rule::control_word_without_sentinel}},
        // Bit 30 in place of the sentinel would end the group one item early.
        {"SentinelAtBit30",
         with_byte(one_literal, 6, 0x40),
         16,
         {Rule::control_word_without_sentinel, Rule::flag_after_last_item}},
        {"FlagAfterTheLastItem", with_byte(one_literal, 3, 0x02), 1, {Rule::flag_after_last_item}},
        {"FlagBelowTheSentinel", with_byte(one_literal, 6, 0xC0), 1, {Rule::flag_after_last_item}},
        {"StrayFlagAtBit17", with_byte(one_literal, 5, 0x02), 1, {Rule::flag_after_last_item}},
        {"CompressedBlockLengthBelowHeader",
         with_byte(Bytes(one_literal.begin(), one_literal.begin() + 8), 1, 0x02),
         16,
         {Rule::block_length_below_header}},
        {"BodyLeftOverBeyondMinimum", concatenated({with_byte(one_literal, 1, 0x0D), {0}}), 1, {Rule::bytes_left_over}},

        {"StoredOneByte", stored_one, 1, {}},
        {"BlockLengthBelowHeader", with_byte(stored_one, 1, 0x02), 16, {Rule::block_length_below_header}},
        {"LongHeaderForOneByte",
         {0x46, 0x0A, 0, 0, 0, 0x01, 0, 0, 0, 0x41},
         1,
         {Rule::header_form_not_for_decoded_length}},

        {"StoredLongHeaderFor216", concatenated({{0x46, 0xE1, 0, 0, 0, 0xD8, 0, 0, 0}, stored216}), 216, {}},
        {"StoredShortHeaderFor216",
         concatenated({{0x44, 0xDB, 0xD8}, stored216}),
         216,
         {Rule::header_form_not_for_decoded_length}},
        {"ShortHeaderFor215", compress(filled(215, 0)), 215, {}},
        {"LongHeaderFor216", compress(filled(216, 0)), 216, {}},
        {"ShortHeaderFor216",
         {0x45, 0x12, 0xD8, 0x10, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xD0, 0, 0, 0, 0},
         216,
         {Rule::header_form_not_for_decoded_length}},

        {"Text", text, 300, {}},
        {"BlockLengthBeyondSource", Bytes(text.begin(), text.end() - 1), 300, {Rule::source_shorter_than_block}},
        {"CapacityBelowDecodedLength", text, 299, {Rule::decoded_length_above_capacity}},
        {"BodyLeftOver",
         with_field(concatenated({text, {0}}), Field::total, text_total + 1),
         300,
         {Rule::bytes_left_over}},
        {"BodyEndsEarly",
         with_field(Bytes(text.begin(), text.end() - 1), Field::total, text_total - 1),
         300,
         {Rule::body_ends_early}},
        {"DecodedLengthOneMore", with_field(text, Field::data, 301), 301, {Rule::body_ends_early}},
        {"DecodedLengthOneLess",
         with_field(text, Field::data, 299),
         300,
         {Rule::match_begins_after_size_minus_11, Rule::bytes_left_over}},

        {"Stored", stored, 42, {}},
        {"StoredBodyShort", {0x44, 0x05, 0x03, 0x41, 0x42}, 16, {Rule::stored_body_not_decoded_length}},
        {"StoredBodyLong",
         concatenated({{0x44, 0x2E, 0x2A}, Bytes(stored.begin() + 3, stored.end()), {0}}),
         64,
         {Rule::stored_body_not_decoded_length}},

        {"MinimumBody", four, 4, {}},
        {"BodyBelowMinimum", with_byte(Bytes(four.begin(), four.end() - 1), 1, 0x0B), 16, {Rule::body_below_minimum}},

        {"TwoGroups", two_groups, 39, {}},
        {"TailControlWordWithoutSentinel",
         with_byte(two_groups, second_word + 3, 0),
         39,
         {Rule::control_word_without_sentinel}},
        {"FlagAfterTheLastItemOfATailGroup",
         with_byte(two_groups, second_word + 2, 0x10),
         39,
         {Rule::flag_after_last_item}},

        {"Period8", period8, 24, {}},
        {"FlagAfterTheLastItemAfterAMatch", with_byte(period8, 5, 0x10), 24, {Rule::flag_after_last_item}},

        {"Zeros15", zeros15, 15, {}},
        {"IndexNotRecorded", with_byte(zeros15, 11, zeros15[11] | 0x10), 15, {Rule::no_source_for_index}},

        {"ShortMatchOf17", zeros_around_match(4, 17, false, 4), 25, {}},
        {"LongMatchOf18", zeros_around_match(4, 18, true, 4), 26, {}},
        {"LongMatchOf17", zeros_around_match(4, 17, true, 4), 25, {Rule::long_match_below_18}},
        {"LongMatchOf3", zeros_around_match(4, 3, true, 8), 15, {Rule::long_match_below_18}},

        {"MatchEndingAtSizeMinus5", zeros_around_match(4, 7, false, 4), 15, {}},
        {"MatchEndingAtSizeMinus4", zeros_around_match(4, 8, false, 3), 15, {Rule::match_ends_after_size_minus_5}},
        // Only the match's own test keeps the scratch bytes of its last move
        // inside the output: the block holds 4 bytes from the match's code on.
        {"MatchEndingAtSizeMinus2", zeros_around_match(4, 10, false, 2), 16, {Rule::match_ends_after_size_minus_5}},

        {"MatchAtSizeMinus11", zeros_around_match(4, 3, false, 8), 15, {}},
        {"MatchAtSizeMinus10", zeros_around_match(4, 3, false, 7), 14, {Rule::match_begins_after_size_minus_11}},
        {"MatchAfterFiveLiteralsAtSizeMinus11", zeros_around_match(5, 3, false, 8), 16, {}},
        {"MatchAfterFiveLiteralsInTheTail",
         zeros_around_match(5, 3, false, 4),
         12,
         {Rule::match_begins_after_size_minus_11}},
        // A long match of 3 reads as three literals: only the tail's flag
        // test tells it apart.
        {"LongMatchOf3InTheTail",
         zeros_around_match(5, 3, true, 4),
         12,
         {Rule::match_begins_after_size_minus_11, Rule::long_match_below_18}},

        {"WidestGroup", widest_group_block(), 3 + 32 * 255 + 4, {}},
    };
}

TEST(CheckedDecoder, JudgesEveryBlockAsTheReferenceDecoderDoes) {
    const auto state = random_state(17);
    for (const Case &c : cases()) {
        const auto judged = reference::decode(c.block, c.capacity);
        EXPECT_EQ(judged.broken, c.broken) << c.name;
        if (c.broken.empty()) {
            EXPECT_TRUE(decodes_to(c.block, judged.data, *state, true)) << c.name;
            EXPECT_TRUE(decodes_to(c.block, judged.data, *state, false)) << c.name;
            continue;
        }
        const GuardedBuffer source(c.block);
        const GuardedBuffer out(c.capacity);
        EXPECT_EQ(block_decompress_safe(source.data(), c.block.size(), out.data(), c.capacity, state.get()), 0u)
            << c.name;
        EXPECT_EQ(state->reserved_word, 0u) << c.name;
    }
}

TEST(CheckedDecoder, EveryRuleHasABlockThatBreaksItAlone) {
    const std::vector<Case> all = cases();
    for (const Rule rule : reference::all_rules) {
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Case &c) { return c.broken == std::vector{rule}; }))
            << rule;
    }
}

// A long block of zeros with one short match at position 10, then zero
// literals up to n bytes; with index 0 it is well formed, with any other
// index (no item start of zeros hashes to it) it is not.
Bytes long_zeros_with_match(std::size_t n, std::uint32_t index) {
    std::vector<Item> items(10, lit(0));
    items.push_back(match(index, 5, false));
    items.insert(items.end(), n - 15, lit(0));
    return long_block(n, body_of(items));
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
            compress(text_like(700, 18)), compress(runs(2000, 19)), compress(repeated("abcdefgh", 24)),
            widest_group_block()};
}

// Every truncation is rejected, whether the header still claims the whole
// block or is rewritten to claim just what is left; the block ends at an
// unreadable page, so reading past the cut faults.
TEST(CheckedDecoder, RejectsEveryTruncation) {
    const auto state = random_state(20);
    for (const Bytes &block : sample_blocks()) {
        const std::uint64_t n = block_data_length(block.data());
        const GuardedBuffer out(n);
        for (std::size_t cut = 0; cut < block.size(); ++cut) {
            Bytes part(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
            const GuardedBuffer source(part);
            EXPECT_EQ(block_decompress_safe(source.data(), cut, out.data(), n, state.get()), 0u) << cut;
            if (cut < block_header_length(block.data())) continue;
            const GuardedBuffer relabelled(with_field(part, Field::total, static_cast<std::uint32_t>(cut)));
            EXPECT_EQ(block_decompress_safe(relabelled.data(), cut, out.data(), n, state.get()), 0u) << cut;
        }
    }
}

// The checked decoder accepts exactly the blocks that the reference decoder
// finds valid, with the same output, and then the trusting decoder gives that
// output too; whatever it decides, it stays within the buffers (each ends at
// an unreadable page) and writes nothing at or past the decoded length.
::testing::AssertionResult judged_as_the_reference(const Bytes &block, std::uint64_t capacity, decoder_state &state) {
    const auto judged = reference::decode(block, capacity);
    const GuardedBuffer source(block);
    const GuardedBuffer out(capacity);
    std::memset(out.data(), canary, capacity);
    const std::uint64_t r = block_decompress_safe(source.data(), block.size(), out.data(), capacity, &state);
    if (!judged.valid()) {
        if (r == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "accepted, though: " << judged.broken.front();
    }
    if (r != judged.data.size()) return ::testing::AssertionFailure() << "result " << r;
    if (!std::equal(judged.data.begin(), judged.data.end(), out.data()))
        return ::testing::AssertionFailure() << "output differs from the reference decoder's";
    if (!holds_canary(out.data() + r, out.data() + capacity))
        return ::testing::AssertionFailure() << "wrote past the decoded length";
    return decodes_to(block, judged.data, state, false);
}

TEST(CheckedDecoder, EveryBitFlipIsJudgedAsTheReferenceDecoderDoes) {
    const auto state = random_state(21);
    for (const Bytes &block : sample_blocks()) {
        const std::uint64_t n = block_data_length(block.data());
        for (std::size_t bit = 0; bit < block.size() * 8; ++bit) {
            Bytes flipped = block;
            flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            ASSERT_TRUE(judged_as_the_reference(flipped, n + 8, *state)) << "bit " << bit;
        }
    }
}

// Random bytes, and random bodies behind plausible headers so that the engine
// gets past the header checks.
TEST(CheckedDecoder, RandomBytesAreJudgedAsTheReferenceDecoderDoes) {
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
        ASSERT_TRUE(judged_as_the_reference(block, capacity, *state)) << "round " << round;
    }
}

}  // namespace
}  // namespace blockpack::test
