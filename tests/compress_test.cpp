// The compressor's output, byte for byte: fixed blocks, block lengths at the
// boundaries of its rules, its limits and its independence from the state.
#include "block_codec.h"
#include "reference_decoder.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace blockpack::test {
namespace {

Bytes slice(const Bytes &b, std::size_t from, std::size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

constexpr int x = -1;  // a body byte the compressor leaves unwritten

struct ExactCase {
    const char *name;
    Bytes input;
    std::vector<int> block;
};

class ExactBlock : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactBlock, MatchesTheFormatByteForByte) {
    const ExactCase &c = GetParam();
    const Bytes block = compress(c.input);
    ASSERT_EQ(block.size(), c.block.size());
    for (std::size_t k = 0; k < block.size(); ++k) {
        if (c.block[k] != x) {
            EXPECT_EQ(block[k], c.block[k]) << "byte " << k;
        }
    }
}

std::vector<int> ints(const Bytes &b) { return std::vector<int>(b.begin(), b.end()); }

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Vectors, ExactBlock,
    ::testing::Values(
        ExactCase{"OneByte", {0x41}, {0x45, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x80, 0x41, x, x, x, x}},
        ExactCase{"FiveBytesFillTheMinimumBody",
                  {0x41, 0x42, 0x43, 0x44, 0x45},
                  {0x45, 0x0C, 0x05, 0x00, 0x00, 0x00, 0x80, 0x41, 0x42, 0x43, 0x44, 0x45}},
        ExactCase{"FifteenZerosMakeTheFirstMatch",
                  filled(15, 0),
                  {0x45, 0x11, 0x0F, 0x10, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0x05, 0x00, 0, 0, 0, 0}},
        ExactCase{"LongestShortHeaderInput",
                  filled(215, 0),
                  {0x45, 0x12, 0xD7, 0x10, 0x00, 0x00, 0x80, 0, 0, 0, 0, 0x00, 0x00, 0xCF, 0, 0, 0, 0}},
        ExactCase{"ShortestLongHeaderInput",
                  filled(216, 0),
                  {0x47, 0x18, 0x00, 0x00, 0x00, 0xD8, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
                   0x80, 0,    0,    0,    0,    0x00, 0x00, 0xD0, 0,    0,    0,    0}},
        ExactCase{"RepeatLongerThan255IsSplit",
                  filled(300, 0),
                  {0x47, 0x1B, 0x00, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00, 0x30, 0x00, 0x00, 0x80, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00, 0x00}},
        ExactCase{"MatchStopsFourBytesBeforeTheEnd",
                  repeated("abcdefgh", 24),
                  {0x45, 0x16, 0x18, 0x00, 0x02, 0x00, 0x80, 0x61, 0x62, 0x63, 0x64,
                   0x65, 0x66, 0x67, 0x68, 0x61, 0x49, 0x52, 0x65, 0x66, 0x67, 0x68}},
        ExactCase{"MatchThreeBackOverlapsItsOutput",
                  repeated("abc", 21),
                  {0x45, 0x11, 0x15, 0x10, 0x00, 0x00, 0x80, 0x61, 0x62, 0x63, 0x61, 0x4B, 0x57, 0x63, 0x61, 0x62,
                   0x63}},
        ExactCase{"SecondGroupOpensInTheTail",
                  counting(41),
                  join({{0x45, 0x34, 0x29, 0x00, 0x00, 0x00, 0x80},
                        ints(slice(counting(41), 0, 31)),
                        {0x00, 0x00, 0x00, 0x80},
                        ints(slice(counting(41), 31, 41))})},
        ExactCase{"IncompressibleBecomesStored", counting(42), join({{0x44, 0x2D, 0x2A}, ints(counting(42))})}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

struct LengthCase {
    const char *name;
    Bytes input;
    std::uint64_t length;
    bool compressed;
};

class BlockLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(BlockLength, IsWhatTheRulesGive) {
    const LengthCase &c = GetParam();
    const Bytes block = compress(c.input);
    EXPECT_EQ(block.size(), c.length);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[0] & 1, c.compressed ? 1 : 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, BlockLength,
    ::testing::Values(
        LengthCase{"TwoBytes", counting(2), 12, true}, LengthCase{"FourBytes", filled(4, 7), 12, true},
        LengthCase{"SixBytes", counting(6), 13, true}, LengthCase{"TenBytes", counting(10), 17, true},
        LengthCase{"ElevenBytes", counting(11), 18, true},
        LengthCase{"FourteenZerosAreAllLiterals", filled(14, 0), 21, true},
        LengthCase{"FifteenEqualBytes", filled(15, 0x33), 17, true},
        LengthCase{"ThousandEqualBytes", filled(1000, 0x5A), 33, true},
        LengthCase{"DistanceTwoIsNeverTaken", repeated("\x01\x02", 1000), 1009, false},
        LengthCase{"ThreeBytePattern", repeated("abc", 300), 27, true},
        LengthCase{"FourBytePattern", repeated("abcd", 400), 28, true},
        LengthCase{"NoRepeats40", counting(40), 51, true}, LengthCase{"NoRepeats41", counting(41), 52, true},
        LengthCase{"NoRepeats61GivesUp", counting(61), 64, false},
        LengthCase{"NoRepeats62CloseAtMiddleIsNotTested", counting(62), 73, true},
        LengthCase{"NoRepeats63", counting(63), 78, true}, LengthCase{"NoRepeats72", counting(72), 87, true},
        LengthCase{"NoRepeats73GivesUp", counting(73), 76, false},
        LengthCase{"NoRepeats256GivesUpWithLongHeader", counting(256), 265, false}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// 20 distinct bytes, a repeat of bytes 1 to `repeat` (a match of that length
// at position 20), then distinct bytes up to 60 in all. The first group holds
// 20 literals, the match and 10 literals; it closes past the middle with a
// body of 36 bytes. With a 7-byte match the input consumed is 37, and
// 37 - 37/32 = 36 lets compression go on; with a 6-byte match it is 36, and
// 36 - 36/32 = 35 makes the engine give up.
Bytes give_up_boundary_input(std::size_t repeat) {
    const Bytes head = counting(20);
    Bytes tail(60 - 20 - repeat);
    for (std::size_t k = 0; k < tail.size(); ++k) tail[k] = static_cast<std::uint8_t>(100 + k);
    return concatenated({head, slice(head, 1, 1 + repeat), tail});
}

TEST(GiveUpTest, BodyExactlyAtTheBoundaryGoesOn) {
    const Bytes block = compress(give_up_boundary_input(7));
    EXPECT_EQ(block[0], 0x45);
    EXPECT_EQ(block.size(), 3u + 4 + 20 + 2 + 33 + 4);  // header, 40 literals, the match, two words
}

TEST(GiveUpTest, OneByteOverTheBoundaryStores) {
    const Bytes block = compress(give_up_boundary_input(6));
    EXPECT_EQ(block[0], 0x44);
    EXPECT_EQ(block.size(), 63u);
}

// The compressor's decisions, read back from its blocks: the items of a
// compressed block as the reference decoder finds them, where each starts
// and how much data it produces (1 for a literal).
struct Item {
    std::size_t start, length;
};

std::vector<Item> items_of(const Bytes &block) {
    const auto decoded = reference::decode(block);
    if (!decoded.valid() || decoded.item_starts.empty()) return {};
    const std::vector<std::size_t> &starts = decoded.item_starts;
    std::vector<Item> items;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : decoded.data.size();
        items.push_back({starts[k], end - starts[k]});
    }
    return items;
}

std::size_t body_bytes(const Item &item) { return item.length == 1 ? 1 : item.length <= 17 ? 2 : 3; }

// The block the items make when each match takes the form its length calls
// for: the header, a control word per 31 items, the items, 9 body bytes at
// least.
std::size_t block_size_of(const std::vector<Item> &items, std::size_t n) {
    std::size_t body = 4 * ((items.size() + 30) / 31);
    for (const Item &item : items) body += body_bytes(item);
    return (n > 215 ? 9 : 3) + std::max<std::size_t>(body, 9);
}

// What the give-up test weighs when a group closes: the input consumed and
// the body so far, the closing group's control word included.
struct Boundary {
    std::size_t consumed, body;
    bool tested(std::size_t n) const { return consumed > n / 2 && consumed + 11 <= n; }
    // How far the body stays below the bound, the input consumed less 1/32
    // of it; compression goes on while this is not negative.
    long slack() const { return static_cast<long>(consumed - consumed / 32) - static_cast<long>(body); }
};

std::vector<Boundary> boundaries_of(const std::vector<Item> &items) {
    std::vector<Boundary> all;
    std::size_t body = 4;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0 && k % 31 == 0) {
            all.push_back({items[k].start, body});
            body += 4;
        }
        body += body_bytes(items[k]);
    }
    return all;
}

long least_tested_slack(const Bytes &block, std::size_t n) {
    long least = LONG_MAX;
    for (const Boundary &b : boundaries_of(items_of(block))) {
        if (b.tested(n)) least = std::min(least, b.slack());
    }
    return least;
}

bool stored(const Bytes &block) { return (block[0] & 1) == 0; }

// A run of 0xFF (which compresses to almost nothing) and then `n - run`
// bytes with no repeats: past the middle, each group of literals takes the
// body about five bytes closer to the bound.
Bytes run_then_distinct(std::size_t n, std::size_t run) {
    return concatenated({filled(run, 0xFF), distinct(n - run, static_cast<std::uint32_t>(n))});
}

// A run of 4 + 255 * `matches` bytes of 0xFF, then bytes with no repeats
// that hold, 20 bytes in, `extra` more bytes of 0xFF: from 18 to 255 of them
// are one long match from the run, so the items stay the same and each
// extra byte moves every later group boundary one byte on. A last tenth of
// 0xFF keeps the tightest boundary away from the end.
Bytes give_up_input(std::size_t n, std::size_t matches, std::size_t extra) {
    const std::size_t run = 4 + 255 * matches;
    Bytes b = concatenated(
        {filled(run, 0xFF), distinct(n - n / 10 - run, static_cast<std::uint32_t>(n)), filled(n / 10, 0xFF)});
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(run + 20), extra, 0xFF);
    return b;
}

