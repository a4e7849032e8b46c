// The frame's checksums over the generic build of xxHash, or over the AVX2
// build where the host has it, chosen once at run time.
#include "frame_checksum.h"

#define CHECKSUM_KERNELS generic
#include "frame_checksum_kernels.h"

namespace blockpack::frame {

static_assert(sizeof(XXH3_state_t) <= running_checksum::state_size, "room for the hash state");
static_assert(alignof(XXH3_state_t) <= running_checksum::state_alignment, "alignment of the hash state");

#ifdef BLOCKPACK_FRAME_AVX2
namespace avx2 {
uint64_t checksum(const void *data, size_t size);
void reset(void *state);
void update(void *state, const void *data, size_t size);
uint64_t digest(const void *state);
}  // namespace avx2
#endif

namespace {

struct kernels {
    std::uint64_t (*checksum)(const void *, std::size_t);
    void (*reset)(void *);
    void (*update)(void *, const void *, std::size_t);
    std::uint64_t (*digest)(const void *);
};

// One set for the whole process: a running checksum's state is only ever
// touched by the set that began it.
const kernels &chosen() {
    static const kernels set = [] {
#ifdef BLOCKPACK_FRAME_AVX2
        if (__builtin_cpu_supports("avx2")) return kernels{avx2::checksum, avx2::reset, avx2::update, avx2::digest};
#endif
        return kernels{generic::checksum, generic::reset, generic::update, generic::digest};
    }();
    return set;
}

}  // namespace

std::uint64_t checksum(const void *data, std::size_t size) { return chosen().checksum(data, size); }

void running_checksum::reset() { chosen().reset(state_); }

void running_checksum::update(const void *data, std::size_t size) { chosen().update(state_, data, size); }

std::uint64_t running_checksum::digest() const { return chosen().digest(state_); }

std::uint32_t checksum32_adding(const void *data, std::size_t size, running_checksum &content) {
    constexpr std::size_t piece = std::size_t{64} << 10;
    const auto *bytes = static_cast<const unsigned char *>(data);
    running_checksum block;
    for (std::size_t done = 0; done < size; done += piece) {
        const std::size_t n = size - done < piece ? size - done : piece;
        block.update(bytes + done, n);
        content.update(bytes + done, n);
    }
    return static_cast<std::uint32_t>(block.digest());
}

}  // namespace blockpack::frame
