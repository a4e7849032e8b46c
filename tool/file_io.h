// What blockpack and blockunpack share: reading one whole input, writing one
// output so that a failed or interrupted run leaves none of it behind, and
// reporting a failure as one line `PROGRAM: PATH: REASON` with status 1.
#ifndef BLOCKPACK_TOOL_FILE_IO_H
#define BLOCKPACK_TOOL_FILE_IO_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace blockpack::tool {

// Names the program in every message; call once, first.
void set_program_name(const char *name);

// Prints `PROGRAM: PATH: REASON` on standard error (`PROGRAM: REASON` when
// path is null), removes the output being written, if any, and exits with
// status 1.
[[noreturn]] void fail(const char *path, const char *reason);

// fail() with the system's text for `error_number` as the reason.
[[noreturn]] void fail_system(const char *path, int error_number);

// Whether a path is "-", which names standard input or standard output.
bool is_standard_stream(const char *path);

// Heap memory from malloc, released with free.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using HeapPtr = std::unique_ptr<T, FreeDeleter>;

// Allocates `size` bytes (at least one), cleared when `cleared` is set;
// fails naming `path` when the heap cannot provide them.
void *allocate_bytes(std::uint64_t size, bool cleared, const char *path);

// `count` objects of type T, uninitialised (or zero when `cleared`).
template <typename T>
HeapPtr<T> allocate(std::uint64_t count, bool cleared, const char *path) {
    return HeapPtr<T>(static_cast<T *>(allocate_bytes(count * sizeof(T), cleared, path)));
}

// An input opened for reading: its descriptor and what fstat said of it.
struct Input {
    const char *path;
    int fd;
    struct stat info;
};

// Opens `path` (or takes standard input for "-") and refuses a directory
// and a regular file longer than `max_size` bytes, before anything is read
// or allocated.
Input open_input(const char *path, std::uint64_t max_size);

// Refuses, with `INPUT and OUTPUT are the same file`, when `output_path`
// (standard output for "-") is the regular file that `input` reads: writing
// it would destroy the input before or while it is read.
void refuse_same_file(const Input &input, const char *output_path);

// The whole content of an input, read to its end.
struct Contents {
    HeapPtr<std::uint8_t> bytes;
    std::uint64_t size;
};

// Reads the input to its end and closes it. A stream longer than
// `max_size` bytes is refused as too large once that many have arrived.
Contents read_whole_input(Input &input, std::uint64_t max_size);

// Opens `path` for writing, created or emptied (standard output for "-").
// From here until finish_output, a failure or SIGINT/SIGTERM empties and
// removes a regular output file; other kinds (terminals, devices, FIFOs)
// are written but never removed.
void open_output(const char *path);

// Writes all `size` bytes to the open output.
void write_output(const std::uint8_t *bytes, std::uint64_t size);

// Closes the output, reporting a failed close; the output is then kept.
void finish_output();

// Makes SIGINT and SIGTERM remove the output being written before the
// process ends with the signal. A signal that was ignored stays ignored.
void install_signal_cleanup();

}  // namespace blockpack::tool

#endif