// For each size, the shortest extra stretch that keeps the block compressed:
// one byte less and some tested boundary has the body one byte over its
// bound, so with it the tightest tested boundary sits exactly on the bound.
// The bound's rounding and comparison are thus pinned at every size.
TEST(GiveUpTest, TheBodyMayReachTheBoundButNotPassIt) {
    for (const std::size_t n : {1000u, 20000u, 200000u}) {
        auto is_stored = [&](std::size_t matches, std::size_t extra) {
            return stored(compress(give_up_input(n, matches, extra)));
        };
        // The run that the extra bytes can tip either way.
        std::size_t matches = 0;
        while (!(is_stored(matches, 18) && !is_stored(matches, 255))) {
            ++matches;
            ASSERT_LT(255 * matches, n / 2) << n;
        }
        std::size_t lo = 18, hi = 255;  // stored at lo, compressed at hi
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            (is_stored(matches, mid) ? lo : hi) = mid;
        }
        const Bytes block = compress(give_up_input(n, matches, hi));
        ASSERT_EQ(least_tested_slack(block, n), 0) << n << " bytes, extra " << hi;

        // With one extra byte less, that boundary comes one byte
        // earlier with the same body, one byte over the bound. Cut so that
        // it falls 10 bytes before the end, it is not tested: the last 11
        // bytes never are; 11 bytes before the end, it is.
        std::size_t over = 0;
        for (const Boundary &b : boundaries_of(items_of(block))) {
            if (b.tested(n) && b.slack() == 0) over = b.consumed - 1;
        }
        const Bytes stored_input = give_up_input(n, matches, lo);
        const Bytes untested(stored_input.begin(), stored_input.begin() + static_cast<std::ptrdiff_t>(over + 10));
        const Bytes tested(stored_input.begin(), stored_input.begin() + static_cast<std::ptrdiff_t>(over + 11));
        const Bytes kept = compress(untested);
        ASSERT_FALSE(stored(kept)) << n << " bytes, boundary " << over;
        const std::vector<Boundary> kept_boundaries = boundaries_of(items_of(kept));
        EXPECT_TRUE(std::any_of(kept_boundaries.begin(), kept_boundaries.end(),
                                [&](const Boundary &b) { return b.consumed == over && b.slack() == -1; }));
        EXPECT_TRUE(stored(compress(tested))) << n << " bytes, boundary " << over;
    }
}

