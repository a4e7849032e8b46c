/*
 * The seek index, for readers with random access: FrameIndex keeps a copy
 * of an index's bytes (the caller reads them: this file does no I/O) and
 * answers where each block lies, then decodes single blocks, each checked
 * against the index and by its own checksum.
 */
#include "common.h"

#include <stddef.h>
#include <structmember.h>

/* Wraps a frame's seek index as a Python object that locates and decodes single blocks. index_find
   parses the tail of the caller's data, copies the index's bytes into a bytes object and points
   the parsed entries at that copy, so the two must live and die together. From then on the methods
   work from the stored index, while the caller supplies the frame bytes they check or decode. A
   failing status becomes a Python exception, and buffers borrowed from the caller are released
   before a method returns. */
typedef struct {
    PyObject_HEAD block_frame_index index;
    PyObject *bytes; /* the index's own bytes, which index.entries points into */
} index_object;

static void index_dealloc(index_object *self) {
    /* May be NULL: index_find drops a new object this way when copying the index's bytes failed. */
    Py_XDECREF(self->bytes);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static PyObject *index_check_header(index_object *self, PyObject *args) {
    Py_buffer header;
    if (!PyArg_ParseTuple(args, "y*:check_header", &header)) return NULL;
    block_frame_status status = block_frame_index_check_header(&self->index, header.buf, (size_t)header.len);
    PyBuffer_Release(&header);
    /* The caller was to read the whole header, so too few bytes count as an error here and not as
       a request for more. */
    if (status == BLOCK_FRAME_MORE) status = BLOCK_FRAME_ERROR_TRUNCATED;
    if (status != BLOCK_FRAME_OK) return bp_raise_frame_error(status);
    Py_RETURN_NONE;
}

static PyObject *index_block(index_object *self, PyObject *args) {
    unsigned long long block;
    /* The K format does not check for overflow, so -1 arrives as 18446744073709551615. Whether a
       block number is valid shows only in the status of the lookup. */
    if (!PyArg_ParseTuple(args, "K:block", &block)) return NULL;
    block_frame_block_location at;
    block_frame_status status = block_frame_index_block(&self->index, block, &at);
    if (status != BLOCK_FRAME_OK) return bp_raise_frame_error(status);
    return Py_BuildValue("(KKKK)", (unsigned long long)at.compressed_offset, (unsigned long long)at.compressed_length,
                         (unsigned long long)at.decoded_offset, (unsigned long long)at.decoded_length);
}

static PyObject *index_decode_block(index_object *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"block", "data", "out", NULL};
    unsigned long long block;
    Py_buffer source, out;
    PyObject *out_object;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Ky*O:decode_block", keywords, &block, &source, &out_object))
        return NULL;
    /* `source` is already held at this point, so this early return has to release it; on the
       normal path both buffers are released after decoding. */
    if (bp_get_buffer(out_object, &out, 1) < 0) {
        PyBuffer_Release(&source);
        return NULL;
    }
    size_t written = 0;
    block_frame_status status;
    /* Both buffers stay held while the GIL is released, so their memory cannot be freed or resized
       meanwhile. The caller's reference to self likewise keeps the index's entries alive. */
    Py_BEGIN_ALLOW_THREADS status = block_frame_index_decode_block(&self->index, block, source.buf, (size_t)source.len,
                                                                   out.buf, (size_t)out.len, &written);
    Py_END_ALLOW_THREADS PyBuffer_Release(&source);
    PyBuffer_Release(&out);
    if (status != BLOCK_FRAME_OK) return bp_raise_frame_error(status);
    return PyLong_FromSize_t(written);
}

