/*
 * What the extension's files share: the errors it raises, how it takes
 * buffers and thread counts from Python, and the guard that keeps one object
 * out of two threads at once.
 */
#ifndef BLOCKPACK_PY_COMMON_H
#define BLOCKPACK_PY_COMMON_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>

#include "block_frame.h"

/* blockpack.Error and blockpack.FrameError, made when the module loads. */
extern PyObject *bp_error;
extern PyObject *bp_frame_error;

/* Raises FrameError for a status of the frame library: the library's
 * sentence as the message, the number as .status. Returns NULL. */
PyObject *bp_raise_frame_error(block_frame_status status);

/* Takes a C-contiguous buffer from any object that exports one (bytes,
 * bytearray, memoryview, mmap, arrays), writable when asked, without copying
 * it. Returns 0, or -1 with an exception set. Release with PyBuffer_Release. */
int bp_get_buffer(PyObject *object, Py_buffer *view, int writable);

/* The most worker threads a call may ask for, as bpk allows: a count far
 * past the cores is a mistake, refused before any thread is started. */
#define BP_MAX_THREADS 256

/* Turns a `threads` argument into a worker count: 0 stays 0 (the caller's
 * thread), N from 1 to BP_MAX_THREADS stays N, -1 is every core this
 * process may run on. Returns 0, or -1 with ValueError set for anything
 * else. */
int bp_resolve_threads(int threads, unsigned *workers);

/* The workers worth starting for a one-shot call over `bytes` bytes of
 * content in blocks of `block_size`: at most `workers`, one for each whole
 * block (or 2 MiB, if more), and none below two. Starting and stopping a
 * worker costs a good part of what 2 MiB take to decode (about 100 us
 * here), a block cut short leaves a worker idle, and one worker alone only
 * hands the work from the caller's thread to its own: with fewer blocks
 * the threads cost more than they give. The bytes never depend on it. */
unsigned bp_workers_for(unsigned workers, uint64_t bytes, uint64_t block_size);

/* The keyword arguments that every writer of frames takes. */
typedef struct bp_frame_options {
    long long block_size;
    int level;
    int content_checksum;
    int block_checksums;
    int threads;
    int seek_index;
} bp_frame_options;

/* The defaults: 4 MiB blocks, the default level, both checksums, no
 * threads, a seek index. */
bp_frame_options bp_default_frame_options(void);

/* Checks a block compression level: 0 (the default) or the codec's range.
 * Returns the level to use, or -1 with ValueError set. */
int bp_resolve_level(int level);

/* Frame params from the writer's options, the thread count resolved as
 * bp_resolve_threads does. Returns 0, or -1 with ValueError set. */
int bp_make_params(const bp_frame_options *options, block_frame_params *params);

/* Reads `max_memory` (None or a non-negative int: the bytes a decoder's
 * block buffers may take) into *limit; None gives bpk's default for a
 * decoder of `workers` threads: 1 GiB, or more where the threads need
 * more for frames of the default block size. Returns 0, or -1 with an
 * exception set. */
int bp_parse_max_memory(PyObject *max_memory, unsigned workers, uint64_t *limit);

/* Reads `max_size` (None or a non-negative int) into *limit; None gives
 * UINT64_MAX. Returns 0, or -1 with an exception set. */
int bp_parse_max_size(PyObject *max_size, uint64_t *limit);

/* Raises Error when `needed` decoded bytes exceed `limit` or an `out` of
 * `room` bytes; returns 0 when they fit. */
int bp_check_room(uint64_t needed, uint64_t limit, const Py_buffer *out);

/* A new bytes object of `size` bytes to be filled, or NULL with MemoryError. */
PyObject *bp_new_bytes(uint64_t size);

/* A one-shot call of the library that fills destination[0, room) and sets
 * *written: a decode of exactly `room` bytes, or a compress within a bound.
 * Called without the GIL. */
typedef block_frame_status (*bp_fill_call)(void *context, void *destination, size_t room, size_t *written);

/* Runs `decode` into a new bytes object, or into `out` (NULL for none; its
 * room already checked), and returns that bytes object or the count written
 * into out. A failed decode, or one that writes other than `needed` bytes,
 * raises FrameError and drops the bytes object. */
PyObject *bp_decode_result(uint64_t needed, const Py_buffer *out, bp_fill_call decode, void *context);

/* Runs `compress` into a new bytes object of `bound` bytes and returns it
 * shrunk to what was written; a failure raises FrameError. */
PyObject *bp_compress_result(uint64_t bound, bp_fill_call compress, void *context);

/* Output of a streaming call, whose length is not known before: a bytes
 * object that grows as it fills and is shrunk to its length at the end. */
typedef struct bp_output {
    PyObject *bytes;
    size_t used;
} bp_output;

/* Starts with room for `room` bytes (at least 1). Returns 0 or -1. */
int bp_output_start(bp_output *output, size_t room);
/* Where the next bytes go and how many fit; grows first when it is full. */
int bp_output_room(bp_output *output, uint8_t **at, size_t *room);
/* The bytes written, as a bytes object; the output is spent. */
PyObject *bp_output_finish(bp_output *output);
/* Drops the output after a failure. */
void bp_output_drop(bp_output *output);

/* Marks an object busy for one call. The check and the mark are made with
 * the GIL held, so two threads cannot both pass; the second one gets a
 * RuntimeError instead of sharing the object's C state. */
int bp_enter(int *busy, const char *type_name);
void bp_leave(int *busy);

/* The streaming types, made ready and added by the module. */
extern PyTypeObject bp_encoder_type;
extern PyTypeObject bp_decoder_type;
extern PyTypeObject bp_index_type;
extern PyTypeObject bp_scanner_type;

/* The module's functions, one table per file. */
extern PyMethodDef bp_block_methods[];
extern PyMethodDef bp_frame_methods[];
extern PyMethodDef bp_index_methods[];

#endif
