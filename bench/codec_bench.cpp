/*
 * codec_bench: blockpack's block codec beside the established fast codecs,
 * in one process on one pinned core.
 *
 *   codec_bench [OPTIONS] FILE...       every codec on each file, and the total
 *   codec_bench --sweep [OPTIONS] FILE  every codec on inputs of growing size
 *   codec_bench --help                  the options
 *
 * Every codec's output is decoded and compared with its input before it is
 * timed; a mismatch aborts the run.
 */
#include "codecs.h"
#include "inputs.h"
#include "report.h"
#include "run_codecs.h"
#include "timing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Defaults apply to options that are not given. An empty codecs string selects the whole standard
// list, and an empty tsv means that no TSV is written.
struct options {
    bool sweep = false;
    bench::budget limits;
    std::string codecs;
    std::string tsv;
    int cpu = -1;
    uint64_t min_size = 4ull << 10;
    uint64_t max_size = 1ull << 30;
    std::vector<std::string> files;
};

constexpr const char *usage_text =
    "usage: codec_bench [OPTIONS] FILE...        every codec on each file, and the total\n"
    "       codec_bench --sweep [OPTIONS] FILE   every codec on inputs of growing size,\n"
    "                                            cut from FILE and generated as text\n"
    "options:\n"
    "  --seconds S    time budget of one measurement (default 0.3)\n"
    "  --reps N       exactly N timed calls per measurement instead\n"
    "  --codecs LIST  comma-separated codec names (default: all of them: blockpack,\n"
    "                 blockpack-safe, lz4, snappy, lzo1x-1, zstd:1, zstd:-5, memcpy);\n"
    "                 also, by name only, blockpack:2 to blockpack:9 (the codec's\n"
    "                 levels), lz4hc:1 to lz4hc:12 and zstd at any level\n"
    "  --tsv PATH     also write the rows as TSV\n"
    "  --cpu N        the CPU to run on (default: the highest one allowed)\n"
    "  --min-size B, --max-size B\n"
    "                 the sweep's smallest and largest input (default 4K and 1G;\n"
    "                 K, M and G suffixes are binary); sizes grow fourfold\n";

// For bad arguments: the text goes to stderr with status 2, while --help prints the same text to
// stdout and exits with 0.
[[noreturn]] void usage() {
    std::fputs(usage_text, stderr);
    std::exit(2);
}

// Reads a decimal number with at most one unit letter; text left over after that ends in usage().
// Zero is refused as well, because run_sweep grows the size by multiplication and would never get
// past zero.
uint64_t parse_size(const char *text) {
    char *end = nullptr;
    uint64_t value = std::strtoull(text, &end, 10);
    const size_t unit = std::string_view("KMG").find(*end);  // K, M, G: 2^10, 2^20, 2^30
    if (*end != '\0' && unit != std::string_view::npos) {
        // unit is the letter's index in "KMG", so 64M has unit 1 and shifts by 20 bits: 64 << 20 =
        // 67108864.
        value <<= 10 * (unit + 1);
        ++end;
    }
    if (*end != '\0' || value == 0) usage();
    return value;
}

options parse(const int argc, char **argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and advances i past it, so that the loop
        // does not read it again as an option or a file. An option that ends the command line
        // without its value ends in usage().
        const auto value = [&] {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--help") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        }
        if (arg == "--sweep")
            o.sweep = true;
        else if (arg == "--seconds")
            o.limits.seconds = std::atof(value());
        else if (arg == "--reps")
            o.limits.samples = std::atoi(value());
        else if (arg == "--codecs")
            o.codecs = value();
        else if (arg == "--tsv")
            o.tsv = value();
        else if (arg == "--cpu")
            o.cpu = std::atoi(value());
        else if (arg == "--min-size")
            o.min_size = parse_size(value());
        else if (arg == "--max-size")
            o.max_size = parse_size(value());
        else if (arg.starts_with("--"))
            usage();
        else
            o.files.push_back(arg);
    }
    // A sweep cuts its slices from one file, so it takes exactly one. atof gives 0 for text that
    // is not a number, so such a --seconds is refused here too. A minimum above the maximum would
    // leave the sweep with no sizes to run.
    if (o.files.empty() || (o.sweep && o.files.size() != 1) || o.limits.seconds <= 0 || o.limits.samples < 0 ||
        o.min_size > o.max_size) {
        usage();
    }
    return o;
}

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Measures the files one after another, printing each table as it is finished, and keeps the rows
// for the totals and the TSV.
std::vector<bench::result> run_files(const options &o, const std::vector<bench::codec> &codecs) {
    std::vector<bench::result> rows;
    for (const std::string &path : o.files) {
        const std::vector<uint8_t> data = bench::read_file(path);
        if (data.empty()) continue;  // no codec has anything to do
        const auto file_rows = bench::run_codecs(base_name(path), data, codecs, o.limits);
        bench::print_table(stdout, file_rows);
        std::fputc('\n', stdout);
        // Shows each finished table at once even when stdout is a pipe or a file, where it would
        // otherwise sit in the buffer during the next measurements.
        std::fflush(stdout);
        rows.insert(rows.end(), file_rows.begin(), file_rows.end());
    }
    // The totals are taken while rows holds nothing but per-file rows; they are appended only
    // afterwards, so they never count themselves.
    const auto total = bench::totals(rows, "TOTAL");
    bench::print_table(stdout, total);
    rows.insert(rows.end(), total.begin(), total.end());
    return rows;
}

std::vector<bench::result> run_sweep(const options &o, const std::vector<bench::codec> &codecs) {
    const std::vector<uint8_t> file = bench::read_file(o.files.front());
    // repeat_to_size steps forward by the length of its data, so an empty file would keep it
    // looping forever.
    if (file.empty()) usage();
    const std::string slice_name = "slice:" + base_name(o.files.front());
    std::vector<bench::result> rows;
    // The defaults give ten sizes, 2^12, 2^14 and so on up to 2^30. The maximum is a limit and not
    // necessarily a size that is run: from 4K with a maximum of 10K, only 4K is measured, since
    // 16K is already above it.
    for (uint64_t size = o.min_size; size <= o.max_size; size *= 4) {
        for (const bool generated : {false, true}) {
            const std::vector<uint8_t> input = generated ? bench::pseudo_text(size) : bench::repeat_to_size(file, size);
            const auto size_rows = bench::run_codecs(generated ? "pseudo-text" : slice_name, input, codecs, o.limits);
            bench::print_table(stdout, size_rows);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            rows.insert(rows.end(), size_rows.begin(), size_rows.end());
        }
    }
    return rows;
}

}  // namespace

int main(const int argc, char **argv) {
    const options o = parse(argc, argv);
    // Names are resolved before any file is read, so an unknown codec ends the run before time
    // goes into measuring.
    const std::vector<bench::codec> codecs = bench::select_codecs(o.codecs);
    const int cpu = bench::pin_to_cpu(o.cpu);
    std::printf("pinned to CPU %d\n\n", cpu);
    const std::vector<bench::result> rows = o.sweep ? run_sweep(o, codecs) : run_files(o, codecs);
    // Written once, after all measurements; a run that exits early, for example on an unreadable
    // file, does not reach this point.
    if (!o.tsv.empty()) bench::write_tsv(o.tsv, rows);
    return 0;
}
