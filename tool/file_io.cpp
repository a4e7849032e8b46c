// File handling for both commands.
//
// The commands hold the whole input and the whole result in memory, so the
// only way a run can leave a damaged file is through the output it writes.
// The output is therefore opened in place (created, or emptied if it
// exists), as a plain `PROGRAM INPUT OUTPUT` tool is expected to do, and
// tracked from the moment it is opened until it is closed: any failure in
// that window, and SIGINT or SIGTERM, empties it and removes it. Only a
// regular file is removed; a terminal, a device or a FIFO is someone else's
// object and stays. Emptying before removing matters when the output has
// further hard links, which would otherwise keep the partial bytes.
//
// Writing to a temporary file and renaming it into place was rejected: it
// would replace a symbolic link instead of writing through it, drop the
// existing file's other links, owner and mode, and could replace a device
// node such as /dev/null outright.
//
// Inputs are read with plain descriptors. The length of a regular file
// comes from fstat as a 64-bit number, so the size limit is enforced before
// anything is allocated; a pipe's length is unknown and is bounded while
// it is read.
#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace blockpack::tool {
namespace {

const char *program_name = "";

// The path that names standard input or standard output.
constexpr const char *standard_stream = "-";

// The output between open_output and finish_output. It changes only while
// SIGINT and SIGTERM are blocked, so the signal handler never sees it half
// updated.
struct OutputFile {
    int fd = -1;
    const char *path = nullptr;          // as the user gave it, for messages
    const char *removal_path = nullptr;  // the file to remove on failure; null when it must stay
    char *resolved_path = nullptr;       // realpath() result that removal_path may point to
};
OutputFile output;

// Async-signal-safe: only ftruncate and unlink.
void discard_output() {
    if (output.removal_path == nullptr) return;
    if (output.fd >= 0) (void)ftruncate(output.fd, 0);
    (void)unlink(output.removal_path);
}

extern "C" void discard_output_and_die(int signal_number) {
    discard_output();
    // SA_RESETHAND restored the default action on entry, so the signal,
    // delivered again once this handler returns, ends the process with the
    // status that the signal normally gives.
    (void)raise(signal_number);
}

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Blocks SIGINT and SIGTERM for the lifetime of the object.
class TerminationSignalsBlocked {
public:
    TerminationSignalsBlocked() {
        const sigset_t set = termination_signals();
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~TerminationSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    TerminationSignalsBlocked(const TerminationSignalsBlocked &) = delete;
    TerminationSignalsBlocked &operator=(const TerminationSignalsBlocked &) = delete;

private:
    sigset_t previous_;
};

[[noreturn]] void fail_too_large(const char *path, std::uint64_t max_size) {
    const std::string reason = "file too large (at most " + std::to_string(max_size) + " bytes)";
    fail(path, reason.c_str());
}

// A single read() moves at most about 2 GiB on Linux; asking for 1 GiB at
// a time keeps every request well inside that.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

constexpr std::uint64_t stream_initial_capacity = 64 * 1024;

}  // namespace

void set_program_name(const char *name) { program_name = name; }

bool is_standard_stream(const char *path) { return std::strcmp(path, standard_stream) == 0; }

void fail(const char *path, const char *reason) {
    if (path != nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", program_name, path, reason);
    } else {
        std::fprintf(stderr, "%s: %s\n", program_name, reason);
    }
    discard_output();
    std::exit(EXIT_FAILURE);
}

void fail_system(const char *path, int error_number) { fail(path, std::strerror(error_number)); }

namespace {

// The commands' buffers (a whole input, a whole result) are written from
// their start to their end or nearly, so backing the 2 MiB pages that lie
// inside them with huge pages costs at most one partly used huge page, and it
// saves most of the page faults, which otherwise cost a large file about as
// much time as reading it. The kernel may decline; nothing depends on it.
void prefer_huge_pages(void *buffer, std::uint64_t size) {
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (start + size) & ~(huge_page - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void *allocate_bytes(std::uint64_t size, bool cleared, const char *path) {
    const std::size_t bytes = std::max<std::uint64_t>(size, 1);
    void *const p = cleared ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (p == nullptr) fail_system(path, ENOMEM);
    prefer_huge_pages(p, bytes);
    return p;
}

Input open_input(const char *path, std::uint64_t max_size) {
    Input input{path, STDIN_FILENO, {}};
    if (!is_standard_stream(path)) {
        input.fd = open(path, O_RDONLY | O_CLOEXEC);
        if (input.fd < 0) fail_system(path, errno);
    }
    if (fstat(input.fd, &input.info) != 0) fail_system(path, errno);
    if (S_ISDIR(input.info.st_mode)) fail_system(path, EISDIR);
    if (S_ISREG(input.info.st_mode) && static_cast<std::uint64_t>(input.info.st_size) > max_size) {
        fail_too_large(path, max_size);
    }
    return input;
}

void refuse_same_file(const Input &input, const char *output_path) {
    // Only a regular file loses data this way; a terminal or a pipe on both
    // sides is legitimate.
    if (!S_ISREG(input.info.st_mode)) return;
    struct stat target;
    const int found = is_standard_stream(output_path) ? fstat(STDOUT_FILENO, &target) : stat(output_path, &target);
    if (found == 0 && target.st_dev == input.info.st_dev && target.st_ino == input.info.st_ino) {
        fail(nullptr, "INPUT and OUTPUT are the same file");
    }
}

Contents read_whole_input(Input &input, std::uint64_t max_size) {
    // A regular file is read into a buffer of its size; a stream (or a file
    // that reports no size, as under /proc) starts small and doubles. When
    // the buffer is full a one-byte read tells the end from more data, so a
    // file that grew while it was read is still read whole.
    std::uint64_t capacity =
        S_ISREG(input.info.st_mode) ? static_cast<std::uint64_t>(input.info.st_size) : stream_initial_capacity;
    HeapPtr<std::uint8_t> bytes = allocate<std::uint8_t>(capacity, false, input.path);
    std::uint64_t size = 0;
    for (;;) {
        std::uint8_t probe;
        const bool full = size == capacity;
        const ssize_t got =
            full ? read(input.fd, &probe, 1)
                 : read(input.fd, bytes.get() + size, std::min<std::uint64_t>(capacity - size, max_transfer));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail_system(input.path, errno);
        }
        if (got == 0) break;
        if (!full) {
            size += static_cast<std::uint64_t>(got);
            continue;
        }
        if (size >= max_size) fail_too_large(input.path, max_size);
        capacity = std::min(std::max(capacity * 2, stream_initial_capacity), max_size);
        void *const grown = std::realloc(bytes.get(), capacity);
        if (grown == nullptr) fail_system(input.path, ENOMEM);
        (void)bytes.release();
        bytes.reset(static_cast<std::uint8_t *>(grown));
        bytes.get()[size++] = probe;
    }
    if (input.fd != STDIN_FILENO && close(input.fd) != 0) fail_system(input.path, errno);
    input.fd = -1;
    return {std::move(bytes), size};
}

void open_output(const char *path) {
    if (is_standard_stream(path)) {
        output.fd = STDOUT_FILENO;
        output.path = path;
        return;
    }
    const TerminationSignalsBlocked blocked;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail_system(path, errno);
    output.fd = fd;
    output.path = path;
    struct stat info;
    // Removal is the safe default: only an output known to be something
    // other than a regular file is kept.
    if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) {
        // Through a symbolic link, the file written is the link's target.
        output.resolved_path = realpath(path, nullptr);
        output.removal_path = output.resolved_path != nullptr ? output.resolved_path : path;
    }
}

void write_output(const std::uint8_t *bytes, std::uint64_t size) {
    while (size > 0) {
        const ssize_t put = write(output.fd, bytes, std::min<std::uint64_t>(size, max_transfer));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail_system(output.path, put < 0 ? errno : EIO);
        bytes += put;
        size -= static_cast<std::uint64_t>(put);
    }
}

void finish_output() {
    const int fd = output.fd;
    if (close(fd) != 0) {
        const int error_number = errno;
        output.fd = -1;
        fail_system(output.path, error_number);
    }
    const TerminationSignalsBlocked blocked;
    std::free(output.resolved_path);
    output = {};
}

void install_signal_cleanup() {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction previous;
        if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = discard_output_and_die;
        action.sa_mask = termination_signals();
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace blockpack::tool
