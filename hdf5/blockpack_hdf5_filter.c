/*
 * The blockpack filter as an HDF5 plugin: every chunk is written as one
 * frame and read back through the frame library's checked decoder.
 * blockpack_hdf5.h describes the filter's ID and parameters.
 *
 * Reading trusts nothing in the stored chunk: it allocates the chunk's size
 * that the filter recorded when the dataset was created, never a size that
 * a frame states, and only once the headers of the chunk's frames and
 * blocks add up to that same size; it accepts the chunk only if it decodes,
 * checksums and all, to exactly that many bytes. Any fault makes the filter return 0, on which HDF5 fails
 * the read with an error rather than hand out the chunk.
 */
#include "blockpack_hdf5.h"

#include <block_frame.h>

#include <H5PLextern.h>
#include <hdf5.h>

#include <stdint.h>

/* Puts a line on HDF5's error stack, under the pipeline's major error, so
 * that the caller sees why the filter failed beside HDF5's own message. */
static void report(const char *function, int line, hid_t minor, const char *what, const char *why) {
    H5Epush2(H5E_DEFAULT, __FILE__, function, (unsigned)line, H5E_ERR_CLS, H5E_PLINE, minor, "blockpack: %s: %s", what,
             why);
}
#define REPORT(minor, what, why) report(__func__, __LINE__, (minor), (what), (why))

/* The block size that parameter [0] asks for, or 0 if it is none that a
 * frame may have. */
static uint64_t block_size_of(size_t count, const unsigned int values[]) {
    const uint64_t asked = count > BLOCKPACK_HDF5_PARAM_BLOCK_SIZE ? values[BLOCKPACK_HDF5_PARAM_BLOCK_SIZE] : 0;
    if (asked == 0) {
        return BLOCK_FRAME_DEFAULT_BLOCK_SIZE;
    }
    const int power_of_two = (asked & (asked - 1)) == 0;
    if (!power_of_two || asked < BLOCK_FRAME_MIN_BLOCK_SIZE || asked > BLOCK_FRAME_MAX_BLOCK_SIZE) {
        return 0;
    }
    return asked;
}

/* Called when a dataset is created with the filter: refuses parameters the
 * filter cannot write by, so that a mistake fails the creation instead of
 * the first write (or, for an optional filter, silently storing the data
 * unfiltered). */
static htri_t can_apply(hid_t dcpl, hid_t type, hid_t space) {
    (void)type;
    (void)space;
    unsigned int flags = 0;
    unsigned int values[BLOCKPACK_HDF5_PARAM_COUNT + 1] = {0};
    size_t count = BLOCKPACK_HDF5_PARAM_COUNT + 1;
    if (H5Pget_filter_by_id2(dcpl, BLOCKPACK_HDF5_FILTER_ID, &flags, &count, values, 0, NULL, NULL) < 0) {
        return -1;
    }
    if (count > BLOCKPACK_HDF5_PARAM_COUNT) {
        REPORT(H5E_BADVALUE, "bad parameters",
               "only the block size is taken (and the chunk size, which the filter records)");
        return -1;
    }
    if (block_size_of(count, values) == 0) {
        REPORT(H5E_BADVALUE, "bad parameters", "the block size must be 0 or a power of two from 65536 to 1073741824");
        return -1;
    }
    return 1;
}

/* Called when a dataset is created with the filter, after can_apply:
 * records the chunk's size in bytes as parameter [1], for the reader. */
static herr_t set_local(hid_t dcpl, hid_t type, hid_t space) {
    (void)space;
    unsigned int flags = 0;
    unsigned int values[BLOCKPACK_HDF5_PARAM_COUNT] = {0};
    size_t count = BLOCKPACK_HDF5_PARAM_COUNT;
    if (H5Pget_filter_by_id2(dcpl, BLOCKPACK_HDF5_FILTER_ID, &flags, &count, values, 0, NULL, NULL) < 0) {
        return -1;
    }
    hsize_t dims[H5S_MAX_RANK];
    const int rank = H5Pget_chunk(dcpl, H5S_MAX_RANK, dims);
    const size_t element_size = H5Tget_size(type);
    if (rank <= 0 || element_size == 0) {
        REPORT(H5E_CANTINIT, "cannot set up", "the dataset's chunk or element size is unknown");
        return -1;
    }
    uint64_t chunk_size = element_size;
    for (int i = 0; i < rank; ++i) {
        if (dims[i] == 0 || chunk_size > UINT32_MAX / dims[i]) {
            REPORT(H5E_CANTINIT, "cannot set up", "the chunk is empty or larger than 4 GiB");
            return -1;
        }
        chunk_size *= dims[i];
    }
    values[BLOCKPACK_HDF5_PARAM_CHUNK_SIZE] = (unsigned int)chunk_size;
    return H5Pmodify_filter(dcpl, BLOCKPACK_HDF5_FILTER_ID, flags, BLOCKPACK_HDF5_PARAM_COUNT, values);
}

/* Replaces HDF5's buffer with `replacement`, of `size` bytes, `length` of
 * them meaningful; returns `length`, which is what the filter returns. */
static size_t hand_over(void *replacement, size_t size, size_t length, size_t *buffer_size, void **buffer) {
    H5free_memory(*buffer);
    *buffer = replacement;
    *buffer_size = size;
    return length;
}

