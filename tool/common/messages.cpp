// The program's messages on standard error, and exiting with an error.
#include "messages.h"

#include "shown_name.h"
#include "termination.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace blockpack::tool {
namespace {

// Holds the caller's pointer, not a copy, so the string given to set_program_name() must stay
// valid for as long as messages are printed. Until then messages start with an empty name.
const char *program_name = "";

}  // namespace

void set_program_name(const char *name) { program_name = name; }

void report(const char *path, const char *reason) {
    if (path != nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", program_name, quoted_name(path).c_str(), reason);
    } else {
        std::fprintf(stderr, "%s: %s\n", program_name, reason);
    }
}

void exit_with_error(const char *path, const char *reason) {
    report(path, reason);
    // std::exit() does not unwind the stack, so no destructor of a local object would clean up the
    // output; it has to be removed here, before exiting.
    remove_registered_file();
    std::exit(EXIT_FAILURE);
}

void exit_with_system_error(const char *path, int error_number) { exit_with_error(path, std::strerror(error_number)); }

std::string operation_error(const char *operation, int error_number) {
    return std::string(operation) + ": " + std::strerror(error_number);
}

void exit_with_operation_error(const char *path, const char *operation, int error_number) {
    exit_with_error(path, operation_error(operation, error_number).c_str());
}

}  // namespace blockpack::tool
