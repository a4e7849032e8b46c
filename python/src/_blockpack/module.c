/*
 * The extension module blockpack._blockpack: its errors, its shared helpers
 * and its start-up. The Python package re-exports what it offers under the
 * names users call (blockpack.block, blockpack.frame).
 */
#define _GNU_SOURCE
#include "common.h"

#include <sched.h>
#include <sys/mman.h>

#include "block_codec.h"

// Turns Python arguments into library parameters, and library results into Python objects or
// exceptions, for the extension's calls. A decoding call such as planes_decompress resolves
// threads and limits, checks the stated size against the room, then hands a callback to
// bp_decode_result; compression goes through bp_make_params to bp_compress_result. Those two
// allocate, run the callback without the GIL and raise on a bad status. The two exception globals
// must exist before any of this can raise, so start-up fills them first. Helpers that report only
// success or failure return 0, or -1 with an exception set.
extern PyMethodDef bp_planes_methods[]; /* planes.c */

PyObject *bp_error;
PyObject *bp_frame_error;

// Builds the exception instance by hand, because .status has to be set on it before it is raised.
// The result is NULL on every path, so a caller can return the call directly; if building fails,
// the exception from that failure is the one left set.
PyObject *bp_raise_frame_error(block_frame_status status) {
    PyObject *error = PyObject_CallFunction(bp_frame_error, "s", block_frame_message(status));
    if (error == NULL) return NULL;
    PyObject *number = PyLong_FromLong((long)status);
    if (number == NULL || PyObject_SetAttrString(error, "status", number) < 0) {
        Py_XDECREF(number);
        Py_DECREF(error);
        return NULL;
    }
    Py_DECREF(number);
    // An instance of the class is raised as it is, with its status attribute. The error indicator
    // takes its own reference, so the local one is dropped next.
    PyErr_SetObject(bp_frame_error, error);
    Py_DECREF(error);
    return NULL;
}

// Asks for one C-contiguous run, so the codec can treat the memory as flat bytes of view->len,
// also for arrays of several dimensions. On success the caller owns the view and must call
// PyBuffer_Release.
int bp_get_buffer(PyObject *object, Py_buffer *view, int writable) {
    int flags = PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
    return PyObject_GetBuffer(object, view, flags);
}

// Maps the user's thread count to a worker count of 0 to BP_MAX_THREADS; 0 means that the calling
// thread does the work. *workers is left unset on failure.
int bp_resolve_threads(int threads, unsigned *workers) {
    if (threads >= 0 && threads <= BP_MAX_THREADS) {
        *workers = (unsigned)threads;
        return 0;
    }
    if (threads == -1) {
        cpu_set_t set;
        // Counts the cores this process may run on, not those of the machine: pinned to 3 of 8
        // cores, it gets 3 workers. If the affinity can't be read, one is assumed.
        int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        *workers = cores > 0 ? (unsigned)cores : 1u;
        if (*workers > BP_MAX_THREADS) *workers = BP_MAX_THREADS;
        return 0;
    }
    PyErr_Format(PyExc_ValueError,
                 "threads must be -1 (every core), 0 (the caller's thread) or a count up to %d, not %d", BP_MAX_THREADS,
                 threads);
    return -1;
}

// Lowers a resolved worker count to what the data can occupy, one worker per share of a block or 2
// MiB, whichever is larger. With 4 MiB blocks and 8 workers, 7 MiB gives worth 1 and so 0 workers,
// 20 MiB gives 5, and 100 MiB gives 25, capped at 8. A count of 0 stays 0.
unsigned bp_workers_for(unsigned workers, uint64_t bytes, uint64_t block_size) {
    uint64_t share = block_size > (UINT64_C(2) << 20) ? block_size : UINT64_C(2) << 20;
    uint64_t worth = bytes / share;
    if (worth < 2) return 0;  // one worker only hands the work to another thread
    return worth < workers ? (unsigned)worth : workers;
}

// These are values as a user would give them, not yet resolved: level 0 still has to pass through
// bp_resolve_level, and threads through bp_resolve_threads.
bp_frame_options bp_default_frame_options(void) {
    bp_frame_options options = {
        .block_size = (long long)BLOCK_FRAME_DEFAULT_BLOCK_SIZE,
        .level = 0,
        .content_checksum = 1,
        .block_checksums = 1,
        .threads = 0,
        .seek_index = 1,
    };
    return options;
}

