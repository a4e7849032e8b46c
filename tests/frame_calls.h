// The frame library's calls as the frame tests make them: parameters with
// the smallest block size, the one-shot encoder, and the streaming encoder
// and decoder driven through buffers of chosen sizes, as a caller with small
// or odd buffers would.
#ifndef BLOCKPACK_TESTS_FRAME_CALLS_H
#define BLOCKPACK_TESTS_FRAME_CALLS_H

#include "block_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace blockpack::test {

using Bytes = std::vector<std::uint8_t>;

// The defaults but for 64 KiB blocks, so that small inputs span blocks.
inline block_frame_params small_blocks(unsigned threads = 0) {
    block_frame_params params = block_frame_default_params();
    params.block_size = BLOCK_FRAME_MIN_BLOCK_SIZE;
    params.threads = threads;
    return params;
}

inline Bytes compress_whole(const Bytes &content, const block_frame_params &params) {
    Bytes frame(block_frame_compress_bound(content.size(), &params));
    std::size_t written = 0;
    EXPECT_EQ(block_frame_compress(content.data(), content.size(), frame.data(), frame.size(), &written, &params),
              BLOCK_FRAME_OK);
    frame.resize(written);
    return frame;
}

struct Streamed {
    block_frame_status status;
    Bytes bytes;
};

// Encodes `content` offering at most in_piece bytes of input and out_piece
// bytes of room per call; `lent`: writing the input into the encoder's own
// buffer first, as a caller reading a file into it would.
inline Streamed stream_encode(const Bytes &content, const block_frame_params &params, std::size_t in_piece,
                              std::size_t out_piece, bool lent = false) {
    block_frame_status status;
    block_frame_encoder *encoder = block_frame_encoder_create(&params, &status);
    if (encoder == nullptr) return {status, {}};
    Bytes out;
    Bytes room(out_piece);
    std::size_t at = 0;
    do {
        std::size_t offer = std::min(in_piece, content.size() - at);
        const std::uint8_t *input = content.data() + at;
        if (lent) {
            void *buffer = nullptr;
            std::size_t lent_room = 0;
            status = block_frame_encoder_buffer(encoder, &buffer, &lent_room);
            if (status != BLOCK_FRAME_OK) break;
            offer = std::min(offer, lent_room);
            if (offer > 0) {
                std::memcpy(buffer, input, offer);
                input = static_cast<const std::uint8_t *>(buffer);
            }
        }
        std::size_t used = 0, written = 0;
        status = block_frame_encode(encoder, input, offer, &used, room.data(), room.size(), &written,
                                    at + offer == content.size());
        at += used;
        out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
    } while (status == BLOCK_FRAME_MORE);
    block_frame_encoder_free(encoder);
    return {status, out};
}

// A temporary file that holds `content`, for the encoder to read.
class ContentFile {
public:
    explicit ContentFile(const Bytes &content) : file_(std::tmpfile()) {
        EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), file_), content.size());
        EXPECT_EQ(std::fflush(file_), 0);
    }
    ~ContentFile() { std::fclose(file_); }
    ContentFile(const ContentFile &) = delete;
    ContentFile &operator=(const ContentFile &) = delete;
    int fd() const { return fileno(file_); }

private:
    std::FILE *file_;
};

// Encodes params.content_size bytes of the file open as `fd` from `offset`
// on, read by the encoder itself, taking the frame where it is lent.
inline Streamed file_encode(int fd, std::uint64_t offset, const block_frame_params &params) {
    block_frame_status status;
    block_frame_encoder *encoder = block_frame_encoder_create(&params, &status);
    if (encoder == nullptr) return {status, {}};
    Bytes out;
    do {
        std::uint64_t used = 0;
        const void *output = nullptr;
        std::size_t written = 0;
        status = block_frame_encode_file(encoder, fd, offset, &used, &output, &written);
        const auto *bytes = static_cast<const std::uint8_t *>(output);
        out.insert(out.end(), bytes, bytes + written);
    } while (status == BLOCK_FRAME_MORE);
    const int error = errno;  // as the failed read left it
    block_frame_encoder_free(encoder);
    errno = error;
    return {status, out};
}

// Decodes `frames` in the same way, the last piece offered as the input's
// end, so that a final status of OK means the stream was whole. `lent`:
// taking the decoded bytes where the decoder lends them, out_piece unused.
inline Streamed stream_decode(const Bytes &frames, unsigned threads, std::size_t in_piece, std::size_t out_piece,
                              bool lent = false) {
    block_frame_status status;
    block_frame_decoder *decoder = block_frame_decoder_create(threads, &status);
    if (decoder == nullptr) return {status, {}};
    Bytes out;
    Bytes room(out_piece);
    std::size_t at = 0;
    for (;;) {
        const std::size_t offer = std::min(in_piece, frames.size() - at);
        const bool ended = at + offer == frames.size();
        std::size_t used = 0, written = 0;
        const void *output = room.data();
        if (lent)
            status = block_frame_decode_lent(decoder, frames.data() + at, offer, &used, &output, &written, ended);
        else
            status = block_frame_decode(decoder, frames.data() + at, offer, &used, room.data(), room.size(), &written,
                                        ended);
        at += used;
        const auto *bytes = static_cast<const std::uint8_t *>(output);
        out.insert(out.end(), bytes, bytes + written);
        if (block_frame_is_error(status) || (status == BLOCK_FRAME_OK && ended)) break;
    }
    block_frame_decoder_free(decoder);
    return {status, out};
}

