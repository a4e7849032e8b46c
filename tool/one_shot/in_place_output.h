// How blockpack and blockunpack write their one output: in place, created
// or emptied, and removed again if the run fails or is ended by a signal
// before it is complete. In place, as a plain `PROGRAM INPUT OUTPUT` tool
// is expected to write, because an existing output then keeps its inode,
// mode, owner and other links, a symbolic link is written through, and a
// device such as /dev/null is written, not replaced; a temporary renamed
// into place (bpk's way) would do none of these. Every failure here exits
// with an error.
#ifndef BLOCKPACK_TOOL_IN_PLACE_OUTPUT_H
#define BLOCKPACK_TOOL_IN_PLACE_OUTPUT_H

#include <sys/stat.h>

#include <cstdint>

namespace blockpack::tool {

// Opens `path` for writing (standard output for "-"). An existing file is
// emptied and written in place, keeping its mode, owner and other links; a
// symbolic link is followed. A file it creates has only the owner's part
// of `new_file_mode` until finish_output gives it the whole, less the umask,
// so that no one but its owner can read it while it is written. From here
// until finish_output, a failure or a termination signal empties and removes
// a regular output file; other kinds (terminals, devices, FIFOs) are written
// but never removed.
void open_output(const char *path, mode_t new_file_mode);

// Writes all `size` bytes to the open output.
void write_output(const std::uint8_t *bytes, std::uint64_t size);

// Gives a created output its mode and closes the output, reporting a
// failure of either; the output is then kept.
void finish_output();

}  // namespace blockpack::tool

#endif
