// The streaming decoder's reading, block hand-out and checks, and its C
// entry points.
#include "frame_decoder.h"

#include "frame_bytes.h"

#include <algorithm>
#include <cstring>

namespace blockpack::frame {

block_frame_status decoder::start(unsigned threads) {
    const block_frame_status status = ring_.start(
        threads, [this](slot &s) { decode_job(s); }, [this](slot &s) { follow_content(s); });
    if (status != BLOCK_FRAME_OK) return status;
    for (slot &s : ring_.slots()) {
        s.state.reset(new (std::nothrow) decoder_state);
        if (!s.state) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
    }
    return BLOCK_FRAME_OK;
}

block_frame_status decoder::decode(stream_buffers &io, bool input_ended) {
    return error_.unless_failed([&] { return advance(io, false, input_ended); });
}

block_frame_status decoder::decode_whole(stream_buffers &io) {
    reset();
    const bool stop = stop_at_frame_end_;
    stop_at_frame_end_ = false;
    whole_ = true;
    const block_frame_status status = decode(io, true);
    // No job may touch the caller's buffers once the call is over.
    ring_.drain();
    whole_ = false;
    stop_at_frame_end_ = stop;
    return status == BLOCK_FRAME_MORE ? BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL : status;
}

void decoder::reset() {
    ring_.drain();
    ring_.run_inline(false);
    for (slot &s : ring_.slots()) s.gathered = 0;
    place_ = place::between_frames;
    have_ = 0;
    item_ = {};
    skip_left_ = 0;
    walk_ = {};
    fault_ = BLOCK_FRAME_OK;
    content_.reset();
    end_digest_ = 0;
    waiting_ = {};
    lent_ = false;
    direct_busy_ = 0;
    direct_ahead_ = 0;
    memory_needed_ = 0;
    error_ = {};
}

block_frame_status decoder::decode_lent(stream_buffers &io, bool input_ended, const std::uint8_t *&bytes,
                                        std::size_t &size) {
    const block_frame_status status = error_.unless_failed([&] { return advance(io, true, input_ended); });
    if (lent_) {
        bytes = waiting_.data();
        size = waiting_.size();
    }
    return status;
}

std::uint64_t decoder::memory(std::uint64_t block_size, unsigned threads) {
    return block_ring<slot>::slot_count(threads, block_size) * slot_memory(block_size);
}

bool decoder::info(block_frame_info &info) const {
    // A header read states a block size, which is never 0.
    const bool known = walk_.info().block_size != 0;
    if (known) info = walk_.info();
    return known;
}

bool decoder::at_frame_end() const {
    return place_ == place::between_frames && have_ == 0 && ring_.busy() == 0 && waiting_.empty();
}

// Where the decoding rests once nothing more can be done with the buffers
// and no block is on its way: the one place that judges the input's end.
// Input that has ended anywhere but at a frame's end, or before any frame
// was read, is a truncated stream.
block_frame_status decoder::settle(const stream_buffers &io, bool input_ended) const {
    if (!input_ended || io.in_left > 0) return at_frame_end() ? BLOCK_FRAME_OK : BLOCK_FRAME_MORE;
    return at_frame_end() && walk_.frames() > 0 ? BLOCK_FRAME_OK : BLOCK_FRAME_ERROR_TRUNCATED;
}

block_frame_status decoder::advance(stream_buffers &io, bool lend, bool input_ended) {
    if (lent_) {
        waiting_.take_all();
        lent_ = false;
    }
    bool progressed = false;
    for (;;) {
        if (!ring_.flush(waiting_, io, progressed)) {
            if (!lend) return BLOCK_FRAME_MORE;
            // The bytes are lent from their slot, which stays busy until the
            // next call; the reader meanwhile fills the free slots, so that
            // the workers decode on while the caller writes.
            lent_ = true;
            while (read_on(io)) {
            }
            return BLOCK_FRAME_MORE;
        }
        if (ring_.busy() > 0 && ring_.oldest_done()) {
            slot &s = ring_.oldest();
            if (s.result != BLOCK_FRAME_OK) return s.result;
            if (ring_.caller_follows_stream() && walk_.info().content_checksum)
                content_.update(s.destination, s.decoded);
            if (s.direct) {
                // Decoded where it belongs already.
                io.produce(s.decoded);
                direct_ahead_ -= s.decoded;
                --direct_busy_;
                ring_.release_oldest();
                progressed = true;
                continue;
            }
            ring_.hand_out_oldest(waiting_, s.destination, s.decoded);
            continue;
        }
        // What the reader found is reported once every block before it is out.
        if (ring_.busy() == 0) {
            if (place_ == place::stopped) return fault_;
            if (place_ == place::end_read) {
                const block_frame_status status = check_end();
                if (status != BLOCK_FRAME_OK || stop_at_frame_end_) return status;
                progressed = true;
                continue;
            }
        }
        if (read_on(io)) {
            progressed = true;
            continue;
        }
        if (ring_.busy() == 0) return settle(io, input_ended);
        // Blocks are on their way and nothing else can be done: hand back
        // control while the caller may bring input, else wait for the oldest.
        if (io.in_left == 0 && !input_ended && progressed) return BLOCK_FRAME_MORE;
        ring_.wait_oldest();
    }
}

// Reads on from where the reader stands; true if anything happened.
bool decoder::read_on(stream_buffers &io) {
    switch (place_) {
        case place::between_frames:
        case place::in_frame:
            return probe(io);
        case place::skipping: {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_left_, io.in_left));
            io.consume(n);
            skip_left_ -= n;
            if (skip_left_ > 0) return n > 0;
            place_ = place::between_frames;
            return true;
        }
        case place::in_block:
            return take_block(io);
        case place::in_end: {
            const std::size_t n = std::min(io.in_left, static_cast<std::size_t>(item_.length) - have_);
            copy_bytes(small_ + have_, io.in, n);
            io.consume(n);
            have_ += n;
            if (have_ < item_.length) return n > 0;
            end_digest_ = walk_.info().content_checksum ? load_le(small_ + end_mark_size, content_checksum_size) : 0;
            have_ = 0;
            place_ = place::end_read;
            return true;
        }
        case place::end_read:
        case place::stopped:
            return false;
    }
    return false;
}