// Literals only up to a boundary at exactly n / 2, then a run that pays for
// them: that boundary is not past the middle, so compression goes on; one
// byte less and it is, and the engine gives up there.
TEST(GiveUpTest, OnlyBoundariesPastTheMiddleAreTested) {
    for (const std::size_t groups : {1u, 1000u}) {
        const std::size_t middle = 31 * groups;
        for (const std::size_t n : {2 * middle + 1, 2 * middle, 2 * middle - 1}) {
            const Bytes block = compress(concatenated({distinct(middle, 5), filled(n - middle, 0xFF)}));
            EXPECT_EQ(stored(block), n < 2 * middle) << n;
        }
    }
}

// A stretch planted in bytes with no repeats (see distinct), and the item
// that must start at `at` with the data length it must produce (1: a
// literal). Both sizes start with a run that pays for the rest, so nothing
// gives up; the large one has the stretch either far from the end (far
// groups skip the end tests there) or in the last few hundred bytes, where
// every step checks the end.
struct RuleCase {
    std::string name;
    Bytes input;
    std::size_t at, length;
};

Bytes planted(Bytes background, std::size_t at, const Bytes &stretch) {
    std::copy(stretch.begin(), stretch.end(), background.begin() + static_cast<std::ptrdiff_t>(at));
    return background;
}

