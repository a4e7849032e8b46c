// Feeds arbitrary bytes to the checked decoder. The first three bytes of the
// fuzz input give the capacity (little-endian, at most 256 KiB, so that
// blocks of 64 KiB and more reach the paths that only they take), the rest is
// the block; the block and the destination sit in heap buffers of exactly
// their sizes, so AddressSanitizer reports any access outside them. When the
// checked decoder accepts a block, the trusting decoder must decode it the
// same way.
#include "block_codec.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    static const auto state = std::make_unique<decoder_state>();
    const std::uint64_t capacity = (data[0] | data[1] << 8 | data[2] << 16) & 0x3FFFF;
    const std::size_t source_size = size - 3;
    const auto source = std::make_unique_for_overwrite<std::uint8_t[]>(source_size);
    std::memcpy(source.get(), data + 3, source_size);
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);

    const std::uint64_t n = block_decompress_safe(source.get(), source_size, out.get(), capacity, state.get());
    if (n == 0) return 0;
    if (n > capacity || n != block_data_length(source.get())) __builtin_trap();

    const auto again = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (block_decompress(source.get(), again.get(), state.get()) != n) __builtin_trap();
    if (std::memcmp(out.get(), again.get(), n) != 0) __builtin_trap();
    return 0;
}
