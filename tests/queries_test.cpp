// The header queries and the configuration table.
#include "block_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct HeaderCase {
    std::vector<std::uint8_t> header;
    std::uint64_t header_length, total_length, data_length;
};

// Each header is handed over in a heap buffer of exactly its own length, so
// AddressSanitizer reports a query that reads past the header.
TEST(HeaderQueries, ReadOnlyTheHeaderFields) {
    const HeaderCase cases[] = {
        {{0x45, 0x0C, 0x01}, 3, 12, 1},
        {{0x44, 0xFF, 0xFE}, 3, 255, 254},
        {{0xFD, 0x10, 0x20}, 3, 16, 32},  // only flag bit 1 picks the form
        {{0x47, 0x18, 0x00, 0x00, 0x00, 0xD8, 0x00, 0x00, 0x00}, 9, 24, 216},
        {{0x46, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}, 9, 0x12345678u, 0xFFFFFFFFu},
        {{0x02, 0x01, 0x02, 0x03, 0x84, 0x05, 0x06, 0x07, 0x88}, 9, 0x84030201u, 0x88070605u},
    };
    for (const HeaderCase &c : cases) {
        const auto bytes = std::make_unique<std::uint8_t[]>(c.header.size());
        std::copy(c.header.begin(), c.header.end(), bytes.get());
        EXPECT_EQ(block_header_length(bytes.get()), c.header_length);
        EXPECT_EQ(block_total_length(bytes.get()), c.total_length);
        EXPECT_EQ(block_data_length(bytes.get()), c.data_length);
    }
}

TEST(ConfigValue, AnswersFromTheFixedTable) {
    const std::int32_t expected[] = {1, 36872, 36872, 0, -1, -1, 0, 1, 5, 0};
    for (std::int32_t setting = 0; setting < 10; ++setting) EXPECT_EQ(block_config_value(setting), expected[setting]);
    for (const std::int32_t setting : {10, 11, -1, -2, INT32_MIN, INT32_MAX})
        EXPECT_EQ(block_config_value(setting), -1);
    EXPECT_EQ(block_config_value(1), static_cast<std::int32_t>(sizeof(encoder_state)));
    EXPECT_EQ(block_config_value(2), static_cast<std::int32_t>(sizeof(decoder_state)));
}

}  // namespace
