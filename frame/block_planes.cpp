// Byte-plane chunks: the layout header, then one frame per plane. The
// header is a skippable frame so that everything that checks frames checks
// these chunks too; it names the element size and the content size, and its
// own checksum covers both, so that a damaged header fails before the
// planes are put back together in a wrong order or length.
#include "block_planes.h"

#include "byte_planes.h"
#include "frame_bytes.h"
#include "frame_checksum.h"
#include "frame_layout.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

using namespace blockpack::frame;

namespace {

// magic | length of the rest (16) | version | element size | 2 reserved |
// content size (8) | low 32 bits of checksum(bytes 0 to 19)
constexpr std::uint8_t layout_version = 1;
constexpr std::size_t version_at = 8;
constexpr std::size_t element_size_at = 9;
constexpr std::size_t reserved_at = 10;
constexpr std::size_t content_size_at = 12;
constexpr std::size_t checksum_at = 20;
constexpr std::size_t layout_size = 24;

struct layout {
    std::size_t element_size = 1;  // 1: plain frames, no layout header
    std::uint64_t content_size = 0;
    std::size_t header_length = 0;
};

void write_layout(std::size_t element_size, std::uint64_t content_size, std::uint8_t *out) {
    store_le(out, BLOCK_PLANES_MAGIC, magic_size);
    store_le(out + magic_size, layout_size - skippable_header_size, 4);
    out[version_at] = layout_version;
    out[element_size_at] = static_cast<std::uint8_t>(element_size);
    store_le(out + reserved_at, 0, 2);
    store_le(out + content_size_at, content_size, content_size_size);
    store_le(out + checksum_at, checksum32(out, checksum_at), 4);
}

// Reads the layout header that begins source, if one does; bytes that
// begin otherwise are plain frames, for the frame reader to judge. The
// version is read first, since another version may lay out the rest
// otherwise.
block_frame_status read_layout(const std::uint8_t *source, std::size_t size, layout &found) {
    found = layout{};
    if (size < magic_size || load_le(source, magic_size) != BLOCK_PLANES_MAGIC) return BLOCK_FRAME_OK;
    if (size <= version_at) return BLOCK_FRAME_ERROR_TRUNCATED;
    if (source[version_at] != layout_version) return BLOCK_FRAME_ERROR_UNSUPPORTED_VERSION;
    if (size < layout_size) return BLOCK_FRAME_ERROR_TRUNCATED;
    if (load_le(source + magic_size, 4) != layout_size - skippable_header_size) return BLOCK_FRAME_ERROR_BAD_DESCRIPTOR;
    if (load_le(source + checksum_at, 4) != checksum32(source, checksum_at))
        return BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM;
    const std::size_t element_size = source[element_size_at];
    if (element_size < 2 || load_le(source + reserved_at, 2) != 0) return BLOCK_FRAME_ERROR_BAD_DESCRIPTOR;
    found.element_size = element_size;
    found.content_size = load_le(source + content_size_at, content_size_size);
    found.header_length = layout_size;
    return BLOCK_FRAME_OK;
}

// Walks the chunk by its headers with the frame scanner, which applies
// every rule of frames themselves (blocks adding up to the size a frame
// states, only the last block short, truncation, trailing bytes); what is
// checked here is the planes format's own: a byte-plane chunk holds
// exactly one frame per plane, each stating its plane's length, and no
// skippable frame. Sets *content to what the chunk decodes to. The memory
// a frame may take is the decoder's to judge, by its own rule, at the
// frame's header.
block_frame_status walk(const std::uint8_t *source, std::size_t size, layout &found, std::uint64_t &content) {
    block_frame_status status = read_layout(source, size, found);
    if (status != BLOCK_FRAME_OK) return status;
    const bool planes = found.element_size > 1;
    const std::uint8_t *frames_at = source + found.header_length;
    const std::size_t frames_size = size - found.header_length;
    const std::unique_ptr<block_frame_scanner, decltype(&block_frame_scanner_free)> scanner(
        block_frame_scanner_create(&status), &block_frame_scanner_free);
    if (!scanner) return status;
    block_frame_scanner_set_size(scanner.get(), frames_size);
    std::uint64_t frames = 0;
    block_frame_scan_item item;
    do {
        const std::uint64_t at = block_frame_scanner_position(scanner.get());
        status = block_frame_scan(scanner.get(), frames_at + at, frames_size - at, &item);
        if (status != BLOCK_FRAME_OK) return status;
        if (!planes) continue;
        if (item.kind == BLOCK_FRAME_ITEM_SKIPPABLE || item.kind == BLOCK_FRAME_ITEM_SEEK_INDEX)
            return BLOCK_FRAME_ERROR_BAD_DESCRIPTOR;
        if (item.kind != BLOCK_FRAME_ITEM_FRAME_HEADER) continue;
        if (frames == found.element_size) return BLOCK_FRAME_ERROR_TRAILING_DATA;
        if (!item.info.content_size_known ||
            item.info.content_size != plane_length(found.content_size, found.element_size, frames))
            return BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH;
        ++frames;
    } while (item.kind != BLOCK_FRAME_ITEM_STREAM_END);
    if (planes && frames < found.element_size) return BLOCK_FRAME_ERROR_TRUNCATED;
    content = planes ? found.content_size : item.decoded_offset;
    return BLOCK_FRAME_OK;
}

// Decodes every frame of source[0, size) into destination[0, capacity)
// with one decoder, within the memory limit.
block_frame_status decode_frames(const std::uint8_t *source, std::size_t size, std::uint8_t *destination,
                                 std::size_t capacity, std::size_t &written, std::uint64_t memory_limit,
                                 unsigned threads) {
    block_frame_status status;
    block_frame_decoder *decoder = block_frame_decoder_create(threads, &status);
    if (decoder == nullptr) return status;
    status = block_frame_decoder_limit_memory(decoder, memory_limit);
    while (status == BLOCK_FRAME_OK || status == BLOCK_FRAME_MORE) {
        std::size_t used = 0, wrote = 0;
        status = block_frame_decode(decoder, source, size, &used, destination + written, capacity - written, &wrote, 1);
        source += used;
        size -= used;
        written += wrote;
        if (status == BLOCK_FRAME_OK) break;
        if (status == BLOCK_FRAME_MORE && used == 0 && wrote == 0) status = BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL;
    }
    block_frame_decoder_free(decoder);
    return status;
}

// A buffer of at least `size` bytes for a chunk's planes, or null. Each
// thread keeps its last one of up to kept_size bytes for the next chunk:
// memory never touched before costs a page fault for every 4 KiB, about a
// sixth of the time to compress a chunk of a few MiB, and arrays come as
// many chunks of one size. Larger buffers are the caller's for one call.
class plane_buffer {
public:
    static constexpr std::size_t kept_size = std::size_t{64} << 20;

