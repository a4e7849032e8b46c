// Whether writers in parallel fill one file faster than one writer does:
// copies a file (from the page cache, mapped and resident) into a new file
// with 1, 2, 4 and 8 threads, each writing every 4 MiB piece of its own with
// pwrite at its final offset, 1 MiB a call as bpk writes. Prints the best
// elapsed seconds of each thread count over the runs, taken in turns, each
// run's dirty pages flushed before the next.
//
// Usage: pwrite_threads INPUT OUTPUT [RUNS]   (OUTPUT is removed at the end)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t piece = std::size_t{4} << 20;
constexpr std::size_t call = std::size_t{1} << 20;

[[noreturn]] void fail(const char *what) {
    std::perror(what);
    std::exit(1);
}

// Thread k writes pieces k, k + threads, ...
void write_pieces(int out, const unsigned char *bytes, std::size_t size, unsigned k, unsigned threads) {
    for (std::size_t at = k * piece; at < size; at += threads * piece) {
        const std::size_t end = std::min(size, at + piece);
        for (std::size_t done = at; done < end;) {
            const ssize_t n = pwrite(out, bytes + done, std::min(call, end - done), static_cast<off_t>(done));
            if (n <= 0) fail("pwrite");
            done += static_cast<std::size_t>(n);
        }
    }
}

double copy_with(const char *output, const unsigned char *bytes, std::size_t size, unsigned threads) {
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) fail(output);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> writers;
    for (unsigned k = 0; k < threads; ++k) writers.emplace_back(write_pieces, out, bytes, size, k, threads);
    for (std::thread &writer : writers) writer.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    close(out);
    unlink(output);
    sync();
    return elapsed.count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pwrite_threads INPUT OUTPUT [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0) fail(argv[1]);
    const auto size = static_cast<std::size_t>(info.st_size);
    void *mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, in, 0);
    if (mapped == MAP_FAILED) fail("mmap");
    const auto *bytes = static_cast<const unsigned char *>(mapped);
    std::map<unsigned, double> best;
    for (int run = 0; run < runs; ++run) {
        for (const unsigned threads : {1u, 2u, 4u, 8u}) {
            const double seconds = copy_with(argv[2], bytes, size, threads);
            if (!best.contains(threads) || seconds < best[threads]) best[threads] = seconds;
        }
    }
    std::printf("%zu bytes into one file, best of %d runs\nthreads seconds\n", size, runs);
    for (const auto &[threads, seconds] : best) std::printf("%7u %7.3f\n", threads, seconds);
    munmap(mapped, size);
    close(in);
}