// Finds out what the next item is, from the bytes in small_ and the input.
bool decoder::probe(stream_buffers &io) {
    const std::uint8_t *view = io.in;
    std::size_t size = io.in_left;
    if (have_ > 0) {
        // Copied on trial: consumed only as far as the item needs them.
        const std::size_t n = std::min(io.in_left, sizeof small_ - have_);
        copy_bytes(small_ + have_, io.in, n);
        view = small_;
        size = have_ + n;
    }
    if (size == 0) return false;

    const block_frame_status status = walk_.next(view, size, item_);
    if (status == BLOCK_FRAME_MORE) {
        // Fewer bytes than the longest header: all of them fit in small_.
        if (io.in_left == 0) return false;
        if (have_ == 0) copy_bytes(small_, io.in, io.in_left);
        have_ += io.in_left;
        io.consume(io.in_left);
        return true;
    }
    if (block_frame_is_error(status)) {
        stop(status);
        return true;
    }

    switch (item_.kind) {
        case BLOCK_FRAME_ITEM_FRAME_HEADER:
            io.consume(static_cast<std::size_t>(item_.length) - have_);
            have_ = 0;
            if (!fit(walk_.info().block_size)) return true;
            content_.reset();
            place_ = place::in_frame;
            return true;
        case BLOCK_FRAME_ITEM_SKIPPABLE:
            skip_left_ = item_.length - have_;
            have_ = 0;
            place_ = place::skipping;
            return true;
        case BLOCK_FRAME_ITEM_END:
            place_ = place::in_end;
            return true;
        default:  // a block
            // Counted by its own decoded length, which is what tells where
            // the frame's size is not known to fit.
            if (slot_memory(item_.decoded_length) > memory_limit_) {
                refuse_memory(slot_memory(item_.decoded_length));
                return true;
            }
            // A block short of the block size is its frame's last, so a
            // frame of unknown size whose first block is short is one block
            // after all, decoded in the caller's thread as one of known size
            // is (see fit): a stream of tiny frames from a pipe would else
            // wait on a worker for each. It is the first when the frame's
            // content so far is its own, as any block before it is full.
            // With no slot busy, no part of the frame has reached a worker,
            // so its checksums are all kept in one place.
            if (walk_.frame_content() == item_.decoded_length && item_.decoded_length < walk_.info().block_size &&
                ring_.busy() == 0)
                ring_.run_inline(true);
            place_ = place::in_block;
            return true;
    }
}

