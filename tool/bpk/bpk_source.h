// One input of bpk, seen through a window that moves forward: in pieces for
// the streaming decoder, by peeking and skipping for the listing, and read
// straight into the encoder's buffers for compression. A regular file's
// window is mapped into memory, so the decoder and the listing take its
// bytes from the page cache without a copy; other inputs are read into a
// buffer of the window's size. Compression hands a regular file of known
// length over to the encoder, whose workers read it with pread, each its
// own block: the copy out of the page cache, one the encoder needs anyway
// since it keeps each block until it is compressed, then runs on every
// worker at once.
#ifndef BLOCKPACK_TOOL_BPK_SOURCE_H
#define BLOCKPACK_TOOL_BPK_SOURCE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace blockpack::bpk {

class Source {
public:
    // Opens `path`, or takes standard input for "-"; refuses a directory,
    // and anything but a regular file when `regular_only`, without waiting
    // for a FIFO's writer. `window`: the most bytes available at once (at
    // least 64 KiB).
    Source(const std::string &path, std::size_t window, bool regular_only = false);
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    const std::string &name() const { return name_; }  // for messages
    bool is_standard_input() const { return standard_input_; }
    const struct stat &info() const { return info_; }
    int descriptor() const { return fd_; }
    bool regular() const { return S_ISREG(info_.st_mode); }
    // How many bytes a regular file holds from where reading starts (for
    // standard input, its offset when bpk started); 0 when not known, as
    // for a file that holds less than it states.
    std::uint64_t known_length() const { return known_length_; }

    // The bytes in the window not yet consumed.
    std::span<const std::uint8_t> available() const { return {data_ + start_, end_ - start_}; }
    void consume(std::size_t count) { start_ += count; }
    // Bytes consumed since the start.
    std::uint64_t position() const { return base_ + start_; }
    // Whether the input holds nothing beyond the available bytes.
    bool exhausted() const { return ended_; }

    // Moves the window on to start at the first byte not consumed and fills
    // it; false, with nothing new available, once the input has ended.
    bool refill();
    // Refills until at least `count` bytes (at most the window) are
    // available or the input ends; whether they are.
    bool ensure(std::size_t count);
    // Consumes `count` bytes, passing over them without reading where the
    // input is a file; false when the input ends first.
    bool skip(std::uint64_t count);

    // Moves up to `room` bytes of input into `into` (the available bytes
    // first, then read straight from the file or stream, past the window),
    // consuming them; how many. Notes the end of the input once a read finds
    // nothing more.
    std::size_t read_into(std::uint8_t *into, std::size_t room);

    // Hands the rest of a regular file over to a reader of its own, which
    // reads it by offset from descriptor(): the offset where the rest
    // begins. The Source counts it as consumed.
    std::uint64_t hand_over_rest();
    // Throws the FileError of a read of this input that failed with
    // `error_number`.
    [[noreturn]] void throw_read_error(int error_number) const;

    // The rest of the input, whole and consumed, valid until the Source
    // goes; fails with `too_large` when there are more than `limit` bytes.
    std::span<const std::uint8_t> rest(std::uint64_t limit, const std::string &too_large);

private:
    std::string name_;
    bool standard_input_;
    int fd_;
    struct stat info_;
    std::size_t window_;
    bool mapped_ = false;
    std::uint64_t length_ = 0;  // a regular file's length
    std::uint64_t known_length_ = 0;

    const std::uint8_t *data_ = nullptr;  // the window: input bytes from position base_
    std::size_t start_ = 0;               // consumed in the window
    std::size_t end_ = 0;                 // valid in the window
    std::uint64_t base_ = 0;
    bool ended_ = false;

    void *mapping_ = nullptr;  // the mapped window, when mapped_
    std::size_t mapping_length_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;  // the window otherwise, and rest()'s bytes

    void map(std::uint64_t offset, std::size_t length);
    void unmap();
    std::size_t read_some(std::uint8_t *into, std::size_t room);
    void read_until_full(std::uint8_t *into, std::size_t room, std::size_t &filled);
};

}  // namespace blockpack::bpk

#endif