// The `length` bytes 40 back, then a byte found nowhere else: a match of
// exactly that length from an item start 40 back.
Bytes copy_of(const Bytes &background, std::size_t at, std::size_t length) {
    Bytes copy(background.begin() + static_cast<std::ptrdiff_t>(at - 40),
               background.begin() + static_cast<std::ptrdiff_t>(at - 40 + length));
    copy.push_back(0xFE);
    return copy;
}

std::vector<RuleCase> rule_cases() {
    const Bytes small_background = run_then_distinct(200, 100);
    const Bytes large_background = run_then_distinct(200000, 100000);
    struct Place {
        const char *name;
        const Bytes &background;
        std::size_t at;
    };
    const Place places[] = {{"Small", small_background, 150},
                            {"LargeFar", large_background, 140000},
                            {"LargeNearEnd", large_background, 199700}};
    const Bytes period3 = repeated("\xF1\xF2\xF3", 12), period2 = repeated("\xF1\xF2", 12);
    // A match that ends one byte into a run: the run's distance-1 matches
    // wait for three literals after it, even where seven equal bytes are
    // there already.
    const Bytes after_match =
        concatenated({{0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xF5, 0xF6, 0xF7, 0xF8}, filled(12, 0xF9)});

    std::vector<RuleCase> cases;
    for (const Place &p : places) {
        const std::string name = p.name;
        auto add = [&](const char *what, const Bytes &stretch, std::size_t offset, std::size_t length) {
            cases.push_back({name + what, planted(p.background, p.at, stretch), p.at + offset, length});
        };
        add("Distance3IsTaken", period3, 3, 9);
        add("Distance2IsNeverTaken", period2, 2, 1);
        add("RunOfSevenMatchesFromThreeIn", filled(7, 0xF4), 3, 4);
        add("RunOfSixStaysLiterals", filled(6, 0xF4), 3, 1);
        add("RunWaitsForThreeLiteralsAfterAMatch", after_match, 13, 1);
        add("RunMatchesAfterThreeLiterals", after_match, 14, 8);
        for (const std::size_t length : {3u, 4u, 5u, 6u, 17u, 18u}) {
            cases.push_back({name + "CopyOf" + std::to_string(length),
                             planted(p.background, p.at, copy_of(p.background, p.at, length)), p.at, length});
        }
        const std::size_t to_end = p.background.size() - p.at;
        if (to_end > 262) {
            add("RunAtTheLengthCap", filled(258, 0xF4), 3, 255);
            add("RunOverTheLengthCapSplits", filled(259, 0xF4), 258, 1);
        }
        if (to_end < 255) {
            // The data repeats to its end: the match stops four bytes before.
            add("MatchLeavesFourLiterals", repeated("\xF1\xF2\xF3", to_end), 3, to_end - 7);
        }
    }
    return cases;
}

