/*
 * The byte-plane calls of block_planes.h, for the numcodecs codec: arrays
 * written plane by plane (or as plain frames, with element size 1) and read
 * back, plain frames written before included, under a memory limit. The
 * parameters are judged by the library's own rule, here and when a codec is
 * built, so that a bad one fails where it is given.
 */
#include "common.h"

#include "block_codec.h"
#include "block_planes.h"

#include <limits.h>

/* Params from the codec's arguments, each checked by asking the library
 * whether it would write by it. Returns 0, or -1 with ValueError set. */
static int make_planes_params(unsigned long long block_size, int level, unsigned long long element_size,
                              int content_checksum, int block_checksums, int threads, block_frame_params *params) {
    bp_frame_options options = bp_default_frame_options();
    options.block_size = block_size > (unsigned long long)LLONG_MAX ? -1 : (long long)block_size;
    options.level = level;
    options.content_checksum = content_checksum;
    options.block_checksums = block_checksums;
    options.threads = threads;
    options.seek_index = 0; /* a chunk is read whole: its planes' frames carry no index */
    if (bp_make_params(&options, params) < 0) return -1;
    if (element_size > BLOCK_PLANES_MAX_ELEMENT_SIZE ||
        block_planes_compress_bound(0, (size_t)element_size, params) == 0) {
        PyErr_Format(PyExc_ValueError, "element_size must be from 1 to %d, not %llu", BLOCK_PLANES_MAX_ELEMENT_SIZE,
                     element_size);
        return -1;
    }
    return 0;
}

static PyObject *planes_check(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    static char *keywords[] = {"block_size", "level", "element_size", "threads", NULL};
    unsigned long long block_size, element_size;
    int level, threads;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "$KiKi:planes_check", keywords, &block_size, &level, &element_size,
                                     &threads))
        return NULL;
    block_frame_params params;
    if (make_planes_params(block_size, level, element_size, 1, 1, threads, &params) < 0) return NULL;
    Py_RETURN_NONE;
}

/* What planes_compress writes, for bp_compress_result. */
typedef struct planes_compress_call {
    const void *source;
    size_t size;
    size_t element_size;
    const block_frame_params *params;
} planes_compress_call;

static block_frame_status compress_planes(void *context, void *destination, size_t room, size_t *written) {
    const planes_compress_call *call = context;
    return block_planes_compress(call->source, call->size, call->element_size, destination, room, written,
                                 call->params);
}

static PyObject *planes_compress(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    static char *keywords[] = {
        "data", "element_size", "block_size", "level", "content_checksum", "block_checksums", "threads", NULL};
    Py_buffer source;
    unsigned long long element_size = 1, block_size = BLOCK_FRAME_DEFAULT_BLOCK_SIZE;
    int level = 0, content_checksum = 1, block_checksums = 1, threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$KKippi:planes_compress", keywords, &source, &element_size,
                                     &block_size, &level, &content_checksum, &block_checksums, &threads))
        return NULL;
    PyObject *result = NULL;
    block_frame_params params;
    if (make_planes_params(block_size, level, element_size, content_checksum, block_checksums, threads, &params) < 0)
        goto done;
    const size_t size = (size_t)source.len;
    params.threads = bp_workers_for(params.threads, size, params.block_size);
    const size_t bound = block_planes_compress_bound(size, (size_t)element_size, &params);
    if (bound == 0) {
        PyErr_NoMemory();
        goto done;
    }
    planes_compress_call call = {source.buf, size, (size_t)element_size, &params};
    result = bp_compress_result(bound, compress_planes, &call);
done:
    PyBuffer_Release(&source);
    return result;
}

/* What planes_decompress decodes, for bp_decode_result. */
typedef struct planes_decode {
    const void *source;
    size_t size;
    uint64_t max_memory;
    unsigned workers;
} planes_decode;

static block_frame_status decode_planes(void *context, void *destination, size_t needed, size_t *written) {
    const planes_decode *decode = context;
    return block_planes_decompress(decode->source, decode->size, destination, needed, written, decode->max_memory,
                                   decode->workers);
}

static PyObject *planes_decompress(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    static char *keywords[] = {"data", "out", "max_memory", "threads", NULL};
    Py_buffer source, out = {0};
    PyObject *out_object = Py_None, *max_memory_object = Py_None, *result = NULL;
    int threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$OOi:planes_decompress", keywords, &source, &out_object,
                                     &max_memory_object, &threads))
        return NULL;
    unsigned workers;
    uint64_t needed = 0;
    size_t element_size = 0, size = (size_t)source.len;
    block_frame_status status;
    if (out_object != Py_None && bp_get_buffer(out_object, &out, 1) < 0) goto done;
    if (bp_resolve_threads(threads, &workers) < 0) goto done;
    uint64_t max_memory;
    if (bp_parse_max_memory(max_memory_object, workers, &max_memory) < 0) goto done;
    Py_BEGIN_ALLOW_THREADS
    status = block_planes_content_size(source.buf, size, &needed, &element_size);
    Py_END_ALLOW_THREADS
    if (status != BLOCK_FRAME_OK) {
        bp_raise_frame_error(status);
        goto done;
    }
    if (bp_check_room(needed, UINT64_MAX, out.obj ? &out : NULL) < 0) goto done;
    /* Without out, the result is memory the decode takes too: the sizes
     * that allocate it are what the blocks' headers claim, which a few
     * bytes can make large. */
    if (out.obj == NULL && needed > max_memory) {
        bp_raise_frame_error(BLOCK_FRAME_ERROR_MEMORY_LIMIT);
        goto done;
    }
    /* The blocks' sizes are the frames': the default's is the one to go by. */
    workers = bp_workers_for(workers, needed, BLOCK_FRAME_DEFAULT_BLOCK_SIZE);
    planes_decode decode = {source.buf, size, max_memory, workers};
    result = bp_decode_result(needed, out.obj ? &out : NULL, decode_planes, &decode);
done:
    if (out.obj) PyBuffer_Release(&out);
    PyBuffer_Release(&source);
    return result;
}

PyMethodDef bp_planes_methods[] = {
    {"planes_check", (PyCFunction)(void (*)(void))planes_check, METH_VARARGS | METH_KEYWORDS,
     "planes_check(*, block_size, level, element_size, threads)\n--\n\n"
     "Raises ValueError for parameters planes_compress would refuse."},
    {"planes_compress", (PyCFunction)(void (*)(void))planes_compress, METH_VARARGS | METH_KEYWORDS,
     "planes_compress(data, *, element_size=1, block_size=4194304, level=0, content_checksum=True, "
     "block_checksums=True, threads=0)\n--\n\n"
     "data as a byte-plane chunk of elements of element_size bytes; a plain frame for 1."},
    {"planes_decompress", (PyCFunction)(void (*)(void))planes_decompress, METH_VARARGS | METH_KEYWORDS,
     "planes_decompress(data, *, out=None, max_memory=None, threads=0)\n--\n\n"
     "The content of a byte-plane chunk or of plain frames, as bytes (at most max_memory of them), or into out (its "
     "length returned)."},
    {NULL, NULL, 0, NULL},
};
