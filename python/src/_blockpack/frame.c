/*
 * blockpack.frame's one-shot calls over whole buffers. Each result is
 * allocated once, at its final size: compression fills a buffer of the
 * bound and shrinks it in place; decompression first has the library's
 * scanner read the items' headers, which state every block's decoded
 * length, to learn the exact size, then decodes straight into the result
 * or the caller's `out`.
 */
#include "common.h"

#include <stdlib.h>

/* What compress writes, for bp_compress_result. */
typedef struct frame_compress {
    const void *source;
    size_t size;
    const block_frame_params *params;
} frame_compress;

static block_frame_status compress_frame(void *context, void *destination, size_t room, size_t *written) {
    const frame_compress *call = context;
    return block_frame_compress(call->source, call->size, destination, room, written, call->params);
}

static PyObject *compress(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    static char *keywords[] = {"data",    "block_size", "level", "content_checksum", "block_checksums",
                               "threads", "seek_index", NULL};
    Py_buffer source;
    bp_frame_options options = bp_default_frame_options();
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$Lippip:compress", keywords, &source, &options.block_size,
                                     &options.level, &options.content_checksum, &options.block_checksums,
                                     &options.threads, &options.seek_index))
        return NULL;
    PyObject *result = NULL;
    block_frame_params params;
    if (bp_make_params(&options, &params) < 0) goto done;
    uint64_t size = (uint64_t)source.len, bound = block_frame_compress_bound(size, &params);
    params.threads = bp_workers_for(params.threads, size, params.block_size);
    frame_compress call = {source.buf, size, &params};
    result = bp_compress_result(bound, compress_frame, &call);
done:
    PyBuffer_Release(&source);
    return result;
}

/*
 * The verdict on bytes the scanner refused: the scanner reads no block's
 * body, so a fault only decoding finds may come first in the stream.
 * Decoding them to a scratch buffer finds the first fault in stream order,
 * as bpk reports it.
 */
static block_frame_status first_fault(const uint8_t *source, uint64_t size, uint64_t limit,
                                      block_frame_status scanned) {
    enum { scratch_size = 1 << 16 };
    block_frame_status status;
    block_frame_decoder *decoder = block_frame_decoder_create(0, &status);
    uint8_t *scratch = malloc(scratch_size);
    if (decoder != NULL && scratch != NULL) {
        block_frame_decoder_limit_memory(decoder, limit);
        do {
            size_t used = 0, wrote = 0;
            status = block_frame_decode(decoder, source, size, &used, scratch, scratch_size, &wrote, 1);
            source += used;
            size -= used;
        } while (status == BLOCK_FRAME_MORE);
    } else if (decoder != NULL) {
        status = BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
    }
    block_frame_decoder_free(decoder);
    free(scratch);
    return block_frame_is_error(status) ? status : scanned;
}

/* What decompress decodes, for bp_decode_result. */
typedef struct frame_decode {
    block_frame_decoder *decoder;
    const void *source;
    uint64_t size;
} frame_decode;

static block_frame_status decode_frames(void *context, void *destination, size_t needed, size_t *written) {
    const frame_decode *decode = context;
    return block_frame_decompress_with(decode->decoder, decode->source, decode->size, destination, needed, written);
}

static PyObject *decompress(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    static char *keywords[] = {"data", "out", "max_size", "threads", "max_memory", NULL};
    Py_buffer source, out = {0};
    PyObject *out_object = Py_None, *max_size = Py_None, *max_memory = Py_None, *result = NULL;
    block_frame_decoder *decoder = NULL;
    int threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$OOiO:decompress", keywords, &source, &out_object, &max_size,
                                     &threads, &max_memory))
        return NULL;
    uint64_t limit, memory, needed = 0, size = (uint64_t)source.len;
    unsigned workers;
    block_frame_status status;
    if (out_object != Py_None && bp_get_buffer(out_object, &out, 1) < 0) goto done;
    if (bp_parse_max_size(max_size, &limit) < 0 || bp_resolve_threads(threads, &workers) < 0 ||
        bp_parse_max_memory(max_memory, workers, &memory) < 0)
        goto done;
    // The library's scanner learns the exact size from the items' headers.
    Py_BEGIN_ALLOW_THREADS
    status = block_frame_scan_content_size(source.buf, size, &needed);
    if (status != BLOCK_FRAME_OK) status = first_fault(source.buf, size, memory, status);
    Py_END_ALLOW_THREADS
    if (status != BLOCK_FRAME_OK) {
        bp_raise_frame_error(status);
        goto done;
    }
    if (bp_check_room(needed, limit, out.obj ? &out : NULL) < 0) goto done;
    // The blocks' sizes are the frames': the default's is the one to go by.
    workers = bp_workers_for(workers, needed, BLOCK_FRAME_DEFAULT_BLOCK_SIZE);
    Py_BEGIN_ALLOW_THREADS
    decoder = block_frame_decoder_create(workers, &status);
    if (decoder != NULL) block_frame_decoder_limit_memory(decoder, memory);
    Py_END_ALLOW_THREADS
    if (decoder == NULL) {
        bp_raise_frame_error(status);
        goto done;
    }
    // The workers decode straight into the result.
    frame_decode decode = {decoder, source.buf, size};
    result = bp_decode_result(needed, out.obj ? &out : NULL, decode_frames, &decode);
