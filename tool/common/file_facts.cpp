// Standard-stream paths, file identity and the modes of new outputs.
#include "file_facts.h"

#include "messages.h"

#include <cerrno>
#include <cstring>

namespace blockpack::tool {

bool is_standard_stream(const char *path) { return std::strcmp(path, "-") == 0; }

// An inode number is unique only within its device, so both must match. Two hard links to one file
// compare equal although their paths differ.
bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

mode_t new_output_mode(const struct stat &input) {
    constexpr mode_t permission_bits = S_IRWXU | S_IRWXG | S_IRWXO;
    constexpr mode_t default_mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    // The mask drops the set-user-ID, set-group-ID and sticky bits, so an input of mode 04755
    // gives 0755.
    return S_ISREG(input.st_mode) ? input.st_mode & permission_bits : default_mode;
}

bool modes_unsupported(int error_number) {
    return error_number == ENOSYS || error_number == EPERM || error_number == EOPNOTSUPP;
}

std::string modes_unsupported_warning(int error_number) {
    return operation_error("cannot set permissions", error_number) + "; it keeps the mode the file system gives";
}

mode_t current_umask() {
    // umask() can report the mask only by replacing it, so the second call puts the old one back.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace blockpack::tool
