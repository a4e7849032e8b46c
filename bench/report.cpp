/*
 * Turns measured results into an aligned table or TSV rows, and can fold the results of several
 * inputs into one row per codec. The folded rows have the same type as measured ones, so either
 * writer accepts them. Both writers pass through one formatter that turns seconds per call into
 * MB/s, so they differ only in the format strings they hand it.
 */
#include "report.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace bench {
namespace {

double mb_per_second(const uint64_t bytes, const double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// The speed columns of one direction: best and median MB/s, or `missing`.
std::string speeds(const std::optional<timing> &t, const uint64_t bytes, const char *format, const char *missing) {
    if (!t) return missing;
    char text[64];
    std::snprintf(text, sizeof text, format, mb_per_second(bytes, t->best), mb_per_second(bytes, t->median));
    return text;
}

// Table strings fill 19 columns (9 + 1 + 9), the width of the speed headings, so a row without a
// timing stays aligned.
constexpr const char *table_speeds = "%9.1f %9.1f";
constexpr const char *table_missing = "        -         -";
constexpr const char *tsv_speeds = "%.1f\t%.1f";
constexpr const char *tsv_missing = "-\t-";

// The sum stays absent until a first timing arrives, so a codec never timed in this direction
// still prints dashes rather than a zero time. The median becomes a sum of medians.
void add(std::optional<timing> &sum, const std::optional<timing> &t) {
    if (!t) return;
    if (!sum) sum = timing{};
    sum->best += t->best;
    sum->median += t->median;
}

}  // namespace

// Only bytes and seconds are added, never speeds: 10 MB in 0.1 s and 90 MB in 0.3 s give 100 MB in
// 0.4 s, or 250 MB/s, not the 200 that averaging 100 and 300 would give. Rows keep the order in
// which codecs first appear.
std::vector<result> totals(const std::vector<result> &results, const std::string &input_name) {
    std::vector<result> rows;
    for (const result &r : results) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const result &t) { return t.codec == r.codec; });
        if (row == rows.end()) {
            rows.push_back({input_name, 0, r.codec, 0, {}, {}});
            // The push may have moved the rows, so the iterator is taken afresh.
            row = rows.end() - 1;
        }
        row->bytes += r.bytes;
        row->compressed += r.compressed;
        add(row->compress, r.compress);
        add(row->decompress, r.decompress);
    }
    return rows;
}

void print_table(std::FILE *out, const std::vector<result> &results) {
    // Starts at the length of the heading "input", so short names cannot make the column narrower
    // than it.
    size_t input_width = 5;
    for (const result &r : results) input_width = std::max(input_width, r.input.size());
    const int w = static_cast<int>(input_width);
    std::fprintf(out, "%-*s %12s  %-14s %19s  %19s  %12s %7s\n", w, "input", "bytes", "codec", "compress MB/s",
                 "decompress MB/s", "compressed", "size");
    std::fprintf(out, "%-*s %12s  %-14s %9s %9s  %9s %9s\n", w, "", "", "", "best", "median", "best", "median");
    std::string last_input;
    for (const result &r : results) {
        // A blank line separates inputs; this relies on rows of one input being adjacent.
        if (!last_input.empty() && r.input != last_input) std::fputc('\n', out);
        last_input = r.input;
        std::fprintf(out, "%-*s %12llu  %-14s %s  %s  %12llu %6.1f%%\n", w, r.input.c_str(),
                     static_cast<unsigned long long>(r.bytes), r.codec.c_str(),
                     speeds(r.compress, r.bytes, table_speeds, table_missing).c_str(),
                     speeds(r.decompress, r.bytes, table_speeds, table_missing).c_str(),
                     static_cast<unsigned long long>(r.compressed),
                     100.0 * static_cast<double>(r.compressed) / static_cast<double>(r.bytes));
    }
}

void write_tsv(const std::string &path, const std::vector<result> &results) {
    std::FILE *const out = std::fopen(path.c_str(), "w");
    if (!out) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::fprintf(out,
                 "input\tbytes\tcodec\tcompressed\tcompress_best_mbps\tcompress_median_mbps\t"
                 "decompress_best_mbps\tdecompress_median_mbps\n");
    for (const result &r : results) {
        std::fprintf(out, "%s\t%llu\t%s\t%llu\t%s\t%s\n", r.input.c_str(), static_cast<unsigned long long>(r.bytes),
                     r.codec.c_str(), static_cast<unsigned long long>(r.compressed),
                     speeds(r.compress, r.bytes, tsv_speeds, tsv_missing).c_str(),
                     speeds(r.decompress, r.bytes, tsv_speeds, tsv_missing).c_str());
    }
    // Buffered output may reach the disk only at the close, so a full disk can first show here.
    if (std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
}

}  // namespace bench
