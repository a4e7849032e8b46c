// A file name as it is shown to a person: a name holding control characters
// (a newline, an escape sequence) is quoted when it goes to a terminal, so
// that it can neither forge a line of output nor drive the terminal.
#ifndef BLOCKPACK_TOOL_SHOWN_NAME_H
#define BLOCKPACK_TOOL_SHOWN_NAME_H

#include <string>

namespace blockpack::tool {

// `name` as it should be written to descriptor `fd`: unchanged unless `fd`
// is a terminal and the name holds a control character; then quoted for the
// shell as ls(1) does, the printable runs in single quotes and each control
// character as $'\n' or $'\033', so that the text shown can be pasted back.
std::string shown_name(const std::string &name, int fd);

}  // namespace blockpack::tool

#endif