// Gathers the block's bytes, unless they are all in the input, and starts
// decoding it.
bool decoder::take_block(stream_buffers &io) {
    slot *s = ring_.free_slot();
    if (s == nullptr) return false;
    const std::size_t length = static_cast<std::size_t>(item_.length);
    const std::uint8_t *source = nullptr;
    if ((!ring_.threaded() || whole_) && have_ == 0 && s->gathered == 0 && io.in_left >= length) {
        source = io.in;
        io.consume(length);
    } else {
        if (!prepare(*s)) return true;
        const bool moved = have_ > 0;
        if (moved) {
            copy_bytes(s->input.get(), small_, have_);
            s->gathered = have_;
            have_ = 0;
        }
        const std::size_t n = std::min(io.in_left, length - s->gathered);
        copy_bytes(s->input.get() + s->gathered, io.in, n);
        io.consume(n);
        s->gathered += n;
        if (s->gathered < length) return moved || n > 0;
        source = s->input.get();
        s->gathered = 0;
    }

    s->source = source;
    s->length = length - (walk_.info().block_checksums ? block_checksum_size : 0);
    s->decoded = static_cast<std::size_t>(item_.decoded_length);
    s->block_checksum = walk_.info().block_checksums;
    s->content = walk_.info().content_checksum ? &content_ : nullptr;
    // In the caller's thread, with room, the block is decoded straight into
    // the caller's buffer; it counts as written only once it has passed.
    // So it is by the workers when that buffer stays until they are done,
    // each block after those ahead of it, while every block on its way
    // goes there.
    s->direct = waiting_.empty() && (!ring_.threaded() || (whole_ && direct_busy_ == ring_.busy())) &&
                io.out_left - direct_ahead_ >= s->decoded;
    if (s->direct) {
        s->destination = io.out + direct_ahead_;
        if (ring_.threaded()) {
            ++direct_busy_;
            direct_ahead_ += s->decoded;
        }
    } else {
        if (!prepare(*s)) return true;
        s->destination = s->output.get();
    }
    place_ = place::in_frame;
    const bool in_caller = !ring_.threaded();
    ring_.submit();
    if (in_caller && s->direct && s->result == BLOCK_FRAME_OK) {
        io.produce(s->decoded);
        ring_.release_oldest();
    }
    return true;
}

// Readies the ring for a frame of this block size (only while no slot is
// busy): as many slots as the threads ask for and the memory limit holds,
// each with buffers for the frame's longest block: its content, where the
// header states it and it is less than a block, else the longest block
// met so far, grown to each block's stated decoded length as it comes, so
// that a block claiming less than the block size never gets more. No
// buffers are kept that are larger than the frame allows or in the slots
// left unused, so that the limit holds across frames too. A frame whose
// content is unknown and whose block size does not fit the limit is still
// read, in one slot, each block counted by its stated decoded length.
// False, with the error recorded, when the frame's stated content does not
// fit the limit.
bool decoder::fit(std::uint64_t block_size) {
    const block_frame_info &info = walk_.info();
    // A frame of one block leaves the workers nothing to share, as its end
    // mark waits for that block (a stream of a million small frames waited
    // on a worker for each), and a call with all its input at hand would
    // only wait for a single worker.
    const bool one_block = info.content_size_known && info.content_size <= block_size;
    ring_.run_inline(one_block || (whole_ && ring_.threads() == 1));
    block_room_ = info.content_size_known ? std::min(block_size, std::max<std::uint64_t>(info.content_size, 1)) : 0;
    std::uint64_t kept = block_room_ > 0 ? block_room_ : block_size;
    std::uint64_t fitting = memory_limit_ / slot_memory(kept);
    if (fitting == 0) {
        if (info.content_size_known) return refuse_memory(slot_memory(block_room_));
        kept = 0;
        fitting = 1;
    }
    ring_.fit(block_size, static_cast<std::size_t>(std::min<std::uint64_t>(fitting, SIZE_MAX)));
    for (std::size_t k = 0; k < ring_.slots().size(); ++k) {
        slot &s = ring_.slots()[k];
        if (s.capacity > kept || k >= ring_.usable()) {
            s.input.reset();
            s.output.reset();
            s.capacity = 0;
        }
    }
    return true;
}

bool decoder::refuse_memory(std::uint64_t needed) {
    memory_needed_ = needed;
    stop(BLOCK_FRAME_ERROR_MEMORY_LIMIT);
    return false;
}

// Buffers for the block the reader is in, in the slot; false, with the
// error recorded, when there is no memory for them.
bool decoder::prepare(slot &s) {
    const std::size_t room = static_cast<std::size_t>(block_room_ > 0 ? block_room_ : item_.decoded_length);
    if (s.capacity < room) {
        s.input.reset();
        s.output.reset();
        s.input = allocate_bytes(static_cast<std::size_t>(largest_block_item(room)));
        s.output = allocate_bytes(room);
        s.capacity = room;
    }
    if (s.input && s.output) return true;
    s.capacity = 0;
    stop(BLOCK_FRAME_ERROR_OUT_OF_MEMORY);
    return false;
}

block_frame_status decoder::check_end() {
    const block_frame_status status = walk_.end_frame();
    if (status != BLOCK_FRAME_OK) return status;
    if (walk_.info().content_checksum && content_.digest() != end_digest_) return BLOCK_FRAME_ERROR_CONTENT_CHECKSUM;
    place_ = place::between_frames;
    return BLOCK_FRAME_OK;
}

