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

constexpr const char *invalid_block = "not a valid block (corrupt or truncated)";

// The decoded length that the block's header states, once the header is
// whole and states the file's own length; an empty file holds no block and
// decodes to nothing.
std::uint64_t stated_data_length(const Contents &file, const char *path) {
    if (file.size == 0) return 0;
    const std::uint8_t *const block = file.bytes.get();
    if (file.size < block_header_length(block) || block_total_length(block) != file.size) fail(path, invalid_block);
    const std::uint64_t length = block_data_length(block);
    if (length == 0) fail(path, invalid_block);  // no block holds empty data
    return length;
}

}  // namespace

int main(int argc, char **argv) {
    const FilePaths paths = parse_command_line(
        {"blockunpack", "Restores into OUTPUT the data of the block in INPUT, a file that blockpack wrote."}, argc,
        argv);
    install_signal_cleanup();

    const auto state = allocate<decoder_state>(1, false, paths.input);  // needs no clearing
    Input input = open_input(paths.input, max_block_size);
    refuse_same_file(input, paths.output);
    const Contents file = read_whole_input(input, max_block_size);

    const std::uint64_t length = stated_data_length(file, paths.input);
    const auto data = allocate<std::uint8_t>(length, false, paths.input);
    if (length != 0 && block_decompress_safe(file.bytes.get(), file.size, data.get(), length, state.get()) != length) {
        fail(paths.input, invalid_block);
    }

    open_output(paths.output);
    write_output(data.get(), length);
    finish_output();
    return 0;
}
