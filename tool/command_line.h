// The command line both programs take: `PROGRAM INPUT OUTPUT`, further
// arguments ignored, with -h/--help and --version as the only options.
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

// Returns the two paths of `PROGRAM INPUT OUTPUT`, after naming the program
// for messages. With fewer than two arguments it does not return: a lone
// -h/--help prints the usage on standard output and a lone --version the
// version, both with status 0; anything else prints the usage on standard
// error with status 2. With two or more arguments none is read as an
// option, so a file called --help is reachable as the first path.
FilePaths parse_command_line(const Program &program, int argc, char **argv);

}  // namespace blockpack::tool

#endif
