/*
 * Accepts a header's data length only after ruling out, in this order, an empty file, an
 * incomplete header and a total unlike the file's size.
 */
#include "bare_block.h"

namespace blockpack::tool {

std::optional<std::uint64_t> bare_block_data_length(const std::uint8_t *file, std::uint64_t size) {
    if (size == 0) return 0;
    if (size < block_header_length(file) || block_total_length(file) != size) return std::nullopt;
    const std::uint64_t length = block_data_length(file);
    if (length == 0) return std::nullopt;  // no block holds empty data
    return length;
}

}  // namespace blockpack::tool
