// What the commands share: a safe start for the process, reading one whole
// input, writing one output so that a failed or interrupted run leaves none
// of it behind, and reporting a failure as one line `PROGRAM: PATH: REASON`
// with status 1.
#ifndef BLOCKPACK_TOOL_FILE_IO_H
#define BLOCKPACK_TOOL_FILE_IO_H

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace blockpack::tool {

// Names the program in every message; call once, first.
void set_program_name(const char *name);

// Prints `PROGRAM: PATH: REASON` on standard error (`PROGRAM: REASON` when
// path is null), the path as shown_name() shows it.
void report(const char *path, const char *reason);

// report(), then removes the output being written, if any, and exits with
// status 1.
[[noreturn]] void fail(const char *path, const char *reason);

// fail() with the system's text for `error_number` as the reason.
[[noreturn]] void fail_system(const char *path, int error_number);

// `OPERATION: ` and the system's text for `error_number`, for the errors
// whose text alone does not say what failed ("cannot write: File too large").
std::string operation_error(const char *operation, int error_number);

// The reason an input longer than `max_size` bytes is refused.
std::string too_large(std::uint64_t max_size);

// fail() with operation_error() as the reason.
[[noreturn]] void fail_operation(const char *path, const char *operation, int error_number);

// --- The process ----------------------------------------------------------

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the command opens lands there and is taken for a standard stream.
// Each is opened the wrong way round (standard input for writing, the other
// two for reading): a command told to read a closed input or write a closed
// output then fails with an error instead of reading nothing or writing into
// the void. Fails when /dev/null cannot be opened.
void open_standard_descriptors();

// The signals that end a run and remove its partial output: every signal
// that can be caught and whose default action ends the process, but SIGTRAP,
// which belongs to debuggers, and SIGXFSZ (see ignore_file_size_signal).
sigset_t termination_signals();

// Makes each of termination_signals() that was not ignored at start (one
// that was stays ignored) run `cleanup` and then end the process with the
// signal. However many signals come, on whichever threads, `cleanup` runs
// once, with every termination signal held in its thread, and the process
// ends only once it has returned. `cleanup` must be async-signal-safe. Fails
// when a handler cannot be installed.
void install_termination_handler(void (*cleanup)());

// Makes each of termination_signals() remove the output being written
// before the process ends with that signal.
void install_signal_cleanup();

// Blocks the termination signals in the calling thread for the lifetime of
// the object, so that a handler never sees a half-made output.
class TerminationSignalsBlocked {
public:
    TerminationSignalsBlocked();
    ~TerminationSignalsBlocked();
    TerminationSignalsBlocked(const TerminationSignalsBlocked &) = delete;
    TerminationSignalsBlocked &operator=(const TerminationSignalsBlocked &) = delete;

private:
    sigset_t previous_;
};

// Ignores SIGXFSZ, whose default action ends the process with a truncated
// output when a write passes the file-size limit; the write then fails with
// EFBIG and is reported and cleaned up like any other write error.
void ignore_file_size_signal();

// All of the above, in order: the start of every command's main().
void start_command(const char *program_name);

// --- Memory ---------------------------------------------------------------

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

// --- The input ------------------------------------------------------------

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

// What has been read of an input: `size` bytes in a buffer of `capacity`.
struct Contents {
    HeapPtr<std::uint8_t> bytes;
    std::uint64_t size = 0;
    std::uint64_t capacity = 0;
};

// Reads on until `contents` holds more than `limit` bytes or the input
// ends. At most one byte past `limit` is read: enough to tell an input that
// goes on from one that ends there, however long it would go on. May be
// called again with a larger limit to read further.
void read_input(Input &input, Contents &contents, std::uint64_t limit);

// Closes the input's descriptor, unless it is standard input.
void close_input(Input &input);

// Reads the input to its end, after what `contents` holds of it already, and
// closes it. An input longer than `max_size` bytes is refused as too large
// as soon as it passes that size.
Contents read_whole_input(Input &input, std::uint64_t max_size, Contents contents = {});

// Makes room for at least one more byte in `contents`, doubling its buffer
// up to `most` bytes.
void grow(Contents &contents, std::uint64_t most, const char *path);

// --- The output -----------------------------------------------------------

// Whether two fstat results are one file.
bool same_file(const struct stat &a, const struct stat &b);

// The permission bits that a new output should end with, before the umask:
// those of a regular-file input, else 0666 (for standard input, a pipe or a
// device), as a newly created file gets by default.
mode_t new_output_mode(const struct stat &input);

// The process's umask, which open() applies by itself but fchmod() does not.
mode_t current_umask();

// Opens `path` for writing (standard output for "-"). An existing file is
// emptied and written in place, keeping its mode, owner and other links; a
// symbolic link is followed. A file it creates has only the owner's part
// of `new_file_mode` until finish_output gives it the whole, less the umask,
// so that no one but its owner can read it while it is written. From here
// until finish_output, a failure or a termination signal empties and removes
// a regular output file; other kinds (terminals, devices, FIFOs) are written
// but never removed.
void open_output(const char *path, mode_t new_file_mode);

// Writes all `size` bytes to the open output.
void write_output(const std::uint8_t *bytes, std::uint64_t size);

// Gives a created output its mode and closes the output, reporting a
// failure of either; the output is then kept.
void finish_output();

}  // namespace blockpack::tool

#endif
