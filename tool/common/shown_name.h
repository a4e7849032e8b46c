// A file name as it is shown to a person. Each byte of it that could steer
// a terminal (a C0 or C1 control character, DEL) or that is no part of a
// whole UTF-8 character (which a terminal of another encoding may take for
// one) is quoted in messages and replaced on the progress line, so that a
// name can neither forge a line of output nor drive the terminal.
#ifndef BLOCKPACK_TOOL_SHOWN_NAME_H
#define BLOCKPACK_TOOL_SHOWN_NAME_H

#include <string>

namespace blockpack::tool {

// `name` as it should be written to descriptor `fd`: unchanged unless `fd`
// is a terminal and the name holds such a byte; then quoted for the shell
// as ls(1) does, the printable runs in single quotes and each such byte as
// $'\n' or $'\033', so that the text shown can be pasted back.
std::string shown_name(const std::string &name, int fd);

// `name` with each such byte shown as '?': for a line that fits names to a
// width, where quoting would take room and still not show what the bytes
// are.
std::string name_with_replacements(const std::string &name);

// Whether byte `c` of a name continues a UTF-8 character rather than
// starting one.
bool continues_character(char c);

}  // namespace blockpack::tool

#endif
