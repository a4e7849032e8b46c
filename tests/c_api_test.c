/* Proves the public header is plain C: compiled as C11, it compresses a
 * buffer and reads the block back through the queries. */
#include "block_codec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

/* A failed check is only counted, so the later checks still run; main turns the count into the
   exit status. */
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "c_api_test: %s\n", what);
        ++failures;
    }
}

int main(void) {
    static const char text[] = "a plain C caller, a plain C caller, a plain C caller, a plain C caller";
    /* Leaves out the terminating NUL: the array holds 71 bytes, so 70 are compressed. */
    const uint64_t size = sizeof text - 1;
    /* The uncast malloc result is valid C but not C++. */
    encoder_state *state = malloc((size_t)block_config_value(1));
    unsigned char *block = malloc(size + BLOCK_COMPRESS_MARGIN);
    check(state != NULL && block != NULL, "allocation failed");
    if (state == NULL || block == NULL) return 1;

    const uint64_t length = block_compress(text, block, size, state);
    /* Both bounds matter: 0 is what an empty input gives, and a length of 70 or more would mean
       nothing was saved. */
    check(length > 0 && length < size, "the repetitive text did not shrink");
    check(block[0] == 0x45, "expected a compressed block with a short header");
    check(block_header_length(block) == 3, "header length");
    check(block_total_length(block) == length, "total length");
    check(block_data_length(block) == size, "data length");
    check(block_compress(text, block, 0, state) == 0, "an empty input must give 0");
    check(block_config_value(0) == 1 && block_config_value(4) == -1, "config values");
    check(sizeof(encoder_state) == BLOCK_STATE_SIZE && sizeof(decoder_state) == BLOCK_STATE_SIZE, "record sizes");

    /* The size is asked for the same level that the call below uses, so change both together. */
    const uint64_t workspace_size = block_compress_level_workspace_size(BLOCK_LEVEL_MAX);
    void *workspace = malloc(workspace_size);
    check(workspace != NULL, "allocation failed");
    if (workspace != NULL) {
        /* This overwrites the first block, so queries about that one must come earlier; only its
           length is kept, as the limit for this result. */
        const uint64_t best = block_compress_level(text, block, size, BLOCK_LEVEL_MAX, workspace, workspace_size);
        check(best > 0 && best <= length, "the top level made a longer block");
        check(block_data_length(block) == size, "data length at the top level");
    }
    free(workspace);

    free(block);
    free(state);
    return failures == 0 ? 0 : 1;
}
