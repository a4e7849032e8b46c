// The header queries and the configuration table. The queries read only the
// header's own bytes (never the 4-byte loads the body code uses), so a caller
// may hand them a buffer that holds nothing but the header.
#include "block_codec.h"
#include "block_format.h"

#include <cstdint>

namespace {

using namespace blockpack::format;

// Width in bytes of each length field: 1 in a short header, 4 in a long one.
unsigned field_width(const std::uint8_t *block) { return (block[0] & flag_long_header) ? 4 : 1; }

std::uint64_t read_field(const std::uint8_t *p, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned k = 0; k < width; ++k) value |= static_cast<std::uint64_t>(p[k]) << (8 * k);
    return value;
}

constexpr std::int32_t config_table[] = {1, BLOCK_STATE_SIZE, BLOCK_STATE_SIZE, 0, -1, -1, 0, 1, 5, 0};

}  // namespace

extern "C" {

uint64_t block_header_length(const void *block) {
    return 2 * field_width(static_cast<const std::uint8_t *>(block)) + 1;
}

uint64_t block_total_length(const void *block) {
    const auto *b = static_cast<const std::uint8_t *>(block);
    return read_field(b + 1, field_width(b));
}

uint64_t block_data_length(const void *block) {
    const auto *b = static_cast<const std::uint8_t *>(block);
    const unsigned width = field_width(b);
    return read_field(b + 1 + width, width);
}

int32_t block_config_value(int32_t setting) {
    const auto index = static_cast<std::uint32_t>(setting);
    return index < sizeof config_table / sizeof config_table[0] ? config_table[index] : -1;
}

}  // extern "C"
