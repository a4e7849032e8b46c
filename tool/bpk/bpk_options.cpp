// Parsing bpk's command line into Options.
#include "bpk_options.h"

#include "block_frame.h"
#include "command_line.h"
#include "decode_memory.h"
#include "shown_name.h"

#include <getopt.h>
#include <sched.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace blockpack::bpk {
namespace {

// Turns argv into one Options value, or ends the process with status 2 and a hint to try --help. A
// getopt_long loop stores each option as it comes, passing those with a value through small
// parsers that return a usable number or do not return. Choices that depend on the whole command
// line wait until the loop is over: operands are collected, unset values get their defaults, and
// last the combinations are checked. The help text is kept by hand beside the option table and the
// short option string, so a new option has to be added to all three.
constexpr const char *usage_text =
    "Usage: bpk [OPTION]... [FILE]...\n"
    "Compresses each FILE into FILE.bpk beside it, or with -d restores FILE.bpk\n"
    "into FILE; the source is kept. With no FILE, or when FILE is -, reads\n"
    "standard input and writes standard output.\n"
    "\n"
    "  -d, --decompress    restore: FILE.bpk becomes FILE (frames or bare blocks)\n"
    "  -z, --compress      compress (the default)\n"
    "  -t, --test          decode each FILE and check every checksum; write nothing\n"
    "  -l, --list          show each FILE's sizes, ratio, block size, checksums,\n"
    "                      index and blocks, and a total for several\n"
    "  -c, --stdout        write to standard output\n"
    "  -o, --output=OUT    write to OUT (one FILE only)\n"
    "  -f, --force         overwrite existing outputs\n"
    "  -k, --keep          keep the source (the default)\n"
    "      --rm            remove each source once its output is complete\n"
    "  -1 ... -9           compression level: -1 (the default) is the fastest,\n"
    "                      -9 makes the smallest files; -4 to -9 decode as\n"
    "                      fast as -1\n"
    "      --fast          -1\n"
    "      --best          -9\n"
    "  -T, --threads=N     worker threads; 0 for one a core (the default)\n"
    "  -B, --block-size=SIZE\n"
    "                      a power of two from 64K to 1G (K, M, G suffixes);\n"
    "                      the default is 4M\n"
    "      --no-check      compress without checksums\n"
    "      --no-index      compress without the seek index that lets readers\n"
    "                      find any block in one read\n"
    "      --no-sparse     restore runs of zeros as data, not as holes\n"
    "      --memory=SIZE   decode only within this much memory for blocks\n"
    "                      (K, M, G suffixes); with less than the threads\n"
    "                      want, fewer blocks are decoded at once; the default\n"
    "                      is 1G, or what 4M blocks take at the thread count\n"
    "  -q, --quiet         no progress line\n"
    "  -v, --verbose       a line about each file on standard error\n"
    "  -h, --help          this text\n"
    "      --version       the version\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when any failed, 2 for a\n"
    "usage error.\n";

// Options without a short form.
enum : int {
    // Starts above every character value, so that no long-only option can collide with a letter or
    // digit that getopt_long returns in the same switch.
    option_rm = 256,
    option_no_check,
    option_no_sparse,
    option_memory,
    option_version,
    option_no_index,
    option_fast,
    option_best
};

// The null flag field makes getopt_long return the last field, so a long option with a letter
// there lands in the same case as its short form. The all-zero entry ends the table and must stay
// last.
constexpr struct option long_options[] = {
    {"decompress", no_argument, nullptr, 'd'},
    {"compress", no_argument, nullptr, 'z'},
    {"test", no_argument, nullptr, 't'},
    {"list", no_argument, nullptr, 'l'},
    {"stdout", no_argument, nullptr, 'c'},
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"keep", no_argument, nullptr, 'k'},
    {"rm", no_argument, nullptr, option_rm},
    {"threads", required_argument, nullptr, 'T'},
    {"block-size", required_argument, nullptr, 'B'},
    {"no-check", no_argument, nullptr, option_no_check},
    {"no-index", no_argument, nullptr, option_no_index},
    {"no-sparse", no_argument, nullptr, option_no_sparse},
    {"memory", required_argument, nullptr, option_memory},
    {"fast", no_argument, nullptr, option_fast},
    {"best", no_argument, nullptr, option_best},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, option_version},
    {nullptr, 0, nullptr, 0},
};

