#include "frame_memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace blockpack::frame {

void free_bytes::operator()(std::uint8_t *bytes) const { std::free(bytes); }

byte_buffer allocate_bytes(std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (size >= huge_page) {
        void *bytes = nullptr;
        if (posix_memalign(&bytes, huge_page, size) != 0) return byte_buffer(nullptr);
        // Huge pages for the whole ones only: a block's few bytes past the
        // block size then touch one small page, not another huge one. The
        // advice may be declined; the buffer works the same.
        madvise(bytes, size / huge_page * huge_page, MADV_HUGEPAGE);
        return byte_buffer(static_cast<std::uint8_t *>(bytes));
    }
#endif
    return byte_buffer(static_cast<std::uint8_t *>(std::malloc(size == 0 ? 1 : size)));
}

}  // namespace blockpack::frame
