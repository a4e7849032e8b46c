// What the commands ask of paths and files before they read or write them:
// whether a path means a standard stream, whether two are one file, and
// which permission bits a new output gets.
#ifndef BLOCKPACK_TOOL_FILE_FACTS_H
#define BLOCKPACK_TOOL_FILE_FACTS_H

#include <sys/stat.h>

#include <string>

namespace blockpack::tool {

// Whether a path is "-", which names standard input or standard output.
bool is_standard_stream(const char *path);

// Whether two fstat results are one file.
bool same_file(const struct stat &a, const struct stat &b);

// The permission bits that a new output should end with, before the umask:
// those of a regular-file input, else 0666 (for standard input, a pipe or a
// device), as a newly created file gets by default.
mode_t new_output_mode(const struct stat &input);

// The process's umask, which open() applies by itself but fchmod() does not.
mode_t current_umask();

// Whether an fchmod() that failed with `error_number` failed because the
// file system gives no file a mode of its own (FAT through FUSE says
// ENOSYS or EPERM): the data is then kept with a warning, as cp keeps it,
// and the file has the modes the file system gives every file.
bool modes_unsupported(int error_number);

// That warning's text, after the file's name.
std::string modes_unsupported_warning(int error_number);

}  // namespace blockpack::tool

#endif
