// The two directions of bpk over one input: frames written from any input,
// and frames or a bare block decoded back, through the frame library's
// streaming objects, which run the worker threads. Memory is bounded by the
// block size and the threads, never by the input; only a bare block, which
// the codec decodes in one piece, is held whole, within the memory limit.
#ifndef BLOCKPACK_TOOL_BPK_STREAM_H
#define BLOCKPACK_TOOL_BPK_STREAM_H

#include "bpk_destination.h"
#include "bpk_progress.h"
#include "bpk_source.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace blockpack::bpk {

struct FrameSettings {
    std::uint64_t block_size;
    bool checksums;
    unsigned threads;  // worker threads, at least 1: the codec never runs on the reading thread
    bool seek_index;   // the index after the frame, for readers that seek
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
    std::string checksums;   // the frames' checksums, named as -l names them
    bool unchecked = false;  // a bare block, or some frame held no checksum
};

// Whether compressed input begins with a bare block rather than frames;
// fails on an empty input, which is neither.
bool begins_bare_block(Source &in);

// Throws a FileError with a fault of a bare block (from bare_block.h), which is also what
// a damaged frame whose first byte was changed gets: that byte no longer
// tells them apart.
[[noreturn]] void throw_bare_block_error(const Source &in, const char *fault);

// Decodes the whole of `in`: frames (skippable ones passed over), or one
// bare block when the first byte says so, read no further than its header
// says it goes. Everything written to `out` is void when this fails. The
// frames' block buffers stay within `memory_limit` bytes: fewer blocks are
// decoded at once where the threads would need more, and a frame whose one
// block needs more fails, with a message that names --memory; so does a
// bare block whose stated lengths need more, at its header.
Decoded decode_stream(Source &in, Destination &out, unsigned threads, std::uint64_t memory_limit, Progress &progress);

}  // namespace blockpack::bpk

#endif
