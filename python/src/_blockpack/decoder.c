/*
 * blockpack.frame.FrameDecoder: one frame decoded piece by piece, as the
 * standard library's decompressor objects do it: .eof once the frame's end
 * mark is in, .unused_data for the bytes after it (a next frame, or the
 * frame's seek index), .needs_input, and max_length to bound each call's
 * output. The frame library's decoder stops at the frame's end itself.
 *
 * Made with _stream=True (by the package's file object), it decodes every
 * frame of a stream in turn with the one decoder, its workers kept from
 * one frame to the next, and _finish_into tells a stream that ends whole
 * from a cut one.
 */
#include "common.h"

#include <string.h>

typedef struct {
    PyObject_HEAD block_frame_decoder *decoder;
    PyObject *pending; /* bytes given but not yet taken from pending_at on, or NULL */
    Py_ssize_t pending_at;
    PyObject *unused; /* the bytes after the frame, once it has ended */
    int eof, needs_input, busy, stream;
} decoder_object;

static int decoder_init(decoder_object *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"threads", "max_memory", "_stream", NULL};
    int threads = 0, stream = 0;
    PyObject *max_memory = Py_None;
    unsigned workers;
    uint64_t limit;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$iOp:FrameDecoder", keywords, &threads, &max_memory, &stream))
        return -1;
    if (self->decoder != NULL || self->busy) {
        PyErr_SetString(PyExc_RuntimeError, "a FrameDecoder is set up once");
        return -1;
    }
    if (bp_resolve_threads(threads, &workers) < 0 || bp_parse_max_memory(max_memory, workers, &limit) < 0) return -1;
    block_frame_status status;
    block_frame_decoder *decoder;
    Py_BEGIN_ALLOW_THREADS decoder = block_frame_decoder_create(workers, &status);
    Py_END_ALLOW_THREADS if (decoder == NULL) {
        bp_raise_frame_error(status);
        return -1;
    }
    block_frame_decoder_limit_memory(decoder, limit);
    block_frame_decoder_stop_at_frame_end(decoder, !stream);
    self->decoder = decoder;
    self->stream = stream;
    self->needs_input = 1;
    if ((self->unused = PyBytes_FromStringAndSize(NULL, 0)) == NULL) return -1;
    return 0;
}

