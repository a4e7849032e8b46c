/*
 * blockpack byte planes: numeric arrays stored plane by plane.
 *
 * An array of elements of E bytes (E = 4 for float32, 2 for int16) rarely
 * compresses well as it lies in memory: the low bytes of its values are
 * close to noise while the high bytes change slowly, and the two are
 * interleaved, so a match rarely spans more than a byte. Split into its E
 * byte planes (every element's byte 0, then every element's byte 1, and so
 * on) the slow bytes lie together and compress, and the noisy ones are
 * stored as they are without spoiling the rest, since each plane is
 * compressed as a frame of its own.
 *
 * A chunk written this way is a short skippable frame naming the layout
 * (the element size, the content size, a checksum) followed by one frame
 * per plane, in plane order. Every tool that checks frames checks such a
 * chunk; a reader that does not know the layout gets the planes one after
 * the other rather than the array. With an element size of 1 there is one
 * plane, the content itself, and the chunk is a plain frame: byte for byte
 * what block_frame_compress writes. docs/byte-planes.md gives the layout
 * byte for byte.
 *
 * block_planes_decompress reads both kinds, so chunks written as plain
 * frames before this layout existed read as they always have.
 *
 * This header is plain C (C11 or later) and usable from C++; the functions
 * have C linkage and, from C++, are noexcept: every failure is a status.
 */
#ifndef BLOCK_PLANES_H
#define BLOCK_PLANES_H

#include "block_frame.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest element size the layout can name (its field is one byte). */
#define BLOCK_PLANES_MAX_ELEMENT_SIZE 255

/* The magic number of the layout's skippable frame, as its first 4 bytes
 * read as a little-endian number: 42 50 4B 5E. */
#define BLOCK_PLANES_MAGIC UINT32_C(0x5E4B5042)

/*
 * The most bytes block_planes_compress can write for `size` bytes of
 * elements of `element_size` bytes with these params; 0 for an element
 * size of 0 or above BLOCK_PLANES_MAX_ELEMENT_SIZE, or for params that
 * block_frame_compress_bound refuses. A call with size 0 thus tells
 * whether the parameters are usable, by the rule the writer applies.
 */
BLOCK_FRAME_API size_t block_planes_compress_bound(size_t size, size_t element_size,
                                                   const block_frame_params *params) BLOCK_FRAME_NOEXCEPT;

/*
 * Writes source[0, size), taken as elements of `element_size` bytes, as
 * the layout header and one frame per byte plane into destination[0,
 * capacity); with element_size 1, as one plain frame. Each plane's frame is
 * what block_frame_compress writes of it with `params` (its level, block
 * size and checksums), except that no seek index is written (a chunk is
 * read whole) and that params->threads is used: each frame is compressed
 * by that many workers, which changes no byte. A size that is no multiple of the element size is fine: the
 * first size % element_size planes hold one byte more than the others.
 * Sets *written to the chunk's length on BLOCK_FRAME_OK. A capacity of
 * block_planes_compress_bound(size, element_size, params) is always
 * enough. Allocates a buffer of `size` bytes for the planes (none with
 * element_size 1); BLOCK_FRAME_ERROR_OUT_OF_MEMORY if it cannot.
 */
BLOCK_FRAME_API block_frame_status block_planes_compress(const void *source, size_t size, size_t element_size,
                                                         void *destination, size_t capacity, size_t *written,
                                                         const block_frame_params *params) BLOCK_FRAME_NOEXCEPT;

/*
 * Learns from the headers alone, decoding nothing and allocating nothing,
 * what source[0, size) decodes to: for a byte-plane chunk its content size
 * and element size, once its layout header has been checked and every
 * plane's frame found, stating its plane's length; for plain frames (and
 * skippable frames) the sum of their blocks' decoded lengths and an
 * element size of 1. A caller that must allocate the result learns its
 * size here; the decode then checks everything else, the memory its
 * frames need included. Returns BLOCK_FRAME_OK, or the first fault the
 * headers show, as block_planes_decompress would report it.
 */
BLOCK_FRAME_API block_frame_status block_planes_content_size(const void *source, size_t size, uint64_t *content_size,
                                                             size_t *element_size) BLOCK_FRAME_NOEXCEPT;

/*
 * Decodes a byte-plane chunk, or plain frames, at source[0, size) into
 * destination[0, capacity), checking everything a frame decoder checks and
 * the layout besides: its header's checksum and fields, exactly one frame
 * for each plane, each of its plane's length. Sets *written to the decoded
 * length on BLOCK_FRAME_OK; on an error the destination holds meaningless
 * bytes. The frames are decoded by a decoder of `threads` workers (0: in
 * the caller's thread) with its memory limited to `memory_limit` bytes
 * (UINT64_MAX for none), as block_frame_decoder_limit_memory says: a frame
 * that needs more is refused at its header with
 * BLOCK_FRAME_ERROR_MEMORY_LIMIT, before the decoder allocates anything for
 * it. A byte-plane chunk also takes a working buffer of its content size,
 * once the headers have shown it, which must fit in `capacity`
 * (BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL if not): no more than the
 * caller has already set aside for the result.
 */
BLOCK_FRAME_API block_frame_status block_planes_decompress(const void *source, size_t size, void *destination,
                                                           size_t capacity, size_t *written, uint64_t memory_limit,
                                                           unsigned threads) BLOCK_FRAME_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* BLOCK_PLANES_H */
