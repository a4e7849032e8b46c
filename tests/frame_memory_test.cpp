// The frame library's memory as a program that replaces the allocation
// functions sees it: every byte it takes is counted, and any one allocation
// can be made to fail. The decoder's memory limit must hold (nothing is
// allocated for a frame it refuses, fewer blocks are decoded at once when
// the limit is tight), and a call whose allocation fails must return a
// status, throw nothing and leak nothing.
#include "block_frame.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// Bytes held now and at most since the last reset, as asked for (not as the
// system rounds them).
std::atomic<std::uint64_t> live_bytes{0};
std::atomic<std::uint64_t> peak_bytes{0};
// While armed, the allocation numbered fail_at fails; allocations counts them.
std::atomic<bool> armed{false};
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> fail_at{0};

// Each allocation carries its size in front of the caller's bytes, in a
// prefix as wide as its alignment.
void *take(std::size_t size, std::size_t alignment) noexcept {
    // Testing for equality makes one allocation of a run fail and lets later ones succeed. The
    // atomic increment gives each thread's allocation a number of its own. A failed one returns
    // before live_bytes changes, so there is nothing to give back.
    if (armed && ++allocations == fail_at) return nullptr;
    void *block = nullptr;
    // With size 100 and alignment 16, 116 bytes are asked for, the caller gets start + 16, and the
    // 100 is stored just before that address. The shift by a whole alignment keeps the caller's
    // pointer aligned, and live_bytes rises by 100, not 116.
    if (posix_memalign(&block, alignment, size + alignment) != 0) return nullptr;
    auto *bytes = static_cast<unsigned char *>(block) + alignment;
    reinterpret_cast<std::size_t *>(bytes)[-1] = size;
    // The += yields the total right after this addition; a separate load could miss a peak when
    // another thread frees in between.
    const std::uint64_t now = live_bytes += size;
    std::uint64_t peak = peak_bytes;
    // A failed exchange reloads `peak` with the value now stored, and the loop goes on only while
    // this total is still higher, so a larger peak from another thread is not overwritten.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return bytes;
}

// Needs the alignment that take() was given: it is the distance back to the pointer posix_memalign
// returned, the one std::free accepts. Null is let through because deleting a null pointer is
// allowed.
void give(void *bytes, std::size_t alignment) noexcept {
    if (bytes == nullptr) return;
    auto *start = static_cast<unsigned char *>(bytes);
    live_bytes -= reinterpret_cast<std::size_t *>(start)[-1];
    std::free(start - alignment);
}

// The alignment that new must give when no align_val_t is passed. The unaligned forms of new and
// delete below share it, so give() steps back as far as take() stepped forward.
constexpr std::size_t plain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// The ordinary forms of new may not return null, so a failure becomes an exception here; the
// nothrow forms call take() directly and pass its null on.
void *take_or_throw(std::size_t size, std::size_t alignment) {
    void *bytes = take(size, alignment);
    if (bytes == nullptr) throw std::bad_alloc();
    return bytes;
}

}  // namespace

