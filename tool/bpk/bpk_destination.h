// Where bpk writes one result: standard output, nowhere (testing), or a
// named file. A new file is written without a name (or, where the file
// system cannot do that, under a hidden temporary one) in its folder and
// renamed into place only once it is complete, so that a failed or
// interrupted run leaves no partial file and never touches an existing one.
#ifndef BLOCKPACK_TOOL_BPK_DESTINATION_H
#define BLOCKPACK_TOOL_BPK_DESTINATION_H

#include "bpk_sparse.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace blockpack::bpk {

class Destination {
public:
    // Counts the bytes and keeps none.
    static Destination discard();
    // Standard output; refused when it is a terminal and `refuse_terminal`.
    static Destination standard_output(bool refuse_terminal);
    // `path`: refused when it exists, unless `force`. A device or a FIFO is
    // written in place: with `force`, or without when `named` (the user gave
    // this path, it is not derived from an input's) and it is not reached
    // through a symbolic link.
    static Destination file(const std::string &path, bool force, bool named);

    Destination(Destination &&other) noexcept;
    Destination &operator=(Destination &&) = delete;
    Destination(const Destination &) = delete;
    ~Destination();  // removes the temporary of an output not committed

    const std::string &name() const { return name_; }
    std::uint64_t written() const { return written_; }
    // Whether `source` is the file this destination would replace or write.
    bool is_same_file(const struct stat &source) const;

    // From now on, whole blocks of zeros become holes where the output is
    // a regular file that reads them back as zeros (see SparseWriter).
    void make_sparse();

    void write(const std::uint8_t *bytes, std::size_t size);
    // Completes the output: gives a new file the permission bits and times
    // of `source`, a named regular file, and its group (its owner too when
    // run as root), its extended attributes and access ACL from `source_fd`
    // (see copy_attributes), or with no such source 0666 less the umask;
    // closes it and renames it into place. A file that cannot take the
    // source's group grants its group no more than the source grants
    // others, so that no one may read what the source denied them.
    void commit(const struct stat *source, int source_fd = -1);

private:
    enum class Kind { discard, standard_output, in_place, temporary };
    Destination(Kind kind, std::string name, int fd);
    static Destination in_place(const std::string &path, const struct stat &target, bool direct);
    // Gives the open file the source's owner (when root) and group, and
    // returns `mode`, its permission bits to be, with the group's limited to
    // the others' where the group could not be given; says on standard error
    // what could not be given.
    mode_t take_owner(const struct stat &source, mode_t mode);
    // Links the file made without a name under a hidden temporary one.
    void name_temporary();

    Kind kind_;
    std::string name_;       // for messages: the path given, or (stdout)
    int fd_;                 // -1 when discarding or once closed
    std::string temporary_;  // the temporary file's hidden path, while it has one
    bool force_ = false;
    std::uint64_t written_ = 0;
    struct stat target_ {};  // what stood at the path when the run began
    bool target_exists_ = false;
    std::optional<SparseWriter> sparse_;

    void put(const std::uint8_t *bytes, std::size_t size);
};

}  // namespace blockpack::bpk

#endif
