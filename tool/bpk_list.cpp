// bpk -l: each input's frames and blocks described from their headers, in one table.
#include "bpk_list.h"

#include "bare_block.h"
#include "block_frame.h"
#include "bpk_file_error.h"
#include "bpk_stream.h"
#include "shown_name.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace blockpack::bpk {
namespace {

std::string size_text(std::uint64_t size) {
    if (size >= (std::uint64_t{1} << 30)) return std::to_string(size >> 30) + "G";
    if (size >= (std::uint64_t{1} << 20)) return std::to_string(size >> 20) + "M";
    return std::to_string(size >> 10) + "K";
}

void check(const Source &in, block_frame_status status) {
    if (status != BLOCK_FRAME_OK) throw_file_error(in.name(), block_frame_message(status));
}

// The scanner's walk over a source read in order: the source is brought to
// where the scanner stands (passing over what the scanner does not read)
// before each item, and the stream's length told once the source ends.
class Walk {
public:
    explicit Walk(Source &in) : in_(in) {
        block_frame_status status = BLOCK_FRAME_OK;
        scanner_.reset(block_frame_scanner_create(&status));
        check(in_, status);
    }

    block_frame_scan_item next() {
        for (;;) {
            const std::uint64_t at = block_frame_scanner_position(scanner_.get());
            if (at > in_.position() && !in_.skip(at - in_.position())) tell_end();
            if (!in_.ensure(BLOCK_FRAME_MAX_HEADER_SIZE)) tell_end();
            const auto bytes = in_.available();
            block_frame_scan_item item;
            const block_frame_status status = block_frame_scan(scanner_.get(), bytes.data(), bytes.size(), &item);
            if (status == BLOCK_FRAME_OK) return item;
            // More than the longest header was offered, or the end was told.
            check(in_, status == BLOCK_FRAME_MORE ? BLOCK_FRAME_ERROR_TRUNCATED : status);
        }
    }

private:
    void tell_end() { (void)block_frame_scanner_set_size(scanner_.get(), in_.position() + in_.available().size()); }

    struct free_scanner {
        void operator()(block_frame_scanner *scanner) const { block_frame_scanner_free(scanner); }
    };
    Source &in_;
    std::unique_ptr<block_frame_scanner, free_scanner> scanner_;
};

Listing list_bare_block(Source &in) {
    std::uint8_t header[BLOCK_MAX_HEADER_SIZE] = {};
    (void)in.ensure(sizeof header);
    const auto bytes = in.available();
    std::memcpy(header, bytes.data(), std::min(bytes.size(), sizeof header));
    (void)in.skip(tool::bare_block_extent(header, bytes.size()) + 1);
    const std::uint64_t size = in.position();
    if (const char *fault = tool::bare_block_fault(header, size)) throw_bare_block_error(in, fault);
    return {size, block_data_length(header), 0, 1, "-", "none", IndexState::none, 0};
}

// Whether `index` describes the frame just walked: its place, descriptor,
// content and every block's start. The index's own checks only make it
// describe some frame that could stand there.
bool describes(const block_frame_index &index, std::uint64_t frame_start, const block_frame_info &info,
               std::uint64_t decoded, const std::vector<std::uint64_t> &starts) {
    if (index.frame_offset != frame_start || index.info.block_size != info.block_size ||
        index.info.block_checksums != info.block_checksums || index.info.content_checksum != info.content_checksum ||
        index.info.content_size_known != info.content_size_known || index.content_size != decoded ||
        index.block_count != starts.size())
        return false;
    for (std::uint64_t k = 0; k < starts.size(); ++k) {
        block_frame_block_location location;
        if (block_frame_index_block(&index, k, &location) != BLOCK_FRAME_OK || location.compressed_offset != starts[k])
            return false;
    }
    return true;
}

// Reads the seek index `item`, which follows the frame that began at
// `frame_start` and whose blocks began at `starts`: whether it describes
// that frame. An index of the wrong length is not read, so what is read is
// bounded by the blocks already walked.
IndexState read_index(Source &in, const block_frame_scan_item &item, std::uint64_t frame_start,
                      const block_frame_info &info, std::uint64_t decoded, const std::vector<std::uint64_t> &starts) {
    if (item.length != BLOCK_FRAME_INDEX_SIZE(starts.size())) return IndexState::damaged;
    std::vector<std::uint8_t> bytes(item.length);
    if (in.read_into(bytes.data(), bytes.size()) != bytes.size()) check(in, BLOCK_FRAME_ERROR_TRUNCATED);
    block_frame_index index;
    std::uint64_t needed = 0;
    const std::uint64_t end = item.offset + item.length;
    const bool sound = block_frame_index_find(bytes.data(), bytes.size(), end, &index, &needed) == BLOCK_FRAME_OK &&
                       describes(index, frame_start, info, decoded, starts);
    return sound ? IndexState::yes : IndexState::damaged;
}

}  // namespace

