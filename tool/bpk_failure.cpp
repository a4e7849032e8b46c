/*
 * Throws a Failure that owns copies of its path and reason, so they outlive the caller's strings.
 */
#include "bpk_failure.h"

#include <cstring>

namespace blockpack::bpk {

void fail(const std::string &path, const std::string &reason) { throw Failure{path, reason}; }

void fail_system(const std::string &path, int error_number) { fail(path, std::strerror(error_number)); }

}  // namespace blockpack::bpk
