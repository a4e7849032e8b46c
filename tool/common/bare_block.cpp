// Telling a bare block's file apart and checking its extent.
#include "bare_block.h"

namespace blockpack::tool {

std::uint64_t bare_block_extent(const std::uint8_t *head, std::uint64_t size) {
    // The zero test must come first, since an empty file has no first byte to take a header length
    // from. While the header is incomplete, the size at hand is the answer.
    if (size == 0 || size < block_header_length(head)) return size;
    return block_total_length(head);
}

const char *bare_block_header_fault(const std::uint8_t *head, std::uint64_t size) {
    if (size == 0 || size < block_header_length(head)) return nullptr;
    const std::uint64_t data = block_data_length(head);
    // No block holds empty data.
    if (block_total_length(head) < block_header_length(head) || data == 0 || data > BLOCK_MAX_INPUT_SIZE)
        return block_corrupt;
    return nullptr;
}

const char *bare_block_fault(const std::uint8_t *file, std::uint64_t size) {
    if (size == 0) return nullptr;
    if (size < block_header_length(file)) return block_truncated;
    // Judging the header before comparing sizes makes an impossible one read as corrupt, not as
    // truncated or overlong. Past this point, a stated length of 100 finds data after the end at
    // size 101 and truncation at size 99.
    if (const char *fault = bare_block_header_fault(file, size)) return fault;
    const std::uint64_t length = block_total_length(file);
    if (size > length) return block_data_after_end;
    if (size < length) return block_truncated;
    return nullptr;
}

}  // namespace blockpack::tool