std::string checksums_text(const block_frame_info &info) {
    if (info.content_checksum && info.block_checksums) return "content+block";
    if (info.content_checksum) return "content";
    if (info.block_checksums) return "block";
    return "none";
}

const char *index_text(IndexState state) {
    switch (state) {
        case IndexState::none:
            return "-";
        case IndexState::no:
            return "no";
        case IndexState::yes:
            return "yes";
        case IndexState::damaged:
            return "damaged";
        case IndexState::mixed:
            break;
    }
    return "mixed";
}

Listing list_input(Source &in) {
    if (begins_bare_block(in)) return list_bare_block(in);
    Listing listing;
    Walk walk(in);
    // The frame being walked, or the last one: where it began and its blocks.
    block_frame_info info{};
    std::uint64_t frame_start = 0, decoded_before = 0;
    std::vector<std::uint64_t> starts;
    bool index_due = false;  // a frame has just ended: an index may follow
    for (;;) {
        const block_frame_scan_item item = walk.next();
        const bool index_follows = index_due && item.kind == BLOCK_FRAME_ITEM_SEEK_INDEX;
        if (index_due) {
            const IndexState index =
                index_follows ? read_index(in, item, frame_start, info, listing.decoded - decoded_before, starts)
                              : IndexState::no;
            listing.damaged_indexes += index == IndexState::damaged;
            merge(listing.index, index, listing.frames == 1);
            index_due = false;
        }
        switch (item.kind) {
            case BLOCK_FRAME_ITEM_FRAME_HEADER: {
                info = item.info;
                const bool first = listing.frames == 0;
                merge(listing.block_size, size_text(info.block_size), first);
                merge(listing.checksums, checksums_text(info), first);
                ++listing.frames;
                frame_start = item.offset;
                decoded_before = listing.decoded;
                starts.clear();
                break;
            }
            case BLOCK_FRAME_ITEM_BLOCK:
                starts.push_back(item.offset);
                ++listing.blocks;
                listing.decoded += item.decoded_length;
                break;
            case BLOCK_FRAME_ITEM_END:
                index_due = true;
                break;
            case BLOCK_FRAME_ITEM_STREAM_END:
                listing.compressed = item.offset;
                return listing;
            default:  // skippable frames, and indexes read above or out of place
                break;
        }
    }
}

namespace {

void print_row(const char *frames, const Listing &l, const std::string &name) {
    char ratio[16] = "-";
    if (l.decoded > 0) {
        std::snprintf(ratio, sizeof ratio, "%.2f%%",
                      100.0 * static_cast<double>(l.compressed) / static_cast<double>(l.decoded));
    }
    std::printf("%6s %8" PRIu64 " %6s  %-13s %-7s %14" PRIu64 " %14" PRIu64 " %8s  %s\n", frames, l.blocks,
                l.block_size.c_str(), l.checksums.c_str(), index_text(l.index), l.compressed, l.decoded, ratio,
                name.c_str());
}

}  // namespace

void ListingTable::add(const Listing &listing, const std::string &name) {
    if (rows_++ == 0) {
        std::printf("%6s %8s %6s  %-13s %-7s %14s %14s %8s  %s\n", "frames", "blocks", "block", "checksums", "index",
                    "compressed", "decoded", "ratio", "name");
    }
    total_.compressed += listing.compressed;
    total_.decoded += listing.decoded;
    total_.frames += listing.frames;
    total_.blocks += listing.blocks;
    merge(total_.index, listing.index, rows_ == 1);
    print_row(listing.frames == 0 ? "-" : std::to_string(listing.frames).c_str(), listing,
              tool::shown_name(name, STDOUT_FILENO));
}

void ListingTable::finish() {
    if (rows_ < 2) return;
    const std::string files = std::to_string(rows_) + " files)";
    print_row(std::to_string(total_.frames).c_str(), total_, '(' + files);
}

}  // namespace blockpack::bpk
