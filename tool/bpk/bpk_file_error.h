// How bpk fails on one file: throw_file_error throws a FileError, which the
// loop over the files catches and reports, so that a failure on one file
// does not stop the others. Every failure in bpk's own files (bpk_*) takes
// this way; the exit_with_* of messages.h serve only before the first file
// (start-up, and help text that cannot be written).
#ifndef BLOCKPACK_TOOL_BPK_FILE_ERROR_H
#define BLOCKPACK_TOOL_BPK_FILE_ERROR_H

#include <string>

namespace blockpack::bpk {

struct FileError {
    std::string path;  // empty when the reason concerns no file
    std::string reason;
};

// Throws FileError{path, reason}.
[[noreturn]] void throw_file_error(const std::string &path, const std::string &reason);

// throw_file_error() with the system's text for `error_number` as the reason.
[[noreturn]] void throw_system_error(const std::string &path, int error_number);

}  // namespace blockpack::bpk

#endif
