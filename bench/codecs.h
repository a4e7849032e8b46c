/*
 * The codecs the benchmark compares, behind one call shape.
 *
 * Each codec is a pair of whole-buffer calls plus the destination room its
 * compressor needs. Peers keep their reusable contexts (work memory, zstd
 * contexts) inside the closures, allocated once, so that a timed call is the
 * codec's work and nothing else. A codec may decode the blocks of another
 * instead of compressing its own: that is how the checked decoder is
 * measured on the very bytes the trusting one reads.
 */
#ifndef BENCH_CODECS_H
#define BENCH_CODECS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Compresses source[0, size) into destination[0, capacity); returns the
// compressed length, or 0 on failure.
using compress_fn = std::function<size_t(const uint8_t *source, size_t size, uint8_t *destination, size_t capacity)>;
// Decodes source[0, size) into destination[0, capacity); returns the decoded
// length, or 0 on failure.
using decompress_fn = std::function<size_t(const uint8_t *source, size_t size, uint8_t *destination, size_t capacity)>;

struct codec {
    std::string name;
    compress_fn compress;  // empty when the codec decodes another's blocks
    decompress_fn decompress;
    std::string blocks_of;  // the codec listed just before, whose blocks it decodes; empty: its own
    std::function<size_t(size_t)> compress_bound;  // destination room for an input length
};

// blockpack's compressor and both decoders, the peers, and memcpy, in the
// order the report lists them.
std::vector<codec> all_codecs();

// The codecs of all_codecs() whose names appear in the comma-separated
// list (all of them for an empty list); exits with a message on a name it
// does not know or on a decoder not listed just after the codec whose blocks it reads.
std::vector<codec> select_codecs(const std::string &names);

}  // namespace bench

#endif
