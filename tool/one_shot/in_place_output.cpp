// blockpack's and blockunpack's output, written in place and removed on failure.
//
// The one-shot commands hold the whole input and the whole result in
// memory, and open the output only once the result is complete, so the only
// way a run can leave a damaged file is through the output it writes, which
// is registered for removal from the moment it is opened until it is
// closed. Only a regular file is removed; a terminal, a device or a FIFO is
// someone else's object and stays. It is emptied before it is removed,
// since further hard links would otherwise keep the partial bytes.
#include "in_place_output.h"

#include "file_facts.h"
#include "full_io.h"
#include "messages.h"
#include "termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace blockpack::tool {
namespace {

// The output between open_output and finish_output.
struct OutputFile {
    int fd = -1;
    const char *path = nullptr;  // as the user gave it, for messages
    bool created = false;        // whether this run created the file, which then gets final_mode
    mode_t final_mode = 0;
};
OutputFile output;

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
    if (fd < 0) exit_with_system_error(path, errno);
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
    // registering it for removal. Anything else is never removed, and
    // opening it may wait (a FIFO waits for a reader), so the signals stay
    // free to end the run meanwhile.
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
        char *const resolved = realpath(path, nullptr);
        register_removal(resolved != nullptr ? resolved : path, fd);
        std::free(resolved);
    }
}

void write_output(const std::uint8_t *bytes, std::uint64_t size) {
    if (const int error_number = write_all(output.fd, bytes, size)) {
        exit_with_operation_error(output.path, "cannot write", error_number);
    }
}

void finish_output() {
    if (output.created && fchmod(output.fd, output.final_mode) != 0) {
        if (!modes_unsupported(errno)) exit_with_operation_error(output.path, "cannot set permissions", errno);
        report(output.path, modes_unsupported_warning(errno).c_str());
    }
    if (close(output.fd) != 0) {
        // The descriptor is gone even so: emptying it then fails harmlessly
        // (these commands run one thread, so nothing has taken its number)
        // and the file is still removed.
        exit_with_operation_error(output.path, "cannot close", errno);
    }
    cancel_removal();
    output = {};
}

}  // namespace blockpack::tool
