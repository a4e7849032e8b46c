// blockpack INPUT OUTPUT: compresses the whole input into one block, with a
// single call of the codec, and writes that block and nothing else. The
// output is opened only once the block is made, so a run that fails while
// reading (or is interrupted then) leaves an existing output as it was.
#include "block_codec.h"
#include "command_line.h"
#include "command_start.h"
#include "file_facts.h"
#include "heap.h"
#include "in_place_output.h"
#include "messages.h"
#include "whole_input.h"

#include <unistd.h>

#include <cstdint>

int main(int argc, char **argv) {
    using namespace blockpack::tool;
    constexpr Program program{"blockpack",
                              "Compresses the whole of INPUT into one block and writes the block to OUTPUT."};
    start_command(program.name);
    const FilePaths paths = parse_command_line(program, argc, argv);
    if (is_standard_stream(paths.output) && isatty(STDOUT_FILENO)) {
        exit_with_error(nullptr, "refusing to write a block to a terminal");
    }

    const auto state = allocate<encoder_state>(1, false, paths.input);  // needs no clearing
    Input input = open_input(paths.input, BLOCK_MAX_INPUT_SIZE);
    refuse_same_file(input, paths.output);
    const Contents contents = read_whole_input(input, BLOCK_MAX_INPUT_SIZE);

    const auto block = allocate<std::uint8_t>(contents.size + BLOCK_COMPRESS_MARGIN, false, paths.input);
    const std::uint64_t length = block_compress(contents.bytes.get(), block.get(), contents.size, state.get());

    open_output(paths.output, new_output_mode(input.info));
    write_output(block.get(), length);
    finish_output();
    return 0;
}
