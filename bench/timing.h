/*
 * Timing of repeated calls.
 *
 * A measurement is a number of samples; each sample times a batch of calls
 * and yields the time of one call. Batches keep very short calls (a few
 * microseconds on small inputs) well above the clock's resolution, and
 * several samples give a best case (the codec's speed with the least
 * interference) and a median (what a run typically sees). The caller may
 * take the samples of several measurements in turns, so that a machine whose
 * speed drifts meets all of them alike.
 */
#ifndef BENCH_TIMING_H
#define BENCH_TIMING_H

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct budget {
    double seconds = 0.3;  // aimed-at total time of one measurement
    int samples = 0;       // fixed number of one-call samples; 0: derive from `seconds`
};

struct schedule {
    int samples = 1;
    long batch = 1;  // calls per sample
};

struct timing {
    double best = 0;    // seconds per call
    double median = 0;  // seconds per call
};

// The samples for a call that took `first_seconds` once: with a fixed sample
// count, that many single calls; otherwise at least 3 and up to 11 samples,
// each a batch sized so that all of them together take about the budget's
// seconds.
schedule plan(double first_seconds, const budget &limits);

// Seconds per call of `batch` calls in a row.
double time_batch(const std::function<void()> &call, long batch);

// The best and the median of per-call times; `samples` is not empty.
timing summarize(std::vector<double> samples);

// Binds the process to one CPU so that every codec runs on the same core
// with the same caches; `cpu` < 0 picks the highest-numbered CPU the
// process may use. Returns the CPU chosen; exits with a message on failure.
int pin_to_cpu(int cpu);

// The command line of a benchmark that times files in interleaved rounds on
// one CPU: [--rounds N] [--cpu N] FILE...; prints `usage` and exits with
// status 2 on anything else, or with no file.
struct round_options {
    int rounds = 15;
    int cpu = -1;  // as pin_to_cpu takes it
    std::vector<std::string> files;
};
round_options parse_round_options(int argc, char **argv, const char *usage);

}  // namespace bench

#endif