static PyMethodDef index_methods[] = {
    {"check_header", (PyCFunction)index_check_header, METH_VARARGS,
     "check_header(header) -> None\n\nRaises FrameError (BAD_INDEX for another frame's header or none) unless the "
     "bytes read at frame_offset are the header of the frame this index describes."},
    {"block", (PyCFunction)index_block, METH_VARARGS,
     "block(k) -> (compressed_offset, compressed_length, decoded_offset, decoded_length)\n\nWhere block k lies: "
     "the bytes to read for it, counted as `end` was, and its place in the frame's content."},
    {"decode_block", (PyCFunction)(void (*)(void))index_decode_block, METH_VARARGS | METH_KEYWORDS,
     "decode_block(block, data, out) -> int\n\nDecodes block `block` from `data`, the bytes block() names, into "
     "the writable buffer `out`; returns its decoded length. Raises FrameError when the bytes are not exactly that "
     "block (BAD_INDEX) or fail its checksum. Releases the GIL."},
    {NULL, NULL, 0, NULL},
};

/* The offset is the place of the index within the object plus the field's place within the index,
   which also works for a nested field such as info.block_size. T_ULONGLONG reads a full unsigned
   long long there, so a field listed below must have that width. */
#define MEMBER(name, field) \
    { name, T_ULONGLONG, offsetof(index_object, index) + offsetof(block_frame_index, field), READONLY, NULL }

static PyMemberDef index_members[] = {
    MEMBER("frame_offset", frame_offset),
    MEMBER("frame_length", frame_length),
    MEMBER("index_length", index_length),
    MEMBER("block_count", block_count),
    MEMBER("content_size", content_size),
    MEMBER("block_size", info.block_size),
    {NULL, 0, 0, 0, NULL},
};

/* No tp_new or tp_init is given here: index_find makes the objects and fills in both fields, and
   the methods rely on that having been done. */
PyTypeObject bp_index_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "blockpack._blockpack.FrameIndex",
    .tp_basicsize = sizeof(index_object),
    .tp_dealloc = (destructor)index_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A frame's seek index, found by frame_index_find.",
    .tp_methods = index_methods,
    .tp_members = index_members,
};

/* frame_index_find(tail, end): the index ending at offset `end`, whose last
 * bytes `tail` holds; an int, the bytes to read before `end` instead, when
 * tail is too short; FrameError NO_INDEX or BAD_INDEX. */
static PyObject *index_find(PyObject *self, PyObject *args) {
    (void)self;
    Py_buffer tail;
    unsigned long long end;
    if (!PyArg_ParseTuple(args, "y*K:frame_index_find", &tail, &end)) return NULL;
    block_frame_index found;
    uint64_t needed = 0;
    block_frame_status status = block_frame_index_find(tail.buf, (size_t)tail.len, end, &found, &needed);
    PyObject *result = NULL;
    /* A short tail is an answer and not a failure: the caller gets an int, reads that many bytes
       before `end` and calls again. It has to tell the int from a FrameIndex by type. */
    if (status == BLOCK_FRAME_MORE) {
        result = PyLong_FromUnsignedLongLong(needed);
    } else if (status != BLOCK_FRAME_OK) {
        bp_raise_frame_error(status);
    } else {
        /* PyObject_New sets up only the object header and leaves the other fields unset. So
           `bytes` is assigned first, even if to NULL, before anything can drop the object. */
        index_object *object = PyObject_New(index_object, &bp_index_type);
        /* The index is the last part of the tail. With a tail of 1000 bytes and an index of 200,
           it starts at offset 800; entries found at 832 are then 32 bytes into the index, and are
           set 32 bytes into the copy. */
        const char *start = (const char *)tail.buf + tail.len - found.index_length;
        if (object != NULL) {
            object->bytes = PyBytes_FromStringAndSize(start, (Py_ssize_t)found.index_length);
            object->index = found;
            if (object->bytes == NULL) {
                Py_DECREF(object);
                object = NULL;
            } else {
                /* The same index, now over bytes that live as long as it. */
                object->index.entries = PyBytes_AS_STRING(object->bytes) + ((const char *)found.entries - start);
            }
        }
        /* NULL here means that an allocation failed and its exception is already set. */
        result = (PyObject *)object;
    }
    /* Released only now, because `start` and found.entries point into this buffer until the copy
       is made and the entries are moved over to it. */
    PyBuffer_Release(&tail);
    return result;
}

PyMethodDef bp_index_methods[] = {
    {"frame_index_find", index_find, METH_VARARGS, NULL},
    {NULL, NULL, 0, NULL},
};