// These stand outside any namespace because they replace the global functions for the whole
// program, test framework included. They belong together as a set: give() reads a size in front of
// the pointer, so memory from a new that puts none there must not reach it.
void *operator new(std::size_t size) { return take_or_throw(size, plain); }
void *operator new[](std::size_t size) { return take_or_throw(size, plain); }
void *operator new(std::size_t size, std::align_val_t a) { return take_or_throw(size, static_cast<std::size_t>(a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return take_or_throw(size, static_cast<std::size_t>(a)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return take(size, plain); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return take(size, plain); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return take(size, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return take(size, static_cast<std::size_t>(a));
}
void operator delete(void *p) noexcept { give(p, plain); }
void operator delete[](void *p) noexcept { give(p, plain); }
// The size passed to a sized delete is not needed, since the prefix holds it.
void operator delete(void *p, std::size_t) noexcept { give(p, plain); }
void operator delete[](void *p, std::size_t) noexcept { give(p, plain); }
void operator delete(void *p, const std::nothrow_t &) noexcept { give(p, plain); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { give(p, plain); }
void operator delete(void *p, std::align_val_t a) noexcept { give(p, static_cast<std::size_t>(a)); }
void operator delete[](void *p, std::align_val_t a) noexcept { give(p, static_cast<std::size_t>(a)); }
void operator delete(void *p, std::size_t, std::align_val_t a) noexcept { give(p, static_cast<std::size_t>(a)); }
void operator delete[](void *p, std::size_t, std::align_val_t a) noexcept { give(p, static_cast<std::size_t>(a)); }
void operator delete(void *p, std::align_val_t a, const std::nothrow_t &) noexcept {
    give(p, static_cast<std::size_t>(a));
}
void operator delete[](void *p, std::align_val_t a, const std::nothrow_t &) noexcept {
    give(p, static_cast<std::size_t>(a));
}

namespace blockpack::test {
namespace {

// The bytes a call took beyond those held before it, at its peak.
class peak_watch {
public:
    // Brings the peak down to what is held now, so that earlier work does not count. There is one
    // peak for the whole program: a second watch started while one is running would reset it.
    peak_watch() : before_(live_bytes) { peak_bytes = before_; }
    std::uint64_t taken() const { return peak_bytes - before_; }

private:
    std::uint64_t before_;
};

// Drivers that allocate nothing of their own once started, so that every
// allocation while they run is the library's: the caller sizes `out`.
block_frame_status encode_into(block_frame_encoder *encoder, const Bytes &content, Bytes &out, std::size_t &size) {
    // Small offers of input and room make the encoder stop and resume many times. `at` moves by
    // `used`, so bytes the encoder left are offered again. The last argument turns true when an
    // offer reaches the end of the content, and stays so while the remaining output is drained.
    // For 25000 bytes, if each offer is taken whole, the offers are 10000, 10000 and 5000, then 0.
    std::size_t at = 0;
    size = 0;
    block_frame_status status;
    do {
        const std::size_t offer = std::min<std::size_t>(10000, content.size() - at);
        std::size_t used = 0, written = 0;
        status =
            block_frame_encode(encoder, content.data() + at, offer, &used, out.data() + size,
                               std::min<std::size_t>(7000, out.size() - size), &written, at + offer == content.size());
        at += used;
        size += written;
    } while (status == BLOCK_FRAME_MORE);
    return status;
}

// The same for content the encoder reads from the file open as `fd`.
block_frame_status encode_file_into(block_frame_encoder *encoder, int fd, Bytes &out, std::size_t &size) {
    size = 0;
    block_frame_status status;
    do {
        std::uint64_t used = 0;
        const void *bytes = nullptr;
        std::size_t written = 0;
        status = block_frame_encode_file(encoder, fd, 0, &used, &bytes, &written);
        // The encoder hands out a pointer to its output and is not told how large `out` is, so the
        // room is checked here before the copy. The copy is skipped for 0 bytes because `bytes`
        // may still be null.
        if (written > out.size() - size) return BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL;
        if (written > 0) std::memcpy(out.data() + size, bytes, written);
        size += written;
    } while (status == BLOCK_FRAME_MORE);
    return status;
}

block_frame_status decode_into(block_frame_decoder *decoder, const Bytes &frames, Bytes &out, std::size_t &size,
                               bool lent) {
    std::size_t at = 0;
    size = 0;
    for (;;) {
        const std::size_t offer = std::min<std::size_t>(30000, frames.size() - at);
        const bool ended = at + offer == frames.size();
        std::size_t used = 0, written = 0;
        block_frame_status status;
        if (lent) {
            const void *bytes = nullptr;
            status = block_frame_decode_lent(decoder, frames.data() + at, offer, &used, &bytes, &written, ended);
            if (written > out.size() - size) return BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL;
            if (written > 0) std::memcpy(out.data() + size, bytes, written);
        } else {
            status = block_frame_decode(decoder, frames.data() + at, offer, &used, out.data() + size,
                                        std::min<std::size_t>(5000, out.size() - size), &written, ended);
        }
        at += used;
        size += written;
        // BLOCK_FRAME_OK with input still to be offered does not end the loop, so frames that
        // follow one another are decoded in one run. An error ends it at once.
        if (block_frame_is_error(status) || (status == BLOCK_FRAME_OK && ended)) return status;
    }
}

// A frame header of 11 bytes (no content size) for blocks of `block_size`,
// as the streaming encoder writes it first.
Bytes header_for(std::uint64_t block_size) {
    block_frame_params params = block_frame_default_params();
    params.block_size = block_size;
    block_frame_encoder *encoder = block_frame_encoder_create(&params, nullptr);
    Bytes header(11);
    std::size_t used = 0, written = 0;
    EXPECT_EQ(block_frame_encode(encoder, nullptr, 0, &used, header.data(), header.size(), &written, 0),
              BLOCK_FRAME_MORE);
    EXPECT_EQ(written, header.size());
    block_frame_encoder_free(encoder);
    return header;
}

// Content from memory or read by the encoder from a file: within
// 3 x threads x block size + 4 MiB either way.
TEST(FrameMemory, TheEncoderStaysWithinItsBound) {
    constexpr std::uint64_t block_size = std::uint64_t{1} << 20;
    // For one thread the bound is 3 + 4 = 7 MiB, for three 9 + 4 = 13 MiB, against a little over
    // 12 MiB of content. With one thread, an encoder that kept the whole content in memory would
    // therefore fail.
    const Bytes content = text_like(12 * block_size + 5, 9);
    const ContentFile file(content);
    for (const unsigned threads : {1u, 3u}) {
        block_frame_params params = block_frame_default_params();
        params.block_size = block_size;
        params.threads = threads;
        params.content_size_known = 1;
        params.content_size = content.size();
        Bytes out(content.size());
        for (const bool from_file : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (from_file ? " threads, from a file" : " threads, from memory"));
            // Started after `out` and the file exist, so neither counts, and before the encoder is
            // created, so its own state does.
            const peak_watch watch;
            block_frame_encoder *encoder = block_frame_encoder_create(&params, nullptr);
            ASSERT_NE(encoder, nullptr);
            std::size_t size = 0;
            EXPECT_EQ(
                from_file ? encode_file_into(encoder, file.fd(), out, size) : encode_into(encoder, content, out, size),
                BLOCK_FRAME_OK);
            block_frame_encoder_free(encoder);
            EXPECT_LE(watch.taken(), 3 * threads * block_size + (std::uint64_t{4} << 20));
        }
    }
}

TEST(FrameMemory, AHostileHeaderIsRefusedBeforeItsBlocksGetAnyMemory) {
    // 11 bytes licensing 1 GiB blocks, then a block header that claims a
    // whole one: with a limit below what one such block needs, the decoder
    // refuses at the header and takes nothing sized by the block.
    Bytes frame = header_for(BLOCK_FRAME_MAX_BLOCK_SIZE);
    const Bytes block_header = {0x47, 0xFF, 0xFF, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80};
    frame.insert(frame.end(), block_header.begin(), block_header.end());
    for (const unsigned threads : {0u, 4u}) {
        for (const std::uint64_t limit :
             {std::uint64_t{64} << 20, block_frame_decoder_memory(BLOCK_FRAME_MAX_BLOCK_SIZE, 0) - 1}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", limit " + std::to_string(limit));
            block_frame_decoder *decoder = block_frame_decoder_create(threads, nullptr);
            ASSERT_NE(decoder, nullptr);
            ASSERT_EQ(block_frame_decoder_limit_memory(decoder, limit), BLOCK_FRAME_OK);
            Bytes out(1000);
            std::size_t used = 0, written = 0;
            const peak_watch watch;
            EXPECT_EQ(
                block_frame_decode(decoder, frame.data(), frame.size(), &used, out.data(), out.size(), &written, 0),
                BLOCK_FRAME_ERROR_MEMORY_LIMIT);
            EXPECT_LT(watch.taken(), std::uint64_t{1} << 20);
            EXPECT_LE(used, 11u + block_header.size());
            EXPECT_EQ(written, 0u);
            block_frame_info info{};
            EXPECT_EQ(block_frame_decoder_info(decoder, &info), BLOCK_FRAME_OK);
            EXPECT_EQ(info.block_size, BLOCK_FRAME_MAX_BLOCK_SIZE);
            // The frame states no content size: the block claims the most.
            EXPECT_EQ(block_frame_decoder_memory_needed(decoder),
                      block_frame_decoder_memory(BLOCK_FRAME_MAX_BLOCK_SIZE, 0));
            EXPECT_EQ(block_frame_decode(decoder, nullptr, 0, &used, out.data(), out.size(), &written, 1),
                      BLOCK_FRAME_ERROR_MEMORY_LIMIT);
            block_frame_decoder_free(decoder);
        }
    }
}

// 1 GiB blocks holding a few bytes, the content's size stated (as from a
// file) or not (as from a pipe, each block then counted by its own stated
// length): decoded under a limit of 64 KiB, in the memory of the content,
// by the streaming and the one-shot calls. A header that states more
// content than the limit allows is refused at once.
TEST(FrameMemory, FramesTakeMemoryByTheirContentNotTheirBlockSize) {
    const Bytes content = text_like(5000, 3);
    block_frame_params params = block_frame_default_params();
    params.block_size = BLOCK_FRAME_MAX_BLOCK_SIZE;
    const Bytes from_file = compress_whole(content, params);
    const Bytes from_pipe = stream_encode(content, params, 1000, 1000).bytes;
    const std::uint64_t limit = std::uint64_t{64} << 10;
    for (const unsigned threads : {0u, 4u}) {
        for (const Bytes *frame : {&from_file, &from_pipe}) {
            SCOPED_TRACE(std::to_string(threads) + (frame == &from_file ? " threads, from a file" : " from a pipe"));
            block_frame_decoder *decoder = block_frame_decoder_create(threads, nullptr);
            ASSERT_NE(decoder, nullptr);
            ASSERT_EQ(block_frame_decoder_limit_memory(decoder, limit), BLOCK_FRAME_OK);
            const peak_watch watch;
            // In pieces, so that the blocks go through the decoder's buffers.
            Bytes decoded, room(3000);
            std::size_t at = 0;
            block_frame_status status;
            do {
                const std::size_t piece = std::min<std::size_t>(700, frame->size() - at);
                std::size_t used = 0, written = 0;
                status = block_frame_decode(decoder, frame->data() + at, piece, &used, room.data(), room.size(),
                                            &written, at + piece == frame->size());
                at += used;
                decoded.insert(decoded.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
            } while (status == BLOCK_FRAME_MORE);
            EXPECT_EQ(status, BLOCK_FRAME_OK);
            EXPECT_EQ(decoded, content);
            std::size_t written = 0;
            EXPECT_EQ(block_frame_decompress_with(decoder, frame->data(), frame->size(), decoded.data(), decoded.size(),
                                                  &written),
                      BLOCK_FRAME_OK);
            EXPECT_EQ(decoded, content);
            EXPECT_LT(watch.taken(), limit);
            block_frame_decoder_free(decoder);
        }
    }
    params.content_size_known = 1;
    params.content_size = BLOCK_FRAME_MAX_BLOCK_SIZE;
    const Bytes header = stream_encode({}, params, 0, 100).bytes;  // refused, the header alone
    ASSERT_EQ(header.size(), 19u);
    block_frame_decoder *decoder = block_frame_decoder_create(0, nullptr);
    ASSERT_EQ(block_frame_decoder_limit_memory(decoder, limit), BLOCK_FRAME_OK);
    Bytes out(10);
    std::size_t used = 0, written = 0;
    EXPECT_EQ(block_frame_decode(decoder, header.data(), header.size(), &used, out.data(), out.size(), &written, 0),
              BLOCK_FRAME_ERROR_MEMORY_LIMIT);
    EXPECT_EQ(block_frame_decoder_memory_needed(decoder), block_frame_decoder_memory(BLOCK_FRAME_MAX_BLOCK_SIZE, 0));
    block_frame_decoder_free(decoder);
}

TEST(FrameMemory, ATightLimitDecodesFewerBlocksAtOnceWithTheSameOutput) {
    const std::uint64_t block_size = BLOCK_FRAME_MIN_BLOCK_SIZE;
    const Bytes content = text_like(24 * block_size + 123, 5);
    // Each frame has 25 blocks, more than the twelve shares of memory that eight threads may use,
    // and the second frame shows whether buffers carried over stay within the limit.
    const Bytes frames =
        concatenated({compress_whole(content, small_blocks()), compress_whole(content, small_blocks())});
    const Bytes expected = concatenated({content, content});
    const std::uint64_t one = block_frame_decoder_memory(block_size, 0);
    ASSERT_EQ(block_frame_decoder_memory(block_size, 8), 12 * one);
    struct Case {
        unsigned threads;
        std::uint64_t limit;
    };
    // `one` is the memory for decoding without threads, and eight threads need twelve times that.
    // The limits run from a single share, which must be enough even with eight threads, through 3
    // * one + 1, which is no whole number of shares, and exactly twelve, to no limit in effect.
    for (const Case c :
         {Case{8, one}, Case{8, 3 * one + 1}, Case{8, 12 * one}, Case{8, UINT64_MAX}, Case{1, one}, Case{0, one}}) {
        for (const bool lent : {false, true}) {
            SCOPED_TRACE(std::to_string(c.threads) + " threads, limit " + std::to_string(c.limit) +
                         (lent ? ", lent" : ""));
            block_frame_decoder *decoder = block_frame_decoder_create(c.threads, nullptr);
            ASSERT_NE(decoder, nullptr);
            ASSERT_EQ(block_frame_decoder_limit_memory(decoder, c.limit), BLOCK_FRAME_OK);
            Bytes out(expected.size());
            std::size_t size = 0;
            const peak_watch watch;
            EXPECT_EQ(decode_into(decoder, frames, out, size, lent), BLOCK_FRAME_OK);
            const std::uint64_t taken = watch.taken();
            block_frame_decoder_free(decoder);
            // The smaller of the two binds: 12 * one for eight threads with UINT64_MAX, the limit
            // itself for 3 * one + 1.
            EXPECT_LE(taken, std::min(c.limit, block_frame_decoder_memory(block_size, c.threads)));
            out.resize(size);
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(FrameMemory, ALimitIsHeldFromOneFrameToTheNext) {
    // Buffers kept from a frame of small blocks, or from one decoded under
    // a looser limit, must not stay beside those of the next frame.
    const Bytes content = text_like(40 * BLOCK_FRAME_MIN_BLOCK_SIZE, 9);
    const Bytes small = compress_whole(content, small_blocks());
    block_frame_params large = small_blocks();
    large.block_size = 16 * BLOCK_FRAME_MIN_BLOCK_SIZE;
    // Each limit is twice the need of one block of the second frame. In the first case the limit
    // stays and the blocks grow, 40 small ones becoming three large (40 / 16 = 2.5, rounded up);
    // in the second the same frame comes again under a lower limit.
    const std::uint64_t tight = 2 * block_frame_decoder_memory(large.block_size, 0);
    const std::uint64_t tighter = 2 * block_frame_decoder_memory(small_blocks().block_size, 0);
    const struct {
        const char *name;
        Bytes second;
        std::uint64_t first_limit, second_limit;
    } cases[] = {{"larger blocks", compress_whole(content, large), tight, tight},
                 {"a tighter limit", small, UINT64_MAX, tighter}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(content.size());
        std::size_t size = 0;
        constexpr std::size_t header = 19;  // with the content size
        const Bytes rest(c.second.begin() + header, c.second.end());
        block_frame_decoder *decoder = block_frame_decoder_create(8, nullptr);
        ASSERT_NE(decoder, nullptr);
        // Taken after creation, so the decoder's own state does not count against the limit, and
        // before the first frame, so buffers still held from that frame do.
        const std::uint64_t created = live_bytes;
        ASSERT_EQ(block_frame_decoder_limit_memory(decoder, c.first_limit), BLOCK_FRAME_OK);
        EXPECT_EQ(decode_into(decoder, small, out, size, false), BLOCK_FRAME_OK);
        ASSERT_EQ(block_frame_decoder_limit_memory(decoder, c.second_limit), BLOCK_FRAME_OK);
        // The limit holds from the second frame's header on.
        std::size_t used = 0, written = 0;
        // Only the header is given, with no room for output, so the call stops between the header
        // and the first block, where the measurement is to begin.
        EXPECT_EQ(block_frame_decode(decoder, c.second.data(), header, &used, out.data(), 0, &written, 0),
                  BLOCK_FRAME_MORE);
        EXPECT_EQ(used, header);
        // The peak restarts from what is held now, so a buffer kept from the first frame counts
        // even if nothing more is allocated.
        peak_bytes = live_bytes.load();
        EXPECT_EQ(decode_into(decoder, rest, out, size, false), BLOCK_FRAME_OK);
        EXPECT_LE(peak_bytes - created, c.second_limit);
        block_frame_decoder_free(decoder);
        EXPECT_EQ(out, content);
    }
}

// Runs `call` with its n-th allocation failing, for n = 1, 2, ... until it
// runs through without reaching n: each time it must give its result or
// BLOCK_FRAME_ERROR_OUT_OF_MEMORY (which `call` checks), never throw, and
// give back every byte.
void sweep_failing_allocations(const std::function<block_frame_status()> &call) {
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        // Read after the trace's string has been built, which lives to the end of this pass; read
        // earlier, that string would look like a leak.
        const std::uint64_t before = live_bytes;
        allocations = 0;
        fail_at = n;
        // Armed last, so that counting starts with the counter at 0 and the target set.
        armed = true;
        block_frame_status status = BLOCK_FRAME_OK;
        bool threw = false;
        try {
            status = call();
        } catch (...) {
            threw = true;
        }
        // Disarmed before the checks, because the test framework allocates too, and its
        // allocations must neither fail nor be counted.
        armed = false;
        EXPECT_FALSE(threw);
        EXPECT_EQ(live_bytes, before) << "bytes leaked";
        // The count stayed below n, so nothing failed and the sweep is over. A call with 3
        // allocations fails at n = 1, 2 and 3; at n = 4 it counts 3 and must return
        // BLOCK_FRAME_OK. A call without allocations would end at n = 1 with nothing tested, hence
        // the check on n.
        if (allocations < n) {
            EXPECT_EQ(status, BLOCK_FRAME_OK) << "with no allocation failing";
            EXPECT_GT(n, 1u) << "the call allocates nothing";
            return;
        }
        EXPECT_EQ(status, BLOCK_FRAME_ERROR_OUT_OF_MEMORY);
    }
}

TEST(FrameMemory, EveryFailedAllocationComesBackAsAStatus) {
    const Bytes content = text_like(5 * BLOCK_FRAME_MIN_BLOCK_SIZE + 77, 3);
    const Bytes frame = compress_whole(content, small_blocks());
    for (const unsigned threads : {0u, 1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        block_frame_params params = small_blocks(threads);
        params.content_size_known = 1;  // as the one-shot call wrote `frame`
        params.content_size = content.size();
        for (const int seek_index : {0, 1}) {
            params.seek_index = seek_index;
            block_frame_params one_shot = small_blocks();
            one_shot.seek_index = seek_index;
            // What the sweeps compare with or write to is allocated before they start, so that the
            // allocations they number are the library's.
            const Bytes expected = compress_whole(content, one_shot);
            Bytes out(expected.size() + BLOCK_FRAME_BLOCK_BOUND(0));
            sweep_failing_allocations([&] {
                block_frame_status status;
                block_frame_encoder *encoder = block_frame_encoder_create(&params, &status);
                if (encoder == nullptr) return status;
                std::size_t size = 0;
                status = encode_into(encoder, content, out, size);
                block_frame_encoder_free(encoder);
                // Wrong output is turned into a status, since a failing EXPECT would allocate
                // while armed, and the sweep accepts BLOCK_FRAME_ERROR_BAD_BLOCK for no n. `out`
                // is longer than the expected file, so the sizes are compared first and then just
                // that many bytes.
                if (status == BLOCK_FRAME_OK &&
                    (size != expected.size() || !std::equal(expected.begin(), expected.end(), out.begin())))
                    return BLOCK_FRAME_ERROR_BAD_BLOCK;
                return status;
            });
            const ContentFile file(content);
            sweep_failing_allocations([&] {
                block_frame_status status;
                block_frame_encoder *encoder = block_frame_encoder_create(&params, &status);
                if (encoder == nullptr) return status;
                std::size_t size = 0;
                status = encode_file_into(encoder, file.fd(), out, size);
                block_frame_encoder_free(encoder);
                if (status == BLOCK_FRAME_OK &&
                    (size != expected.size() || !std::equal(expected.begin(), expected.end(), out.begin())))
                    return BLOCK_FRAME_ERROR_BAD_BLOCK;
                return status;
            });
        }
        for (const bool lent : {false, true}) {
            SCOPED_TRACE(lent ? "lent" : "copied");
            Bytes decoded(content.size());
            sweep_failing_allocations([&] {
                block_frame_status status;
                block_frame_decoder *decoder = block_frame_decoder_create(threads, &status);
                if (decoder == nullptr) return status;
                std::size_t size = 0;
                status = decode_into(decoder, frame, decoded, size, lent);
                block_frame_decoder_free(decoder);
                if (status == BLOCK_FRAME_OK && (size != content.size() || decoded != content))
                    return BLOCK_FRAME_ERROR_BAD_BLOCK;
                return status;
            });
        }
    }
    // The one-shot calls.
    const block_frame_params params = small_blocks();
    Bytes out(block_frame_compress_bound(content.size(), &params));
    sweep_failing_allocations([&] {
        std::size_t written = 0;
        return block_frame_compress(content.data(), content.size(), out.data(), out.size(), &written, &params);
    });
    sweep_failing_allocations([&] {
        std::size_t written = 0;
        const block_frame_status status =
            block_frame_decompress(frame.data(), frame.size(), out.data(), content.size(), &written);
        return status == BLOCK_FRAME_OK && written != content.size() ? BLOCK_FRAME_ERROR_BAD_BLOCK : status;
    });
    // Decoding a block through the seek index, which takes the codec's state.
    block_frame_params indexed = small_blocks();
    indexed.seek_index = 1;
    const Bytes file = compress_whole(content, indexed);
    block_frame_index index;
    std::uint64_t needed = 0;
    // The index is found and the block located before the sweep, which then counts the decoding of
    // that one block alone. The index refers to bytes of `file`, so `file` must stay alive and
    // unchanged until the sweep is done.
    ASSERT_EQ(block_frame_index_find(file.data(), file.size(), file.size(), &index, &needed), BLOCK_FRAME_OK);
    block_frame_block_location at;
    ASSERT_EQ(block_frame_index_block(&index, 1, &at), BLOCK_FRAME_OK);
    sweep_failing_allocations([&] {
        std::size_t written = 0;
        return block_frame_index_decode_block(&index, 1, file.data() + at.compressed_offset, at.compressed_length,
                                              out.data(), at.decoded_length, &written);
    });
}

}  // namespace
}  // namespace blockpack::test