TEST(DecisionRules, EachItemIsWhatTheRulesGive) {
    for (const RuleCase &c : rule_cases()) {
        const Bytes block = compress(c.input);
        ASSERT_FALSE(stored(block)) << c.name;
        const std::vector<Item> items = items_of(block);
        ASSERT_FALSE(items.empty()) << c.name << ": the reference decoder rejects the block";
        EXPECT_EQ(block.size(), block_size_of(items, c.input.size())) << c.name << ": a match in the wrong form";
        const auto item = std::find_if(items.begin(), items.end(), [&](const Item &it) { return it.start >= c.at; });
        ASSERT_TRUE(item != items.end() && item->start == c.at) << c.name << ": no item starts at " << c.at;
        EXPECT_EQ(item->length, c.length) << c.name;
    }
}

// The worst case of the margin (see BLOCK_COMPRESS_MARGIN): 63 to 72 bytes
// with no repeats take 15 bytes more than their input, and no block of any
// kind or size takes more, nor does the compressor write further.
constexpr std::size_t margin_needed = 15;

TEST(Margin, WorstCaseIsFifteenBytesOverTheInput) {
    for (std::size_t n = 63; n <= 72; ++n) EXPECT_EQ(compress(counting(n)).size(), n + margin_needed) << n;
    static_assert(margin_needed <= BLOCK_COMPRESS_MARGIN);
}

TEST(LongRun, IsCodedAsMaximalMatchesWithOneIndex) {
    const Bytes block = compress(filled(1000, 0));
    // clang-format off
    const Bytes expected = {0x47, 33, 0, 0, 0, 0xE8, 0x03, 0, 0,              // header
                            0xF0, 0x00, 0x00, 0x80,                           // 4 literals, 4 matches, 4 literals
                            0, 0, 0, 0,                                       // literals
                            0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xE3,  // matches
                            0, 0, 0, 0};
    // clang-format on
    EXPECT_EQ(block, expected);
}

// Stored so that the block length is the input's plus the header, up to one
// whose fields need all four bytes.
TEST(Header, FormFollowsTheInputLengthNotTheBlockLength) {
    for (const std::size_t n : {215u, 216u, 70000u, (1u << 24) + 3}) {
        const Bytes block = compress(random_bytes(n, 7));
        EXPECT_EQ(block[0], n <= 215 ? 0x44 : 0x46) << n;
        EXPECT_EQ(block_header_length(block.data()), n <= 215 ? 3u : 9u);
        EXPECT_EQ(block_total_length(block.data()), block.size());
        EXPECT_EQ(block_data_length(block.data()), n);
        EXPECT_EQ(block.size(), n + (n <= 215 ? 3 : 9));
    }
}

// How far into the destination a call writes: the end of the last byte that
// differs from the fill, under two fills so that no written byte hides.
std::size_t written_extent(const Bytes &input) {
    std::size_t extent = 0;
    for (const std::uint8_t fill : {0x00, 0xFF}) {
        Bytes destination(input.size() + BLOCK_COMPRESS_MARGIN, fill);
        const auto state = std::make_unique<encoder_state>();
        block_compress(input.data(), destination.data(), input.size(), state.get());
        std::size_t end = destination.size();
        while (end > 0 && destination[end - 1] == fill) --end;
        extent = std::max(extent, end);
    }
    return extent;
}

// Every kind of input, compressed into a destination of exactly the documented
// size (AddressSanitizer reports any write past it), stays within the
// margin's worst case.
TEST(Destination, NothingIsWrittenPastTheWorstCase) {
    for (std::size_t n = 1; n <= 400; ++n) {
        const auto seed = static_cast<std::uint32_t>(n);
        for (const Bytes &input : {counting(n), random_bytes(n, seed), text_like(n, seed), filled(n, 9), runs(n, seed),
                                   run_then_distinct(n, n / 3)}) {
            const Bytes block = compress(input);
            ASSERT_LE(block.size(), n + margin_needed);
            ASSERT_LE(written_extent(input), n + margin_needed) << n;
            ASSERT_EQ(block_total_length(block.data()), block.size());
            ASSERT_EQ(block_data_length(block.data()), n);
        }
    }
    for (const Bytes &input : {random_bytes(300000, 1), text_like(300000, 2), runs(300000, 3),
                               run_then_distinct(300000, 100000), machine_code(300000, 4)}) {
        const Bytes block = compress(input);
        EXPECT_EQ(block_total_length(block.data()), block.size());
        EXPECT_LE(written_extent(input), input.size() + margin_needed);
    }
}

