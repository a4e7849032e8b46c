// The trusting decoder: for blocks the caller wrote itself. It checks
// nothing, so the engine runs with every guard answering yes at compile time.
#include "block_codec.h"
#include "block_decode_engine.h"
#include "block_format.h"

#include <cstdint>
#include <cstring>

namespace {

struct trusting_guard {
    static constexpr bool far_loop_apart = false;
    static constexpr bool can_read(const std::uint8_t *, std::size_t) { return true; }
    static constexpr bool control_word_ok(std::uint32_t) { return true; }
    static constexpr bool source_ok(const decoder_state *, std::uint32_t, const std::uint8_t *, std::uint32_t, bool) {
        return true;
    }
    static constexpr bool match_fits(std::uint64_t, std::uint32_t) { return true; }
    // Passes over the control word unread: every item in tail mode is a
    // literal, so a full word of literal flags stands for it.
    static constexpr std::uint32_t tail_control_word(const std::uint8_t *) { return control_sentinel; }
    static constexpr bool tail_flag_ok(std::uint32_t) { return true; }
    static constexpr bool finished(const std::uint8_t *, std::uint32_t) { return true; }
};

}  // namespace

extern "C" uint64_t block_decompress(const void *source, void *destination, decoder_state *state) {
    const auto *block = static_cast<const std::uint8_t *>(source);
    auto *out = static_cast<std::uint8_t *>(destination);
    std::uint64_t size = block_data_length(block);
    if (block[0] & flag_compressed) {
        size = decode_body(block, out, size, state, trusting_guard{});
    } else {
        std::memcpy(out, block + block_header_length(block), size);
    }
    state->reserved_word = 0;
    return size;
}