static void decoder_dealloc(decoder_object *self) {
    block_frame_decoder *decoder = self->decoder;
    Py_BEGIN_ALLOW_THREADS block_frame_decoder_free(decoder);
    Py_END_ALLOW_THREADS Py_XDECREF(self->pending);
    Py_XDECREF(self->unused);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Where decoded bytes go: a growing bytes object, or the caller's buffer. */
typedef struct {
    bp_output *growing;
    uint8_t *fixed;
    size_t limit; /* the most bytes this call may give */
    size_t written;
} sink;

static int sink_room(sink *s, uint8_t **at, size_t *room) {
    if (s->growing) {
        if (bp_output_room(s->growing, at, room) < 0) return -1;
    } else {
        *at = s->fixed + s->written;
        *room = s->limit - s->written;
    }
    if (*room > s->limit - s->written) *room = s->limit - s->written;
    return 0;
}

/*
 * Decodes input[0, size) into the sink as far as the frame (or, in a
 * stream, the input), the input and the sink's limit allow; keeps what the
 * decoder did not take for the next call, or as .unused_data once the
 * frame has ended. `owner`, when not NULL, is a bytes object of this
 * object's own that holds the input from `owner_at` on: the rest is then
 * kept as a place in it, not copied, so that draining a long input in
 * short calls costs no more than one call. With `input_ended` the input is
 * the stream's last. Returns 0, or -1 with an exception set.
 */
static int run(decoder_object *self, const uint8_t *input, size_t size, PyObject *owner, Py_ssize_t owner_at,
               int input_ended, sink *s) {
    size_t taken = 0;
    block_frame_status status = BLOCK_FRAME_MORE;
    int full = 0;
    for (;;) {
        uint8_t *at;
        size_t room, used = 0, wrote = 0;
        if (sink_room(s, &at, &room) < 0) return -1;
        block_frame_decoder *decoder = self->decoder;
        Py_BEGIN_ALLOW_THREADS status =
            block_frame_decode(decoder, input + taken, size - taken, &used, at, room, &wrote, input_ended);
        Py_END_ALLOW_THREADS taken += used;
        s->written += wrote;
        if (s->growing) s->growing->used += wrote;
        if (block_frame_is_error(status)) {
            bp_raise_frame_error(status);
            return -1;
        }
        if (status == BLOCK_FRAME_OK && !self->stream && block_frame_decoder_frames(self->decoder) > 0) {
            self->eof = 1;
            break;
        }
        if (s->written == s->limit) {
            full = 1;
            break;
        }
        if ((used == 0 && wrote == 0) || (status == BLOCK_FRAME_OK && input_ended)) break;
    }
    Py_CLEAR(self->pending);
    size_t left = size - taken;
    if (self->eof) {
        PyObject *rest = PyBytes_FromStringAndSize((const char *)input + taken, (Py_ssize_t)left);
        if (rest == NULL) return -1;
        Py_SETREF(self->unused, rest);
    } else if (left > 0 && owner != NULL) {
        self->pending = Py_NewRef(owner);
        self->pending_at = owner_at + (Py_ssize_t)taken;
    } else if (left > 0) {
        // The caller's buffer may change after the call: the rest is copied once.
        if ((self->pending = PyBytes_FromStringAndSize((const char *)input + taken, (Py_ssize_t)left)) == NULL)
            return -1;
        self->pending_at = 0;
    }
    self->needs_input = !self->eof && !full;
    return 0;
}

/*
 * Runs one call: the bytes kept from the last call, then `data`. `data` is
 * used in place unless bytes were kept, when the two are joined; kept bytes
 * with no new data are used in place.
 */
static int feed(decoder_object *self, PyObject *data_object, int input_ended, sink *s) {
    if (self->decoder == NULL) {
        PyErr_SetString(PyExc_ValueError, "this FrameDecoder was not initialised (__init__ was not called)");
        return -1;
    }
    if (self->eof) {
        PyErr_SetString(PyExc_EOFError, "the frame has already ended");
        return -1;
    }
    Py_buffer data;
    if (PyObject_GetBuffer(data_object, &data, PyBUF_C_CONTIGUOUS) < 0) return -1;
    if (bp_enter(&self->busy, "FrameDecoder") < 0) {
        PyBuffer_Release(&data);
        return -1;
    }
    int result;
    PyObject *kept = self->pending;
    Py_ssize_t at = self->pending_at;
    self->pending = NULL;
    if (kept == NULL) {
        result = run(self, data.buf, (size_t)data.len, NULL, 0, input_ended, s);
    } else {
        if (data.len > 0) {
            Py_ssize_t length = PyBytes_GET_SIZE(kept) - at;
            PyObject *joined = PyBytes_FromStringAndSize(NULL, length + data.len);
            if (joined != NULL) {
                memcpy(PyBytes_AS_STRING(joined), PyBytes_AS_STRING(kept) + at, (size_t)length);
                memcpy(PyBytes_AS_STRING(joined) + length, data.buf, (size_t)data.len);
            }
            Py_SETREF(kept, joined);
            at = 0;
        }
        result = kept == NULL ? -1
                              : run(self, (const uint8_t *)PyBytes_AS_STRING(kept) + at,
                                    (size_t)(PyBytes_GET_SIZE(kept) - at), kept, at, input_ended, s);
        Py_XDECREF(kept);
    }
    bp_leave(&self->busy);
    PyBuffer_Release(&data);
    return result;
}

static PyObject *decoder_decompress(decoder_object *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"data", "max_length", NULL};
    PyObject *data;
    Py_ssize_t max_length = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|n:decompress", keywords, &data, &max_length)) return NULL;
    size_t limit = max_length < 0 ? (size_t)PY_SSIZE_T_MAX : (size_t)max_length;
    if (limit == 0) return PyBytes_FromStringAndSize(NULL, 0);
    Py_ssize_t given = PyObject_Length(data);
    if (given < 0) return NULL;
    // A first guess at the output; it grows as needed.
    size_t guess = (size_t)given * 4 > ((size_t)1 << 16) ? (size_t)given * 4 : ((size_t)1 << 16);
    bp_output output;
    if (bp_output_start(&output, guess < limit ? guess : limit) < 0) return NULL;
    sink s = {.growing = &output, .limit = limit};
    if (feed(self, data, 0, &s) < 0) {
        bp_output_drop(&output);
        return NULL;
    }
    return bp_output_finish(&output);
}

