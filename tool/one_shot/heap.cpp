// Heap memory that exits with an error when there is none.
#include "heap.h"

#include "messages.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

namespace blockpack::tool {
namespace {

// The commands' buffers (a whole input, a whole result) are written from
// their start to their end or nearly, so backing the 2 MiB pages that lie
// inside them with huge pages costs at most one partly used huge page, and it
// saves most of the page faults, which otherwise cost a large file about as
// much time as reading it. The kernel may decline; nothing depends on it.
void prefer_huge_pages(void *buffer, std::uint64_t size) {
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (start + size) & ~(huge_page - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void *allocate_bytes_or_exit(std::uint64_t size, bool cleared, const char *path) {
    const std::size_t bytes = std::max<std::uint64_t>(size, 1);
    void *const p = cleared ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (p == nullptr) exit_with_system_error(path, ENOMEM);
    prefer_huge_pages(p, bytes);
    return p;
}

void reallocate_or_exit(HeapPtr<std::uint8_t> &bytes, std::uint64_t size, const char *path) {
    void *const grown = std::realloc(bytes.get(), size);
    if (grown == nullptr) exit_with_system_error(path, ENOMEM);
    (void)bytes.release();
    bytes.reset(static_cast<std::uint8_t *>(grown));
}

}  // namespace blockpack::tool