TEST(Limits, EmptyAndTooLongInputsWriteNothing) {
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{BLOCK_MAX_INPUT_SIZE} + 1, ~std::uint64_t{0}}) {
        const std::uint8_t source[16] = {1, 2, 3};
        std::uint8_t destination[16];
        std::memset(destination, 0xEE, sizeof destination);
        auto state = std::make_unique<encoder_state>();
        std::memset(state.get(), 0xCD, sizeof *state);
        EXPECT_EQ(block_compress(source, destination, size, state.get()), 0u) << size;
        for (const std::uint8_t b : destination) ASSERT_EQ(b, 0xEE);
        const auto *raw = reinterpret_cast<const std::uint8_t *>(state.get());
        for (std::size_t k = 0; k < sizeof *state; ++k) ASSERT_EQ(raw[k], 0xCD);
    }
}

// The block must not depend on what the record held: fresh, garbage, or left
// by an earlier call on other data.
// Inputs of 1 to 4 bytes make bodies shorter than the least a block has,
// filled up by the compressor: every 1- and 2-byte input and every byte
// value at each place of 3- and 4-byte ones gives the same block into a
// destination of zeros as into one of ones.
TEST(State, TheShortestInputsGiveTheSameBlockWhateverTheDestinationHeld) {
    std::vector<Bytes> inputs;
    for (unsigned v = 0; v < 65536; ++v) {
        if (v < 256) inputs.push_back({static_cast<std::uint8_t>(v)});
        inputs.push_back({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
    for (const std::size_t n : {3u, 4u})
        for (std::size_t at = 0; at < n; ++at)
            for (unsigned v = 0; v < 256; ++v) {
                Bytes input(n, 'a');
                input[at] = static_cast<std::uint8_t>(v);
                inputs.push_back(input);
            }
    auto state = std::make_unique<encoder_state>();
    for (const Bytes &input : inputs) {
        Bytes zeros(input.size() + BLOCK_COMPRESS_MARGIN, 0x00), ones(zeros.size(), 0xFF);
        const std::uint64_t length = block_compress(input.data(), zeros.data(), input.size(), state.get());
        ASSERT_EQ(block_compress(input.data(), ones.data(), input.size(), state.get()), length);
        ASSERT_TRUE(std::equal(zeros.begin(), zeros.begin() + static_cast<std::ptrdiff_t>(length), ones.begin()))
            << input.size() << " bytes";
    }
}

TEST(State, PriorContentsNeverChangeTheBlock) {
    const std::vector<Bytes> inputs = {text_like(5000, 1), runs(5000, 2), random_bytes(3000, 3), repeated("abc", 700),
                                       counting(250)};
    std::vector<std::uint8_t> garbage(sizeof(encoder_state));
    const Bytes noise = random_bytes(garbage.size(), 99);
    auto reused = std::make_unique<encoder_state>();
    for (const Bytes &input : inputs) {
        const Bytes expected = compress(input);
        for (int round = 0; round < 3; ++round) {
            auto state = std::make_unique<encoder_state>();
            encoder_state *use = round == 2 ? reused.get() : state.get();
            if (round == 1) std::memcpy(state.get(), noise.data(), noise.size());
            std::memset(use->hash_marks, 0x77, sizeof use->hash_marks);
            use->reserved_word = 0x1234;
            std::vector<std::uint8_t> destination(input.size() + BLOCK_COMPRESS_MARGIN);
            const std::uint64_t length = block_compress(input.data(), destination.data(), input.size(), use);
            ASSERT_EQ(Bytes(destination.begin(), destination.begin() + length), expected) << "round " << round;
            EXPECT_EQ(use->reserved_word, 0u);
            for (const std::uint8_t mark : use->hash_marks) ASSERT_EQ(mark, 0x77);
        }
    }
}

TEST(State, IdenticalCallsGiveIdenticalBlocks) {
    const Bytes input = text_like(100000, 5);
    EXPECT_EQ(compress(input), compress(input));
}

}  // namespace
}  // namespace blockpack::test
