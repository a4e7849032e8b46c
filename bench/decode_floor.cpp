/*
 * decode_floor: how far each decoder is from what this format's decoding
 * cannot avoid.
 *
 *   decode_floor [--rounds N] [--cpu N] FILE...
 *
 * A match names its source by a hash index alone, so any decoder of the
 * format must keep the table the compressor kept: every item start recorded
 * under the hash of its three bytes. The floor is that and nothing else:
 * one pass over the decoded output that records each item start as the
 * decoder does (the address and its mark), with the item starts listed
 * beforehand, untimed. Beside it stands memcpy of the decoded bytes, the
 * floor of any decoder at all. Per file (level 1, the whole file as one
 * block) each round times memcpy, the floor and both decoders, interleaved;
 * it prints each one's best MB/s of decoded output and each decoder's time
 * as a multiple of the floor's.
 */
#include "block_codec.h"
#include "block_format.h"
#include "inputs.h"
#include "timing.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace blockpack::format;

// The positions at which the items of a compressed block start, found by
// walking its control words and item codes (no source is resolved), up to
// the last position whose four bytes lie inside the output: the decoder
// records no later one.
std::vector<uint32_t> item_starts(const std::vector<uint8_t> &block, uint64_t size) {
    std::vector<uint32_t> starts;
    const uint8_t *in = block.data() + block_header_length(block.data());
    uint64_t out = 0;
    uint32_t flags = 1;
    while (out < size) {
        if (flags == 1) {
            flags = load_le32(in);
            in += control_word_size;
        }
        if (out + 4 <= size) starts.push_back(static_cast<uint32_t>(out));
        if (flags & 1) {
            const uint32_t code = in[0] | uint32_t{in[1]} << 8;
            const bool is_long = (code & 0xF) == 0;
            out += is_long ? in[2] : (code & 0xF) + 2;
            in += is_long ? 3 : 2;
        } else {
            ++out;
            ++in;
        }
        flags >>= 1;
    }
    return starts;
}

// The floor: the decoder's table rebuilt over `output`, as the decoder
// records it, and nothing else.
void rebuild_table(const std::vector<uint32_t> &starts, uint8_t *output, decoder_state *state) {
    for (const uint32_t p : starts) {
        const uint32_t h = triplet_hash(load_le32(output + p));
        state->hash_table[h] = output + p;
        state->hash_marks[h] = 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    const bench::round_options options =
        bench::parse_round_options(argc, argv, "decode_floor [--rounds N] [--cpu N] FILE...");
    const int rounds = options.rounds;
    std::printf(
        "pinned to CPU %d; best MB/s of decoded output over %d interleaved rounds;\n"
        "x floor: a decoder's time as a multiple of the table rebuild's\n",
        bench::pin_to_cpu(options.cpu), rounds);
    std::printf("%-26s %9s %9s %9s %9s %9s %9s\n", "file", "memcpy", "floor", "trusting", "x floor", "checked",
                "x floor");

    const auto encoder = std::make_unique<encoder_state>();
    const auto decoder = std::make_unique<decoder_state>();
    for (const std::string &path : options.files) {
        const std::vector<uint8_t> input = bench::read_file(path);
        if (input.empty()) continue;
        std::vector<uint8_t> block(input.size() + BLOCK_COMPRESS_MARGIN);
        block.resize(block_compress(input.data(), block.data(), input.size(), encoder.get()));
        std::vector<uint8_t> output(input.size());
        if (block_decompress(block.data(), output.data(), decoder.get()) != input.size() || output != input) {
            std::fprintf(stderr, "decode_floor: %s does not round-trip\n", path.c_str());
            return 1;
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (!(block[0] & flag_compressed)) {
            std::printf("%-26s stored: no item to record\n", name.c_str());
            continue;
        }
        const std::vector<uint32_t> starts = item_starts(block, input.size());

        enum { copy, floor, trusting, checked, kinds };
        std::vector<double> samples[kinds];
        auto run = [&](int kind) {
            switch (kind) {
                case copy:
                    std::memcpy(output.data(), input.data(), input.size());
                    break;
                case floor:
                    rebuild_table(starts, output.data(), decoder.get());
                    break;
                case trusting:
                    block_decompress(block.data(), output.data(), decoder.get());
                    break;
                default:
                    block_decompress_safe(block.data(), block.size(), output.data(), output.size(), decoder.get());
            }
        };
        for (int round = 0; round < rounds; ++round) {
            for (int j = 0; j < kinds; ++j) {
                const int kind = round % 2 ? kinds - 1 - j : j;
                samples[kind].push_back(bench::time_batch([&] { run(kind); }, 1));
            }
        }
        double best[kinds];
        for (int k = 0; k < kinds; ++k) best[k] = bench::summarize(samples[k]).best;
        const auto mbs = [&](int k) { return static_cast<double>(input.size()) / best[k] / 1e6; };
        std::printf("%-26s %9.0f %9.0f %9.0f %9.2f %9.0f %9.2f\n", name.c_str(), mbs(copy), mbs(floor), mbs(trusting),
                    best[trusting] / best[floor], mbs(checked), best[checked] / best[floor]);
        std::fflush(stdout);
    }
    return 0;
}
