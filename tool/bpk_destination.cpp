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

#include "bpk_attributes.h"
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

extern "C" void remove_temporary_and_die(int signal_number) {
    if (temporary_registered.load()) (void)unlink(temporary_path);
    // SA_RESETHAND restored the default action on entry; the signal, blocked
    // while this runs, is delivered again on return and ends the process
    // with the status it normally gives.
    (void)raise(signal_number);
}

// `PATH`'s folder and a hidden unique name in it, for mkostemp.
std::string temporary_template(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // Keeps the name within NAME_MAX with the dot and the suffix added.
    return path.substr(0, base) + "." + path.substr(base, 200) + ".XXXXXX";
}

}  // namespace

void install_signal_cleanup() { tool::install_termination_handler(remove_temporary_and_die); }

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

Destination Destination::file(const std::string &path, bool force) {
    struct stat link;
    struct stat target {};
    const bool exists = lstat(path.c_str(), &link) == 0;
    const bool resolved = exists && stat(path.c_str(), &target) == 0;
    if (resolved && S_ISDIR(target.st_mode)) fail_system(path, EISDIR);
    if (resolved && !S_ISREG(target.st_mode)) {
        // A device or a FIFO is someone else's object: written, never replaced.
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) fail_system(path, errno);
        Destination d(Kind::in_place, path, fd);
        d.target_ = target;
        d.target_exists_ = true;
        return d;
    }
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
        // As root the file can belong to whom the source belongs. The owner
        // changes first, since that clears a file's capabilities, which are
        // among the extended attributes.
        if (copied && geteuid() == 0) (void)fchown(fd_, from.st_uid, from.st_gid);
        if (copied && source_fd >= 0) mode &= copy_attributes(source_fd, fd_, name_);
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
