/*
 * blockpack.frame.FrameEncoder: a frame written piece by piece. Each
 * compress() call returns the frame bytes that are ready; flush() ends the
 * frame (with its seek index, unless asked not to write one), and the next
 * compress() begins a new one, so that a stream of flushes gives
 * concatenated frames, every byte given so far readable after each.
 */
#include "common.h"

#include <stddef.h>

typedef struct {
    PyObject_HEAD block_frame_params params;
    block_frame_encoder *encoder; /* made for the first frame, reset for each next one */
    int ended;                    /* the encoder's frame is out: reset it before the next */
    int busy;
} encoder_object;

static int encoder_init(encoder_object *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"block_size", "level",      "content_checksum", "block_checksums",
                               "threads",    "seek_index", "content_size",     NULL};
    bp_frame_options options = bp_default_frame_options();
    PyObject *content_size = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$LippipO:FrameEncoder", keywords, &options.block_size,
                                     &options.level, &options.content_checksum, &options.block_checksums,
                                     &options.threads, &options.seek_index, &content_size))
        return -1;
    if (self->busy) {
        PyErr_SetString(PyExc_RuntimeError, "this FrameEncoder is in use by another thread");
        return -1;
    }
    block_frame_params params;
    if (bp_make_params(&options, &params) < 0) return -1;
    if (content_size != Py_None) {
        params.content_size = PyLong_AsUnsignedLongLong(content_size);
        if (PyErr_Occurred()) {
            if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_ValueError, "content_size must be None or a non-negative integer");
            }
            return -1;
        }
        params.content_size_known = 1;
    }
    block_frame_encoder_free(self->encoder);
    self->encoder = NULL;
    self->ended = 0;
    self->params = params;
    return 0;
}

static void encoder_dealloc(encoder_object *self) {
    block_frame_encoder *encoder = self->encoder;
    // Freeing stops the worker threads, which may take a moment.
    Py_BEGIN_ALLOW_THREADS block_frame_encoder_free(encoder);
    Py_END_ALLOW_THREADS Py_TYPE(self)->tp_free((PyObject *)self);
}

/*
 * Feeds input[0, size) and collects the frame bytes given out, into a new
 * bytes object. Without `finish` it returns once the input is taken, and
 * leaves blocks still on their way to later calls; with `finish` it ends the
 * frame.
 */
static PyObject *run(encoder_object *self, const uint8_t *input, size_t size, int finish) {
    if (self->encoder == NULL) {
        block_frame_status status;
        self->encoder = block_frame_encoder_create(&self->params, &status);
        if (self->encoder == NULL) return bp_raise_frame_error(status);
    } else if (self->ended) {
        // The workers and buffers serve the next frame too.
        block_frame_status status = block_frame_encoder_reset(self->encoder, &self->params);
        if (status != BLOCK_FRAME_OK) return bp_raise_frame_error(status);
        self->ended = 0;
    }
    // Room for the input's blocks, each with its header and checksum, and a
    // frame header: enough in one go unless earlier blocks come out too.
    size_t blocks = size / self->params.block_size + 2;
    bp_output output;
    if (bp_output_start(&output, size + blocks * (size_t)BLOCK_FRAME_BLOCK_BOUND(0) + BLOCK_FRAME_MAX_HEADER_SIZE) < 0)
        return NULL;
    block_frame_status status;
    for (;;) {
        uint8_t *at;
        size_t room, used = 0, wrote = 0;
        if (bp_output_room(&output, &at, &room) < 0) {
            bp_output_drop(&output);
            return NULL;
        }
        block_frame_encoder *encoder = self->encoder;
        Py_BEGIN_ALLOW_THREADS status = block_frame_encode(encoder, input, size, &used, at, room, &wrote, finish);
        Py_END_ALLOW_THREADS input += used;
        size -= used;
        output.used += wrote;
        if (status != BLOCK_FRAME_MORE) break;
        if (!finish && size == 0 && wrote < room) break;
    }
    if (status != BLOCK_FRAME_MORE && status != BLOCK_FRAME_OK) {
        bp_output_drop(&output);
        return bp_raise_frame_error(status);
    }
    if (status == BLOCK_FRAME_OK) {
        self->ended = 1;
        // A stated content size is the first frame's: later ones state none.
        self->params.content_size_known = 0;
        self->params.content_size = 0;
    }
    return bp_output_finish(&output);
}

static PyObject *encoder_compress(encoder_object *self, PyObject *args) {
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*:compress", &data)) return NULL;
    PyObject *result = NULL;
    if (bp_enter(&self->busy, "FrameEncoder") == 0) {
        result = run(self, data.buf, (size_t)data.len, 0);
        bp_leave(&self->busy);
    }
    PyBuffer_Release(&data);
    return result;
}

static PyObject *encoder_flush(encoder_object *self, PyObject *unused) {
    (void)unused;
    if (bp_enter(&self->busy, "FrameEncoder") < 0) return NULL;
    PyObject *result = run(self, NULL, 0, 1);
    bp_leave(&self->busy);
    return result;
}

static PyMethodDef encoder_methods[] = {
    {"compress", (PyCFunction)encoder_compress, METH_VARARGS,
     "compress(data) -> bytes\n\nTakes data (any C-contiguous buffer) into the frame and returns the frame bytes "
     "ready so far, the frame's header first. Blocks are written once whole, so the result is often empty."},
    {"flush", (PyCFunction)encoder_flush, METH_NOARGS,
     "flush() -> bytes\n\nEnds the frame: returns the rest of it, up to and including its end mark. A compress() "
     "after it begins a new frame."},
    {NULL, NULL, 0, NULL},
};

PyTypeObject bp_encoder_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "blockpack.frame.FrameEncoder",
    .tp_basicsize = sizeof(encoder_object),
    .tp_dealloc = (destructor)encoder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "FrameEncoder(*, block_size=4 MiB, level=0, content_checksum=True, block_checksums=True, threads=0, "
        "seek_index=True, content_size=None)\n\n"
        "Writes frames piece by piece, in the same bytes as frame.compress() for any thread count, "
        "stating the content size where content_size gives it (the first frame's: compressing another "
        "amount fails at flush() with CONTENT_SIZE_WRONG). level: 0 is the default, 1 to 9 trade speed "
        "for size. threads: 0 compresses in the caller's thread, N in N workers, -1 in one per core. "
        "seek_index: a seek index after each frame, for readers that seek. One object serves one "
        "thread at a time; a second thread gets RuntimeError.",
    .tp_methods = encoder_methods,
    .tp_init = (initproc)encoder_init,
    .tp_new = PyType_GenericNew,
};
