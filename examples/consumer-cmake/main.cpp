// A C++ program linked with blockpack::codec, which the installed CMake
// package provides (and so does the source tree through add_subdirectory, as
// ../consumer-subdirectory shows). It compresses a buffer into one block,
// decodes it and exits with status 0 only when it got the same bytes back.
// The block is its own, so the trusting decoder will do; a block read from
// outside needs block_decompress_safe.
#include <block_codec.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main() {
    std::string text;
    for (int line = 0; line < 500; ++line) text += "line " + std::to_string(line % 37) + " of a repetitive text\n";

    const auto encoder = std::make_unique<encoder_state>();
    const auto decoder = std::make_unique<decoder_state>();
    std::vector<unsigned char> block(text.size() + BLOCK_COMPRESS_MARGIN);
    const uint64_t length = block_compress(text.data(), block.data(), text.size(), encoder.get());

    std::string restored(block_data_length(block.data()), '\0');
    const uint64_t restored_size = block_decompress(block.data(), restored.data(), decoder.get());
    const bool same = restored_size == text.size() && restored == text;
    std::printf("%zu bytes -> %llu-byte block -> %s\n", text.size(), static_cast<unsigned long long>(length),
                same ? "restored" : "ROUND TRIP FAILED");
    return same ? 0 : 1;
}
