// What an output keeps of its source beyond the mode and times: the
// extended attributes and the access ACL, where the output's file system
// keeps them. An ACL that cannot be kept must not leave the output open to
// more than the source was.
#ifndef BLOCKPACK_TOOL_BPK_ATTRIBUTES_H
#define BLOCKPACK_TOOL_BPK_ATTRIBUTES_H

#include <sys/types.h>

#include <string>

namespace blockpack::bpk {

// Copies the extended attributes and the access ACL of the file open as
// `from` to the file open as `to`, which `name` names in messages. What
// cannot be copied is reported in one warning line on standard error and
// fails nothing. Returns the permission bits that `to` may be given: all
// of them, unless the source's ACL denies its owning group some of what
// the group bits (which are then the ACL's mask) grant and the ACL could
// not be copied; then the group bits are narrowed to the owning group's.
// Call it before giving `to` its mode, so that `to` is never more open
// than it ends.
mode_t copy_attributes(int from, int to, const std::string &name);

}  // namespace blockpack::bpk

#endif
