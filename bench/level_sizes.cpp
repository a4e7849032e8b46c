/*
 * level_sizes: what each compression level writes for each file, cut into
 * pieces of one size, and where a level writes more than the level below
 * it or than level 1.
 *
 *   level_sizes PIECE_BYTES FILE...
 *
 * Per file it prints the total of every level's blocks over the file's
 * pieces, a star after a total above the level below's, and how many
 * pieces some level wrote larger than level 1 (never, by the library's
 * promise: the run exits 1 if it finds one). No timing.
 */
#include "block_codec.h"
#include "inputs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    const std::uint64_t piece = argc > 2 ? std::strtoull(argv[1], nullptr, 0) : 0;
    if (piece == 0 || piece > BLOCK_MAX_INPUT_SIZE) {
        std::fputs("usage: level_sizes PIECE_BYTES FILE...\n", stderr);
        return 2;
    }
    constexpr int levels = BLOCK_LEVEL_MAX - BLOCK_LEVEL_MIN + 1;
    std::vector<std::unique_ptr<std::uint64_t[]>> workspaces;
    for (int level = BLOCK_LEVEL_MIN; level <= BLOCK_LEVEL_MAX; ++level)
        workspaces.emplace_back(new std::uint64_t[block_compress_level_workspace_size(level) / 8 + 1]);
    std::vector<std::uint8_t> block(piece + BLOCK_COMPRESS_MARGIN);

    std::printf("pieces of %llu bytes; total block bytes per level, * where above the level below\n",
                static_cast<unsigned long long>(piece));
    std::printf("%-26s", "file");
    for (int level = BLOCK_LEVEL_MIN; level <= BLOCK_LEVEL_MAX; ++level)
        std::printf(" %10s", ("level " + std::to_string(level)).c_str());
    std::printf("  pieces above level 1\n");
    bool broken = false;
    for (int a = 2; a < argc; ++a) {
        const std::string path = argv[a];
        const std::vector<std::uint8_t> input = bench::read_file(path);
        std::uint64_t totals[levels] = {};
        std::uint64_t above_level_1 = 0;
        for (std::uint64_t at = 0; at < input.size(); at += piece) {
            const std::uint64_t n = std::min<std::uint64_t>(piece, input.size() - at);
            std::uint64_t level_1 = 0;
            for (int k = 0; k < levels; ++k) {
                const int level = BLOCK_LEVEL_MIN + k;
                const std::uint64_t length =
                    block_compress_level(input.data() + at, block.data(), n, level, workspaces[k].get(),
                                         block_compress_level_workspace_size(level));
                if (k == 0) level_1 = length;
                if (length > level_1) ++above_level_1;
                totals[k] += length;
            }
        }
        std::printf("%-26s", path.substr(path.find_last_of('/') + 1).c_str());
        for (int k = 0; k < levels; ++k)
            std::printf(" %9llu%s", static_cast<unsigned long long>(totals[k]),
                        k > 0 && totals[k] > totals[k - 1] ? "*" : " ");
        std::printf("  %llu\n", static_cast<unsigned long long>(above_level_1));
        std::fflush(stdout);
        broken = broken || above_level_1 != 0;
    }
    return broken ? 1 : 0;
}
