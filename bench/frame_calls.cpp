// Per-call time of the frame library's one-shot calls on chunks of the
// sizes a store of chunks hands it (64 KiB, 1 MiB), at 0, 1 and 4 threads:
// the call without a context, which starts any workers for the call, a
// context made and freed around each call (what a binding did before it
// could keep one), and one context kept and reused. Pseudo-text, default
// params (4 MiB blocks, so a 1 MiB chunk is one block).
//
// Usage: frame_calls [cpu]   (pin the process to that CPU first; the
// workers run on the CPUs the process may use, so give it a few:
// taskset -c 10-13 frame_calls 10 pins the caller to 10, the workers to
// 10-13)
#include "block_frame.h"
#include "inputs.h"
#include "timing.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

double microseconds(const std::function<void()> &call) {
    const bench::budget limits;
    call();  // the first call pays for pages first touched
    const double once = bench::time_batch(call, 1);
    const bench::schedule plan = bench::plan(once, limits);
    std::vector<double> samples;
    for (int k = 0; k < plan.samples; ++k) samples.push_back(bench::time_batch(call, plan.batch));
    return bench::summarize(samples).median * 1e6;
}

void check(block_frame_status status) {
    if (status != BLOCK_FRAME_OK) {
        std::fprintf(stderr, "frame_calls: %s\n", block_frame_message(status));
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        // The caller's thread alone: workers started later may use the rest.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::atoi(argv[1]), &one);
        if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return 1;
    }
    std::printf("%-10s %7s %-11s %10s %10s\n", "call", "chunk", "context", "threads", "us/call");
    for (const uint64_t size : {uint64_t{64} << 10, uint64_t{1} << 20}) {
        const Bytes content = bench::pseudo_text(size);
        block_frame_params params = block_frame_default_params();
        Bytes frame(block_frame_compress_bound(content.size(), &params));
        size_t frame_size = 0;
        check(block_frame_compress(content.data(), content.size(), frame.data(), frame.size(), &frame_size, &params));
        Bytes out(content.size());
        for (const unsigned threads : {0u, 1u, 4u}) {
            params.threads = threads;
            block_frame_status status;
            block_frame_encoder *encoder = block_frame_encoder_create(&params, &status);
            block_frame_decoder *decoder = block_frame_decoder_create(threads, &status);
            if (encoder == nullptr || decoder == nullptr) check(status);
            size_t written = 0;
            const auto compress_fresh = [&] {
                block_frame_encoder *e = block_frame_encoder_create(&params, &status);
                check(block_frame_compress_with(e, content.data(), content.size(), frame.data(), frame.size(), &written,
                                                &params));
                block_frame_encoder_free(e);
            };
            const auto decompress_fresh = [&] {
                block_frame_decoder *d = block_frame_decoder_create(threads, &status);
                check(block_frame_decompress_with(d, frame.data(), frame_size, out.data(), out.size(), &written));
                block_frame_decoder_free(d);
            };
            const struct {
                const char *call, *context;
                std::function<void()> run;
            } rows[] = {
                {"compress", "none",
                 [&] {
                     check(block_frame_compress(content.data(), content.size(), frame.data(), frame.size(), &written,
                                                &params));
                 }},
                {"compress", "fresh", compress_fresh},
                {"compress", "reused",
                 [&] {
                     check(block_frame_compress_with(encoder, content.data(), content.size(), frame.data(),
                                                     frame.size(), &written, &params));
                 }},
                {"decompress", "none",
                 [&] { check(block_frame_decompress(frame.data(), frame_size, out.data(), out.size(), &written)); }},
                {"decompress", "fresh", decompress_fresh},
                {"decompress", "reused",
                 [&] {
                     check(block_frame_decompress_with(decoder, frame.data(), frame_size, out.data(), out.size(),
                                                       &written));
                 }},
            };
            for (const auto &row : rows)
                std::printf("%-10s %6lluK %-11s %10u %10.1f\n", row.call, static_cast<unsigned long long>(size >> 10),
                            row.context, threads, microseconds(row.run));
            block_frame_encoder_free(encoder);
            block_frame_decoder_free(decoder);
        }
    }
    return 0;
}