done:
    if (decoder != NULL) {
        Py_BEGIN_ALLOW_THREADS
        block_frame_decoder_free(decoder);
        Py_END_ALLOW_THREADS
    }
    if (out.obj) PyBuffer_Release(&out);
    PyBuffer_Release(&source);
    return result;
}

static PyObject *info_dict(const block_frame_info *info) {
    PyObject *content_size =
        info->content_size_known ? PyLong_FromUnsignedLongLong(info->content_size) : Py_NewRef(Py_None);
    if (content_size == NULL) return NULL;
    /* The N format hands over the reference to content_size, so it must not be released here; O
       takes new references to the shared True and False. */
    return Py_BuildValue("{s:I,s:K,s:O,s:O,s:N}", "version", info->version, "block_size",
                         (unsigned long long)info->block_size, "content_checksum",
                         info->content_checksum ? Py_True : Py_False, "block_checksums",
                         info->block_checksums ? Py_True : Py_False, "content_size", content_size);
}

static PyObject *get_frame_info(PyObject *self, PyObject *args) {
    (void)self;
    Py_buffer source;
    if (!PyArg_ParseTuple(args, "y*:get_frame_info", &source)) return NULL;
    block_frame_status status;
    block_frame_scanner *scanner = block_frame_scanner_create(&status);
    block_frame_scan_item item = {0};
    // The first frame's header, after any skippable frames: what comes
    // after it need not be there.
    while (scanner != NULL) {
        uint64_t at = block_frame_scanner_position(scanner);
        if (at > (uint64_t)source.len) at = (uint64_t)source.len;
        status = block_frame_scan(scanner, (const uint8_t *)source.buf + at, (size_t)source.len - at, &item);
        if (status == BLOCK_FRAME_MORE) status = BLOCK_FRAME_ERROR_TRUNCATED;
        if (status != BLOCK_FRAME_OK || item.kind == BLOCK_FRAME_ITEM_FRAME_HEADER) break;
        if (item.offset + item.length > (uint64_t)source.len) status = BLOCK_FRAME_ERROR_TRUNCATED;
        if (status != BLOCK_FRAME_OK) break;
    }
    block_frame_scanner_free(scanner);
    PyBuffer_Release(&source);
    return status == BLOCK_FRAME_OK ? info_dict(&item.info) : bp_raise_frame_error(status);
}

/* workers_for(threads, size, block_size): bp_workers_for, for the file
 * object, which knows a file's size before it starts a decoder. */
static PyObject *workers_for(PyObject *self, PyObject *args) {
    (void)self;
    int threads;
    unsigned long long size, block_size;
    unsigned workers;
    if (!PyArg_ParseTuple(args, "iKK:workers_for", &threads, &size, &block_size)) return NULL;
    if (bp_resolve_threads(threads, &workers) < 0) return NULL;
    return PyLong_FromUnsignedLong(bp_workers_for(workers, size, block_size));
}

/* Lets Python code raise from a status number the same exception that the C calls raise. */
static PyObject *raise_frame_error(PyObject *self, PyObject *args) {
    (void)self;
    int status;
    if (!PyArg_ParseTuple(args, "i:raise_frame_error", &status)) return NULL;
    return bp_raise_frame_error((block_frame_status)status);
}

PyMethodDef bp_frame_methods[] = {
    {"raise_frame_error", raise_frame_error, METH_VARARGS, NULL},
    {"workers_for", workers_for, METH_VARARGS, NULL},
    {"frame_compress", (PyCFunction)(void (*)(void))compress, METH_VARARGS | METH_KEYWORDS, NULL},
    {"frame_decompress", (PyCFunction)(void (*)(void))decompress, METH_VARARGS | METH_KEYWORDS, NULL},
    {"get_frame_info", get_frame_info, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL},
};