    explicit plane_buffer(std::size_t size) {
        if (size > kept_size) {
            own_.reset(new (std::nothrow) std::uint8_t[size]);
            data_ = own_.get();
            return;
        }
        if (kept_capacity_ < size || !kept_) {
            kept_.reset(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]);
            kept_capacity_ = kept_ ? size : 0;
        }
        data_ = kept_.get();
    }

    std::uint8_t *get() const { return data_; }

private:
    static thread_local std::unique_ptr<std::uint8_t[]> kept_;
    static thread_local std::size_t kept_capacity_;
    std::unique_ptr<std::uint8_t[]> own_;
    std::uint8_t *data_ = nullptr;
};

thread_local std::unique_ptr<std::uint8_t[]> plane_buffer::kept_;
thread_local std::size_t plane_buffer::kept_capacity_ = 0;

// The params each plane's frame is written with.
block_frame_params plane_params(const block_frame_params &params) {
    block_frame_params plane = params;
    plane.seek_index = 0;
    return plane;
}

}  // namespace

extern "C" size_t block_planes_compress_bound(size_t size, size_t element_size,
                                              const block_frame_params *params) noexcept {
    if (params == nullptr || element_size == 0 || element_size > BLOCK_PLANES_MAX_ELEMENT_SIZE) return 0;
    const block_frame_params plane = plane_params(*params);
    if (element_size == 1) return block_frame_compress_bound(size, &plane);
    std::size_t total = layout_size;
    for (std::size_t p = 0; p < element_size; ++p) {
        const std::size_t bound = block_frame_compress_bound(plane_length(size, element_size, p), &plane);
        if (bound == 0 || bound > std::numeric_limits<std::size_t>::max() - total) return 0;
        total += bound;
    }
    return total;
}

