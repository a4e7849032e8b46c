/* A C11 program built against an installed blockpack through pkg-config.
 * It compresses a buffer into one block, decodes the block with the checked
 * decoder and exits with status 0 only when it got the same bytes back. */
#include <block_codec.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    static const char text[] =
        "Every block stands alone. Every block stands alone. Every block stands alone. Every block stands alone.";
    const uint64_t size = sizeof text - 1;

    encoder_state *encoder = malloc(sizeof *encoder); /* needs no clearing */
    decoder_state *decoder = malloc(sizeof *decoder);
    unsigned char *block = malloc(size + BLOCK_COMPRESS_MARGIN);
    char *restored = malloc(size);
    if (encoder == NULL || decoder == NULL || block == NULL || restored == NULL) return 1;

    const uint64_t length = block_compress(text, block, size, encoder);
    const uint64_t restored_size = block_decompress_safe(block, length, restored, size, decoder);
    const int same = restored_size == size && memcmp(restored, text, size) == 0;
    printf("%llu bytes -> %llu-byte block -> %s\n", (unsigned long long)size, (unsigned long long)length,
           same ? "restored" : "ROUND TRIP FAILED");

    free(restored);
    free(block);
    free(decoder);
    free(encoder);
    return same ? 0 : 1;
}
