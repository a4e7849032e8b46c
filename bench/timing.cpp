#include "timing.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

timing measure(const std::function<void()> &call, const double first_seconds, const budget &limits) {
    int samples = limits.samples;
    long batch = 1;
    if (samples == 0) {
        const double per_call = std::max(first_seconds, 1e-9);
        samples = static_cast<int>(std::clamp(limits.seconds / per_call, 3.0, 11.0));
        batch = std::max(1L, std::lround(limits.seconds / samples / per_call));
    }
    std::vector<double> times;
    for (int s = 0; s < samples; ++s) {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < batch; ++i) call();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count() / static_cast<double>(batch));
    }
    std::sort(times.begin(), times.end());
    const size_t middle = times.size() / 2;
    const double median =
        times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    return {times.front(), median};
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
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &one);
    if (CPU_COUNT(&one) != 1 || sched_setaffinity(0, sizeof one, &one) != 0) {
        std::fprintf(stderr, "codec_bench: cannot pin to CPU %d\n", cpu);
        std::exit(2);
    }
    return cpu;
}

}  // namespace bench
