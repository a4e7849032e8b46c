// Allocating the block buffers, in huge pages where the system offers them.
#include "frame_memory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace blockpack::frame {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

}  // namespace

void free_bytes::operator()(std::uint8_t *bytes) const {
    if (aligned)
        ::operator delete (bytes, std::align_val_t{huge_page});
    else
        ::operator delete(bytes);
}

byte_buffer allocate_bytes(std::size_t size) {
    // Through the allocation functions of C++, which a program may replace
    // to watch or bound what the library takes.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= huge_page) {
        void *bytes = ::operator new (size, std::align_val_t{huge_page}, std::nothrow);
        if (bytes == nullptr) return byte_buffer(nullptr);
        // Huge pages for the whole ones only: a block's few bytes past the
        // block size then touch one small page, not another huge one. The
        // advice may be declined; the buffer works the same.
        madvise(bytes, size / huge_page * huge_page, MADV_HUGEPAGE);
        return byte_buffer(static_cast<std::uint8_t *>(bytes), free_bytes{true});
    }
#endif
    return byte_buffer(static_cast<std::uint8_t *>(::operator new(size == 0 ? 1 : size, std::nothrow)));
}

}  // namespace blockpack::frame
