// The steps every command takes first.
#include "command_start.h"

#include "messages.h"
#include "standard_descriptors.h"
#include "termination.h"

namespace blockpack::tool {

void start_command(const char *program_name) {
    set_program_name(program_name);
    open_standard_descriptors();
    install_termination_handler();
    ignore_file_size_signal();
}

}  // namespace blockpack::tool
