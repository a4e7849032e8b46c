// File handling for the commands.
//
// The commands hold the whole input and the whole result in memory, and
// open the output only once the result is complete, so the only way a run
// can leave a damaged file is through the output it writes. The output is
// written in place (created, or emptied if it exists), as a plain
// `PROGRAM INPUT OUTPUT` tool is expected to do, and tracked from the moment
// it is opened until it is closed: any failure in that window, and each of
// the termination signals, empties it and removes it. Only a regular file is
// removed; a terminal, a device or a FIFO is someone else's object and stays.
// Emptying before removing matters when the output has further hard links,
// which would otherwise keep the partial bytes.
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

#include "shown_name.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace blockpack::tool {
namespace {

const char *program_name = "";

// The path that names standard input or standard output.
constexpr const char *standard_stream = "-";

// The output between open_output and finish_output. It changes only while
// the termination signals are blocked, so the signal handler never sees it
// half updated.
struct OutputFile {
    int fd = -1;
    const char *path = nullptr;          // as the user gave it, for messages
    const char *removal_path = nullptr;  // the file to remove on failure; null when it must stay
    char *resolved_path = nullptr;       // realpath() result that removal_path may point to
    bool created = false;                // whether this run created the file, which then gets final_mode
    mode_t final_mode = 0;
};
OutputFile output;

// Async-signal-safe: only ftruncate and unlink.
void discard_output() {
    if (output.removal_path == nullptr) return;
    if (output.fd >= 0) (void)ftruncate(output.fd, 0);
    (void)unlink(output.removal_path);
}

void (*termination_cleanup)() = nullptr;
std::atomic<bool> terminating{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

// The handler stays installed for every signal, so that a second one (a
// double Ctrl-C, timeout's signal to the child and then to its group) never
// meets the default action while the first is still cleaning up, whichever
// thread it reaches. The first to come cleans up, with every termination
// signal held in its thread; any other returns at once and leaves the ending
// to it.
extern "C" void clean_up_and_die(int signal_number) {
    if (terminating.exchange(true)) return;
    termination_cleanup();
    // The default action, then the signal again: held until this handler
    // returns, it then ends the process with the status it normally gives.
    // Neither call can fail for a signal that the handler was installed for.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    (void)sigaction(signal_number, &default_action, nullptr);
    (void)raise(signal_number);
}

[[noreturn]] void fail_too_large(const char *path, std::uint64_t max_size) { fail(path, too_large(max_size).c_str()); }

// A single read() moves at most about 2 GiB on Linux; asking for 1 GiB at
// a time keeps every request well inside that.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

constexpr std::uint64_t stream_initial_capacity = 64 * 1024;

}  // namespace

mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

void set_program_name(const char *name) { program_name = name; }

bool is_standard_stream(const char *path) { return std::strcmp(path, standard_stream) == 0; }

void report(const char *path, const char *reason) {
    if (path != nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", program_name, shown_name(path, STDERR_FILENO).c_str(), reason);
    } else {
        std::fprintf(stderr, "%s: %s\n", program_name, reason);
    }
}

void fail(const char *path, const char *reason) {
    report(path, reason);
    discard_output();
    std::exit(EXIT_FAILURE);
}

void fail_system(const char *path, int error_number) { fail(path, std::strerror(error_number)); }

std::string too_large(std::uint64_t max_size) {
    return "input too large (at most " + std::to_string(max_size) + " bytes)";
}

std::string operation_error(const char *operation, int error_number) {
    return std::string(operation) + ": " + std::strerror(error_number);
}

void fail_operation(const char *path, const char *operation, int error_number) {
    fail(path, operation_error(operation, error_number).c_str());
}

void open_standard_descriptors() {
    constexpr const char *null_device = "/dev/null";
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower descriptors are open by now, so open() takes this one.
        if (open(null_device, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) != fd) fail_system(null_device, errno);
    }
}

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number :
         {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
          SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS}) {
        sigaddset(&set, signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
    return set;
}

void install_termination_handler(void (*cleanup)()) {
    termination_cleanup = cleanup;
    const sigset_t set = termination_signals();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&set, signal_number) != 1) continue;
        struct sigaction previous;
        if (sigaction(signal_number, nullptr, &previous) != 0)
            fail_operation(nullptr, "cannot read a signal's action", errno);
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = clean_up_and_die;
        action.sa_mask = set;
        action.sa_flags = SA_RESTART;
        if (sigaction(signal_number, &action, nullptr) != 0) fail_operation(nullptr, "cannot handle a signal", errno);
    }
}

void install_signal_cleanup() { install_termination_handler(discard_output); }

