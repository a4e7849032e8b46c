// bpk's outputs: standard output, nowhere, a device written in place, or a
// file made without a name and renamed into place.
//
// A new output file is created without a name in its final folder
// (O_TMPFILE, mode 0600), so that nothing is left of it whatever ends the
// process, SIGKILL included. It is written, given the source's permission
// bits, group and times, linked under a unique hidden name beside its final
// path, closed, and renamed onto the final path at once. Where the file
// system cannot make a file without a name, it is created under the hidden
// name from the start (mkostemp: O_EXCL, mode 0600, so no one reads it half
// done). The rename is the one way into place for both: without -f it
// refuses to replace a file that appeared meanwhile, so two runs onto one
// name cannot both win; with -f the last one to finish replaces the file
// whole. The file is not synced to the disk before the rename: every process
// sees either the old file or the complete new one, and surviving a power
// loss as well would cost a synchronous write per file, which is the
// caller's choice to make (sync(1)).
//
// While the hidden name exists, it is the file registered for removal, so
// that every signal that would end the process removes it first.
#include "bpk_destination.h"

#include "bpk_attributes.h"
#include "bpk_file_error.h"
#include "file_facts.h"
#include "full_io.h"
#include "messages.h"
#include "termination.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace blockpack::bpk {
namespace {

// `PATH`'s folder and a hidden unique name in it, for mkostemp.
std::string temporary_template(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // Keeps the name within NAME_MAX with the dot and the suffix added.
    return path.substr(0, base) + "." + path.substr(base, 200) + ".XXXXXX";
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A template's Xs replaced with random letters and digits; `attempt` makes
// each try differ even without the random source.
std::string random_name(const std::string &pattern, int attempt) {
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = pattern;
    unsigned char noise[6] = {};
    // Without the random source the name is tried anyway: it is only ever
    // created exclusively, and a taken one is tried again.
    (void)getrandom(noise, sizeof noise, 0);
    for (std::size_t i = 0; i < sizeof noise; ++i) {
        name[name.size() - sizeof noise + i] =
            letters[(noise[i] + static_cast<unsigned>(attempt) * (i + 1)) % letters.size()];
    }
    return name;
}

// Gives the open file without a name the name `hidden`; 0, or -1 with errno.
int link_anonymous(int fd, const std::string &hidden) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    // Without /proc, a process that may read any file can link it directly.
    if (errno != ENOENT) return -1;
    return linkat(fd, "", AT_FDCWD, hidden.c_str(), AT_EMPTY_PATH);
}

}  // namespace

Destination::Destination(Kind kind, std::string name, int fd) : kind_(kind), name_(std::move(name)), fd_(fd) {}

Destination::Destination(Destination &&other) noexcept
    : kind_(other.kind_),
      name_(std::move(other.name_)),
      fd_(std::exchange(other.fd_, -1)),
      temporary_(std::move(other.temporary_)),
      force_(other.force_),
      written_(other.written_),
      target_(other.target_),
      target_exists_(other.target_exists_),
      sparse_(std::move(other.sparse_)) {
    other.temporary_.clear();
}

Destination::~Destination() {
    if (fd_ >= 0 && kind_ != Kind::standard_output) close(fd_);
    if (!temporary_.empty()) {
        (void)unlink(temporary_.c_str());
        tool::cancel_removal();
    }
}

Destination Destination::discard() { return Destination(Kind::discard, "", -1); }

Destination Destination::standard_output(bool refuse_terminal) {
    if (refuse_terminal && isatty(STDOUT_FILENO)) {
        throw_file_error("", "compressed data is not written to a terminal (redirect it, or use -o FILE)");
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
    if (resolved && S_ISDIR(target.st_mode)) throw_system_error(path, EISDIR);
    // A device or a FIFO is someone else's object: written, never replaced,
    // and only where the user pointed at it. One at a derived name, or
    // reached through a symbolic link (which anyone may have planted in a
    // shared folder), is written only with -f.
    const bool direct = named && !S_ISLNK(link.st_mode);
    if (resolved && !S_ISREG(target.st_mode) && (force || direct)) return in_place(path, target, direct);
    if (exists && !force) throw_file_error(path, "already exists; not overwritten");

    std::string name = temporary_template(path);
    if (name.size() > PATH_MAX) throw_system_error(path, ENAMETOOLONG);
    Destination d(Kind::temporary, path, -1);
    d.force_ = force;
    d.target_ = target;
    d.target_exists_ = resolved;
    d.fd_ = open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (d.fd_ >= 0) return d;
    // No signal comes between creating the temporary and recording it. No
    // worker thread runs yet to take a signal meant for the process.
    const tool::TerminationSignalsBlocked blocked;
    d.fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (d.fd_ < 0) throw_system_error(path, errno);
    tool::register_removal(name.c_str());
    d.temporary_ = std::move(name);
    return d;
}

void Destination::name_temporary() {
    const std::string pattern = temporary_template(name_);
    const tool::TerminationSignalsBlocked blocked;
    for (int attempt = 0;; ++attempt) {
        std::string hidden = random_name(pattern, attempt);
        if (link_anonymous(fd_, hidden) == 0) {
            tool::register_removal(hidden.c_str());
            temporary_ = std::move(hidden);
            return;
        }
        if (errno != EEXIST || attempt == 100) throw_system_error(name_, errno);
    }
}

Destination Destination::in_place(const std::string &path, const struct stat &target, bool direct) {
    // Not following a link that appeared since it was looked at, and
    // writing only into the object that was looked at.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (direct ? O_NOFOLLOW : 0));
    if (fd < 0) throw_system_error(path, errno);
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !tool::same_file(opened, target) || S_ISREG(opened.st_mode)) {
        close(fd);
        throw_file_error(path, "replaced while it was opened; not written");
    }
    Destination d(Kind::in_place, path, fd);
    d.target_ = target;
    d.target_exists_ = true;
    return d;
}

