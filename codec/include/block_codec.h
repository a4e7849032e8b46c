/*
 * blockpack block codec: the public interface.
 *
 * A block is one self-contained unit of compressed (or, when compression
 * does not pay, stored) data: a 3- or 9-byte header followed by a body.
 * Nothing outside the block is needed to decode it.
 *
 * Every function works on caller-owned buffers and a caller-owned state
 * record. The codec allocates nothing, keeps no global mutable data and
 * keeps no reference to anything after a call returns. Calls on distinct
 * state records and buffers may run at the same time.
 *
 * This header is plain C (C11 or later) and usable from C++; the functions
 * have C linkage.
 */
#ifndef BLOCK_CODEC_H
#define BLOCK_CODEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLOCK_CODEC_VERSION_MAJOR 0
#define BLOCK_CODEC_VERSION_MINOR 2
#define BLOCK_CODEC_VERSION_PATCH 0

#define BLOCK_STATE_SIZE 36872           /* bytes in each state record */
#define BLOCK_COMPRESS_MARGIN 400        /* destination room beyond the input length */
#define BLOCK_MAX_INPUT_SIZE 4294966895u /* longest input one block takes */
#define BLOCK_HASH_ENTRIES 4096          /* entries in each state record's table */

/*
 * Where the margin comes from. BLOCK_COMPRESS_MARGIN is a fixed part of the
 * interface rather than a measured need: callers size their destinations by
 * it, and BLOCK_MAX_INPUT_SIZE is 2^32 - 1 - BLOCK_COMPRESS_MARGIN so that
 * size + margin, and so every block length, fits the header's 32-bit field.
 * Of the 400 bytes the compressor needs 15 at most:
 *   - A compressed body outgrows its input only by its control words, 4
 *     bytes per 31 items (no match takes more body bytes than the data it
 *     stands for); the header adds 3 or 9.
 *   - At each group boundary past the middle it gives up unless the body is
 *     at most the input consumed less 1/32 of it. After the last such test
 *     come at most the rest of that group and one more control word among
 *     the last 10 bytes: size + 8 + header - consumed / 32, which is at most
 *     size + 14 for a long header (consumed is over 108 there) and size + 11
 *     for a short one.
 *   - With no boundary tested at all, the worst case is 63 to 72 bytes in
 *     which no three-byte sequence repeats: the boundary at 31 is not past
 *     the middle and the one at 62 falls in the last 11 bytes, so the block
 *     is the 3-byte header, 3 control words and every byte a literal:
 *     size + 15. The tests hold this case and check every block against it.
 *   - A stored block is size + 9 bytes at most, and what the compressor
 *     writes past the length it returns (its wide stores, an abandoned
 *     body) stays below these ends.
 */

#if defined(__GNUC__)
#define BLOCK_API __attribute__((visibility("default")))
#else
#define BLOCK_API
#endif

/* One slot of the compressor's table: the four input bytes found at
 * `position` when it was recorded. A `position` of 0 marks the slot empty. */
typedef struct hash_entry {
    uint32_t prefix;
    uint32_t position;
} hash_entry;

/* The compressor's working record. It needs no initialisation: every call
 * resets what it reads, so its prior contents never change a result. */
typedef struct encoder_state {
    uint64_t reserved_word;
    hash_entry hash_table[BLOCK_HASH_ENTRIES];
    uint8_t hash_marks[BLOCK_HASH_ENTRIES];
} encoder_state;

/* The decompressor's working record: the output address last recorded for
 * each hash. It needs no initialisation; leftovers of earlier calls are
 * never followed. */
typedef struct decoder_state {
    uint8_t *hash_table[BLOCK_HASH_ENTRIES];
    uint8_t hash_marks[BLOCK_HASH_ENTRIES];
    uint64_t reserved_word;
} decoder_state;

