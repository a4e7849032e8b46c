// Heap memory for the one-shot commands' whole inputs and results: taken
// from malloc, backed by huge pages where the kernel agrees, and an exit
// with an error where the heap has none to give.
#ifndef BLOCKPACK_TOOL_HEAP_H
#define BLOCKPACK_TOOL_HEAP_H

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace blockpack::tool {

// Heap memory from malloc, released with free.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using HeapPtr = std::unique_ptr<T, FreeDeleter>;

// Allocates `size` bytes (at least one), cleared when `cleared` is set;
// exits with an error naming `path` when the heap cannot provide them.
void *allocate_bytes_or_exit(std::uint64_t size, bool cleared, const char *path);

// `count` objects of type T, uninitialised (or zero when `cleared`).
template <typename T>
HeapPtr<T> allocate_or_exit(std::uint64_t count, bool cleared, const char *path) {
    return HeapPtr<T>(static_cast<T *>(allocate_bytes_or_exit(count * sizeof(T), cleared, path)));
}

// Resizes `bytes` to `size` bytes, keeping what it holds; exits with an
// error naming `path` when the heap cannot provide them.
void reallocate_or_exit(HeapPtr<std::uint8_t> &bytes, std::uint64_t size, const char *path);

}  // namespace blockpack::tool

#endif
