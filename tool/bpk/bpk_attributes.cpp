// Copying a source's extended attributes and access ACL onto bpk's output.
//
// Debian's libattr and libacl do the copying, as the file utilities do:
// attr_copy_fd passes over what /etc/xattr.conf says not to copy, and over
// the ACLs, which it leaves to libacl. libacl's own perm_copy_fd is not
// used, since where an ACL cannot be set it gives the output the group bits
// of the source's mode, which are the ACL's mask and may grant the owning
// group what the ACL denied it.
#include "bpk_attributes.h"

#include "messages.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <type_traits>

namespace blockpack::bpk {
namespace {

// libattr reports each failure through a callback; the first one's system
// error is what the warning gives.
struct FirstError {
    error_context context;
    int error_number;
};

extern "C" void note_error(error_context *context, const char *, ...) {
    auto *first = reinterpret_cast<FirstError *>(context);
    if (first->error_number == 0) first->error_number = errno;
}

void copy_extended_attributes(int from, int to, const std::string &name) {
    FirstError first{{note_error, nullptr, nullptr}, 0};
    if (attr_copy_fd("", from, name.c_str(), to, nullptr, &first.context) != 0) {
        const int error_number = first.error_number != 0 ? first.error_number : errno;
        tool::report(name.c_str(), tool::operation_error("extended attributes not kept", error_number).c_str());
    }
}

struct AclDeleter {
    void operator()(void *acl) const { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

// The permissions of the first entry of `tag`, or none.
mode_t permissions_of(acl_t acl, acl_tag_t tag) {
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t entry_tag;
        acl_permset_t set;
        if (acl_get_tag_type(entry, &entry_tag) != 0 || entry_tag != tag || acl_get_permset(entry, &set) != 0) {
            continue;
        }
        return (acl_get_perm(set, ACL_READ) == 1 ? S_IROTH : 0) | (acl_get_perm(set, ACL_WRITE) == 1 ? S_IWOTH : 0) |
               (acl_get_perm(set, ACL_EXECUTE) == 1 ? S_IXOTH : 0);
    }
    return 0;
}

}  // namespace

mode_t copy_attributes(int from, int to, const std::string &name) {
    constexpr mode_t all = ~mode_t{0};
    copy_extended_attributes(from, to, name);
    // No ACL to read (the source's file system keeps none), or one that the
    // mode says in full: the mode alone carries it.
    const Acl acl(acl_get_fd(from));
    if (!acl || acl_equiv_mode(acl.get(), nullptr) == 0) return all;
    if (acl_set_fd(to, acl.get()) == 0) return all;
    const int error_number = errno;
    const mode_t group = permissions_of(acl.get(), ACL_GROUP_OBJ) & permissions_of(acl.get(), ACL_MASK);
    const std::string warning =
        tool::operation_error("access ACL not kept", error_number) + "; group access narrowed to the owning group's";
    tool::report(name.c_str(), warning.c_str());
    return static_cast<mode_t>(~S_IRWXG | group << 3);
}

}  // namespace blockpack::bpk
