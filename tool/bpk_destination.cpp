// A new output file is created under a unique temporary name beside its
// final path (mkostemp: O_EXCL, mode 0600, so no one reads it half done),
// written, given the source's permission bits and times, closed, and then
// renamed onto the final path. Without -f the rename refuses to replace a
// file that appeared meanwhile, so two runs onto one name cannot both win;
// with -f the last one to finish replaces the file whole. The file is not
// synced to the disk before the rename: every process sees either the old
// file or the complete new one, and surviving a power loss as well would
// cost a synchronous write per file, which is the caller's choice to make
// (sync(1)).
//
// Until the rename, every signal that would end the process removes the
// temporary first. Its path is kept in a fixed buffer that the handler
// reads only while a flag says it is whole.
#include "bpk_destination.h"

#include "bpk_failure.h"
#include "file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace blockpack::bpk {
namespace {

char temporary_path[PATH_MAX + 1];
std::atomic<bool> temporary_registered{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

void register_temporary(const std::string &path) {
    temporary_registered.store(false);
    std::memcpy(temporary_path, path.c_str(), path.size() + 1);
    temporary_registered.store(true);
}

void unregister_temporary() { temporary_registered.store(false); }

// Async-signal-safe: reads the flag and the buffer, and unlinks.
void remove_temporary() {
    if (temporary_registered.load()) (void)unlink(temporary_path);
}

// `PATH`'s folder and a hidden unique name in it, for mkostemp.
std::string temporary_template(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // Keeps the name within NAME_MAX with the dot and the suffix added.
    return path.substr(0, base) + "." + path.substr(base, 200) + ".XXXXXX";
}

}  // namespace

void install_signal_cleanup() { tool::install_termination_handler(remove_temporary); }

Destination::Destination(Kind kind, std::string name, int fd) : kind_(kind), name_(std::move(name)), fd_(fd) {}

Destination::Destination(Destination &&other) noexcept
    : kind_(other.kind_),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      temporary_(std::move(other.temporary_)),
      force_(other.force_),
      written_(other.written_),
      target_(other.target_),
      target_exists_(other.target_exists_) {
    other.temporary_.clear();
}

Destination::~Destination() {
    if (kind_ == Kind::temporary && !temporary_.empty()) {
        if (fd_ >= 0) close(fd_);
        (void)unlink(temporary_.c_str());
        unregister_temporary();
    } else if (kind_ == Kind::in_place && fd_ >= 0) {
        close(fd_);
    }
}

Destination Destination::discard() { return Destination(Kind::discard, "", -1); }

Destination Destination::standard_output(bool refuse_terminal) {
    if (refuse_terminal && isatty(STDOUT_FILENO)) {
        fail("", "compressed data is not written to a terminal (redirect it, or use -o FILE)");
    }
    Destination d(Kind::standard_output, "(stdout)", STDOUT_FILENO);
    d.target_exists_ = fstat(STDOUT_FILENO, &d.target_) == 0;
    return d;
}

Destination Destination::file(const std::string &path, bool force, bool named) {
    struct stat link;
    struct stat target {};
    const bool exists = lstat(path.c_str(), &link) == 0;
    const bool resolved = exists && stat(path.c_str(), &target) == 0;
    if (resolved && S_ISDIR(target.st_mode)) fail_system(path, EISDIR);
    // A device or a FIFO is someone else's object: written, never replaced,
    // and only where the user pointed at it. One at a derived name, or
    // reached through a symbolic link (which anyone may have planted in a
    // shared folder), is written only with -f.
    const bool direct = named && !S_ISLNK(link.st_mode);
    if (resolved && !S_ISREG(target.st_mode) && (force || direct)) return in_place(path, target, direct);
    if (exists && !force) fail(path, "already exists; not overwritten");

    std::string name = temporary_template(path);
    if (name.size() > PATH_MAX) fail_system(path, ENAMETOOLONG);
    // No signal comes between creating the temporary and recording it. No
    // worker thread runs yet to take a signal meant for the process.
    const tool::TerminationSignalsBlocked blocked;
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail_system(path, errno);
    register_temporary(name);
    Destination d(Kind::temporary, path, fd);
    d.temporary_ = std::move(name);
    d.force_ = force;
    d.target_ = target;
    d.target_exists_ = resolved;
    return d;
}

Destination Destination::in_place(const std::string &path, const struct stat &target, bool direct) {
    // Not following a link that appeared since it was looked at, and
    // writing only into the object that was looked at.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (direct ? O_NOFOLLOW : 0));
    if (fd < 0) fail_system(path, errno);
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !tool::same_file(opened, target) || S_ISREG(opened.st_mode)) {
        close(fd);
        fail(path, "replaced while it was opened; not written");
    }
    Destination d(Kind::in_place, path, fd);
    d.target_ = target;
    d.target_exists_ = true;
    return d;
}

