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

extern PyMethodDef bp_planes_methods[]; /* planes.c */

PyObject *bp_error;
PyObject *bp_frame_error;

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
    PyErr_SetObject(bp_frame_error, error);
    Py_DECREF(error);
    return NULL;
}

int bp_get_buffer(PyObject *object, Py_buffer *view, int writable) {
    int flags = PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
    return PyObject_GetBuffer(object, view, flags);
}

int bp_resolve_threads(int threads, unsigned *workers) {
    if (threads >= 0) {
        *workers = (unsigned)threads;
        return 0;
    }
    if (threads == -1) {
        cpu_set_t set;
        int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        *workers = cores > 0 ? (unsigned)cores : 1u;
        return 0;
    }
    PyErr_Format(PyExc_ValueError, "threads must be -1 (every core), 0 (the caller's thread) or a count, not %d",
                 threads);
    return -1;
}

int bp_make_params(unsigned long long block_size, int content_checksum, int block_checksums, int threads,
                   block_frame_params *params) {
    *params = block_frame_default_params();
    params->block_size = block_size;
    params->content_checksum = content_checksum;
    params->block_checksums = block_checksums;
    if (bp_resolve_threads(threads, &params->threads) < 0) return -1;
    if (block_frame_compress_bound(0, params) == 0) {
        PyErr_Format(PyExc_ValueError, "block_size must be a power of two from %llu to %llu, not %llu",
                     (unsigned long long)BLOCK_FRAME_MIN_BLOCK_SIZE, (unsigned long long)BLOCK_FRAME_MAX_BLOCK_SIZE,
                     block_size);
        return -1;
    }
    return 0;
}

int bp_parse_max_size(PyObject *max_size, uint64_t *limit) {
    if (max_size == NULL || max_size == Py_None) {
        *limit = UINT64_MAX;
        return 0;
    }
    unsigned long long value = PyLong_AsUnsignedLongLong(max_size);
    if (value == (unsigned long long)-1 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_ValueError, "max_size must be None or a non-negative integer");
        }
        return -1;
    }
    *limit = value;
    return 0;
}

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

PyObject *bp_new_bytes(uint64_t size) {
    if (size > (uint64_t)PY_SSIZE_T_MAX) return PyErr_NoMemory();
    PyObject *bytes = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
    // A large result is fresh memory that the codec fills at once: in huge
    // pages the kernel supplies it with a fault per 2 MiB rather than per
    // 4 KiB, which on a fast decoder is a large part of the time. Only a
    // hint; where the kernel declines, nothing changes.
    enum { huge_page = 2 << 20 };
    if (bytes != NULL && size >= 2 * huge_page) {
        uintptr_t start = ((uintptr_t)PyBytes_AS_STRING(bytes) + huge_page - 1) & ~(uintptr_t)(huge_page - 1);
        uintptr_t end = ((uintptr_t)PyBytes_AS_STRING(bytes) + size) & ~(uintptr_t)(huge_page - 1);
        if (end > start) madvise((void *)start, end - start, MADV_HUGEPAGE);
    }
    return bytes;
}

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
        {"BAD_PARAMETER", BLOCK_FRAME_ERROR_BAD_PARAMETER},
        {"DESTINATION_TOO_SMALL", BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL},
        {"OUT_OF_MEMORY", BLOCK_FRAME_ERROR_OUT_OF_MEMORY},
        {"CONTENT_SIZE_WRONG", BLOCK_FRAME_ERROR_CONTENT_SIZE_WRONG},
        {"THREAD", BLOCK_FRAME_ERROR_THREAD},
        {"NOT_A_FRAME", BLOCK_FRAME_ERROR_NOT_A_FRAME},
        {"UNSUPPORTED_VERSION", BLOCK_FRAME_ERROR_UNSUPPORTED_VERSION},
        {"BAD_DESCRIPTOR", BLOCK_FRAME_ERROR_BAD_DESCRIPTOR},
        {"DESCRIPTOR_CHECKSUM", BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM},
        {"BAD_BLOCK", BLOCK_FRAME_ERROR_BAD_BLOCK},
        {"BLOCK_SIZE", BLOCK_FRAME_ERROR_BLOCK_SIZE},
        {"BLOCK_CHECKSUM", BLOCK_FRAME_ERROR_BLOCK_CHECKSUM},
        {"CONTENT_SIZE_MISMATCH", BLOCK_FRAME_ERROR_CONTENT_SIZE_MISMATCH},
        {"CONTENT_CHECKSUM", BLOCK_FRAME_ERROR_CONTENT_CHECKSUM},
        {"TRUNCATED", BLOCK_FRAME_ERROR_TRUNCATED},
        {"TRAILING_DATA", BLOCK_FRAME_ERROR_TRAILING_DATA},
        {"NO_INDEX", BLOCK_FRAME_ERROR_NO_INDEX},
        {"BAD_INDEX", BLOCK_FRAME_ERROR_BAD_INDEX},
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
        Py_DECREF(value);
    }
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
    if (PyModule_AddIntConstant(module, "FRAME_ITEM_PROBE_SIZE", BLOCK_FRAME_ITEM_PROBE_SIZE) < 0) return -1;
    return add_statuses(module);
}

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
    Py_INCREF(bp_error);
    if (PyModule_AddObject(module, "Error", bp_error) < 0) return -1;
    Py_INCREF(bp_frame_error);
    return PyModule_AddObject(module, "FrameError", bp_frame_error);
}

static int add_type(PyObject *module, PyTypeObject *type, const char *name) {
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
    if (add_errors(module) < 0 || add_constants(module) < 0 || PyModule_AddFunctions(module, bp_block_methods) < 0 ||
        PyModule_AddFunctions(module, bp_frame_methods) < 0 || PyModule_AddFunctions(module, bp_index_methods) < 0 ||
        add_type(module, &bp_index_type, "FrameIndex") < 0 || add_type(module, &bp_encoder_type, "FrameEncoder") < 0 ||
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
