/*
 * The frame library's scanner, for the package's layout of a stream read
 * at random: FrameScanner walks a stream's items from the bytes at each
 * item's start, which the caller reads (this file does no I/O), under the
 * decoder's rules and its memory limit: each frame's header is shown to a
 * decoder under that limit, which refuses it as it would when decoding.
 */
#include "common.h"

// Steps through a compressed stream one item per scan call, reporting where each item lies and
// what it decodes to. Two library objects work side by side: the scanner keeps the position and
// finds the items, while the decoder sees only frame headers and can veto a frame for its memory
// needs. Python code reads .position, fetches the bytes there and passes them to scan, until the
// item is the stream's end. Both objects are made once in scanner_init and belong to the Python
// object until it is freed.
typedef struct {
    PyObject_HEAD block_frame_scanner *scanner;
    block_frame_decoder *judge; /* a decoder under the memory limit, fed each frame header alone */
} scanner_object;

static int scanner_init(scanner_object *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"size", "max_memory", NULL};
    unsigned long long size;
    PyObject *max_memory = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "K|O:FrameScanner", keywords, &size, &max_memory)) return -1;
    // Python code can call __init__ again on a live object; a second set-up would overwrite the
    // pointers and lose the first pair.
    if (self->scanner != NULL) {
        PyErr_SetString(PyExc_RuntimeError, "a FrameScanner is set up once");
        return -1;
    }
    uint64_t limit;
    // Zero workers, because the decoder is only ever run on the calling thread; the default limit
    // is therefore that of an unthreaded decoder.
    if (bp_parse_max_memory(max_memory, 0, &limit) < 0) return -1;
    block_frame_status status;
    // Whichever creation fails stores its reason in status, and the second isn't tried after the
    // first fails. What was already made stays in self for scanner_dealloc to free.
    if ((self->judge = block_frame_decoder_create(0, &status)) == NULL ||
        (self->scanner = block_frame_scanner_create(&status)) == NULL) {
        bp_raise_frame_error(status);
        return -1;
    }
    block_frame_decoder_limit_memory(self->judge, limit);
    block_frame_scanner_set_size(self->scanner, size);
    return 0;
}

// The library objects go first, since tp_free releases the memory that holds their pointers.
static void scanner_dealloc(scanner_object *self) {
    block_frame_scanner_free(self->scanner);
    block_frame_decoder_free(self->judge);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

// Runs with the GIL held throughout, so scans of one object from two threads can't overlap inside
// the library, and no busy flag is used.
static PyObject *scanner_scan(scanner_object *self, PyObject *args) {
    // Indexed by item kind through designated initialisers, so the order of the library's enum
    // doesn't matter.
    static const char *const kinds[] = {
        [BLOCK_FRAME_ITEM_FRAME_HEADER] = "header", [BLOCK_FRAME_ITEM_SKIPPABLE] = "skippable",
        [BLOCK_FRAME_ITEM_BLOCK] = "block",         [BLOCK_FRAME_ITEM_END] = "end",
        [BLOCK_FRAME_ITEM_SEEK_INDEX] = "index",    [BLOCK_FRAME_ITEM_STREAM_END] = "stream end",
    };
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*:scan", &data)) return NULL;
    // An object made through __new__ alone, or whose __init__ failed, has no scanner.
    if (self->scanner == NULL) {
        PyBuffer_Release(&data);
        PyErr_SetString(PyExc_ValueError, "this FrameScanner was not initialised");
        return NULL;
    }
    block_frame_scan_item item;
    block_frame_status status = block_frame_scan(self->scanner, data.buf, (size_t)data.len, &item);
    // The header is judged only when all of it is in data, as the decoder is given exactly
    // item.length bytes.
    if (status == BLOCK_FRAME_OK && item.kind == BLOCK_FRAME_ITEM_FRAME_HEADER && item.length <= (uint64_t)data.len) {
        // The header alone: the decoder takes it and stops at the first
        // block, or refuses the frame there.
        size_t used = 0, wrote = 0;
        uint8_t none;
        // The last header left the decoder inside a frame whose blocks it never got, so it must
        // start afresh.
        block_frame_decoder_reset(self->judge);
        block_frame_status judged =
            block_frame_decode(self->judge, data.buf, (size_t)item.length, &used, &none, 0, &wrote, 0);
        // Only a refusal over memory counts. Any other status is ignored here, and the scanner's
        // own verdict stands.
        if (judged == BLOCK_FRAME_ERROR_MEMORY_LIMIT) status = judged;
    }
    // The item is a struct of its own, so the buffer can be released here, ahead of all the
    // returns below.
    PyBuffer_Release(&data);
    if (status == BLOCK_FRAME_MORE) Py_RETURN_NONE;
    if (status != BLOCK_FRAME_OK) return bp_raise_frame_error(status);
    // The casts matter: K reads an unsigned long long from the variable arguments. O adds a
    // reference to the shared True and False objects.
    return Py_BuildValue("(sKKKKKOO)", kinds[item.kind], (unsigned long long)item.offset,
                         (unsigned long long)item.length, (unsigned long long)item.decoded_offset,
                         (unsigned long long)item.decoded_length, (unsigned long long)item.info.block_size,
                         item.info.content_checksum ? Py_True : Py_False,
                         item.info.block_checksums ? Py_True : Py_False);
}

// Gives 0 for an object that was never set up, where scan raises instead.
static PyObject *get_position(scanner_object *self, void *unused) {
    (void)unused;
    return PyLong_FromUnsignedLongLong(self->scanner ? block_frame_scanner_position(self->scanner) : 0);
}

static PyMethodDef scanner_methods[] = {
    {"scan", (PyCFunction)scanner_scan, METH_VARARGS,
     "scan(data) -> (kind, offset, length, decoded_offset, decoded_length, block_size, content_checksum, "
     "block_checksums) | None\n\nThe next item, from `data`, the stream's bytes at .position (at most "
     "FRAME_MAX_HEADER_SIZE are needed); None when they are too few to tell. kind is 'header', 'skippable', "
     "'block', 'end', 'index' or 'stream end'; the last three fields are the frame's, for its items. "
     "FrameError with the decoder's status at the stream's first fault that decoding need not find, and "
     "MEMORY_LIMIT for a frame whose blocks a decoder under max_memory would refuse."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef scanner_getset[] = {
    {"position", (getter)get_position, NULL, "Where the next item begins.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

// PyType_GenericNew zeroes the object, which is what lets the code test scanner against NULL
// before set-up. The type holds no Python references, so it needs no garbage collector support;
// the default flags also forbid subclassing.
PyTypeObject bp_scanner_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "blockpack._blockpack.FrameScanner",
    .tp_basicsize = sizeof(scanner_object),
    .tp_dealloc = (destructor)scanner_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "FrameScanner(size, max_memory=None)\n\nWalks the items of a stream of `size` bytes.",
    .tp_methods = scanner_methods,
    .tp_getset = scanner_getset,
    .tp_init = (initproc)scanner_init,
    .tp_new = PyType_GenericNew,
};
