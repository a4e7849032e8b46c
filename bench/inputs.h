/*
 * Benchmark inputs: files read whole, and inputs of a chosen length for the
 * size sweep, either cut from a file (repeated end to end when the file is
 * shorter) or generated.
 */
#ifndef BENCH_INPUTS_H
#define BENCH_INPUTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The whole file; exits with a message when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);

// The first `size` bytes of `data` repeated end to end; `data` is not empty.
std::vector<uint8_t> repeat_to_size(const std::vector<uint8_t> &data, uint64_t size);

// `size` bytes of English-like text: words drawn with a skewed frequency
// from a fixed vocabulary, in sentences and lines. The same for every call,
// and of the same kind at every length, so that speed per byte can be
// compared across lengths.
std::vector<uint8_t> pseudo_text(uint64_t size);

}  // namespace bench

#endif
