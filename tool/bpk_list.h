// bpk -l: what each input holds, read from the frames' descriptors and the
// blocks' headers alone, without decoding (nothing is checked but the
// structure: -t checks the contents).
#ifndef BLOCKPACK_TOOL_BPK_LIST_H
#define BLOCKPACK_TOOL_BPK_LIST_H

#include "block_frame.h"
#include "bpk_source.h"

#include <cstdint>
#include <string>

namespace blockpack::bpk {

// Whether each frame of an input is followed by a seek index that
// describes it.
enum class IndexState {
    none,     // a bare block, which has no frames
    no,       // not followed by one
    yes,      // followed by its index
    damaged,  // followed by an index that is damaged or not its own
    mixed,    // frames of an input, or inputs, that differ
};

// The state as the listing shows it: "-", "no", "yes", "damaged", "mixed".
const char *index_text(IndexState state);

struct Listing {
    std::uint64_t compressed = 0;
    std::uint64_t decoded = 0;
    std::uint64_t frames = 0;  // 0 for a bare block
    std::uint64_t blocks = 0;
    std::string block_size;  // "4M"; "-" for a bare block, "mixed" across frames of several
    std::string checksums;   // "content+block", "content", "block", "none" or "mixed"
    IndexState index = IndexState::none;
    std::uint64_t damaged_indexes = 0;
};

// A frame's checksums as the listing names them: "content+block",
// "content", "block" or "none".
std::string checksums_text(const block_frame_info &info);

// Sets a field that sums up several frames: to `value` for the first frame,
// to `mixed` once the frames disagree.
template <class Field>
void merge(Field &field, const Field &value, bool first, const Field &mixed) {
    if (first) {
        field = value;
    } else if (field != value) {
        field = mixed;
    }
}
inline void merge(std::string &field, const std::string &value, bool first) { merge(field, value, first, {"mixed"}); }
inline void merge(IndexState &field, IndexState value, bool first) { merge(field, value, first, IndexState::mixed); }

// Walks the whole input; fails on a structure that cannot be a stream of
// frames or one bare block.
Listing list_input(Source &in);

// Prints the rows on standard output: a heading before the first, a total
// after the last when there were several.
class ListingTable {
public:
    void add(const Listing &listing, const std::string &name);
    void finish();

private:
    Listing total_;
    std::uint64_t rows_ = 0;
};

}  // namespace blockpack::bpk

#endif