bool Destination::is_same_file(const struct stat &source) const {
    return S_ISREG(source.st_mode) && target_exists_ && tool::same_file(target_, source);
}

void Destination::write(const std::uint8_t *bytes, std::size_t size) {
    written_ += size;
    if (kind_ == Kind::discard) return;
    while (size > 0) {
        // A MiB at a time: writes into the page cache of 2 MiB and more at
        // once were measured to cost two to three times the system time of
        // 1 MiB ones (Linux 6.18, ext4), and smaller ones gain nothing.
        const ssize_t put = ::write(fd_, bytes, std::min(size, std::size_t{1} << 20));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail(name_, tool::operation_error("cannot write", put < 0 ? errno : EIO));
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

bool Destination::take_owner(const struct stat &source) {
    struct stat made;
    if (fstat(fd_, &made) != 0) fail_system(name_, errno);
    // Root can give the file to whom the source belongs; anyone may give it
    // a group of their own. The group's bits are the source's only for the
    // source's group, the owner's only for its owner (root reads anything).
    const uid_t owner = geteuid() == 0 ? source.st_uid : made.st_uid;
    if (made.st_uid == owner && made.st_gid == source.st_gid) return true;
    return fchown(fd_, owner, source.st_gid) == 0;
}

void Destination::commit(const struct stat *source) {
    if (kind_ == Kind::discard || kind_ == Kind::standard_output) return;
    if (kind_ == Kind::temporary) {
        const struct stat none {};
        const struct stat &from = source != nullptr ? *source : none;
        // A source's permission bits are copied whole; a file made from
        // nothing gets what creating it would have given.
        const bool copied = S_ISREG(from.st_mode);
        mode_t mode = tool::new_output_mode(from) & (copied ? ~mode_t{0} : ~tool::current_umask());
        if (copied && !take_owner(from)) {
            mode &= ~(S_IRWXG | S_IRWXO);
            tool::report(name_.c_str(), "cannot take the source's owner and group; only its owner may read it");
        }
        if (fchmod(fd_, mode) != 0) fail(name_, tool::operation_error("cannot set permissions", errno));
        const struct timespec times[2] = {from.st_atim, from.st_mtim};
        if (copied && futimens(fd_, times) != 0) fail(name_, tool::operation_error("cannot set times", errno));
    }
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) fail(name_, tool::operation_error("cannot close", errno));
    if (kind_ != Kind::temporary) return;

    int renamed = force_ ? rename(temporary_.c_str(), name_.c_str())
                         : renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, name_.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a hard link is
        // created only where no name exists, which is the same promise.
        renamed = link(temporary_.c_str(), name_.c_str());
        if (renamed == 0) (void)unlink(temporary_.c_str());
    }
    if (renamed != 0) {
        if (errno == EEXIST) fail(name_, "already exists; not overwritten");
        fail_system(name_, errno);
    }
    temporary_.clear();
    unregister_temporary();
}

}  // namespace blockpack::bpk
