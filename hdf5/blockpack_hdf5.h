/*
 * The blockpack HDF5 filter: what a program needs to ask HDF5 for it.
 *
 * The filter is a plugin that HDF5 loads by its ID from its plugin
 * directory (or from the folders in HDF5_PLUGIN_PATH, which replace it):
 *
 *     H5Pset_chunk(dcpl, rank, chunk_dims);
 *     H5Pset_filter(dcpl, BLOCKPACK_HDF5_FILTER_ID, H5Z_FLAG_MANDATORY, 0, NULL);
 *
 * Each chunk is stored as one blockpack frame, with its content size, a
 * checksum after every block and one of the whole content, so that a
 * damaged chunk is refused with an HDF5 error rather than read as wrong
 * data.
 *
 * Parameters (the filter's client data), all optional:
 *   [0] the frame's block size in bytes: a power of two from 64 KiB to
 *       1 GiB, or 0 for the frame library's default (4 MiB). A chunk
 *       larger than the block size is stored as several blocks.
 *   [2] the compression level, 1 (fastest) to 9 (smallest), or 0 for the
 *       library's default.
 *   [3] byte planes: 0 stores each chunk as one frame; any other value
 *       stores it as its byte planes, a frame each (block_planes.h), which
 *       suits numbers whose low bytes are noisy. The dataset's element
 *       size, at most 255 bytes, is then what the filter splits by.
 * When the dataset is created the filter sets values itself:
 *   [1] the chunk's size in bytes, which is what a stored chunk must decode
 *       to exactly, and the most the filter allocates to read one;
 *   [3] when nonzero, the dataset type's element size.
 * A value given for [1] is replaced; more than four values are refused.
 * Datasets written with one or two values read as they always have.
 *
 * This header is plain C and holds no declarations of functions: the
 * plugin exports only the two functions HDF5 looks up in it.
 */
#ifndef BLOCKPACK_HDF5_H
#define BLOCKPACK_HDF5_H

/* An ID of the range HDF5 keeps for testing filters (256 to 511), not one
 * registered with the HDF5 maintainers: files written with it are meant to
 * be read by programs that load this plugin. */
#define BLOCKPACK_HDF5_FILTER_ID 384

/* The filter's parameters, by position in its client data. */
#define BLOCKPACK_HDF5_PARAM_BLOCK_SIZE 0
#define BLOCKPACK_HDF5_PARAM_CHUNK_SIZE 1
#define BLOCKPACK_HDF5_PARAM_LEVEL 2
#define BLOCKPACK_HDF5_PARAM_BYTE_PLANES 3
#define BLOCKPACK_HDF5_PARAM_COUNT 4

#endif /* BLOCKPACK_HDF5_H */
