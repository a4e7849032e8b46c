// Parsing `PROGRAM INPUT OUTPUT`, with --help and --version.
#include "command_line.h"

#include "block_codec.h"
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace blockpack::tool {
namespace {

void print_usage(const Program &program, std::FILE *stream) {
    std::fprintf(stream,
                 "Usage: %s INPUT OUTPUT\n"
                 "%s\n"
                 "'-' as INPUT reads standard input, '-' as OUTPUT writes standard output.\n"
                 "Exit status: 0 on success, 1 on failure (no partial OUTPUT is left), 2 on bad usage.\n",
                 program.name, program.purpose);
}

}  // namespace

FilePaths parse_command_line(const Program &program, int argc, char **argv) {
    // Taking two paths before looking at any option is what lets `--help out` name a file.
    if (argc == 3) return {argv[1], argv[2]};
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        print_usage(program, stdout);
        exit_after_output();
    }
    // print_version() does not return, so the usage error below is reached only when no option
    // matched.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) print_version(program.name);
    print_usage(program, stderr);
    std::exit(2);
}

void exit_after_output() {
    // Standard output is buffered, so a full disk may show up only at this flush. The flush that
    // std::exit() does by itself reports nothing, so relying on it would give status 0 for lost
    // text.
    if (std::fflush(stdout) == 0) std::exit(EXIT_SUCCESS);
    exit_with_operation_error("(stdout)", "cannot write", errno);
}

void print_version(const char *name) {
    std::printf("%s %d.%d.%d\n", name, BLOCK_CODEC_VERSION_MAJOR, BLOCK_CODEC_VERSION_MINOR, BLOCK_CODEC_VERSION_PATCH);
    exit_after_output();
}

}  // namespace blockpack::tool
