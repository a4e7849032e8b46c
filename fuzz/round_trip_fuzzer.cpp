// Compresses the fuzz input at a level chosen by its first byte and checks
// that both decoders give it back exactly, into buffers of exactly the
// input's length, and that the levels above 1 never pass the stored form.
#include "block_codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const int level = BLOCK_LEVEL_MIN + data[0] % (BLOCK_LEVEL_MAX - BLOCK_LEVEL_MIN + 1);
    // A workspace and a decoder record reused from run to run: each call
    // starts from what the last one left, which must not matter.
    static std::uint64_t workspace_size = 0;
    static void *workspace = nullptr;
    if (workspace == nullptr) {
        for (int l = BLOCK_LEVEL_MIN; l <= BLOCK_LEVEL_MAX; ++l) {
            const std::uint64_t need = block_compress_level_workspace_size(l);
            if (need > workspace_size) workspace_size = need;
        }
        workspace = std::malloc(workspace_size);
        if (workspace == nullptr) __builtin_trap();
    }
    static const auto decoder = std::make_unique<decoder_state>();

    const auto room = std::make_unique<std::uint8_t[]>(size + BLOCK_COMPRESS_MARGIN);
    const std::uint64_t length = block_compress_level(data, room.get(), size, level, workspace, workspace_size);
    if (length == 0 || length > size + BLOCK_COMPRESS_MARGIN) __builtin_trap();
    if (level > 1 && length > size + (size > 215 ? 9 : 3)) __builtin_trap();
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
