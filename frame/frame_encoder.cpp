// The streaming encoder's block intake, hand-out and frame end, and its C
// entry points.
#include "frame_encoder.h"

#include "frame_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace blockpack::frame {

block_frame_status encoder::start(const block_frame_params &params) {
    const block_frame_status status = ring_.start(
        params.threads, [this](slot &s) { compress_job(s); }, [this](slot &s) { follow_content(s); });
    if (status != BLOCK_FRAME_OK) return status;
    return begin(params, false);
}

block_frame_status encoder::reset(const block_frame_params &params, bool whole_input) {
    // The workers stay; so do the buffers, where they are large enough.
    if (params.threads != params_.threads) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    ring_.drain();
    const block_frame_status status = begin(params, whole_input);
    // An encoder short of buffers for the new frame is fit only to be freed.
    return error_.unless_failed([&] { return status; });
}

block_frame_status encoder::begin(const block_frame_params &params, bool whole_input) {
    params_ = params;
    if (params_.level == 0) params_.level = BLOCK_LEVEL_DEFAULT;
    content_.reset();
    taken_ = 0;
    handed_out_ = 0;
    file_ = -1;
    file_offset_ = 0;
    read_error_ = 0;
    lent_ = false;
    waiting_ = {};
    ended_ = false;
    index_waits_ = false;
    error_ = {};
    whole_input_ = whole_input;
    // A frame of known content needs buffers for no more than its content.
    block_room_ = params_.content_size_known
                      ? std::min<std::uint64_t>(params_.block_size, std::max<std::uint64_t>(params_.content_size, 1))
                      : params_.block_size;
    // Content of one block leaves the workers nothing to share.
    ring_.run_inline(whole_input && params_.content_size <= params_.block_size);
    ring_.fit(params_.block_size, SIZE_MAX);
    const std::size_t workspace = block_compress_level_workspace_size(params_.level);
    for (slot &s : ring_.slots()) {
        s.filled = 0;
        if (s.input_capacity < block_room_) {
            s.input.reset();
            s.output.reset();
            s.input_capacity = block_room_;
        }
        if (s.workspace_size < workspace) {
            s.workspace = allocate_bytes(workspace);
            s.workspace_size = s.workspace ? workspace : 0;
            if (!s.workspace) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
        }
    }
    const std::size_t header_length = write_header(params_, small_);
    waiting_.set(small_, header_length);
    index_ = {};
    return params_.seek_index ? index_.start(params_, header_length) : BLOCK_FRAME_OK;
}

block_frame_status encoder::compress_whole(stream_buffers &io) {
    const block_frame_status status = encode(io, true);
    // No job may read the caller's input once the call is over.
    ring_.drain();
    return status == BLOCK_FRAME_MORE ? BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL : status;
}

block_frame_status encoder::encode(stream_buffers &io, bool finish) {
    return error_.unless_failed(
        [&] { return file_ >= 0 ? BLOCK_FRAME_ERROR_BAD_PARAMETER : advance(io, finish, false); });
}

block_frame_status encoder::encode_file(int fd, std::uint64_t offset, const std::uint8_t *&bytes, std::size_t &size,
                                        std::uint64_t &done) {
    const std::uint64_t handed_out = handed_out_;
    const block_frame_status status = error_.unless_failed([&] {
        if (file_ < 0) {
            // Content from memory came first, or the file's range does not
            // fit its offsets.
            if (taken_ > 0 || !params_.content_size_known || params_.content_size > INT64_MAX ||
                offset > INT64_MAX - params_.content_size)
                return BLOCK_FRAME_ERROR_BAD_PARAMETER;
            file_ = fd;
            file_offset_ = offset;
        }
        if (fd != file_ || offset != file_offset_) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
        stream_buffers io{nullptr, 0, nullptr, 0};
        return advance(io, true, true);
    });
    if (lent_ && !block_frame_is_error(status)) {
        bytes = waiting_.data();
        size = waiting_.size();
    }
    done = handed_out_ - handed_out;
    return status;
}

