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
        const std::size_t rounded = (size + huge_page - 1) / huge_page * huge_page;
        auto *bytes = static_cast<std::uint8_t *>(std::aligned_alloc(huge_page, rounded));
        // Only advice: the buffer works the same if the system declines it.
        if (bytes != nullptr) madvise(bytes, rounded, MADV_HUGEPAGE);
        return byte_buffer(bytes);
    }
#endif
    return byte_buffer(static_cast<std::uint8_t *>(std::malloc(size == 0 ? 1 : size)));
}

}  // namespace blockpack::frame
