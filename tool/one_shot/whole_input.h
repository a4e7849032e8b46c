// The one-shot commands' input: opened, checked against a size limit
// before anything is allocated, and read whole into memory. Every failure
// here exits with an error.
#ifndef BLOCKPACK_TOOL_WHOLE_INPUT_H
#define BLOCKPACK_TOOL_WHOLE_INPUT_H

#include "heap.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace blockpack::tool {

// An input opened for reading: its descriptor and what fstat said of it.
struct Input {
    const char *path;
    int fd;
    struct stat info;
};

// The reason an input longer than `max_size` bytes is refused.
std::string too_large(std::uint64_t max_size);

// Opens `path` (or takes standard input for "-") and refuses a directory
// and a regular file longer than `max_size` bytes, before anything is read
// or allocated.
Input open_input(const char *path, std::uint64_t max_size);

// Refuses, with `INPUT and OUTPUT are the same file`, when `output_path`
// (standard output for "-") is the regular file that `input` reads: writing
// it would destroy the input before or while it is read.
void refuse_same_file(const Input &input, const char *output_path);

// What has been read of an input: `size` bytes in a buffer of `capacity`.
struct Contents {
    HeapPtr<std::uint8_t> bytes;
    std::uint64_t size = 0;
    std::uint64_t capacity = 0;
};

// Reads on until `contents` holds more than `limit` bytes or the input
// ends. At most one byte past `limit` is read: enough to tell an input that
// goes on from one that ends there, however long it would go on. May be
// called again with a larger limit to read further.
void read_input(Input &input, Contents &contents, std::uint64_t limit);

// Closes the input's descriptor, unless it is standard input.
void close_input(Input &input);

// Reads the input to its end, after what `contents` holds of it already, and
// closes it. An input longer than `max_size` bytes is refused as too large
// as soon as it passes that size.
Contents read_whole_input(Input &input, std::uint64_t max_size, Contents contents = {});

// Makes room for at least one more byte in `contents`, doubling its buffer
// up to `most` bytes.
void grow(Contents &contents, std::uint64_t most, const char *path);

}  // namespace blockpack::tool

#endif
