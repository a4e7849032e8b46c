// bpk's command line: what to do, to which files, and how.
#ifndef BLOCKPACK_TOOL_BPK_OPTIONS_H
#define BLOCKPACK_TOOL_BPK_OPTIONS_H

#include "block_codec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blockpack::bpk {

enum class Operation { compress, decompress, test, list };

struct Options {
    Operation operation = Operation::compress;
    bool to_standard_output = false;  // -c
    std::string output;               // -o, empty when not given
    bool force = false;               // -f
    bool remove_source = false;       // --rm
    unsigned threads = 0;             // -T, resolved: at least 1
    std::uint64_t block_size = 0;     // -B, resolved to the default when absent
    int level = BLOCK_LEVEL_DEFAULT;  // -1 to -9, --fast, --best
    bool checksums = true;            // cleared by --no-check
    bool seek_index = true;           // cleared by --no-index
    bool sparse = true;               // cleared by --no-sparse
    std::uint64_t memory_limit = 0;   // --memory, resolved to the default when absent
    bool quiet = false;               // -q
    bool verbose = false;             // -v
    std::vector<std::string> files;   // "-" names standard input; never empty
};

// Reads the command line. -h and --version print on standard output and
// exit with status 0; a usage error prints one line and a hint on standard
// error and exits with status 2.
Options parse_options(int argc, char **argv);

}  // namespace blockpack::bpk

#endif
