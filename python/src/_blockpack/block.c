/*
 * blockpack.block: one self-contained block per call. Only the checked
 * decoder is offered: from Python, every block is data from outside.
 */
#include "common.h"

#include <stdlib.h>

#include "block_codec.h"

// Turns Python buffers into single compressed blocks and back, and answers questions about a
// block's length from its header alone. Compressing and decoding both pin the caller's buffer,
// check sizes, allocate scratch memory for that one call, and release the GIL only while the codec
// runs. Nothing is kept between calls, so they share no state. Both leave through one exit that
// releases what was taken, with a NULL result meaning an exception is set. The length queries
// share one helper and decode nothing.
static PyObject *compress(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    static char *keywords[] = {"data", "level", NULL};
    Py_buffer source;
    int level = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$i:compress", keywords, &source, &level)) return NULL;
    PyObject *result = NULL;
    uint64_t size = (uint64_t)source.len;
    if ((level = bp_resolve_level(level)) < 0) goto done;
    if (size == 0 || size > BLOCK_MAX_INPUT_SIZE) {
        PyErr_Format(bp_error,
                     size == 0 ? "a block cannot hold empty data" : "%llu bytes are more than one block holds",
                     (unsigned long long)size);
        goto done;
    }
    uint64_t workspace_size = block_compress_level_workspace_size(level);
    void *workspace = malloc(workspace_size);
    if (workspace == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    // The codec may write past the input's length while it works, so the margin must be part of
    // the allocation even though the finished block is usually shorter.
    result = bp_new_bytes(size + BLOCK_COMPRESS_MARGIN);
    if (result != NULL) {
        uint64_t length;
        char *destination = PyBytes_AS_STRING(result);
        Py_BEGIN_ALLOW_THREADS length =
            block_compress_level(source.buf, destination, size, level, workspace, workspace_size);
        Py_END_ALLOW_THREADS
            // Shrinking in place: the block is not copied again.
            _PyBytes_Resize(&result, (Py_ssize_t)length);
    }
    free(workspace);
done:
    PyBuffer_Release(&source);
    return result;
}

/* The block's header, whole in `source`, or an Error. */
static int check_header(const Py_buffer *source) {
    // The empty case is tested first because working out the header's length already reads from
    // the block.
    if (source->len < 1 || (uint64_t)source->len < block_header_length(source->buf)) {
        PyErr_SetString(bp_error, "not a block: shorter than its header");
        return -1;
    }
    return 0;
}

static PyObject *decompress(PyObject *self, PyObject *args, PyObject *kwargs) {
    (void)self;
    static char *keywords[] = {"data", "out", "max_size", NULL};
    // Zeroed so that out.obj stays NULL when no destination was passed; later steps and the exit
    // use that to tell the two cases apart.
    Py_buffer source, out = {0};
    PyObject *out_object = Py_None, *max_size = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$OO:decompress", keywords, &source, &out_object, &max_size))
        return NULL;
    PyObject *result = NULL;
    uint64_t limit;
    decoder_state *state = NULL;
    if (out_object != Py_None && bp_get_buffer(out_object, &out, 1) < 0) goto done;
    if (bp_parse_max_size(max_size, &limit) < 0 || check_header(&source) < 0) goto done;
    uint64_t needed = block_data_length(source.buf);
    // The size comes from the block's own header, so it is held against the limit and the
    // destination before anything is allocated by it.
    if (bp_check_room(needed, limit, out.obj ? &out : NULL) < 0) goto done;
    if ((state = malloc(sizeof *state)) == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    PyObject *fresh = NULL;
    if (out.obj == NULL && (fresh = bp_new_bytes(needed)) == NULL) goto done;
    void *destination = fresh ? PyBytes_AS_STRING(fresh) : out.buf;
    uint64_t decoded;
    Py_BEGIN_ALLOW_THREADS decoded =
        block_decompress_safe(source.buf, (uint64_t)source.len, destination, needed, state);
    // The decoder returns 0 for a block it refuses. If the header states 0 bytes, needed is 0 too
    // and the first test alone would let the refusal pass, hence the second.
    Py_END_ALLOW_THREADS if (decoded != needed || decoded == 0) {
        Py_XDECREF(fresh);
        PyErr_SetString(bp_error, "not a valid block");
        goto done;
    }
    // Ownership of the new bytes object passes to the caller; with a destination given, the byte
    // count is returned instead.
    result = fresh ? fresh : PyLong_FromUnsignedLongLong(decoded);
done:
    free(state);
    if (out.obj) PyBuffer_Release(&out);
    PyBuffer_Release(&source);
    return result;
}

typedef uint64_t (*header_query)(const void *block);

// The format string also carries the function's name after its colon, which Python puts in
// argument errors.
static PyObject *query(PyObject *args, const char *format, header_query read) {
    Py_buffer source;
    if (!PyArg_ParseTuple(args, format, &source)) return NULL;
    PyObject *result = check_header(&source) < 0 ? NULL : PyLong_FromUnsignedLongLong(read(source.buf));
    PyBuffer_Release(&source);
    return result;
}

static PyObject *header_length(PyObject *self, PyObject *args) {
    (void)self;
    return query(args, "y*:header_length", block_header_length);
}

static PyObject *total_length(PyObject *self, PyObject *args) {
    (void)self;
    return query(args, "y*:total_length", block_total_length);
}

static PyObject *data_length(PyObject *self, PyObject *args) {
    (void)self;
    return query(args, "y*:data_length", block_data_length);
}

// Functions that take keywords have a third parameter, so they are cast to the table's type, and
// METH_KEYWORDS makes Python call them with it.
PyMethodDef bp_block_methods[] = {
    {"block_compress", (PyCFunction)(void (*)(void))compress, METH_VARARGS | METH_KEYWORDS, NULL},
    {"block_decompress", (PyCFunction)(void (*)(void))decompress, METH_VARARGS | METH_KEYWORDS, NULL},
    {"block_header_length", header_length, METH_VARARGS, NULL},
    {"block_total_length", total_length, METH_VARARGS, NULL},
    {"block_data_length", data_length, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL},
};
