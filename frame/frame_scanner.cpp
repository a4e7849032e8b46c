// The scanner: a stream's items from their headers alone, through the walk
// the decoder follows, and its C entry points.
#include "frame_index.h"
#include "frame_stream.h"
#include "frame_walk.h"

#include <cstddef>
#include <cstdint>

namespace blockpack::frame {
namespace {

// Walks a stream item by item, reading headers and adding up lengths without decoding a block. The
// caller hands scan the bytes that begin at position(); each item found moves that position past
// the item's whole length, even where the input held only its beginning. The stream's end is
// reported only once set_size has told where it is, and from then on it is given again at each
// call. An error is kept and repeated with the offset it was found at. The C functions wrap this
// class, and the last of them runs it over a whole buffer to total the decoded size.
class scanner {
public:
    // May come at any time, even after items were given, but the size can't change once told;
    // repeating the same one is fine. A size that falls short of the position is caught by the
    // next read.
    block_frame_status set_size(std::uint64_t size) {
        if (size_known_ && size != size_) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
        size_known_ = true;
        size_ = size;
        return BLOCK_FRAME_OK;
    }
    std::uint64_t position() const { return position_; }

    block_frame_status scan(const std::uint8_t *input, std::size_t size, block_frame_scan_item &item) {
        item = {};
        if (ended_) {
            item = {BLOCK_FRAME_ITEM_STREAM_END, position_, 0, decoded_, 0, walk_.frames(), {}};
            return BLOCK_FRAME_OK;
        }
        // The fault is reported at the item it lies in, every time again.
        const block_frame_status status = error_.unless_failed([&] { return read(input, size, item); });
        if (block_frame_is_error(status)) {
            item = {};
            item.offset = fault_at_;
        }
        return status;
    }

private:
    // Keeps the offset in a member, since a repeated error has to report it without read finding
    // the fault anew.
    block_frame_status fault(block_frame_status status, std::uint64_t at) {
        fault_at_ = at;
        return status;
    }

    block_frame_status read(const std::uint8_t *input, std::size_t size, block_frame_scan_item &item) {
        if (size_known_) {
            // The last item given runs past the stream's end, which was told
            // after it.
            if (position_ > size_) return fault(BLOCK_FRAME_ERROR_TRUNCATED, last_offset_);
            // Bytes past the told end are not part of the stream. With size 100, position 90 and
            // 25 bytes given, 10 are looked at.
            if (size > size_ - position_) size = static_cast<std::size_t>(size_ - position_);
            if (position_ == size_) {
                // A stream may end only between frames and after at least one of them, so an empty
                // stream counts as truncated.
                if (walk_.in_frame() || walk_.frames() == 0) return fault(BLOCK_FRAME_ERROR_TRUNCATED, position_);
                ended_ = true;
                item = {BLOCK_FRAME_ITEM_STREAM_END, position_, 0, decoded_, 0, walk_.frames(), {}};
                return BLOCK_FRAME_OK;
            }
        }
        // True when the input reaches the told end: a call for more bytes can then never be met,
        // and becomes an error.
        const bool stream_ends_here = size_known_ && size == size_ - position_;
        block_frame_item found;
        // Taken before next and end_frame, which may move the count on, so the item carries the
        // number of frames counted ahead of it.
        const std::uint64_t frames = walk_.frames();
        block_frame_status status = walk_.next(input, size, found);
        if (status == BLOCK_FRAME_MORE)
            return stream_ends_here ? fault(BLOCK_FRAME_ERROR_TRUNCATED, position_) : BLOCK_FRAME_MORE;
        if (status != BLOCK_FRAME_OK) return fault(status, position_);
        // The subtraction can't wrap, as a position past the size was refused above. While the
        // size is unknown, such an item is given out and the overrun shows once the size is told.
        if (size_known_ && found.length > size_ - position_) return fault(BLOCK_FRAME_ERROR_TRUNCATED, position_);
        if (found.kind == BLOCK_FRAME_ITEM_END) {
            // Not closed before its bytes are known to be there: a stream cut
            // in its checksum is truncated, whatever the content.
            if (!size_known_ && size < found.length) return BLOCK_FRAME_MORE;
            // With the size known, the length check above has already shown that the end's bytes
            // lie within the stream.
            status = walk_.end_frame();
            if (status != BLOCK_FRAME_OK) return fault(status, position_);
        }
        // No block decodes to more than the stream could hold in all.
        if (found.decoded_length > UINT64_MAX - decoded_) return fault(BLOCK_FRAME_ERROR_BAD_BLOCK, position_);

        const bool of_frame = found.kind != BLOCK_FRAME_ITEM_SKIPPABLE;
        // Only a skippable item gets its fourth magic byte looked at: 0x5F marks a seek index,
        // while 0x50 to 0x5E stay plain skippable frames.
        const bool index = !of_frame && input[3] == index_magic_last;
        item = {index ? BLOCK_FRAME_ITEM_SEEK_INDEX : found.kind,
                position_,
                found.length,
                decoded_,
                found.decoded_length,
                frames,
                of_frame ? walk_.info() : block_frame_info{}};
        last_offset_ = position_;
        // Moves on only after every check has passed, so a call that returned MORE is repeated
        // from the same place. An item at 19 of length 1000 puts the next one at 1019.
        position_ += found.length;
        decoded_ += found.decoded_length;
        return BLOCK_FRAME_OK;
    }

