// The checksum functions over xxHash's header, compiled in each file that
// includes this one for that file's instruction set: every xxHash function
// is static there, so the copies never mix. Define CHECKSUM_KERNELS to the
// namespace that receives them before including it, and include nothing
// else from C++ in such a file, lest an inline function of a shared header
// be compiled for an instruction set that not every host has.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace blockpack::frame::CHECKSUM_KERNELS {

uint64_t checksum(const void *data, size_t size) { return XXH3_64bits(data, size); }

void reset(void *state) { XXH3_64bits_reset(static_cast<XXH3_state_t *>(state)); }

void update(void *state, const void *data, size_t size) {
    XXH3_64bits_update(static_cast<XXH3_state_t *>(state), data, size);
}

uint64_t digest(const void *state) { return XXH3_64bits_digest(static_cast<const XXH3_state_t *>(state)); }

}  // namespace blockpack::frame::CHECKSUM_KERNELS
