// Holds the checked decoder against the tests' reference decoder, which is
// written from the format's definition: for every input both must accept or
// both reject, and an accepted block must decode to the same bytes. The fuzz
// input is the block itself, in a heap buffer of exactly its size; the
// capacity offered is the header's decoded length (at most 256 KiB), in a
// heap buffer of exactly that size, so AddressSanitizer reports any access
// outside either.
//
// The mutator mostly rewrites the header's block length to the mutated size,
// so that most inputs get past the length checks and reach the body.
#include "block_codec.h"
#include "reference_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t *data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t *data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    if (seed % 8 == 0 || size == 0) return size;  // now and then, a length that does not fit
    const bool long_header = data[0] & 2;
    if (long_header && size >= 9) {
        for (int b = 0; b < 4; ++b) data[1 + b] = static_cast<std::uint8_t>(size >> (8 * b));
    } else if (!long_header && size >= 3 && size <= 255) {
        data[1] = static_cast<std::uint8_t>(size);
    }
    return size;
}

namespace {

std::uint64_t capacity_for(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size < block_header_length(data)) return 0;
    return std::min<std::uint64_t>(block_data_length(data), 256 * 1024);
}

[[noreturn]] void differ(const char *what, const blockpack::test::reference::Decoded &judged, std::uint64_t result) {
    std::fprintf(stderr, "%s: the reference decoder finds %s, the checked decoder returns %llu\n", what,
                 judged.valid() ? "a valid block" : name(judged.broken.front()),
                 static_cast<unsigned long long>(result));
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Reused from run to run: what one call leaves must not matter.
    static const auto state = std::make_unique<decoder_state>();
    const std::uint64_t capacity = capacity_for(data, size);
    const auto source = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (size > 0) std::memcpy(source.get(), data, size);
    const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);

    const std::uint64_t r = block_decompress_safe(source.get(), size, out.get(), capacity, state.get());
    const auto judged = blockpack::test::reference::decode(std::vector<std::uint8_t>(data, data + size), capacity);
    if (judged.valid() != (r != 0)) differ("verdicts differ", judged, r);
    if (r != 0 && (r != judged.data.size() || std::memcmp(out.get(), judged.data.data(), r) != 0))
        differ("outputs differ", judged, r);
    return 0;
}
