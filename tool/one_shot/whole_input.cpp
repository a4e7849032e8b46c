// Opening, bounding and reading the one-shot commands' whole input.
//
// Inputs are read with plain descriptors. The length of a regular file
// comes from fstat as a 64-bit number, so the size limit is enforced before
// anything is allocated; a pipe's length is unknown and is bounded while
// it is read.
#include "whole_input.h"

#include "file_facts.h"
#include "full_io.h"
#include "messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace blockpack::tool {
namespace {

constexpr std::uint64_t stream_initial_capacity = 64 * 1024;

[[noreturn]] void exit_too_large(const char *path, std::uint64_t max_size) {
    exit_with_error(path, too_large(max_size).c_str());
}

// Reads once into `buffer`; 0 at the end.
std::uint64_t read_once(const Input &input, std::uint8_t *buffer, std::uint64_t size) {
    const ssize_t got =
        read_some(input.fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, transfer_piece)));
    if (got < 0) exit_with_operation_error(input.path, "cannot read", errno);
    return static_cast<std::uint64_t>(got);
}

}  // namespace

std::string too_large(std::uint64_t max_size) {
    return "input too large (at most " + std::to_string(max_size) + " bytes)";
}

Input open_input(const char *path, std::uint64_t max_size) {
    Input input{path, STDIN_FILENO, {}};
    if (!is_standard_stream(path)) {
        input.fd = open(path, O_RDONLY | O_CLOEXEC);
        if (input.fd < 0) exit_with_system_error(path, errno);
    }
    if (fstat(input.fd, &input.info) != 0) exit_with_system_error(path, errno);
    if (S_ISDIR(input.info.st_mode)) exit_with_system_error(path, EISDIR);
    if (S_ISREG(input.info.st_mode) && static_cast<std::uint64_t>(input.info.st_size) > max_size) {
        exit_too_large(path, max_size);
    }
    return input;
}

void refuse_same_file(const Input &input, const char *output_path) {
    // Only a regular file loses data this way; a terminal or a pipe on both
    // sides is legitimate.
    if (!S_ISREG(input.info.st_mode)) return;
    struct stat target;
    const int found = is_standard_stream(output_path) ? fstat(STDOUT_FILENO, &target) : stat(output_path, &target);
    if (found == 0 && same_file(target, input.info)) {
        exit_with_error(nullptr, "INPUT and OUTPUT are the same file");
    }
}

void grow(Contents &contents, std::uint64_t most, const char *path) {
    const std::uint64_t capacity = std::min(std::max(contents.capacity * 2, stream_initial_capacity), most);
    reallocate_or_exit(contents.bytes, capacity, path);
    contents.capacity = capacity;
}

void read_input(Input &input, Contents &contents, std::uint64_t limit) {
    // A regular file is read into a buffer of its size; a stream (or a file
    // that reports no size, as under /proc) starts small and doubles. When
    // the buffer is full a one-byte read tells the end from more data, so a
    // file that grew while it was read is still read whole, and one read
    // exactly to its end is never copied into a larger buffer.
    if (contents.bytes == nullptr) {
        contents.capacity =
            S_ISREG(input.info.st_mode) ? static_cast<std::uint64_t>(input.info.st_size) : stream_initial_capacity;
        contents.bytes = allocate_or_exit<std::uint8_t>(contents.capacity, false, input.path);
    }
    const std::uint64_t most = limit + 1;
    while (contents.size < most) {
        if (contents.size == contents.capacity) {
            std::uint8_t probe;
            if (read_once(input, &probe, 1) == 0) return;
            grow(contents, most, input.path);
            contents.bytes.get()[contents.size++] = probe;
            continue;
        }
        const std::uint64_t room = std::min(contents.capacity, most) - contents.size;
        const std::uint64_t got = read_once(input, contents.bytes.get() + contents.size, room);
        if (got == 0) return;
        contents.size += got;
    }
}

void close_input(Input &input) {
    if (input.fd != STDIN_FILENO && close(input.fd) != 0) exit_with_operation_error(input.path, "cannot close", errno);
    input.fd = -1;
}

Contents read_whole_input(Input &input, std::uint64_t max_size, Contents contents) {
    read_input(input, contents, max_size);
    if (contents.size > max_size) exit_too_large(input.path, max_size);
    close_input(input);
    return contents;
}

}  // namespace blockpack::tool
