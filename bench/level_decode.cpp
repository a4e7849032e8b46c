/*
 * level_decode: how fast the trusting decoder reads each compression
 * level's blocks, against level 1's, with the levels' rounds interleaved so
 * that a loaded machine whose speed drifts meets every level alike.
 *
 *   level_decode [--rounds N] [--cpu N] FILE...
 *
 * Per file, every level compresses the file once (each block is checked by
 * decoding it back); then each round times one decoding of every level's
 * block, the order of the levels reversed every other round. It prints,
 * per file, each level's best MB/s over the rounds and its ratio to level
 * 1's best, and marks a ratio below 0.95.
 */
#include "block_codec.h"
#include "inputs.h"
#include "timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    const bench::round_options options =
        bench::parse_round_options(argc, argv, "level_decode [--rounds N] [--cpu N] FILE...");
    const int rounds = options.rounds;
    std::printf("pinned to CPU %d; best MB/s of %d interleaved rounds, and the ratio to level 1\n",
                bench::pin_to_cpu(options.cpu), rounds);
    constexpr int levels = BLOCK_LEVEL_MAX - BLOCK_LEVEL_MIN + 1;
    std::printf("%-26s", "file");
    for (int level = BLOCK_LEVEL_MIN; level <= BLOCK_LEVEL_MAX; ++level)
        std::printf("  %12s", ("level " + std::to_string(level)).c_str());
    std::printf("\n");

    const auto decoder = std::make_unique<decoder_state>();
    for (const std::string &path : options.files) {
        const std::vector<uint8_t> input = bench::read_file(path);
        if (input.empty()) continue;
        std::vector<std::vector<uint8_t>> blocks(levels);
        std::vector<uint8_t> output(input.size());
        for (int k = 0; k < levels; ++k) {
            const int level = BLOCK_LEVEL_MIN + k;
            const uint64_t workspace_size = block_compress_level_workspace_size(level);
            const std::unique_ptr<void, decltype(&std::free)> workspace(std::malloc(workspace_size), std::free);
            blocks[k].resize(input.size() + BLOCK_COMPRESS_MARGIN);
            blocks[k].resize(block_compress_level(input.data(), blocks[k].data(), input.size(), level, workspace.get(),
                                                  workspace_size));
            if (blocks[k].empty() || block_decompress(blocks[k].data(), output.data(), decoder.get()) != input.size() ||
                output != input) {
                std::fprintf(stderr, "level_decode: %s: level %d does not round-trip\n", path.c_str(), level);
                return 1;
            }
        }
        std::vector<std::vector<double>> samples(levels);
        for (int round = 0; round < rounds; ++round) {
            for (int j = 0; j < levels; ++j) {
                const int k = round % 2 ? levels - 1 - j : j;
                samples[k].push_back(
                    bench::time_batch([&] { block_decompress(blocks[k].data(), output.data(), decoder.get()); }, 1));
            }
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-26s", name.c_str());
        const double base = bench::summarize(samples[0]).best;
        for (int k = 0; k < levels; ++k) {
            const double best = bench::summarize(samples[k]).best;
            std::printf("  %6.0f %4.2f%s", static_cast<double>(input.size()) / best / 1e6, base / best,
                        base / best < 0.95 ? "*" : " ");
        }
        std::printf("\n");
    }
    return 0;
}