constexpr unsigned max_threads = 256;
// The parser turns one digit into one level by arithmetic, so a wider or narrower range of levels
// must stop the build until the digit cases and the help text follow.
static_assert(BLOCK_LEVEL_MIN == 1 && BLOCK_LEVEL_MAX == 9, "-1 to -9 name every level");

// Being noreturn, it lets the parsers below call it on bad input and then carry on as if the value
// were valid.
[[noreturn]] void usage_error(const std::string &message) {
    std::fprintf(stderr, "bpk: %s\nTry 'bpk --help' for more information.\n", message.c_str());
    std::exit(2);
}

// The cores this process may run on, which taskset and cgroups may have
// narrowed from the machine's.
unsigned available_cores() {
    // A failed query or an empty set counts as one core, so the result is at least 1 and can serve
    // as a thread count.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

unsigned parse_threads(const char *text) {
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The first character must be a digit because strtoul itself would accept leading blanks and a
    // sign, and would turn "-1" into a huge number. This also refuses an empty argument, while the
    // test of *end refuses trailing text such as "4x".
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value > max_threads) {
        usage_error("invalid thread count " + tool::quoted_argument(text) + " (0 to " + std::to_string(max_threads) +
                    ")");
    }
    // 0 is resolved here, so the caller stores a real count and never the 0 that was typed.
    return value == 0 ? available_cores() : static_cast<unsigned>(value);
}

// A number of bytes with an optional K, M or G suffix (powers of 1024), at
// most `most`; false for anything else.
bool parse_size(const char *text, std::uint64_t most, std::uint64_t &value) {
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    bool valid = *text >= '0' && *text <= '9' && errno == 0;
    // The position in "KMG" gives the shift: K is 0, M is 1, G is 2, and the factor is 2 to the
    // power 10 * (unit + 1).
    const std::size_t unit = *end == '\0' ? std::string_view::npos : std::string_view("KMG").find(*end);
    if (unit != std::string_view::npos) {
        // The limit is shifted down instead of the value up, so the comparison cannot overflow.
        // With a limit of 1G, "4M" compares 4 with 1024 and passes, and "2G" compares 2 with 1 and
        // fails.
        valid = valid && value <= (most >> (10 * (unit + 1)));
        // This runs for a refused number too, where unsigned bits may be lost; `valid` is already
        // false by then, so the result is not used.
        value <<= 10 * (unit + 1);
        ++end;
    }
    // After a suffix `end` has moved past it, so "4KB" fails here on the B. The last test is what
    // bounds a number without a suffix.
    return valid && *end == '\0' && value <= most;
}

std::uint64_t parse_block_size(const char *text) {
    std::uint64_t value = 0;
    // The result is never 0, since 0 has no single bit set; parse_options relies on this to read 0
    // as "not given".
    if (!parse_size(text, BLOCK_FRAME_MAX_BLOCK_SIZE, value) || value < BLOCK_FRAME_MIN_BLOCK_SIZE ||
        !std::has_single_bit(value))
        usage_error("invalid block size " + tool::quoted_argument(text) + " (a power of two from 64K to 1G)");
    return value;
}

std::uint64_t parse_memory(const char *text) {
    std::uint64_t value = 0;
    // 0 is refused because parse_options takes a limit of 0 to mean that --memory was absent.
    if (!parse_size(text, UINT64_MAX, value) || value == 0)
        usage_error("invalid memory size " + tool::quoted_argument(text) + " (a number of bytes, K, M, G suffixes)");
    return value;
}

// Sets the operation, refusing two that contradict each other; -d beside
// -t is redundant but harmless, since testing is decompressing.
void set_operation(Options &options, Operation operation, bool &explicitly_set) {
    // True when the current and the new operation are a and b in either order, so "-d -t" and "-t
    // -d" come out alike.
    const auto pair = [&](Operation a, Operation b) {
        return (options.operation == a && operation == b) || (options.operation == b && operation == a);
    };
    // The operation held before the first explicit choice is only a default and conflicts with
    // nothing; repeating the same option is accepted too.
    if (explicitly_set && options.operation != operation) {
        if (pair(Operation::decompress, Operation::test)) {
            // Test wins over decompress, so nothing is written. The flag stays set, so a later -z
            // or -l is still refused.
            options.operation = Operation::test;
            return;
        }
        usage_error("conflicting operations: choose one of -z, -d, -t and -l");
    }
    options.operation = operation;
    explicitly_set = true;
}

