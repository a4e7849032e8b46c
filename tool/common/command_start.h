// The start of every command's main(): its name for messages, safe standard
// descriptors, the termination handler, and SIGXFSZ ignored.
#ifndef BLOCKPACK_TOOL_COMMAND_START_H
#define BLOCKPACK_TOOL_COMMAND_START_H

namespace blockpack::tool {

// set_program_name(), open_standard_descriptors(),
// install_termination_handler() and ignore_file_size_signal(), in that
// order. Exits with an error when one of them fails.
void start_command(const char *program_name);

}  // namespace blockpack::tool

#endif