// Level 0 is replaced here, so the library is given an explicit level. The -1 for failure is told
// from a level by its sign, which bp_make_params tests.
int bp_resolve_level(int level) {
    if (level == 0) return BLOCK_LEVEL_DEFAULT;
    if (level >= BLOCK_LEVEL_MIN && level <= BLOCK_LEVEL_MAX) return level;
    PyErr_Format(PyExc_ValueError, "level must be 0 (the default, %d) or %d to %d, not %d", BLOCK_LEVEL_DEFAULT,
                 BLOCK_LEVEL_MIN, BLOCK_LEVEL_MAX, level);
    return -1;
}

// Starts from the library's defaults and overwrites the fields the options cover. On failure
// *params is partly filled and must not be used.
int bp_make_params(const bp_frame_options *options, block_frame_params *params) {
    *params = block_frame_default_params();
    params->content_checksum = options->content_checksum;
    params->block_checksums = options->block_checksums;
    params->seek_index = options->seek_index;
    if ((params->level = bp_resolve_level(options->level)) < 0) return -1;
    if (bp_resolve_threads(options->threads, &params->threads) < 0) return -1;
    // A zero or negative size becomes 0 rather than wrapping to a huge unsigned number; the
    // message below still shows the value as given.
    params->block_size = options->block_size > 0 ? (uint64_t)options->block_size : 0;
    // The library's own rule decides: a bound of 0 for empty input means it refuses the
    // parameters. Level and threads must be resolved before this, since the error raised here
    // blames block_size alone.
    if (block_frame_compress_bound(0, params) == 0) {
        PyErr_Format(PyExc_ValueError, "block_size must be a power of two from %llu to %llu, not %lld",
                     (unsigned long long)BLOCK_FRAME_MIN_BLOCK_SIZE, (unsigned long long)BLOCK_FRAME_MAX_BLOCK_SIZE,
                     options->block_size);
        return -1;
    }
    return 0;
}

/* Reads a None-or-count argument; None leaves *value as it is. */
static int parse_count(PyObject *object, const char *name, uint64_t *value) {
    if (object == NULL || object == Py_None) return 0;
    unsigned long long count = PyLong_AsUnsignedLongLong(object);
    // The value -1 converts to is also the valid count 2^64 - 1, so only a pending exception tells
    // failure apart.
    if (count == (unsigned long long)-1 && PyErr_Occurred()) {
        // Negative numbers and those over 64 bits both arrive as OverflowError and are turned into
        // ValueError. Other errors, such as TypeError for a string, pass through unchanged.
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "%s must be None or a non-negative integer", name);
        }
        return -1;
    }
    *value = count;
    return 0;
}

// The default is stored before the argument is parsed, so None keeps it. A given count replaces it
// outright and may be lower than the floor.
int bp_parse_max_memory(PyObject *max_memory, unsigned workers, uint64_t *limit) {
    // bpk's default: enough for its threads on frames of the default block
    // size, and never less than 1 GiB, so that any frame of up to 256 MiB
    // blocks reads; a frame asking more must be allowed by its reader.
    const uint64_t floor = UINT64_C(1) << 30;
    uint64_t threaded = block_frame_decoder_memory(BLOCK_FRAME_DEFAULT_BLOCK_SIZE, workers);
    *limit = threaded > floor ? threaded : floor;
    return parse_count(max_memory, "max_memory", limit);
}

int bp_parse_max_size(PyObject *max_size, uint64_t *limit) {
    *limit = UINT64_MAX;
    return parse_count(max_size, "max_size", limit);
}

// Compares the size the data state with both limits before anything is allocated or written.
// Exactly reaching a limit is allowed; out is NULL when the result will be a new bytes object.
int bp_check_room(uint64_t needed, uint64_t limit, const Py_buffer *out) {
    if (needed > limit) {
        PyErr_Format(bp_error, "the data decode to %llu bytes, more than max_size (%llu)", (unsigned long long)needed,
                     (unsigned long long)limit);
        return -1;
    }
    if (out != NULL && needed > (uint64_t)out->len) {
        PyErr_Format(bp_error, "the data decode to %llu bytes, more than out holds (%zd)", (unsigned long long)needed,
                     out->len);
        return -1;
    }
    return 0;
}

