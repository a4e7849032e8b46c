// blockunpack INPUT OUTPUT: restores the data of a file that blockpack
// wrote, one bare block, or of frames that bpk wrote; the first byte tells
// which. The file comes from outside, so a block is decoded with the checked
// decoder and must be the whole file, and frames are checked in full by the
// frame decoder. The output is opened only once the data has been decoded,
// so a bad input never touches it. Memory is limited as bpk limits it by
// default, with its message: a bare block by the lengths its header states,
// before they are read, and frames by the decoder's buffers; bpk decodes
// what needs more, given more.
#include "bare_block.h"
#include "block_codec.h"
#include "block_frame.h"
#include "command_line.h"
#include "command_start.h"
#include "decode_memory.h"
#include "file_facts.h"
#include "frame_handles.h"
#include "heap.h"
#include "in_place_output.h"
#include "messages.h"
#include "whole_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

using namespace blockpack::tool;

constexpr const char *allow_memory = "bpk -d decodes it with --memory=";

// Reads the block that the input holds, after the bytes `file` has of it
// already, and closes it: first the header, then as far as the header says
// the block goes, plus one byte to tell a file that ends there from one
// that goes on. An endless stream is thus refused once it passes the end of
// the block its header describes. An empty input holds no block and gives
// empty contents.
Contents read_block(Input &input, Contents file) {
    read_input(input, file, BLOCK_MAX_HEADER_SIZE);
    // What the header alone shows to be no block is refused before the
    // memory it states counts; so is a file's length that it does not
    // describe, known before the rest of the file is read.
    const off_t at = S_ISREG(input.info.st_mode) ? lseek(input.fd, 0, SEEK_CUR) : -1;
    const char *fault =
        at >= 0 ? bare_block_fault(file.bytes.get(), static_cast<std::uint64_t>(input.info.st_size - at) + file.size)
                : bare_block_header_fault(file.bytes.get(), file.size);
    if (fault) exit_with_error(input.path, fault);
    const std::string refused =
        bare_block_memory_refusal(file.bytes.get(), file.size, default_decode_memory(0), allow_memory);
    if (!refused.empty()) exit_with_error(input.path, refused.c_str());
    read_input(input, file, bare_block_extent(file.bytes.get(), file.size));
    close_input(input);
    if (const char *fault = bare_block_fault(file.bytes.get(), file.size)) exit_with_error(input.path, fault);
    return file;
}

Contents decode_block(Input &input, Contents file) {
    file = read_block(input, std::move(file));
    const auto state = allocate_or_exit<decoder_state>(1, false, input.path);  // needs no clearing
    Contents data;
    data.size = data.capacity = file.size == 0 ? 0 : block_data_length(file.bytes.get());
    data.bytes = allocate_or_exit<std::uint8_t>(data.size, false, input.path);
    if (data.size != 0 &&
        block_decompress_safe(file.bytes.get(), file.size, data.bytes.get(), data.size, state.get()) != data.size) {
        exit_with_error(input.path, block_corrupt);
    }
    return data;
}

// Decodes the input as frames while it is read, so that a damaged or
// foreign input is refused as soon as it shows, into memory that grows with
// the data: a frame's stated length is not trusted for an allocation.
Contents decode_frames(Input &input, Contents file) {
    constexpr std::uint64_t piece = std::uint64_t{1} << 20;
    block_frame_status status = BLOCK_FRAME_OK;
    const DecoderHandle decoder(block_frame_decoder_create(0, &status));
    if (!decoder) exit_with_error(input.path, block_frame_message(status));
    const std::uint64_t limit = default_decode_memory(0);
    (void)block_frame_decoder_limit_memory(decoder.get(), limit);  // cannot fail on a decoder
    Contents data;
    std::uint64_t fed = 0;
    bool ended = false;
    for (;;) {
        if (fed == file.size && !ended) {
            const std::uint64_t limit = std::min(file.size + piece, max_bare_block_size);
            read_input(input, file, limit);
            if (file.size > max_bare_block_size) exit_with_error(input.path, too_large(max_bare_block_size).c_str());
            ended = file.size <= limit;
        }
        if (data.size == data.capacity) grow(data, UINT64_MAX, input.path);
        std::size_t used = 0;
        std::size_t written = 0;
        status = block_frame_decode(decoder.get(), file.bytes.get() + fed, file.size - fed, &used,
                                    data.bytes.get() + data.size, data.capacity - data.size, &written, ended);
        if (status == BLOCK_FRAME_ERROR_MEMORY_LIMIT)
            exit_with_error(input.path, frame_memory_refusal(decoder.get(), limit, allow_memory).c_str());
        if (block_frame_is_error(status)) exit_with_error(input.path, block_frame_message(status));
        fed += used;
        data.size += written;
        if (status == BLOCK_FRAME_OK && ended) break;
    }
    close_input(input);
    return data;
}

}  // namespace

int main(int argc, char **argv) {
    constexpr Program program{"blockunpack",
                              "Restores into OUTPUT the data of INPUT, a block that blockpack wrote or frames that "
                              "bpk wrote."};
    start_command(program.name);
    const FilePaths paths = parse_command_line(program, argc, argv);

    Input input = open_input(paths.input, max_bare_block_size);
    refuse_same_file(input, paths.output);
    Contents first;
    read_input(input, first, 0);
    const bool frames = first.size != 0 && !begins_bare_block(first.bytes.get()[0]);
    const Contents data = frames ? decode_frames(input, std::move(first)) : decode_block(input, std::move(first));

    open_output(paths.output, new_output_mode(input.info));
    write_output(data.bytes.get(), data.size);
    finish_output();
    return 0;
}