#ifdef __cplusplus
static_assert(sizeof(encoder_state) == BLOCK_STATE_SIZE, "encoder_state must be 36872 bytes");
static_assert(sizeof(decoder_state) == BLOCK_STATE_SIZE, "decoder_state must be 36872 bytes");
static_assert(BLOCK_MAX_INPUT_SIZE == 0xFFFFFFFFu - BLOCK_COMPRESS_MARGIN, "every block length fits 32 bits");
#else
_Static_assert(sizeof(encoder_state) == BLOCK_STATE_SIZE, "encoder_state must be 36872 bytes");
_Static_assert(sizeof(decoder_state) == BLOCK_STATE_SIZE, "decoder_state must be 36872 bytes");
_Static_assert(BLOCK_MAX_INPUT_SIZE == 0xFFFFFFFFu - BLOCK_COMPRESS_MARGIN, "every block length fits 32 bits");
#endif

/*
 * Compresses `size` bytes at `source` into one block at `destination`.
 *
 * Needs: `destination` with room for size + BLOCK_COMPRESS_MARGIN bytes,
 * not overlapping `source`; any `state` record (its contents do not matter).
 * Returns: the block's length, header included; the block starts at
 * destination[0]. Returns 0 when size is 0 or above BLOCK_MAX_INPUT_SIZE,
 * and then reads and writes nothing at all.
 * Promises: the same input always gives the same block bytes, whatever the
 * state and the destination held (for inputs of 1 to 4 bytes the body is
 * filled up to its 9-byte minimum with zeros, which decoders do not read).
 * Nothing at or beyond size + BLOCK_COMPRESS_MARGIN is written; bytes past
 * the returned length may be overwritten and mean nothing.
 */
BLOCK_API uint64_t block_compress(const void *source, void *destination, uint64_t size, encoder_state *state);

/*
 * Compression levels. Every level writes blocks of the one format, which
 * both decoders read; a higher level spends more time choosing where
 * literals and matches go, and so makes smaller blocks. Level 1, the
 * default, is block_compress itself, byte for byte. Levels 2 and 3 look a
 * position or two ahead before taking a match, at a half to two fifths of
 * level 1's speed (their blocks of text decode a tenth to a fifth slower);
 * levels 4 to 9 find the shortest body by weighing every way to cut each
 * stretch of the input into literals and matches, each level searching
 * further back for a match's source, at a sixth to a tenth of level 1's
 * speed, and their blocks decode as fast as level 1's.
 */
#define BLOCK_LEVEL_MIN 1
#define BLOCK_LEVEL_MAX 9
#define BLOCK_LEVEL_DEFAULT 1

/*
 * The size in bytes of the workspace that block_compress_level needs at
 * `level`: a fixed number for each level, whatever the input (at most about
 * 117 KB). Returns 0 for a level outside BLOCK_LEVEL_MIN to BLOCK_LEVEL_MAX.
 */
BLOCK_API uint64_t block_compress_level_workspace_size(int level);

/*
 * Compresses `size` bytes at `source` into one block at `destination`, at
 * `level`.
 *
 * Needs: `destination` with room for size + BLOCK_COMPRESS_MARGIN bytes,
 * not overlapping `source`; a `workspace` of `workspace_size` bytes, at
 * least block_compress_level_workspace_size(level), aligned as malloc
 * aligns (its contents do not matter, and it is not shared with a call
 * running at the same time).
 * Returns: the block's length, header included; the block starts at
 * destination[0]. Returns 0, and writes nothing, when size is 0 or above
 * BLOCK_MAX_INPUT_SIZE, the level is unknown, or the workspace is too small
 * or misaligned.
 * Promises: at level 1, exactly block_compress's block (the workspace serves
 * as its state record). At every other level the block is never longer than
 * the stored form, size plus its 3- or 9-byte header (so a short input may
 * be stored where level 1 would compress it), and the same input and level
 * always give the same block bytes. Nothing at or beyond size +
 * BLOCK_COMPRESS_MARGIN is written; bytes past the returned length may be
 * overwritten and mean nothing.
 */
BLOCK_API uint64_t block_compress_level(const void *source, void *destination, uint64_t size, int level,
                                        void *workspace, uint64_t workspace_size);