// pthread_sigmask fails only for an invalid `how`, which these never pass.
TerminationSignalsBlocked::TerminationSignalsBlocked() {
    const sigset_t set = termination_signals();
    (void)pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() { (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

// signal() fails only for a signal that cannot be caught or ignored.
void ignore_file_size_signal() { (void)signal(SIGXFSZ, SIG_IGN); }

void start_command(const char *name) {
    set_program_name(name);
    open_standard_descriptors();
    install_signal_cleanup();
    ignore_file_size_signal();
}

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
    if (found == 0 && same_file(target, input.info)) {
        fail(nullptr, "INPUT and OUTPUT are the same file");
    }
}

namespace {

// Reads once into `buffer`, retrying an interrupted call; 0 at the end.
std::uint64_t read_some(const Input &input, std::uint8_t *buffer, std::uint64_t size) {
    for (;;) {
        const ssize_t got = read(input.fd, buffer, std::min<std::uint64_t>(size, max_transfer));
        if (got >= 0) return static_cast<std::uint64_t>(got);
        if (errno != EINTR) fail_operation(input.path, "cannot read", errno);
    }
}

}  // namespace

void grow(Contents &contents, std::uint64_t most, const char *path) {
    const std::uint64_t capacity = std::min(std::max(contents.capacity * 2, stream_initial_capacity), most);
    void *const grown = std::realloc(contents.bytes.get(), capacity);
    if (grown == nullptr) fail_system(path, ENOMEM);
    (void)contents.bytes.release();
    contents.bytes.reset(static_cast<std::uint8_t *>(grown));
    contents.capacity = capacity;
}

void read_input(Input &input, Contents &contents, std::uint64_t limit) {
    // A regular file is read into a buffer of its size; a stream (or a file
    // that reports no size, as under /proc) starts small and doubles. When
    // the buffer is full a one-byte read tells the end from more data, so a
    // file that grew while it was read is still read whole, and one read
    // exactly to its end is never copied into a larger buffer.
    if (contents.bytes == nullptr) {
        contents.capacity =
            S_ISREG(input.info.st_mode) ? static_cast<std::uint64_t>(input.info.st_size) : stream_initial_capacity;
        contents.bytes = allocate<std::uint8_t>(contents.capacity, false, input.path);
    }
    const std::uint64_t most = limit + 1;
    while (contents.size < most) {
        if (contents.size == contents.capacity) {
            std::uint8_t probe;
            if (read_some(input, &probe, 1) == 0) return;
            grow(contents, most, input.path);
            contents.bytes.get()[contents.size++] = probe;
            continue;
        }
        const std::uint64_t room = std::min(contents.capacity, most) - contents.size;
        const std::uint64_t got = read_some(input, contents.bytes.get() + contents.size, room);
        if (got == 0) return;
        contents.size += got;
    }
}

void close_input(Input &input) {
    if (input.fd != STDIN_FILENO && close(input.fd) != 0) fail_operation(input.path, "cannot close", errno);
    input.fd = -1;
}

Contents read_whole_input(Input &input, std::uint64_t max_size, Contents contents) {
    read_input(input, contents, max_size);
    if (contents.size > max_size) fail_too_large(input.path, max_size);
    close_input(input);
    return contents;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

mode_t new_output_mode(const struct stat &input) {
    constexpr mode_t permission_bits = S_IRWXU | S_IRWXG | S_IRWXO;
    constexpr mode_t default_mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    return S_ISREG(input.st_mode) ? input.st_mode & permission_bits : default_mode;
}

namespace {

// Opens an output file, creating it if need be with the owner's part of
// `mode` only. Whether this call created the file is known for sure only
// from O_EXCL; a symbolic link fails that, and is then followed.
int open_output_file(const char *path, mode_t mode, bool &created) {
    const mode_t private_mode = mode & S_IRWXU;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_mode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        struct stat target;
        created = stat(path, &target) != 0 && errno == ENOENT;  // a symbolic link to nothing yet
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_mode);
    }
    if (fd < 0) fail_system(path, errno);
    return fd;
}

}  // namespace

void open_output(const char *path, mode_t new_file_mode) {
    if (is_standard_stream(path)) {
        output.fd = STDOUT_FILENO;
        output.path = path;
        return;
    }
    // A regular file is opened with the termination signals held back, so
    // that none can end the run between creating or emptying the file and
    // recording it for removal. Anything else is never removed, and opening
    // it may wait (a FIFO waits for a reader), so the signals stay free to
    // end the run meanwhile.
    struct stat existing;
    std::optional<TerminationSignalsBlocked> blocked;
    if (stat(path, &existing) != 0 || S_ISREG(existing.st_mode)) blocked.emplace();
    bool created = false;
    const int fd = open_output_file(path, new_file_mode, created);
    if (!blocked) blocked.emplace();
    output.fd = fd;
    output.path = path;
    output.created = created;
    output.final_mode = new_file_mode & ~current_umask();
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
        if (put <= 0) fail_operation(output.path, "cannot write", put < 0 ? errno : EIO);
        bytes += put;
        size -= static_cast<std::uint64_t>(put);
    }
}

void finish_output() {
    if (output.created && fchmod(output.fd, output.final_mode) != 0) {
        fail_operation(output.path, "cannot set permissions", errno);
    }
    if (close(output.fd) != 0) {
        const int error_number = errno;
        output.fd = -1;
        fail_operation(output.path, "cannot close", error_number);
    }
    const TerminationSignalsBlocked blocked;
    std::free(output.resolved_path);
    output = {};
}

}  // namespace blockpack::tool
