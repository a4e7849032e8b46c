/*
 * The benchmark's output: an aligned table for people and TSV for the chart.
 *
 * Speeds are MB/s of input bytes (10^6 bytes per second) in both directions,
 * so that compression and decompression of one file compare directly. A
 * total over several inputs divides the summed bytes by the summed times,
 * which weighs every input by its size, as one long run over all of them
 * would.
 */
#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include "run_codecs.h"

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// One row per codec, named `input_name`, summing the rows of `results`.
std::vector<result> totals(const std::vector<result> &results, const std::string &input_name);

// Prints the rows as an aligned table.
void print_table(std::FILE *out, const std::vector<result> &results);

// Writes the rows as TSV with a header line; exits with a message when the
// file cannot be written.
void write_tsv(const std::string &path, const std::vector<result> &results);

}  // namespace bench

#endif