/* The chunk's size that set_local recorded, or 0 if there is none. HDF5
 * skips set_local (and can_apply) where it ignores optional filters, as for
 * variable-length types, yet still runs the filter there. */
static size_t recorded_chunk_size(size_t count, const unsigned int values[]) {
    return count > BLOCKPACK_HDF5_PARAM_CHUNK_SIZE ? values[BLOCKPACK_HDF5_PARAM_CHUNK_SIZE] : 0;
}

/* Writes the chunk as a frame, but only where decode will take it back: a
 * chunk of another size than the recorded one is refused, and an optional
 * filter's refusal makes HDF5 store the chunk unfiltered. */
static size_t encode(size_t count, const unsigned int values[], size_t size, size_t *buffer_size, void **buffer) {
    if (size == 0 || recorded_chunk_size(count, values) != size) {
        REPORT(H5E_CANTFILTER, "cannot write the chunk", "the dataset records another chunk size for the filter");
        return 0;
    }
    block_frame_params params = block_frame_default_params();
    params.block_size = block_size_of(count, values);
    const size_t bound = params.block_size == 0 ? 0 : block_frame_compress_bound(size, &params);
    if (bound == 0) {
        REPORT(H5E_CANTFILTER, "cannot write the chunk", "bad parameters");
        return 0;
    }
    void *frame = H5allocate_memory(bound, 0);
    if (frame == NULL) {
        REPORT(H5E_CANTFILTER, "cannot write the chunk", block_frame_message(BLOCK_FRAME_ERROR_OUT_OF_MEMORY));
        return 0;
    }
    size_t written = 0;
    const block_frame_status status = block_frame_compress(*buffer, size, frame, bound, &written, &params);
    if (status != BLOCK_FRAME_OK) {
        H5free_memory(frame);
        REPORT(H5E_CANTFILTER, "cannot write the chunk", block_frame_message(status));
        return 0;
    }
    return hand_over(frame, bound, written, buffer_size, buffer);
}

/* Why the stored chunk cannot be the chunk's `chunk_size` bytes, judged by
 * the headers of all its frames and blocks (the frame library's scan,
 * which allocates nothing) before anything is decoded or allocated: what
 * they state must add up to the chunk's size exactly, so that no frame is
 * decoded that would not fit what is left of the chunk; NULL if it may. */
static const char *structure_fault(const unsigned char *stored, size_t size, size_t chunk_size) {
    uint64_t content_size = 0;
    const block_frame_status status = block_frame_scan_content_size(stored, size, &content_size);
    if (status != BLOCK_FRAME_OK) {
        return block_frame_message(status);
    }
    if (content_size != chunk_size) {
        return content_size > chunk_size ? "it holds more than the chunk's size"
                                         : "it holds less than the chunk's size";
    }
    return NULL;
}

static size_t decode(size_t count, const unsigned int values[], size_t size, size_t *buffer_size, void **buffer) {
    const size_t chunk_size = recorded_chunk_size(count, values);
    if (chunk_size == 0) {
        REPORT(H5E_CANTFILTER, "cannot read the chunk", "the dataset records no chunk size for the filter");
        return 0;
    }
    const char *fault = structure_fault(*buffer, size, chunk_size);
    if (fault != NULL) {
        REPORT(H5E_CANTFILTER, "damaged chunk", fault);
        return 0;
    }
    void *chunk = H5allocate_memory(chunk_size, 0);
    if (chunk == NULL) {
        REPORT(H5E_CANTFILTER, "cannot read the chunk", block_frame_message(BLOCK_FRAME_ERROR_OUT_OF_MEMORY));
        return 0;
    }
    /* Every block fits where the scan put it, so each is decoded straight
     * into the chunk, with no buffer of the decoder's own. */
    size_t written = 0;
    const block_frame_status status = block_frame_decompress(*buffer, size, chunk, chunk_size, &written);
    if (status != BLOCK_FRAME_OK) {
        H5free_memory(chunk);
        REPORT(H5E_CANTFILTER, "damaged chunk", block_frame_message(status));
        return 0;
    }
    return hand_over(chunk, chunk_size, chunk_size, buffer_size, buffer);
}

/* The filter itself: HDF5's buffer holds `size` bytes to encode, or with
 * H5Z_FLAG_REVERSE a stored chunk to decode; returns the length of the
 * result, which replaces the buffer, or 0 on failure. */
static size_t filter(unsigned int flags, size_t count, const unsigned int values[], size_t size, size_t *buffer_size,
                     void **buffer) {
    if (flags & H5Z_FLAG_REVERSE) {
        return decode(count, values, size, buffer_size, buffer);
    }
    return encode(count, values, size, buffer_size, buffer);
}

static const H5Z_class2_t blockpack_filter_class = {
    H5Z_CLASS_T_VERS,
    (H5Z_filter_t)BLOCKPACK_HDF5_FILTER_ID,
    1, /* can encode */
    1, /* can decode */
    "blockpack",
    can_apply,
    set_local,
    filter,
};

H5PL_type_t H5PLget_plugin_type(void) { return H5PL_TYPE_FILTER; }

const void *H5PLget_plugin_info(void) { return &blockpack_filter_class; }