// In the caller's thread both checksums are taken in one pass. A block that
// fails its own checksum ends the decoding, so the content's may take its
// bytes before the block's is compared.
bool decoder::checksums_together(const slot &s) const {
    return !ring_.threaded() && s.content != nullptr && s.block_checksum;
}

void decoder::decode_job(slot &s) {
    // The job reads only its slot, never the frame's info, which the
    // caller's thread rewrites at the next frame.
    s.result = BLOCK_FRAME_OK;
    if (block_decompress_safe(s.source, s.length, s.destination, s.decoded, s.state.get()) != s.decoded) {
        s.result = BLOCK_FRAME_ERROR_BAD_BLOCK;
    } else if (s.block_checksum) {
        const std::uint32_t sum = checksums_together(s) ? checksum32_adding(s.destination, s.decoded, *s.content)
                                                        : checksum32(s.destination, s.decoded);
        if (sum != load_le(s.source + s.length, block_checksum_size)) s.result = BLOCK_FRAME_ERROR_BLOCK_CHECKSUM;
    }
}

void decoder::follow_content(const slot &s) {
    if (s.result == BLOCK_FRAME_OK && s.content != nullptr && !checksums_together(s) && !ring_.caller_follows_stream())
        s.content->update(s.destination, s.decoded);
}
}  // namespace blockpack::frame

using namespace blockpack::frame;

extern "C" block_frame_decoder *block_frame_decoder_create(unsigned threads, block_frame_status *status) noexcept {
    return create_started<block_frame_decoder>(status, [&](decoder &d) { return d.start(threads); });
}

extern "C" block_frame_status block_frame_decode(block_frame_decoder *decoder, const void *input, size_t input_size,
                                                 size_t *input_used, void *output, size_t output_size,
                                                 size_t *output_written, int input_ended) noexcept {
    return on_caller_buffers(decoder, input, input_size, input_used, output, output_size, output_written,
                             [&](stream_buffers &io) { return decoder->impl.decode(io, input_ended != 0); });
}

extern "C" block_frame_status block_frame_decode_lent(block_frame_decoder *decoder, const void *input,
                                                      size_t input_size, size_t *input_used, const void **output,
                                                      size_t *output_size, int input_ended) noexcept {
    if (output) *output = nullptr;
    if (output_size) *output_size = 0;
    if (output == nullptr || output_size == nullptr) {
        if (input_used) *input_used = 0;
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    }
    std::size_t no_room = 0;
    return on_caller_buffers(decoder, input, input_size, input_used, nullptr, 0, &no_room, [&](stream_buffers &io) {
        const std::uint8_t *bytes = nullptr;
        const block_frame_status status = decoder->impl.decode_lent(io, input_ended != 0, bytes, *output_size);
        *output = bytes;
        return status;
    });
}

extern "C" block_frame_status block_frame_decoder_limit_memory(block_frame_decoder *decoder, uint64_t bytes) noexcept {
    if (decoder == nullptr) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    decoder->impl.limit_memory(bytes);
    return BLOCK_FRAME_OK;
}

extern "C" block_frame_status block_frame_decoder_stop_at_frame_end(block_frame_decoder *decoder, int stop) noexcept {
    if (decoder == nullptr) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    decoder->impl.stop_at_frame_end(stop != 0);
    return BLOCK_FRAME_OK;
}

extern "C" uint64_t block_frame_decoder_memory_needed(const block_frame_decoder *decoder) noexcept {
    return decoder == nullptr ? 0 : decoder->impl.memory_needed();
}

extern "C" uint64_t block_frame_decoder_frames(const block_frame_decoder *decoder) noexcept {
    return decoder == nullptr ? 0 : decoder->impl.frames();
}

extern "C" uint64_t block_frame_decoder_memory(uint64_t block_size, unsigned threads) noexcept {
    return valid_block_size(block_size) ? decoder::memory(block_size, threads) : 0;
}

extern "C" block_frame_status block_frame_decoder_info(const block_frame_decoder *decoder,
                                                       block_frame_info *info) noexcept {
    if (decoder == nullptr || info == nullptr) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    return decoder->impl.info(*info) ? BLOCK_FRAME_OK : BLOCK_FRAME_MORE;
}

extern "C" block_frame_status block_frame_decoder_reset(block_frame_decoder *decoder) noexcept {
    if (decoder == nullptr) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    decoder->impl.reset();
    return BLOCK_FRAME_OK;
}

extern "C" void block_frame_decoder_free(block_frame_decoder *decoder) noexcept { delete decoder; }
