// How bpk reports that one file failed: an exception that carries the path
// it concerns and the reason, caught by the loop over the files so that a
// failure on one does not stop the others.
#ifndef BLOCKPACK_TOOL_BPK_FAILURE_H
#define BLOCKPACK_TOOL_BPK_FAILURE_H

#include <string>

namespace blockpack::bpk {

struct Failure {
    std::string path;  // empty when the reason concerns no file
    std::string reason;
};

[[noreturn]] void fail(const std::string &path, const std::string &reason);

// fail() with the system's text for `error_number` as the reason.
[[noreturn]] void fail_system(const std::string &path, int error_number);

}  // namespace blockpack::bpk

#endif
