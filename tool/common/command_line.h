// The command line both programs take: `PROGRAM INPUT OUTPUT`, with
// -h/--help and --version as the only options.
#ifndef BLOCKPACK_TOOL_COMMAND_LINE_H
#define BLOCKPACK_TOOL_COMMAND_LINE_H

namespace blockpack::tool {

struct Program {
    const char *name;     // as it appears in messages
    const char *purpose;  // one sentence for the usage text
};

struct FilePaths {
    const char *input;
    const char *output;
};

// Returns the two paths of `PROGRAM INPUT OUTPUT`. Otherwise it does not
// return: a lone -h/--help prints the usage on standard output and a lone
// --version the version, both with status 0; anything else, a third
// argument included, prints the usage on standard error with status 2. Of
// exactly two arguments neither is read as an option, so a file called
// --help is reachable as the first path. A third argument is refused rather
// than ignored because it is what a shell pattern gives when it matches
// more files than meant: `PROGRAM *.txt` would overwrite the second.
FilePaths parse_command_line(const Program &program, int argc, char **argv);

// Exits once standard output is flushed: status 0, or 1 with a message
// when what was printed could not be written.
[[noreturn]] void exit_after_output();

// Prints `NAME MAJOR.MINOR.PATCH` on standard output and exits.
[[noreturn]] void print_version(const char *name);

}  // namespace blockpack::tool

#endif