block_frame_status encoder::advance(stream_buffers &io, bool finish, bool lend) {
    if (lent_) {
        waiting_.take_all();
        lent_ = false;
    }
    bool progressed = false;
    for (;;) {
        if (!ring_.flush(waiting_, io, progressed)) {
            if (!lend) return BLOCK_FRAME_MORE;
            // The bytes are lent from where they lie until the next call;
            // meanwhile the workers read and compress on in the free slots.
            lent_ = true;
            block_frame_status taken = BLOCK_FRAME_OK;
            while (taken == BLOCK_FRAME_OK) taken = take_input(io, finish);
            return block_frame_is_error(taken) ? taken : BLOCK_FRAME_MORE;
        }
        if (ended_) {
            if (!index_waits_) return BLOCK_FRAME_OK;
            index_waits_ = false;
            waiting_.set(index_.bytes().data(), index_.bytes().size());
            continue;
        }
        if (ring_.busy() > 0 && ring_.oldest_done()) {
            const slot &s = ring_.oldest();
            if (s.result == BLOCK_FRAME_ERROR_READ) read_error_ = s.read_error;
            if (s.result != BLOCK_FRAME_OK) return s.result;
            if (ring_.caller_follows_stream() && params_.content_checksum) content_.update(s.source, s.size);
            const block_frame_status status = gone_out(s.length);
            if (status != BLOCK_FRAME_OK) return status;
            handed_out_ += s.size;
            ring_.hand_out_oldest(waiting_, s.destination, s.length);
            continue;
        }

        const block_frame_status taken = take_input(io, finish);
        if (block_frame_is_error(taken)) return taken;
        if (taken == BLOCK_FRAME_OK) {
            progressed = true;
            continue;
        }
        if (ring_.busy() == 0) {
            if (!finish) return BLOCK_FRAME_MORE;
            if (params_.content_size_known && taken_ != params_.content_size)
                return BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH;
            if (file_ >= 0) {
                const block_frame_status status = file_ends_with_content();
                if (status != BLOCK_FRAME_OK) return status;
            }
            const std::size_t end_length = write_end(params_.content_checksum, content_.digest(), small_);
            waiting_.set(small_, end_length);
            if (params_.seek_index) {
                const block_frame_status status = index_.finish(taken_, end_length);
                if (status != BLOCK_FRAME_OK) return status;
                index_waits_ = !index_.bytes().empty();
            }
            ended_ = true;
            continue;
        }
        // Blocks are on their way and nothing else can be done: hand back
        // control while the caller may bring input, else wait for the oldest.
        if (io.in_left == 0 && !finish && progressed) return BLOCK_FRAME_MORE;
        ring_.wait_oldest();
    }
}

block_frame_status encoder::lend(std::uint8_t *&buffer, std::size_t &room) {
    buffer = nullptr;
    room = 0;
    return error_.unless_failed([&] {
        if (file_ >= 0) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
        slot *s = ring_.free_slot();
        if (s == nullptr || ended_) return BLOCK_FRAME_OK;
        if (!s->input) s->input = allocate_bytes(s->input_capacity);
        if (!s->input) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
        buffer = s->input.get() + s->filled;
        room = block_room_ - s->filled;
        return BLOCK_FRAME_OK;
    });
}

// Takes input into the slot being filled and starts a block when one is
// whole: OK if anything happened, MORE if nothing could.
block_frame_status encoder::take_input(stream_buffers &io, bool finish) {
    if (file_ >= 0) return take_file_block(io);
    slot *s = ring_.free_slot();
    if (s == nullptr) return BLOCK_FRAME_MORE;
    if (params_.content_size_known && io.in_left > params_.content_size - taken_)
        return BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH;
    const std::size_t block_size = params_.block_size;

    // In the caller's thread, or from input that stays at hand until the
    // frame is out, a whole block is compressed where it lies.
    if ((!ring_.threaded() || whole_input_) && s->filled == 0 &&
        (io.in_left >= block_size || (finish && io.in_left > 0))) {
        const std::size_t n = std::min(io.in_left, block_size);
        const std::uint8_t *source = io.in;
        io.consume(n);
        taken_ += n;
        return compress(*s, source, n, io);
    }

    const std::size_t n = std::min(io.in_left, block_size - s->filled);
    if (n > 0) {
        if (!s->input) s->input = allocate_bytes(s->input_capacity);
        if (!s->input) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
        // Input the caller wrote into the lent buffer is in place already.
        if (io.in != s->input.get() + s->filled) copy_bytes(s->input.get() + s->filled, io.in, n);
        io.consume(n);
        taken_ += n;
        s->filled += n;
    }
    if (s->filled == block_size || (finish && io.in_left == 0 && s->filled > 0)) {
        const std::size_t size = s->filled;
        s->filled = 0;
        return compress(*s, s->input.get(), size, io);
    }
    return n > 0 ? BLOCK_FRAME_OK : BLOCK_FRAME_MORE;
}

// Starts the file's next block in the free slot, its job to read it first:
// OK if one started, MORE if none could.
block_frame_status encoder::take_file_block(stream_buffers &io) {
    slot *s = ring_.free_slot();
    const std::uint64_t left = params_.content_size - taken_;
    if (s == nullptr || left == 0) return BLOCK_FRAME_MORE;
    if (!s->input) s->input = allocate_bytes(s->input_capacity);
    if (!s->input) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, params_.block_size));
    s->place = taken_;
    s->size = n;
    taken_ += n;
    // Beside one worker the caller's thread has time to spare (see
    // block_ring::caller_follows_stream), and reading there keeps the copy
    // off the one thread that compresses; a read that fails is reported
    // when the block's turn comes, as from a job.
    s->read_by_job = !ring_.caller_follows_stream();
    s->result = s->read_by_job ? BLOCK_FRAME_OK : read_block(*s);
    return compress(*s, s->input.get(), n, io);
}