// The bytes come back uninitialised, so the caller must fill or shrink the object before Python
// code sees it. Sizes beyond Py_ssize_t raise MemoryError instead of being cut by the cast.
PyObject *bp_new_bytes(uint64_t size) {
    if (size > (uint64_t)PY_SSIZE_T_MAX) return PyErr_NoMemory();
    PyObject *bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
    // A large result is fresh memory that the codec fills at once: in huge
    // pages the kernel supplies it with a fault per 2 MiB rather than per
    // 4 KiB, which on a fast decoder is a large part of the time. Only a
    // hint; where the kernel declines, nothing changes.
    enum { huge_page = 2 << 20 };
    if (bytes != NULL && size >= 2 * huge_page) {
        // Rounds the start up and the end down to 2 MiB, so the hint covers only whole huge pages
        // inside the object. Data at 0x300020 of 5 MiB gives 0x400000 to 0x800000, two pages.
        uintptr_t start = ((uintptr_t)PyBytes_AS_STRING(bytes) + huge_page - 1) & ~(uintptr_t)(huge_page - 1);
        uintptr_t end = ((uintptr_t)PyBytes_AS_STRING(bytes) + size) & ~(uintptr_t)(huge_page - 1);
        if (end > start) madvise((void *)start, end - start, MADV_HUGEPAGE);
    }
    return bytes;
}

// Returns new bytes when out is NULL, else the count written into out. The callback runs without
// the GIL, so it must not touch Python objects, and the caller must keep the source and out
// buffers held until this returns.
PyObject *bp_decode_result(uint64_t needed, const Py_buffer *out, bp_fill_call decode, void *context) {
    PyObject *fresh = NULL;
    if (out == NULL && (fresh = bp_new_bytes(needed)) == NULL) return NULL;
    void *destination = fresh ? PyBytes_AS_STRING(fresh) : out->buf;
    size_t written = 0;
    block_frame_status status;
    Py_BEGIN_ALLOW_THREADS
    status = decode(context, destination, (size_t)needed, &written);
    Py_END_ALLOW_THREADS
    if (status != BLOCK_FRAME_OK || written != needed) {
        Py_XDECREF(fresh);
        // Sized by the headers: a decode that writes other than they state
        // found blocks that lie about their lengths.
        return bp_raise_frame_error(status != BLOCK_FRAME_OK ? status : BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH);
    }
    return fresh ? fresh : PyLong_FromSize_t(written);
}

// Allocates for the worst case, then cuts the object to what was written. As in bp_decode_result,
// the callback runs without the GIL.
PyObject *bp_compress_result(uint64_t bound, bp_fill_call compress, void *context) {
    PyObject *result = bp_new_bytes(bound);
    if (result == NULL) return NULL;
    size_t written = 0;
    block_frame_status status;
    void *destination = PyBytes_AS_STRING(result);
    Py_BEGIN_ALLOW_THREADS
    status = compress(context, destination, (size_t)bound, &written);
    Py_END_ALLOW_THREADS
    if (status != BLOCK_FRAME_OK) {
        Py_DECREF(result);
        return bp_raise_frame_error(status);
    }
    // Resizing is allowed because this is the only reference. On failure it frees the object, sets
    // result to NULL and raises MemoryError, so returning result is right either way.
    _PyBytes_Resize(&result, (Py_ssize_t)written);
    return result;
}

// Marks an object as taken for the length of a call, and refuses a second user rather than
// waiting. The test and the store are one step only because the GIL is held. A caller that got -1
// must not call bp_leave, or it would clear the other thread's mark.
int bp_enter(int *busy, const char *type_name) {
    if (*busy) {
        PyErr_Format(PyExc_RuntimeError, "this %s is in use by another thread", type_name);
        return -1;
    }
    *busy = 1;
    return 0;
}

void bp_leave(int *busy) { *busy = 0; }

static int add_statuses(PyObject *module) {
    static const struct {
        const char *name;
        block_frame_status value;
    } statuses[] = {
#define BP_STATUS(name) {#name, BLOCK_FRAME_ERROR_##name},
#include "frame_statuses.h"
#undef BP_STATUS
    };
    PyObject *table = PyDict_New();
    if (table == NULL) return -1;
    for (size_t i = 0; i < sizeof statuses / sizeof statuses[0]; i++) {
        PyObject *value = PyLong_FromLong((long)statuses[i].value);
        if (value == NULL || PyDict_SetItemString(table, statuses[i].name, value) < 0) {
            Py_XDECREF(value);
            Py_DECREF(table);
            return -1;
        }
        // The dict holds its own reference to the number, so this one is released on success too.
        Py_DECREF(value);
    }
    // PyModule_AddObject takes over the table's reference only when it succeeds; after a failure
    // it is still ours to drop.
    return PyModule_AddObject(module, "FRAME_STATUSES", table) < 0 ? (Py_DECREF(table), -1) : 0;
}

