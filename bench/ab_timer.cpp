/*
 * ab_timer: several builds of blockpack's codec, timed side by side in one
 * process, for A/B comparisons of engine changes and build flags.
 *
 *   ab_timer [--rounds N] [--cpu N] NAME=LIBRARY... -- FILE...
 *
 * Each LIBRARY is a shared build of the codec; each is loaded with its own
 * symbols, so builds of the same sources with different flags, or of
 * different revisions, sit in one address space. Per file, every build
 * compresses the file, and the blocks must be byte for byte the same; every
 * build's two decoders must give the file back. Then each round times one
 * batch of compress, decompress and checked-decompress calls of every
 * build, the order of the builds reversed every other round, so that a
 * machine whose speed drifts meets all builds alike. It prints, per file and
 * direction, each build's best and median MB/s over the rounds, and the
 * ratios of both to the first build's.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "block_codec.h"
#include "timing.h"

namespace {

using compress_fn = decltype(&block_compress);
using decompress_fn = decltype(&block_decompress);
using decompress_safe_fn = decltype(&block_decompress_safe);

struct build {
    std::string name;
    compress_fn compress;
    decompress_fn decompress;
    decompress_safe_fn decompress_safe;
};

// One timed batch repeats a call until about this many input bytes have
// gone through, so that small files are timed well above the clock's
// resolution.
constexpr double batch_bytes = 4e6;

[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "ab_timer: %s\n", message.c_str());
    std::exit(2);
}

template <class Fn>
Fn symbol(void *library, const char *name, const std::string &path) {
    void *address = dlsym(library, name);
    if (address == nullptr) fail(path + " has no " + name);
    return reinterpret_cast<Fn>(address);
}

build load(const std::string &argument) {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0) fail("not NAME=LIBRARY: " + argument);
    const std::string path = argument.substr(equals + 1);
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (library == nullptr) fail(dlerror());
    return {argument.substr(0, equals), symbol<compress_fn>(library, "block_compress", path),
            symbol<decompress_fn>(library, "block_decompress", path),
            symbol<decompress_safe_fn>(library, "block_decompress_safe", path)};
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Every build writes the same block for `input` and decodes it back with
// both decoders; returns the block.
struct states {
    encoder_state encoder;
    decoder_state decoder;
};

std::vector<uint8_t> checked_block(const std::vector<build> &builds, const std::vector<uint8_t> &input,
                                   const std::string &path, states &state) {
    std::vector<uint8_t> block(input.size() + BLOCK_COMPRESS_MARGIN);
    std::vector<uint8_t> other(block.size());
    std::vector<uint8_t> output(input.size());
    const uint64_t length = builds[0].compress(input.data(), block.data(), input.size(), &state.encoder);
    block.resize(length);
    for (const build &b : builds) {
        if (b.compress(input.data(), other.data(), input.size(), &state.encoder) != length ||
            std::memcmp(other.data(), block.data(), length) != 0)
            fail(b.name + " and " + builds[0].name + " write different blocks for " + path);
        std::fill(output.begin(), output.end(), 0);
        if (b.decompress(block.data(), output.data(), &state.decoder) != input.size() || output != input)
            fail(b.name + " does not decode " + path);
        std::fill(output.begin(), output.end(), 0);
        if (b.decompress_safe(block.data(), length, output.data(), output.size(), &state.decoder) != input.size() ||
            output != input)
            fail(b.name + "'s checked decoder does not decode " + path);
    }
    return block;
}

void report(const std::string &file, const char *direction, const std::vector<build> &builds,
            const std::vector<std::vector<double>> &seconds, size_t bytes) {
    std::printf("%-26s %-6s", file.c_str(), direction);
    std::string ratios;
    double first_best = 0;
    double first_median = 0;
    for (size_t k = 0; k < builds.size(); ++k) {
        const bench::timing t = bench::summarize(seconds[k]);
        const double best = static_cast<double>(bytes) / t.best / 1e6;
        const double median = static_cast<double>(bytes) / t.median / 1e6;
        std::printf(" %8.0f (%6.0f)", best, median);
        if (k == 0) {
            first_best = best;
            first_median = median;
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "  %.3f (%.3f)", best / first_best, median / first_median);
            ratios += text;
        }
    }
    std::printf("%s\n", ratios.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 15;
    int cpu = -1;
    std::vector<build> builds;
    std::vector<std::string> files;
    bool listing_files = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (listing_files) {
            files.push_back(arg);
        } else if (arg == "--") {
            listing_files = true;
        } else if ((arg == "--rounds" || arg == "--cpu") && a + 1 < argc) {
            (arg == "--rounds" ? rounds : cpu) = std::atoi(argv[++a]);
        } else {
            builds.push_back(load(arg));
        }
    }
    if (builds.empty() || files.empty() || rounds < 1)
        fail("usage: ab_timer [--rounds N] [--cpu N] NAME=LIBRARY... -- FILE...");
    std::printf("pinned to CPU %d; MB/s of input, best (median) over %d rounds\n", bench::pin_to_cpu(cpu), rounds);
    std::printf("%-26s %-6s", "file", "dir");
    for (const build &b : builds) std::printf(" %17s", b.name.c_str());
    std::printf("   ratios to %s\n", builds[0].name.c_str());

    static states state;
    for (const std::string &path : files) {
        const std::vector<uint8_t> input = read_file(path);
        if (input.empty()) fail(path + " is empty");
        const std::vector<uint8_t> block = checked_block(builds, input, path, state);
        std::vector<uint8_t> scratch(input.size() + BLOCK_COMPRESS_MARGIN);
        const long batch = std::max(1L, static_cast<long>(batch_bytes / static_cast<double>(input.size())));

        enum { compress, decompress, decompress_safe, directions };
        std::vector<std::vector<double>> seconds[directions];
        for (auto &per_build : seconds) per_build.resize(builds.size());
        for (int r = 0; r < rounds; ++r) {
            for (size_t j = 0; j < builds.size(); ++j) {
                const size_t k = r % 2 ? builds.size() - 1 - j : j;
                const build &b = builds[k];
                seconds[compress][k].push_back(bench::time_batch(
                    [&] { b.compress(input.data(), scratch.data(), input.size(), &state.encoder); }, batch));
                seconds[decompress][k].push_back(
                    bench::time_batch([&] { b.decompress(block.data(), scratch.data(), &state.decoder); }, batch));
                seconds[decompress_safe][k].push_back(bench::time_batch(
                    [&] {
                        b.decompress_safe(block.data(), block.size(), scratch.data(), input.size(), &state.decoder);
                    },
                    batch));
            }
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        report(name, "comp", builds, seconds[compress], input.size());
        report(name, "dec", builds, seconds[decompress], input.size());
        report(name, "safe", builds, seconds[decompress_safe], input.size());
        std::fflush(stdout);
    }
}