// An empty `output` means that -o was not given, which holds because the -o case refuses an empty
// name.
void check_combinations(const Options &options) {
    const bool writes = options.operation == Operation::compress || options.operation == Operation::decompress;
    if (!options.output.empty() && !writes) usage_error("-o cannot be used with -t or -l");
    if (!options.output.empty() && options.to_standard_output) usage_error("-o and -c cannot be used together");
    if (!options.output.empty() && options.files.size() > 1) usage_error("-o takes one input file only");
    // "-o -" counts as standard output here, like -c: the source may go only when the result is
    // put in a named file.
    if (options.remove_source && (options.to_standard_output || options.output == "-" || !writes)) {
        usage_error("--rm cannot be used with -c, -t or -l");
    }
}

}  // namespace

Options parse_options(int argc, char **argv) {
    Options options;
    bool operation_set = false;
    bool threads_set = false;
    opterr = 0;  // the messages below name the program as bpk, whatever argv[0] is
    for (;;) {
        // Kept for the error message: getopt_long moves optind on only when it has finished a
        // word, so comparing the two tells which word held a bad option.
        const int previous_index = optind;
        // The leading colon makes a missing argument come back as ':' instead of '?', which lets
        // the default case word the two errors differently.
        const int option = getopt_long(argc, argv, ":dztlco:fkT:B:qvh123456789", long_options, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'd':
                set_operation(options, Operation::decompress, operation_set);
                break;
            case 'z':
                set_operation(options, Operation::compress, operation_set);
                break;
            case 't':
                set_operation(options, Operation::test, operation_set);
                break;
            case 'l':
                set_operation(options, Operation::list, operation_set);
                break;
            case 'c':
                options.to_standard_output = true;
                break;
            case 'o':
                if (*optarg == '\0') usage_error("-o needs a file name, not an empty one");
                options.output = optarg;
                break;
            case 'f':
                options.force = true;
                break;
            case 'k':
                options.remove_source = false;
                // -k and --rm set the same field, so whichever comes last wins.
                break;
            case option_rm:
                options.remove_source = true;
                break;
            case 'T':
                options.threads = parse_threads(optarg);
                threads_set = true;
                break;
            case 'B':
                options.block_size = parse_block_size(optarg);
                break;
            case option_memory:
                options.memory_limit = parse_memory(optarg);
                break;
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                // '7' gives 1 + 6 = 7. Each digit is an option of its own, so "-19" sets level 1
                // and then 9, and the last one stands.
                options.level = BLOCK_LEVEL_MIN + (option - '1');
                break;
            case option_fast:
                options.level = BLOCK_LEVEL_MIN;
                break;
            case option_best:
                options.level = BLOCK_LEVEL_MAX;
                break;
            case option_no_check:
                options.checksums = false;
                break;
            case option_no_index:
                options.seek_index = false;
                break;
            case option_no_sparse:
                options.sparse = false;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'v':
                options.verbose = true;
                break;
            case 'h':
                std::fputs(usage_text, stdout);
                // No break follows, so this depends on the call not returning; control would
                // otherwise run on into the version case.
                tool::exit_after_output();
            case option_version:
                tool::print_version("bpk");
            default: {
                // A long option is named as written; a short one, possibly
                // inside a cluster, by its letter.
                const char *word = argv[optind > previous_index ? optind - 1 : previous_index];
                // For "-qxv" with x unknown, optind has not moved, the word is "-qxv" and the
                // message names "-x" from optopt. For "--bogus" optind has moved past it, so the
                // word before optind is shown whole.
                const bool long_form = std::strncmp(word, "--", 2) == 0;
                const std::string name = long_form ? std::string(word) : std::string("-") + static_cast<char>(optopt);
                usage_error(option == ':' ? "option " + tool::quoted_argument(name) + " needs an argument"
                                          : "invalid option " + tool::quoted_argument(name));
            }
        }
    }
    // getopt_long by default moves operands behind the options, so "bpk a -v b" leaves a and b
    // here in their order.
    for (int i = optind; i < argc; ++i) options.files.emplace_back(argv[i]);
    if (options.files.empty()) options.files.emplace_back("-");
    // Has to come before the memory default, which is computed from the thread count.
    if (!threads_set) options.threads = available_cores();
    if (options.block_size == 0) options.block_size = BLOCK_FRAME_DEFAULT_BLOCK_SIZE;
    // A frame or bare block asking more is refused unless --memory allows it.
    if (options.memory_limit == 0) options.memory_limit = tool::default_decode_memory(options.threads);
    // Done last, since options may come in any order and the number of files is known only now.
    check_combinations(options);
    return options;
}

}  // namespace blockpack::bpk
