// Telling a bare block's file apart and checking its extent.
#include "bare_block.h"

namespace blockpack::tool {

std::uint64_t bare_block_extent(const std::uint8_t *head, std::uint64_t size) {
    if (size == 0 || size < block_header_length(head)) return size;
    return block_total_length(head);
}

const char *bare_block_fault(const std::uint8_t *file, std::uint64_t size) {
    if (size == 0) return nullptr;
    const std::uint64_t header_length = block_header_length(file);
    if (size < header_length) return block_truncated;
    const std::uint64_t length = block_total_length(file);
    if (length < header_length) return block_corrupt;
    if (size > length) return block_data_after_end;
    if (size < length) return block_truncated;
    if (block_data_length(file) == 0) return block_corrupt;  // no block holds empty data
    return nullptr;
}

}  // namespace blockpack::tool
