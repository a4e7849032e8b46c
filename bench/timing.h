/*
 * Timing of repeated calls.
 *
 * A measurement is a number of samples; each sample times a batch of calls
 * and yields the time of one call. Batches keep very short calls (a few
 * microseconds on small inputs) well above the clock's resolution, and
 * several samples give a best case (the codec's speed with the least
 * interference) and a median (what a run typically sees).
 */
#ifndef BENCH_TIMING_H
#define BENCH_TIMING_H

#include <functional>

namespace bench {

struct budget {
    double seconds = 0.3;  // aimed-at total time of one measurement
    int samples = 0;       // fixed number of one-call samples; 0: derive from `seconds`
};

struct timing {
    double best = 0;    // seconds per call
    double median = 0;  // seconds per call
};

// Times `call`, which has just run once taking `first_seconds`: with a fixed
// sample count, that many single calls; otherwise at least 3 and up to 11
// samples, each a batch sized so that all of them together take about the
// budget's seconds.
timing measure(const std::function<void()> &call, double first_seconds, const budget &limits);

// Binds the process to one CPU so that every codec runs on the same core
// with the same caches; `cpu` < 0 picks the highest-numbered CPU the
// process may use. Returns the CPU chosen; exits with a message on failure.
int pin_to_cpu(int cpu);

}  // namespace bench

#endif