static int add_constants(PyObject *module) {
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", BLOCK_CODEC_VERSION_MAJOR, BLOCK_CODEC_VERSION_MINOR,
             BLOCK_CODEC_VERSION_PATCH);
    if (PyModule_AddStringConstant(module, "VERSION", version) < 0) return -1;
    if (PyModule_AddObject(module, "BLOCK_MAX_INPUT_SIZE", PyLong_FromUnsignedLongLong(BLOCK_MAX_INPUT_SIZE)) < 0)
        return -1;
    if (PyModule_AddObject(module, "FRAME_DEFAULT_BLOCK_SIZE",
                           PyLong_FromUnsignedLongLong(BLOCK_FRAME_DEFAULT_BLOCK_SIZE)) < 0)
        return -1;
    if (PyModule_AddObject(module, "FRAME_MIN_BLOCK_SIZE", PyLong_FromUnsignedLongLong(BLOCK_FRAME_MIN_BLOCK_SIZE)) < 0)
        return -1;
    if (PyModule_AddObject(module, "FRAME_MAX_BLOCK_SIZE", PyLong_FromUnsignedLongLong(BLOCK_FRAME_MAX_BLOCK_SIZE)) < 0)
        return -1;
    if (PyModule_AddIntConstant(module, "FRAME_MAX_HEADER_SIZE", BLOCK_FRAME_MAX_HEADER_SIZE) < 0) return -1;
    return add_statuses(module);
}

// The order matters: bp_error is the base class of bp_frame_error. Since bp_error derives from
// ValueError, a caller catching ValueError gets both, along with the refusals of bad parameters.
static int add_errors(PyObject *module) {
    bp_error = PyErr_NewExceptionWithDoc("blockpack.Error",
                                         "Data that blockpack cannot take: a damaged or foreign block or frame, an "
                                         "input too long for one block, a result larger than allowed.",
                                         PyExc_ValueError, NULL);
    if (bp_error == NULL) return -1;
    bp_frame_error = PyErr_NewExceptionWithDoc("blockpack.FrameError",
                                               "A fault the frame library found; .status holds its status number "
                                               "(see blockpack.frame.Status) and the message its sentence.",
                                               bp_error, NULL);
    if (bp_frame_error == NULL) return -1;
    // The module takes over one reference, so another is added to keep the global pointer valid
    // even if the name is deleted from the module.
    Py_INCREF(bp_error);
    if (PyModule_AddObject(module, "Error", bp_error) < 0) return -1;
    Py_INCREF(bp_frame_error);
    return PyModule_AddObject(module, "FrameError", bp_frame_error);
}

static int add_type(PyObject *module, PyTypeObject *type, const char *name) {
    // Fills in the inherited slots of the static type, which must happen before instances are
    // made.
    if (PyType_Ready(type) < 0) return -1;
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, (PyObject *)type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "blockpack._blockpack",
    "The C core of the blockpack package.",
    -1,
    NULL,
    NULL,
    NULL,
    NULL,
    NULL,
};

PyMODINIT_FUNC PyInit__blockpack(void) {
    PyObject *module = PyModule_Create(&module_definition);
    if (module == NULL) return NULL;
    // The chain stops at the first step that fails, with that step's exception set. The method
    // tables are added here because the module definition carries none.
    if (add_errors(module) < 0 || add_constants(module) < 0 || PyModule_AddFunctions(module, bp_block_methods) < 0 ||
        PyModule_AddFunctions(module, bp_frame_methods) < 0 || PyModule_AddFunctions(module, bp_index_methods) < 0 ||
        add_type(module, &bp_index_type, "FrameIndex") < 0 || add_type(module, &bp_scanner_type, "FrameScanner") < 0 ||
        add_type(module, &bp_encoder_type, "FrameEncoder") < 0 ||
        add_type(module, &bp_decoder_type, "FrameDecoder") < 0) {
        Py_DECREF(module);
        return NULL;
    }
    if (PyModule_AddFunctions(module, bp_planes_methods) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
