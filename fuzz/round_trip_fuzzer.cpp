// Compresses the fuzz input and checks that both decoders give it back
// exactly, into buffers of exactly the input's length.
#include "block_codec.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    // Records reused from run to run: each call starts from what the last
    // one left, which must not matter.
    static const auto encoder = std::make_unique<encoder_state>();
    static const auto decoder = std::make_unique<decoder_state>();

    const auto room = std::make_unique<std::uint8_t[]>(size + BLOCK_COMPRESS_MARGIN);
    const std::uint64_t length = block_compress(data, room.get(), size, encoder.get());
    if (length == 0 || length > size + BLOCK_COMPRESS_MARGIN) __builtin_trap();
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    std::memcpy(block.get(), room.get(), length);

    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (block_decompress(block.get(), out.get(), decoder.get()) != size) __builtin_trap();
    if (std::memcmp(out.get(), data, size) != 0) __builtin_trap();

    std::memset(out.get(), 0, size);
    if (block_decompress_safe(block.get(), length, out.get(), size, decoder.get()) != size) __builtin_trap();
    if (std::memcmp(out.get(), data, size) != 0) __builtin_trap();
    return 0;
}