// Reads the slot's block from the file into its input: fails on a read
// error, and on a file that ends before the block does.
block_frame_status encoder::read_block(slot &s) const {
    std::size_t filled = 0;
    while (filled < s.size) {
        const ssize_t got =
            pread(file_, s.input.get() + filled, s.size - filled, static_cast<off_t>(file_offset_ + s.place + filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            s.read_error = errno;
            return BLOCK_FRAME_ERROR_READ;
        }
        if (got == 0) return BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH;
        filled += static_cast<std::size_t>(got);
    }
    return BLOCK_FRAME_OK;
}

// Once every block is read: a file that has grown meanwhile holds more
// than the frame says it does.
block_frame_status encoder::file_ends_with_content() {
    std::uint8_t beyond = 0;
    for (;;) {
        const ssize_t got = pread(file_, &beyond, 1, static_cast<off_t>(file_offset_ + params_.content_size));
        if (got == 0) return BLOCK_FRAME_OK;
        if (got > 0) return BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH;
        if (errno != EINTR) {
            read_error_ = errno;
            return BLOCK_FRAME_ERROR_READ;
        }
    }
}

block_frame_status encoder::compress(slot &s, const std::uint8_t *source, std::size_t size, stream_buffers &io) {
    s.source = source;
    s.size = size;
    // In the caller's thread, with room, the block goes straight out.
    const bool direct = !ring_.threaded() && io.out_left >= largest_block_item(size);
    if (direct) {
        s.destination = io.out;
    } else {
        if (!s.output) s.output = allocate_bytes(largest_block_item(s.input_capacity));
        if (!s.output) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
        s.destination = s.output.get();
    }
    ring_.submit();
    if (direct) {
        io.produce(s.length);
        ring_.release_oldest();
        return gone_out(s.length);
    }
    return BLOCK_FRAME_OK;
}

block_frame_status encoder::gone_out(std::size_t length) {
    if (params_.seek_index && !index_.add_block(length)) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
    return BLOCK_FRAME_OK;
}

// In the caller's thread both checksums are taken in one pass.
bool encoder::checksums_together() const {
    return !ring_.threaded() && params_.content_checksum && params_.block_checksums;
}

void encoder::compress_job(slot &s) {
    if (s.read_by_job) s.result = read_block(s);
    s.length = 0;
    if (s.result != BLOCK_FRAME_OK) return;
    std::size_t length = block_compress_level(s.source, s.destination, s.size, params_.level, s.workspace.get(),
                                              block_compress_level_workspace_size(params_.level));
    if (params_.block_checksums) {
        const std::uint32_t sum =
            checksums_together() ? checksum32_adding(s.source, s.size, content_) : checksum32(s.source, s.size);
        store_le(s.destination + length, sum, block_checksum_size);
        length += block_checksum_size;
    }
    s.length = length;
}

void encoder::follow_content(const slot &s) {
    if (s.result == BLOCK_FRAME_OK && params_.content_checksum && !checksums_together() &&
        !ring_.caller_follows_stream())
        content_.update(s.source, s.size);
}

}  // namespace blockpack::frame

using namespace blockpack::frame;

extern "C" block_frame_encoder *block_frame_encoder_create(const block_frame_params *params,
                                                           block_frame_status *status) noexcept {
    return create_started<block_frame_encoder>(
        status, [&](encoder &e) { return valid_params(params) ? e.start(*params) : BLOCK_FRAME_ERROR_BAD_PARAMETER; });
}

extern "C" block_frame_status block_frame_encode(block_frame_encoder *encoder, const void *input, size_t input_size,
                                                 size_t *input_used, void *output, size_t output_size,
                                                 size_t *output_written, int finish) noexcept {
    return on_caller_buffers(encoder, input, input_size, input_used, output, output_size, output_written,
                             [&](stream_buffers &io) { return encoder->impl.encode(io, finish != 0); });
}

extern "C" block_frame_status block_frame_encode_file(block_frame_encoder *encoder, int fd, uint64_t offset,
                                                      uint64_t *input_used, const void **output,
                                                      size_t *output_size) noexcept {
    if (input_used) *input_used = 0;
    if (output) *output = nullptr;
    if (output_size) *output_size = 0;
    if (encoder == nullptr || fd < 0 || input_used == nullptr || output == nullptr || output_size == nullptr)
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    const std::uint8_t *bytes = nullptr;
    const block_frame_status status = encoder->impl.encode_file(fd, offset, bytes, *output_size, *input_used);
    *output = bytes;
    if (status == BLOCK_FRAME_ERROR_READ) errno = encoder->impl.read_error();
    return status;
}

extern "C" block_frame_status block_frame_encoder_buffer(block_frame_encoder *encoder, void **buffer,
                                                         size_t *room) noexcept {
    if (encoder == nullptr || buffer == nullptr || room == nullptr) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    std::uint8_t *lent = nullptr;
    const block_frame_status status = encoder->impl.lend(lent, *room);
    *buffer = lent;
    return status;
}

extern "C" block_frame_status block_frame_encoder_reset(block_frame_encoder *encoder,
                                                        const block_frame_params *params) noexcept {
    if (encoder == nullptr || !valid_params(params)) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    return encoder->impl.reset(*params, false);
}

extern "C" void block_frame_encoder_free(block_frame_encoder *encoder) noexcept { delete encoder; }
