// The levelled compressor: one entry for every level, each a parse of the
// same format that every decoder reads. Level 1 is the greedy engine of
// block_compress itself; the levels above it weigh more ways to cut the
// input into items and so leave better item starts for later matches to
// copy from: first a lazy parse that looks one or two positions ahead, then
// a shortest-path parse with a longer and longer walk back to each source.
// Each of them is measured against level 1's block of the same input, which
// it must not exceed.
#include "block_codec.h"
#include "block_parse.h"

#include <cstring>
#include <iterator>

namespace {

using namespace blockpack::format;

enum class parse_kind { greedy, lazy, optimal };

struct level_plan {
    parse_kind parse;
    lazy_options lazy;
    optimal_options optimal;
};

constexpr level_plan plans[] = {
    {parse_kind::greedy, {}, {}},        {parse_kind::lazy, {1}, {}},          {parse_kind::lazy, {2}, {}},
    {parse_kind::optimal, {}, {4, 18}},  {parse_kind::optimal, {}, {8, 24}},   {parse_kind::optimal, {}, {16, 48}},
    {parse_kind::optimal, {}, {32, 96}}, {parse_kind::optimal, {}, {64, 160}}, {parse_kind::optimal, {}, {256, 256}},
};
static_assert(std::size(plans) == BLOCK_LEVEL_MAX - BLOCK_LEVEL_MIN + 1, "a plan for every level");

bool known(int level) { return level >= BLOCK_LEVEL_MIN && level <= BLOCK_LEVEL_MAX; }

}  // namespace

extern "C" uint64_t block_compress_level_workspace_size(int level) {
    if (!known(level)) return 0;
    return plans[level - BLOCK_LEVEL_MIN].parse == parse_kind::greedy ? sizeof(encoder_state) : sizeof(level_workspace);
}

extern "C" uint64_t block_compress_level(const void *source, void *destination, uint64_t size, int level,
                                         void *workspace, uint64_t workspace_size) {
    if (!known(level) || workspace_size < block_compress_level_workspace_size(level)) return 0;
    if (reinterpret_cast<std::uintptr_t>(workspace) % alignof(level_workspace) != 0) return 0;
    const level_plan &plan = plans[level - BLOCK_LEVEL_MIN];
    if (plan.parse == parse_kind::greedy)
        return block_compress(source, destination, size, static_cast<encoder_state *>(workspace));
    if (size == 0 || size > BLOCK_MAX_INPUT_SIZE) return 0;

    // Level 1's block first: the parse must write a shorter body or the
    // same length, else level 1's block is made again and returned, so no
    // level writes a larger block than level 1 on any input.
    auto &space = *static_cast<level_workspace *>(workspace);
    const std::uint64_t greedy_total = block_compress(source, destination, size, &space.greedy);
    const std::uint64_t h = header_size_for(size);
    const bool greedy_compressed = greedy_total - h < size;
    const std::uint64_t most = greedy_compressed ? greedy_total - h : size - 1;

    const auto *in = static_cast<const std::uint8_t *>(source);
    auto *out = static_cast<std::uint8_t *>(destination);
    space.starts.clear();
    const std::uint64_t body_size = plan.parse == parse_kind::lazy
                                        ? encode_lazy(in, out + h, size, most, space.starts, plan.lazy)
                                        : encode_optimal(in, out + h, size, most, space, plan.optimal);
    if (body_size == 0 && greedy_compressed) return block_compress(source, destination, size, &space.greedy);
    const bool compressed = body_size != 0;
    if (!compressed) std::memcpy(out + h, in, size);
    const std::uint64_t total = (compressed ? body_size : size) + h;
    write_header(out, compressed, total, size);
    return total;
}