extern "C" block_frame_status block_planes_compress(const void *source, size_t size, size_t element_size,
                                                    void *destination, size_t capacity, size_t *written,
                                                    const block_frame_params *params) noexcept {
    if (written) *written = 0;
    if (block_planes_compress_bound(0, element_size, params) == 0 || written == nullptr ||
        (source == nullptr && size > 0) || (destination == nullptr && capacity > 0))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    const block_frame_params plane = plane_params(*params);
    if (element_size == 1) return block_frame_compress(source, size, destination, capacity, written, &plane);
    if (capacity < layout_size) return BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL;
    const plane_buffer planes(size);
    if (!planes.get()) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
    split_planes(static_cast<const std::uint8_t *>(source), size, element_size, planes.get());
    auto *out = static_cast<std::uint8_t *>(destination);
    write_layout(element_size, size, out);
    std::size_t at = layout_size, taken = 0;
    for (std::size_t p = 0; p < element_size; ++p) {
        const std::size_t length = plane_length(size, element_size, p);
        std::size_t frame = 0;
        const block_frame_status status =
            block_frame_compress(planes.get() + taken, length, out + at, capacity - at, &frame, &plane);
        if (status != BLOCK_FRAME_OK) return status;
        at += frame;
        taken += length;
    }
    *written = at;
    return BLOCK_FRAME_OK;
}

extern "C" block_frame_status block_planes_content_size(const void *source, size_t size, uint64_t *content_size,
                                                        size_t *element_size) noexcept {
    if (content_size) *content_size = 0;
    if (element_size) *element_size = 0;
    if (content_size == nullptr || element_size == nullptr || (source == nullptr && size > 0))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    layout found;
    const block_frame_status status = walk(static_cast<const std::uint8_t *>(source), size, found, *content_size);
    if (status == BLOCK_FRAME_OK) *element_size = found.element_size;
    return status;
}

extern "C" block_frame_status block_planes_decompress(const void *source, size_t size, void *destination,
                                                      size_t capacity, size_t *written, uint64_t memory_limit,
                                                      unsigned threads) noexcept {
    if (written) *written = 0;
    if (written == nullptr || (source == nullptr && size > 0) || (destination == nullptr && capacity > 0))
        return BLOCK_FRAME_ERROR_BAD_PARAMETER;
    const auto *in = static_cast<const std::uint8_t *>(source);
    auto *out = static_cast<std::uint8_t *>(destination);
    layout found;
    block_frame_status status = read_layout(in, size, found);
    if (status != BLOCK_FRAME_OK) return status;
    if (found.element_size == 1) return decode_frames(in, size, out, capacity, *written, memory_limit, threads);
    std::uint64_t content = 0;
    status = walk(in, size, found, content);
    if (status != BLOCK_FRAME_OK) return status;
    if (content > capacity) return BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL;
    const plane_buffer planes(content);
    if (!planes.get()) return BLOCK_FRAME_ERROR_OUT_OF_MEMORY;
    std::size_t decoded = 0;
    status = decode_frames(in + found.header_length, size - found.header_length, planes.get(), content, decoded,
                           memory_limit, threads);
    if (status != BLOCK_FRAME_OK) return status;
    // The walk tied every frame to its plane's length and the decoder each
    // frame's content to its header, so the planes are whole.
    join_planes(planes.get(), content, found.element_size, out);
    *written = content;
    return BLOCK_FRAME_OK;
}