/*
 * The trusting decoder: decodes the block at `source` into `destination`,
 * trusting the block.
 *
 * Needs: a whole block written by block_compress, and a destination with
 * room for block_data_length(source) bytes; any `state` record.
 * Returns: the decoded length, block_data_length(source).
 * Promises: for such blocks, the exact input that was compressed, and
 * nothing written at or beyond the decoded length. It validates nothing: a
 * damaged or hostile block may make it read or write out of bounds. Use
 * block_decompress_safe for blocks from files, networks or other sources
 * you do not control.
 */
BLOCK_API uint64_t block_decompress(const void *source, void *destination, decoder_state *state);

/*
 * The checked decoder: decodes the block in source[0, source_size) into
 * destination[0, capacity), checking everything, for blocks from files,
 * networks or anyone else.
 *
 * Needs: nothing of the bytes; any sizes; any `state` record.
 * Returns: the decoded length, with output identical to block_decompress,
 * for every block that block_compress writes, given a source_size of at
 * least its block length and a capacity of at least its decoded length.
 * Returns 0 (never a decoded length) for every block that breaks a rule of
 * the format or does not fit the buffers, and then the destination holds
 * meaningless bytes (bits 2 to 7 of the first byte are never read, so a
 * block that differs only there is still accepted):
 *   - a source shorter than its header or than the header's block length;
 *   - a decoded length of 0 or above capacity;
 *   - a header form that does not fit the decoded length (the short header
 *     is for 1 to 215 bytes, the long one for 216 and more);
 *   - a stored body whose length is not the decoded length;
 *   - a compressed body shorter than 9 bytes, one that ends before the
 *     decoded length is reached, or one with bytes left over after its last
 *     item (except in a 9-byte body, whose last bytes may be unused);
 *   - a control word whose top bit (the sentinel) is clear, or a last
 *     control word with a flag set between its last item's and the sentinel;
 *   - a match whose index this call has not recorded, a long match shorter
 *     than 18 bytes, a match that begins after decoded length - 11 or ends
 *     fewer than 4 bytes before the end, or a match flag after the first
 *     literal at or past decoded length - 11.
 * Promises, for any input: it never reads outside source[0, source_size)
 * (bytes past the header's block length are ignored), never writes outside
 * destination[0, capacity) nor at or beyond the header's decoded length,
 * never follows a table entry that it did not write in the same call, and
 * its result and output do not depend on what `state` held before. A block
 * it accepts decodes with block_decompress to the same bytes. It clears
 * state->hash_marks before decoding a compressed body, and for a decoded
 * length of 64 KiB or more also sets every state->hash_table entry to null,
 * which is how it knows the entries it wrote.
 */
BLOCK_API uint64_t block_decompress_safe(const void *source, uint64_t source_size, void *destination, uint64_t capacity,
                                         decoder_state *state);

/*
 * Header queries. Each needs only the block's header: the first byte, then
 * the 2 further bytes of a short header or the 8 further bytes of a long one
 * (bit 1 of the first byte tells which); it reads nothing beyond them. Given
 * bytes that are not a block they return meaningless numbers.
 *
 * The first byte is the block's flags, whose fixed bits make it one of
 * BLOCK_FIRST_BYTE_MIN to BLOCK_FIRST_BYTE_MAX, so a reader can tell a block
 * from other bytes by it; BLOCK_MAX_HEADER_SIZE bytes always hold the whole
 * header.
 */
#define BLOCK_FIRST_BYTE_MIN 0x44
#define BLOCK_FIRST_BYTE_MAX 0x47
#define BLOCK_MAX_HEADER_SIZE 9

/* The header's length: 3 or 9. */
BLOCK_API uint64_t block_header_length(const void *block);

/* The whole block's length in bytes, header included, as the header says. */
BLOCK_API uint64_t block_total_length(const void *block);

/* The decoded length: how many bytes the block decodes to. */
BLOCK_API uint64_t block_data_length(const void *block);

/*
 * The codec's fixed configuration. Setting 0 is the format variant (1),
 * settings 1 and 2 the sizes of the two state records (36872); settings 3
 * and 6 to 9 are further fixed numbers. Returns -1 for any other setting.
 */
BLOCK_API int32_t block_config_value(int32_t setting);

#ifdef __cplusplus
}
#endif

#endif /* BLOCK_CODEC_H */
