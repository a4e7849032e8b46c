// Standard input, output and error made safe to use: a closed one is
// opened on /dev/null so that no file the command opens takes its number.
#ifndef BLOCKPACK_TOOL_STANDARD_DESCRIPTORS_H
#define BLOCKPACK_TOOL_STANDARD_DESCRIPTORS_H

namespace blockpack::tool {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the command opens lands there and is taken for a standard stream.
// Each is opened the wrong way round (standard input for writing, the other
// two for reading): a command told to read a closed input or write a closed
// output then fails with an error instead of reading nothing or writing into
// the void. Exits with an error when /dev/null cannot be opened.
void open_standard_descriptors();

}  // namespace blockpack::tool

#endif
