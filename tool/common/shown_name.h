// A file name as it is shown to a person. Each byte of it that could steer
// a terminal (a C0 or C1 control character, DEL) or that is no part of a
// whole UTF-8 character (which a terminal of another encoding may take for
// one) is quoted in messages and replaced on the progress line, so that a
// name can neither forge a line of output nor drive the terminal. Messages
// quote wherever they go: a log read later on a terminal, or by a program
// that takes one line for one message, is as open to a forged line as the
// terminal itself.
#ifndef BLOCKPACK_TOOL_SHOWN_NAME_H
#define BLOCKPACK_TOOL_SHOWN_NAME_H

#include <string>

namespace blockpack::tool {

// `name` as a message shows it: unchanged unless it holds such a byte; then
// quoted for the shell, the printable runs in single quotes and each such
// byte as $'\n' or $'\033', so that the text shown can be pasted back.
std::string quoted_name(const std::string &name);

// A word of the command line as a message quotes it: 'WORD', or, where it
// holds such a byte, as quoted_name shows it, which is quoted already.
std::string quoted_argument(const std::string &word);

// `name` as output written to descriptor `fd` shows it (a listing, which a
// program may read back): quoted_name on a terminal, else unchanged, as
// ls(1) does.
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