bool Destination::is_same_file(const struct stat &source) const {
    return S_ISREG(source.st_mode) && target_exists_ && tool::same_file(target_, source);
}

void Destination::make_sparse() {
    if ((kind_ == Kind::temporary || kind_ == Kind::standard_output) && SparseWriter::suits(fd_))
        sparse_.emplace(fd_, name_);
}

void Destination::write(const std::uint8_t *bytes, std::size_t size) {
    written_ += size;
    if (kind_ == Kind::discard) return;
    if (sparse_) {
        sparse_->write(bytes, size, [this](const std::uint8_t *data, std::size_t length) { put(data, length); });
    } else {
        put(bytes, size);
    }
}

void Destination::put(const std::uint8_t *bytes, std::size_t size) {
    if (const int error_number = tool::write_all(fd_, bytes, size)) {
        throw_file_error(name_, tool::operation_error("cannot write", error_number));
    }
}

mode_t Destination::take_owner(const struct stat &source, mode_t mode) {
    struct stat made;
    if (fstat(fd_, &made) != 0) throw_system_error(name_, errno);
    // Root can give the file to whom the source belongs; anyone may give it
    // a group they are in.
    const uid_t owner = geteuid() == 0 ? source.st_uid : made.st_uid;
    if (made.st_uid == owner && made.st_gid == source.st_gid) return mode;
    if (fchown(fd_, owner, source.st_gid) == 0) return mode;
    const bool group_taken = fchown(fd_, static_cast<uid_t>(-1), source.st_gid) == 0;
    // An owner that stays root's only narrows who may read the file, but it
    // is not what the user asked for.
    if (made.st_uid != owner) tool::report(name_.c_str(), "cannot give it the source's owner; it stays root's");
    if (group_taken) return mode;
    // The group's bits were meant for the source's group: another group may
    // do no more than anyone may do with the source.
    const mode_t limited = (mode & ~S_IRWXG) | (mode & (mode & S_IRWXO) << 3);
    if (limited != mode) {
        tool::report(name_.c_str(), "cannot give it the source's group; its group may do only what others may");
    }
    return limited;
}

void Destination::commit(const struct stat *source, int source_fd) {
    if (sparse_) sparse_->finish();
    if (kind_ == Kind::discard || kind_ == Kind::standard_output) return;
    if (kind_ == Kind::temporary) {
        const struct stat none {};
        const struct stat &from = source != nullptr ? *source : none;
        // A source's permission bits are copied whole; a file made from
        // nothing gets what creating it would have given.
        const bool copied = S_ISREG(from.st_mode);
        mode_t mode = tool::new_output_mode(from) & (copied ? ~mode_t{0} : ~tool::current_umask());
        // The owner changes first, since that clears a file's capabilities,
        // which are among the extended attributes.
        if (copied) mode = take_owner(from, mode);
        if (copied && source_fd >= 0) mode &= copy_attributes(source_fd, fd_, name_);
        if (fchmod(fd_, mode) != 0) {
            if (!tool::modes_unsupported(errno))
                throw_file_error(name_, tool::operation_error("cannot set permissions", errno));
            tool::report(name_.c_str(), tool::modes_unsupported_warning(errno).c_str());
        }
        const struct timespec times[2] = {from.st_atim, from.st_mtim};
        if (copied && futimens(fd_, times) != 0)
            throw_file_error(name_, tool::operation_error("cannot set times", errno));
    }
    if (kind_ == Kind::temporary && temporary_.empty()) name_temporary();
    const int fd = std::exchange(fd_, -1);
    if (close(fd) != 0) throw_file_error(name_, tool::operation_error("cannot close", errno));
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
        if (errno == EEXIST) throw_file_error(name_, "already exists; not overwritten");
        throw_system_error(name_, errno);
    }
    temporary_.clear();
    tool::cancel_removal();
}

}  // namespace blockpack::bpk
