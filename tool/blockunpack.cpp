// blockunpack INPUT OUTPUT: restores the data of a file that blockpack
// wrote. The file comes from outside, so it is decoded with the checked
// decoder, and it must be exactly one block; the output is opened only once
// the data has been decoded, so a bad input never touches it.
#include "block_codec.h"
#include "command_line.h"
#include "file_io.h"

#include <cstdint>

namespace {

using namespace blockpack::tool;

// The longest block there can be: a block is never longer than its data
// plus the compressor's margin.
constexpr std::uint64_t max_block_size = std::uint64_t{BLOCK_MAX_INPUT_SIZE} + BLOCK_COMPRESS_MARGIN;

// The longer of the two header lengths.
constexpr std::uint64_t long_header_length = 9;

constexpr const char *truncated = "not a valid block: truncated";
constexpr const char *data_after_end = "not a valid block: data after its end";
constexpr const char *corrupt = "not a valid block: corrupt";

// Reads the block that the input holds, and closes it: first the header,
// then as far as the header says the block goes, plus one byte to tell a
// file that ends there from one that goes on. An endless stream is thus
// refused once it passes the end of the block its header describes. An
// empty input holds no block and gives empty contents.
Contents read_block(Input &input) {
    Contents file;
    read_input(input, file, long_header_length);
    if (file.size != 0) {
        const std::uint8_t *const header = file.bytes.get();
        const std::uint64_t header_length = block_header_length(header);
        if (file.size < header_length) fail(input.path, truncated);
        const std::uint64_t length = block_total_length(header);
        if (length < header_length) fail(input.path, corrupt);
        read_input(input, file, length);
        if (file.size > length) fail(input.path, data_after_end);
        if (file.size < length) fail(input.path, truncated);
    }
    close_input(input);
    return file;
}

}  // namespace

int main(int argc, char **argv) {
    constexpr Program program{"blockunpack",
                              "Restores into OUTPUT the data of the block in INPUT, a file that blockpack wrote."};
    start_command(program.name);
    const FilePaths paths = parse_command_line(program, argc, argv);

    const auto state = allocate<decoder_state>(1, false, paths.input);  // needs no clearing
    Input input = open_input(paths.input, max_block_size);
    refuse_same_file(input, paths.output);
    const Contents file = read_block(input);

    // No block holds empty data; an empty file decodes to nothing.
    const std::uint64_t length = file.size == 0 ? 0 : block_data_length(file.bytes.get());
    if (file.size != 0 && length == 0) fail(paths.input, corrupt);
    const auto data = allocate<std::uint8_t>(length, false, paths.input);
    if (length != 0 && block_decompress_safe(file.bytes.get(), file.size, data.get(), length, state.get()) != length) {
        fail(paths.input, corrupt);
    }

    open_output(paths.output, new_output_mode(input));
    write_output(data.get(), length);
    finish_output();
    return 0;
}