    frame_walk walk_;
    std::uint64_t position_ = 0;
    std::uint64_t last_offset_ = 0;  // where the last item given begins
    std::uint64_t decoded_ = 0;
    bool size_known_ = false;
    std::uint64_t size_ = 0;
    bool ended_ = false;  // the stream's end has been given
    first_error error_;
    std::uint64_t fault_at_ = 0;
};

}  // namespace
}  // namespace blockpack::frame

using namespace blockpack::frame;

struct block_frame_scanner {
    scanner impl;
};

extern "C" block_frame_scanner *block_frame_scanner_create(block_frame_status *status) noexcept {
    return create_started<block_frame_scanner>(status, [](scanner &) { return BLOCK_FRAME_OK; });
}

extern "C" block_frame_status block_frame_scanner_set_size(block_frame_scanner *scanner, uint64_t size) noexcept {
    return scanner == nullptr ? BLOCK_FRAME_ERROR_BAD_PARAMETER : scanner->impl.set_size(size);
}

extern "C" uint64_t block_frame_scanner_position(const block_frame_scanner *scanner) noexcept {
    return scanner == nullptr ? 0 : scanner->impl.position();
}

extern "C" block_frame_status block_frame_scan(block_frame_scanner *scanner, const void *input, size_t size,
                                               block_frame_scan_item *item) noexcept {
    // Null input is accepted with size 0, which is enough to ask for the end once the position has
    // reached the told size.
    if (scanner == nullptr || item == nullptr || (input == nullptr && size > 0)) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    return scanner->impl.scan(static_cast<const std::uint8_t *>(input), size, *item);
}

extern "C" void block_frame_scanner_free(block_frame_scanner *scanner) noexcept { delete scanner; }

extern "C" block_frame_status block_frame_scan_content_size(const void *source, size_t size,
                                                            uint64_t *content_size) noexcept {
    if (content_size) *content_size = 0;
    if (content_size == nullptr || (source == nullptr && size > 0)) return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    const auto *bytes = static_cast<const std::uint8_t *>(source);
    scanner walk;
    // With the size told and all the remaining bytes given each time, scan never answers MORE, so
    // the loop ends with an error or the stream's end.
    walk.set_size(size);
    for (;;) {
        const std::uint64_t at = walk.position();
        block_frame_scan_item item;
        // The position never passes size here, since scan refuses an item that would, so size - at
        // can't wrap.
        const block_frame_status status = walk.scan(bytes + at, static_cast<std::size_t>(size - at), item);
        if (status != BLOCK_FRAME_OK) return status;
        // The end item's decoded offset is the sum over all frames: blocks of 100 and 50 bytes
        // give 150. On an error the result stays 0.
        if (item.kind == BLOCK_FRAME_ITEM_STREAM_END) {
            *content_size = item.decoded_offset;
            return BLOCK_FRAME_OK;
        }
    }
}
