// The decoding commands' memory limit and its messages.
#include "decode_memory.h"

#include "block_codec.h"

#include <algorithm>

namespace blockpack::tool {
namespace {

// A size as a person reads it: in MiB or KiB where it is a whole number of
// them, else in bytes.
std::string describe_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    // The larger unit is tried first because every whole MiB is also a whole KiB: 4194304 gives "4
    // MiB", 1572864 gives "1536 KiB" and 1000 gives "1000 bytes".
    if (bytes % (kib * kib) == 0) return std::to_string(bytes / (kib * kib)) + " MiB";
    if (bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string refusal(const std::string &what, std::uint64_t needed, std::uint64_t limit, const char *allow) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    // Rounds up, so that the amount the message suggests is enough: one byte over 1 MiB gives 1 +
    // 1 = 2. Adding after the division cannot overflow near the top of the range.
    const std::string in_mib = std::to_string(needed / mib + (needed % mib != 0));
    return what + " needs " + in_mib + " MiB of memory, above the " + describe_size(limit) + " allowed; " + allow +
           in_mib + "M";
}

}  // namespace

std::uint64_t default_decode_memory(unsigned threads) {
    constexpr std::uint64_t floor = std::uint64_t{1} << 30;
    // 1 GiB is the least this returns; the decoder's own figure takes over once the thread count
    // pushes it higher.
    return std::max(floor, block_frame_decoder_memory(BLOCK_FRAME_DEFAULT_BLOCK_SIZE, threads));
}

std::string frame_memory_refusal(const block_frame_decoder *decoder, std::uint64_t limit, const char *allow) {
    block_frame_info info{};
    (void)block_frame_decoder_info(decoder, &info);
    return refusal("a frame with " + describe_size(info.block_size) + " blocks",
                   block_frame_decoder_memory_needed(decoder), limit, allow);
}

std::string bare_block_memory_refusal(const std::uint8_t *head, std::uint64_t size, std::uint64_t limit,
                                      const char *allow) {
    if (size == 0 || size < block_header_length(head)) return {};
    const std::uint64_t data = block_data_length(head);
    // The block and its decoded bytes are in memory together, so both count. A 3 MiB block that
    // decodes to 8 MiB needs 11 MiB; a limit of exactly that passes.
    const std::uint64_t needed = block_total_length(head) + data;
    if (needed <= limit) return {};
    return refusal("a block of " + describe_size(data), needed, limit, allow);
}

}  // namespace blockpack::tool
