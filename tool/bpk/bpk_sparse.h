// Restored files with holes: a whole file-system block of zeros is passed
// over with lseek instead of written, so that a file that was mostly zeros
// takes little room on disk again, and reads back the same.
#ifndef BLOCKPACK_TOOL_BPK_SPARSE_H
#define BLOCKPACK_TOOL_BPK_SPARSE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace blockpack::bpk {

class SparseWriter {
public:
    // Whether what is passed over in `fd` is sure to read back as zeros: a
    // regular file, not opened to append (which would write each piece at
    // the end, whatever the offset), whose offset is at its end.
    static bool suits(int fd);

    // `fd` must suit; `name` is for messages.
    SparseWriter(int fd, std::string name);

    // Hands the data in `bytes` to `put`, which writes it at the file's
    // offset, and seeks over each whole block of zeros instead.
    void write(const std::uint8_t *bytes, std::size_t size,
               const std::function<void(const std::uint8_t *, std::size_t)> &put);
    // Gives the file its whole length when it ends with a hole, since a
    // seek alone makes a file no longer.
    void finish();

private:
    int fd_;
    std::string name_;
    std::size_t block_;           // the file system's block size
    std::uint64_t position_ = 0;  // bytes written or passed over, for the block boundaries
    std::uint64_t hole_ = 0;      // zeros passed over and not yet sought past

    void seek_past_hole();
};

}  // namespace blockpack::bpk

#endif
