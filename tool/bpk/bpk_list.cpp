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
#include <vector>

namespace blockpack::bpk {
namespace {

std::string size_text(std::uint64_t size) {
    if (size >= (std::uint64_t{1} << 30)) return std::to_string(size >> 30) + "G";
    if (size >= (std::uint64_t{1} << 20)) return std::to_string(size >> 20) + "M";
    return std::to_string(size >> 10) + "K";
}

// Calls `read` on the available bytes until it no longer asks for more,
// refilling in between; a cut input is a truncated frame.
template <typename Read>
block_frame_status probe(Source &in, Read read) {
    for (;;) {
        const auto bytes = in.available();
        const block_frame_status status = read(bytes.data(), bytes.size());
        if (status != BLOCK_FRAME_MORE) return status;
        if (!in.refill()) return BLOCK_FRAME_ERROR_TRUNCATED;
    }
}

void check(const Source &in, block_frame_status status) {
    if (status != BLOCK_FRAME_OK) throw_file_error(in.name(), block_frame_message(status));
}

void skip(Source &in, std::uint64_t length) {
    if (!in.skip(length)) throw_file_error(in.name(), block_frame_message(BLOCK_FRAME_ERROR_TRUNCATED));
}

// The first 4 available bytes as a little-endian number.
std::uint32_t load_magic(const Source &in) {
    const auto bytes = in.available();
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

Listing list_bare_block(Source &in) {
    std::uint8_t header[BLOCK_MAX_HEADER_SIZE] = {};
    (void)in.ensure(sizeof header);
    const auto bytes = in.available();
    std::memcpy(header, bytes.data(), std::min(bytes.size(), sizeof header));
    (void)in.skip(tool::bare_block_extent(header, bytes.size()) + 1);
    const std::uint64_t size = in.position();
    if (const char *fault = tool::bare_block_fault(header, size)) throw_bare_block_error(in, fault);
    return {size, block_data_length(header), 0, 1, "-", "none", "-", 0};
}

// Reads one frame after its header, adding its blocks to `listing` and
// where each began to `starts`.
void list_frame_body(Source &in, const block_frame_info &info, Listing &listing, std::vector<std::uint64_t> &starts) {
    for (;;) {
        block_frame_item item;
        check(in, probe(in, [&](const std::uint8_t *bytes, std::size_t size) {
                  return block_frame_read_item(&info, bytes, size, &item);
              }));
        if (item.kind != BLOCK_FRAME_ITEM_END) starts.push_back(in.position());
        skip(in, item.length);
        if (item.kind == BLOCK_FRAME_ITEM_END) return;
        ++listing.blocks;
        listing.decoded += item.decoded_length;
    }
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

// Whether the frame that began at `frame_start`, whose blocks began at
// `starts`, is followed by its index, which is then read: "yes", "no" or
// "damaged". An index of the wrong length is not read, so what is read is
// bounded by the blocks already walked.
std::string read_index(Source &in, std::uint64_t frame_start, const block_frame_info &info, std::uint64_t decoded,
                       const std::vector<std::uint64_t> &starts) {
    block_frame_item item;
    block_frame_info index_info;
    if (!in.ensure(4) || load_magic(in) != BLOCK_FRAME_INDEX_MAGIC ||
        probe(in, [&](const std::uint8_t *bytes, std::size_t size) {
            return block_frame_read_header(bytes, size, &item, &index_info);
        }) != BLOCK_FRAME_OK)
        return "no";
    const std::uint64_t end = in.position() + item.length;
    if (item.length != BLOCK_FRAME_INDEX_SIZE(starts.size())) {
        skip(in, item.length);
        return "damaged";
    }
    std::vector<std::uint8_t> bytes(item.length);
    if (in.read_into(bytes.data(), bytes.size()) != bytes.size()) check(in, BLOCK_FRAME_ERROR_TRUNCATED);
    block_frame_index index;
    std::uint64_t needed = 0;
    const bool sound = block_frame_index_find(bytes.data(), bytes.size(), end, &index, &needed) == BLOCK_FRAME_OK &&
                       describes(index, frame_start, info, decoded, starts);
    return sound ? "yes" : "damaged";
}

}  // namespace

std::string checksums_text(const block_frame_info &info) {
    if (info.content_checksum && info.block_checksums) return "content+block";
    if (info.content_checksum) return "content";
    if (info.block_checksums) return "block";
    return "none";
}

void merge(std::string &field, const std::string &value, bool first) {
    if (first) {
        field = value;
    } else if (field != value) {
        field = "mixed";
    }
}

Listing list_input(Source &in) {
    if (begins_bare_block(in)) return list_bare_block(in);
    Listing listing;
    while (in.ensure(1)) {
        block_frame_item item;
        block_frame_info info;
        block_frame_status status = probe(in, [&](const std::uint8_t *bytes, std::size_t size) {
            return block_frame_read_header(bytes, size, &item, &info);
        });
        // What follows a frame and begins none is trailing data.
        if (status == BLOCK_FRAME_ERROR_NOT_A_FRAME && listing.frames > 0) status = BLOCK_FRAME_ERROR_TRAILING_DATA;
        check(in, status);
        const std::uint64_t start = in.position();
        skip(in, item.length);
        if (item.kind != BLOCK_FRAME_ITEM_FRAME_HEADER) continue;  // a skippable frame
        const bool first = listing.frames == 0;
        merge(listing.block_size, size_text(info.block_size), first);
        merge(listing.checksums, checksums_text(info), first);
        ++listing.frames;
        const std::uint64_t decoded_before = listing.decoded;
        std::vector<std::uint64_t> starts;
        list_frame_body(in, info, listing, starts);
        const std::string index = read_index(in, start, info, listing.decoded - decoded_before, starts);
        listing.damaged_indexes += index == "damaged";
        merge(listing.index, index, first);
    }
    // Skippable frames alone hold no content: the decoder refuses them too.
    if (listing.frames == 0) check(in, BLOCK_FRAME_ERROR_TRUNCATED);
    listing.compressed = in.position();
    return listing;
}

namespace {

void print_row(const char *frames, const Listing &l, const std::string &name) {
    char ratio[16] = "-";
    if (l.decoded > 0) {
        std::snprintf(ratio, sizeof ratio, "%.2f%%",
                      100.0 * static_cast<double>(l.compressed) / static_cast<double>(l.decoded));
    }
    std::printf("%6s %8" PRIu64 " %6s  %-13s %-7s %14" PRIu64 " %14" PRIu64 " %8s  %s\n", frames, l.blocks,
                l.block_size.c_str(), l.checksums.c_str(), l.index.c_str(), l.compressed, l.decoded, ratio,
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