static PyObject *decoder_decompress_into(decoder_object *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"data", "out", NULL};
    PyObject *data, *out_object;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:decompress_into", keywords, &data, &out_object)) return NULL;
    Py_buffer out;
    if (bp_get_buffer(out_object, &out, 1) < 0) return NULL;
    sink s = {.fixed = out.buf, .limit = (size_t)out.len};
    int result = out.len == 0 ? 0 : feed(self, data, 0, &s);
    PyBuffer_Release(&out);
    return result < 0 ? NULL : PyLong_FromSize_t(s.written);
}

static PyObject *decoder_finish_into(decoder_object *self, PyObject *args) {
    PyObject *out_object;
    if (!PyArg_ParseTuple(args, "O:_finish_into", &out_object)) return NULL;
    Py_buffer out;
    if (bp_get_buffer(out_object, &out, 1) < 0) return NULL;
    sink s = {.fixed = out.buf, .limit = (size_t)out.len};
    PyObject *nothing = PyBytes_FromStringAndSize(NULL, 0);
    int result = nothing == NULL || out.len == 0 ? -1 : feed(self, nothing, 1, &s);
    if (out.len == 0 && nothing != NULL) PyErr_SetString(PyExc_ValueError, "out must hold at least one byte");
    Py_XDECREF(nothing);
    PyBuffer_Release(&out);
    return result < 0 ? NULL : PyLong_FromSize_t(s.written);
}

/*
 * _read_all(readinto, size, chunk): the rest of a stream of `size` decoded
 * bytes, as one bytes object filled in place, from input that
 * readinto(buffer) gives (a file's readinto: a count, 0 at the end) in a
 * buffer of `chunk` bytes used again and again. Reading the next input runs
 * while the workers decode the last, and no byte is copied but into the
 * result. FrameError CONTENT_SIZE_MISMATCH when the stream decodes to
 * another size than `size` (a file changed since its layout was read).
 */
static PyObject *decoder_read_all(decoder_object *self, PyObject *args) {
    PyObject *readinto;
    unsigned long long size;
    Py_ssize_t chunk_size;
    if (!PyArg_ParseTuple(args, "OKn:_read_all", &readinto, &size, &chunk_size)) return NULL;
    if (chunk_size < 1) {
        PyErr_SetString(PyExc_ValueError, "chunk must be at least one byte");
        return NULL;
    }
    PyObject *result = bp_new_bytes(size);
    PyObject *chunk = result ? PyByteArray_FromStringAndSize(NULL, chunk_size) : NULL;
    sink s = {.fixed = result ? (uint8_t *)PyBytes_AS_STRING(result) : NULL, .limit = (size_t)size};
    int failed = chunk == NULL;
    while (!failed) {
        if (PyByteArray_GET_SIZE(chunk) != chunk_size && PyByteArray_Resize(chunk, chunk_size) < 0) break;
        PyObject *count_object = PyObject_CallOneArg(readinto, chunk);
        Py_ssize_t count = count_object == NULL ? -1 : PyLong_AsSsize_t(count_object);
        Py_XDECREF(count_object);
        if (count < 0 || count > chunk_size) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_OSError, "readinto gave no count of the bytes read");
            failed = 1;
        } else if (count < chunk_size && PyByteArray_Resize(chunk, count) < 0) {
            failed = 1;
        } else {
            failed = feed(self, chunk, count == 0, &s) < 0;
            if (count == 0) break;
        }
    }
    Py_XDECREF(chunk);
    if (!failed) {
        // The stream must end with the result full: fewer bytes, or more
        // waiting past them, is not the stream whose size was given.
        const uint8_t *rest =
            self->pending ? (const uint8_t *)PyBytes_AS_STRING(self->pending) + self->pending_at : NULL;
        size_t left = self->pending ? (size_t)(PyBytes_GET_SIZE(self->pending) - self->pending_at) : 0;
        size_t used = 0, wrote = 0;
        uint8_t none;
        block_frame_status status = s.written != s.limit
                                        ? BLOCK_FRAME_MORE
                                        : block_frame_decode(self->decoder, rest, left, &used, &none, 0, &wrote, 1);
        if (status != BLOCK_FRAME_OK) {
            bp_raise_frame_error(block_frame_is_error(status) ? status : BLOCK_FRAME_ERROR_CONTENT_SIZE_MISMATCH);
            failed = 1;
        }
    }
    if (failed) Py_CLEAR(result);
    return result;
}

