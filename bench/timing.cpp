/*
 * Turns the duration of one trial call into a sampling schedule, times batches against a monotonic
 * clock, and reduces the per-call times to a best and a median. These steps share no state; the
 * caller carries schedule and samples between them. The process-level helpers exit with status 2
 * on failure, so their callers check nothing.
 */
#include "timing.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

schedule plan(const double first_seconds, const budget &limits) {
    if (limits.samples > 0) return {limits.samples, 1};
    // Keeps the divisor above zero when the clock saw no time pass.
    const double per_call = std::max(first_seconds, 1e-9);
    // With 0.3 s and a first call of 0.01 s, 30 is clamped to 11 samples, and 0.3 / 11 / 0.01 =
    // 2.7 rounds to batches of 3.
    const int samples = static_cast<int>(std::clamp(limits.seconds / per_call, 3.0, 11.0));
    return {samples, std::max(1L, std::lround(limits.seconds / samples / per_call))};
}

double time_batch(const std::function<void()> &call, const long batch) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < batch; ++i) call();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / static_cast<double>(batch);
}

timing summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const size_t middle = samples.size() / 2;
    const double median = samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
    return {samples.front(), median};
}

int pin_to_cpu(int cpu) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        std::perror("codec_bench: sched_getaffinity");
        std::exit(2);
    }
    if (cpu < 0) {
        for (int c = CPU_SETSIZE - 1; c >= 0 && cpu < 0; --c) {
            if (CPU_ISSET(c, &allowed)) cpu = c;
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    // An index outside the set, or -1 when the search found none, leaves the set empty, which the
    // count test catches.
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &one);
    if (CPU_COUNT(&one) != 1 || sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "codec_bench: cannot pin to CPU %d\n", cpu);
        std::exit(2);
    }
    return cpu;
}

round_options parse_round_options(int argc, char **argv, const char *usage) {
    round_options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--rounds" || arg == "--cpu") && i + 1 < argc) {
            (arg == "--rounds" ? options.rounds : options.cpu) = std::atoi(argv[++i]);
        } else if (arg.rfind("--", 0) == 0) {
            // Emptying the list forces the usage exit below; an option missing its value lands
            // here too.
            options.files.clear();
            break;
        } else {
            options.files.push_back(arg);
        }
    }
    if (options.files.empty() || options.rounds < 1) {
        std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(2);
    }
    return options;
}

}  // namespace bench
