// One input of bpk, read through a buffer: in chunks for the streaming
// encoder and decoder, by peeking and skipping for the listing.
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
    // Opens `path`, or takes standard input for "-"; refuses a directory.
    explicit Source(const std::string &path);
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    const std::string &name() const { return name_; }  // for messages
    bool is_standard_input() const { return standard_input_; }
    const struct stat &info() const { return info_; }
    bool regular() const { return S_ISREG(info_.st_mode); }

    // The bytes read and not yet consumed.
    std::span<const std::uint8_t> available() const { return {buffer_.get() + start_, end_ - start_}; }
    void consume(std::size_t count) { start_ += count; }
    // Bytes consumed since the start.
    std::uint64_t position() const { return position_ + start_; }

    // Reads more after the available bytes (moving them to the front of the
    // buffer first); false once the input has ended.
    bool refill();
    // Refills until at least `count` bytes are available (at most the
    // buffer's size) or the input ends; whether they are.
    bool ensure(std::size_t count);
    // Consumes `count` bytes, seeking past them in a regular file; false
    // when the input ends first.
    bool skip(std::uint64_t count);

    // Consumes the rest of the input, so that position() is its length.
    void skip_to_end();

    // The remaining input, at most `limit` bytes, whole in memory; fails
    // with `too_large` when there is more.
    std::unique_ptr<std::uint8_t[]> read_rest(std::uint64_t limit, const char *too_large, std::uint64_t &size);

private:
    std::string name_;
    bool standard_input_;
    int fd_;
    struct stat info_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::uint64_t position_ = 0;  // input bytes before buffer_[0]
    bool ended_ = false;

    std::size_t read_some(std::uint8_t *into, std::size_t room);
};

}  // namespace blockpack::bpk

#endif
