// Throwing bpk's per-file error.
#include "bpk_file_error.h"

#include <cstring>

namespace blockpack::bpk {

// Both functions end in a single throw of a FileError by value; the errno form first turns its
// number into text with strerror.
void throw_file_error(const std::string &path, const std::string &reason) { throw FileError{path, reason}; }

void throw_system_error(const std::string &path, int error_number) {
    throw_file_error(path, std::strerror(error_number));
}

}  // namespace blockpack::bpk