static PyObject *decoder_reset(decoder_object *self, PyObject *unused) {
    (void)unused;
    if (self->decoder == NULL) {
        PyErr_SetString(PyExc_ValueError, "this FrameDecoder was not initialised (__init__ was not called)");
        return NULL;
    }
    if (bp_enter(&self->busy, "FrameDecoder") < 0) return NULL;
    block_frame_decoder_reset(self->decoder);
    bp_leave(&self->busy);
    Py_CLEAR(self->pending);
    Py_SETREF(self->unused, PyBytes_FromStringAndSize(NULL, 0));
    self->eof = 0;
    self->needs_input = 1;
    if (self->unused == NULL) return NULL;
    Py_RETURN_NONE;
}

static PyObject *get_eof(decoder_object *self, void *unused) {
    (void)unused;
    return PyBool_FromLong(self->eof);
}

static PyObject *get_needs_input(decoder_object *self, void *unused) {
    (void)unused;
    return PyBool_FromLong(self->needs_input);
}

static PyObject *get_unused_data(decoder_object *self, void *unused) {
    (void)unused;
    return self->unused ? Py_NewRef(self->unused) : PyBytes_FromStringAndSize(NULL, 0);
}

static PyMethodDef decoder_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))decoder_decompress, METH_VARARGS | METH_KEYWORDS,
     "decompress(data, max_length=-1) -> bytes\n\nDecodes frame bytes (any C-contiguous buffer) and returns what is "
     "ready and checked. With max_length of 0 or more, returns at most that many bytes and keeps the rest of the "
     "input for the next call (then .needs_input is False: call again with b''). EOFError once the frame has ended; "
     "FrameError for damaged input."},
    {"decompress_into", (PyCFunction)(void (*)(void))decoder_decompress_into, METH_VARARGS | METH_KEYWORDS,
     "decompress_into(data, out) -> int\n\nAs decompress(data, max_length=len(out)), but writes the decoded bytes "
     "into the writable buffer `out` and returns how many it wrote."},
    {"_reset", (PyCFunction)decoder_reset, METH_NOARGS,
     "_reset() -> None\n\nMakes the decoder ready for a new stream, keeping its workers and buffers."},
    {"_read_all", (PyCFunction)decoder_read_all, METH_VARARGS,
     "_read_all(readinto, size, chunk) -> bytes\n\nFor a decoder made with _stream=True: the rest of the stream, "
     "`size` decoded bytes, read through readinto(buffer) in pieces of `chunk` bytes."},
    {"_finish_into", (PyCFunction)decoder_finish_into, METH_VARARGS,
     "_finish_into(out) -> int\n\nFor a decoder made with _stream=True, once the stream has no more bytes: "
     "decodes what is left into `out` and returns how many bytes it wrote, 0 once all is out. FrameError "
     "TRUNCATED when the stream ended inside a frame or before any."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef decoder_getset[] = {
    {"eof", (getter)get_eof, NULL, "True once the frame's end mark has been decoded and checked.", NULL},
    {"needs_input", (getter)get_needs_input, NULL,
     "False when the last call stopped at max_length with more to give: call again with b''.", NULL},
    {"unused_data", (getter)get_unused_data, NULL, "The bytes given after the frame's end (b'' until then).", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

PyTypeObject bp_decoder_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "blockpack.frame.FrameDecoder",
    .tp_basicsize = sizeof(decoder_object),
    .tp_dealloc = (destructor)decoder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "FrameDecoder(*, threads=0, max_memory=None)\n\nDecodes one frame given in pieces (skippable frames "
        "before it are passed over). max_memory bounds the block buffers (None: bpk's default, 1 GiB or what "
        "the threads need for 4 MiB blocks): a frame needing more is refused at its header with FrameError "
        "MEMORY_LIMIT, before anything is allocated for it. Every check of frame.decompress() is made; no "
        "byte of a block is returned before "
        "its checksum matched. A content checksum fault is raised by the call that reaches the frame's end, "
        "after earlier bytes were returned: treat them as void then. One object serves one thread at a time; "
        "a second thread gets RuntimeError.",
    .tp_methods = decoder_methods,
    .tp_getset = decoder_getset,
    .tp_init = (initproc)decoder_init,
    .tp_new = PyType_GenericNew,
};
