// The program's name and its messages on standard error, and the one way a
// one-shot command ends in failure: a line `PROGRAM: PATH: REASON`, the
// registered output removed, status 1.
#ifndef BLOCKPACK_TOOL_MESSAGES_H
#define BLOCKPACK_TOOL_MESSAGES_H

#include <string>

namespace blockpack::tool {

// Names the program in every message; call once, first.
void set_program_name(const char *name);

// Prints `PROGRAM: PATH: REASON` on standard error (`PROGRAM: REASON` when
// path is null), the path as shown_name() shows it. The run goes on.
void report(const char *path, const char *reason);

// report(), then removes the file registered for removal (see
// register_removal), if any, and exits with status 1.
[[noreturn]] void exit_with_error(const char *path, const char *reason);

// exit_with_error() with the system's text for `error_number` as the reason.
[[noreturn]] void exit_with_system_error(const char *path, int error_number);

// `OPERATION: ` and the system's text for `error_number`, for the errors
// whose text alone does not say what failed ("cannot write: File too large").
std::string operation_error(const char *operation, int error_number);

// exit_with_error() with operation_error() as the reason.
[[noreturn]] void exit_with_operation_error(const char *path, const char *operation, int error_number);

}  // namespace blockpack::tool

#endif