// What the scanner gives of a stream: its items up to the stream's end
// (which is the last of them) or the first fault, and where that lies.
struct Scanned {
    block_frame_status status;
    std::vector<block_frame_scan_item> items;
    std::uint64_t fault_at = 0;
};

// Scans `stream` offering `piece` bytes at each place (more where the
// scanner asks for them), as a reader that seeks reads a few bytes at each
// item and passes over the rest. `told`: the stream's length is told at
// the start, as for a file; else only once the reader finds the bytes at
// the scanner's place run out, as for a pipe.
inline Scanned scan_stream(const Bytes &stream, std::size_t piece, bool told) {
    Scanned got{BLOCK_FRAME_OK, {}};
    block_frame_status status;
    block_frame_scanner *scanner = block_frame_scanner_create(&status);
    if (scanner == nullptr) return {status, {}};
    if (told) {
        EXPECT_EQ(block_frame_scanner_set_size(scanner, stream.size()), BLOCK_FRAME_OK);
    }
    std::size_t offer = piece;
    for (;;) {
        const std::uint64_t at = block_frame_scanner_position(scanner);
        const std::size_t left = at < stream.size() ? static_cast<std::size_t>(stream.size() - at) : 0;
        const std::size_t given = std::min(offer, left);
        // A pipe's reader learns where it ends when a read finds nothing.
        if (left == 0 && !told) {
            told = true;
            EXPECT_EQ(block_frame_scanner_set_size(scanner, stream.size()), BLOCK_FRAME_OK);
        }
        block_frame_scan_item item;
        status = block_frame_scan(scanner, stream.data() + (left > 0 ? at : 0), given, &item);
        if (status == BLOCK_FRAME_MORE) {
            EXPECT_LT(given, std::size_t{BLOCK_FRAME_MAX_HEADER_SIZE});
            if (given == left && !told) {
                told = true;
                EXPECT_EQ(block_frame_scanner_set_size(scanner, stream.size()), BLOCK_FRAME_OK);
            }
            offer *= 2;
            continue;
        }
        offer = piece;
        if (status != BLOCK_FRAME_OK) {
            got.status = status;
            got.fault_at = item.offset;
            break;
        }
        got.items.push_back(item);
        if (item.kind == BLOCK_FRAME_ITEM_STREAM_END) break;
    }
    block_frame_scanner_free(scanner);
    return got;
}

// What a reader with random access gets through the seek indexes of a
// stream, found from its end one frame after another, reading the tail
// `tail_read` bytes at a time: the status of the first call that fails
// (BLOCK_FRAME_ERROR_NO_INDEX where a frame has none) and the content of
// the frames it reached, each frame's blocks decoded last to first.
struct Indexed {
    block_frame_status status;
    Bytes content;
    std::size_t frames = 0;
};

inline Indexed read_through_indexes(const Bytes &file, std::size_t tail_read = 64) {
    Indexed got{BLOCK_FRAME_OK, {}};
    std::uint64_t end = file.size();
    while (end > 0) {
        block_frame_index index;
        std::uint64_t needed = 0;
        std::uint64_t tail = std::min<std::uint64_t>(end, tail_read);
        block_frame_status status = block_frame_index_find(file.data() + end - tail, tail, end, &index, &needed);
        if (status == BLOCK_FRAME_MORE) {
            EXPECT_GT(needed, tail);
            EXPECT_LE(needed, end);
            tail = needed;
            status = block_frame_index_find(file.data() + end - tail, tail, end, &index, &needed);
        }
        if (status == BLOCK_FRAME_OK) {
            const std::uint64_t header = std::min<std::uint64_t>(BLOCK_FRAME_MAX_HEADER_SIZE, index.frame_length);
            status = block_frame_index_check_header(&index, file.data() + index.frame_offset, header);
        }
        Bytes content(status == BLOCK_FRAME_OK ? index.content_size : 0);
        for (std::uint64_t k = index.block_count; k-- > 0 && status == BLOCK_FRAME_OK;) {
            block_frame_block_location at;
            EXPECT_EQ(block_frame_index_block(&index, k, &at), BLOCK_FRAME_OK);
            EXPECT_LE(at.compressed_offset + at.compressed_length, end);
            EXPECT_LE(at.decoded_offset + at.decoded_length, content.size());
            std::size_t written = 0;
            status = block_frame_index_decode_block(&index, k, file.data() + at.compressed_offset, at.compressed_length,
                                                    content.data() + at.decoded_offset, at.decoded_length, &written);
            if (status == BLOCK_FRAME_OK) {
                EXPECT_EQ(written, at.decoded_length);
            }
        }
        if (status != BLOCK_FRAME_OK) {
            got.status = status;
            break;
        }
        got.content.insert(got.content.begin(), content.begin(), content.end());
        ++got.frames;
        end = index.frame_offset;
    }
    return got;
}

}  // namespace blockpack::test

#endif
