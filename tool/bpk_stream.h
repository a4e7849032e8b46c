// The two directions of bpk over one input: frames written from any input,
// and frames or a bare block decoded back, through the frame library's
// streaming objects, which run the worker threads. Memory is bounded by the
// block size and the threads, never by the input; only a bare block, which
// the codec decodes in one piece, is held whole.
#ifndef BLOCKPACK_TOOL_BPK_STREAM_H
#define BLOCKPACK_TOOL_BPK_STREAM_H

#include "bpk_destination.h"
#include "bpk_progress.h"
#include "bpk_source.h"

#include <cstddef>
#include <cstdint>

namespace blockpack::bpk {

struct FrameSettings {
    std::uint64_t block_size;
    bool checksums;
    unsigned threads;  // worker threads, at least 1: the codec never runs on the reading thread
    int level;         // the codec's compression level
};

// The input window that suits compress_stream: small, since the input is
// read straight into the encoder's buffers and only its start passes
// through the window.
std::size_t compress_window();
// The input window that suits decode_stream: large enough that each read
// moves much; the decoder copies each block into a buffer of its own.
std::size_t decode_window();

// Compresses the whole of `in` into one frame, stating its length when the
// input is a regular file that tells it.
void compress_stream(Source &in, Destination &out, const FrameSettings &settings, Progress &progress);

// What a decoded input held, to say what was checked.
struct Decoded {
    bool bare_block = false;
    bool content_checksums = true;  // every frame had one (false for a bare block)
    bool block_checksums = true;    // likewise
};

// Decodes the whole of `in`: frames (skippable ones passed over), or one
// bare block when the first byte says so; an empty input decodes to nothing.
// Everything written to `out` is void when this fails.
Decoded decode_stream(Source &in, Destination &out, unsigned threads, Progress &progress);

}  // namespace blockpack::bpk

#endif
