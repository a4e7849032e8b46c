// The outcome of every call, as a sentence.
#include "block_frame.h"

// Gives a status its fixed text and tells errors from the two outcomes that are none. Both
// functions depend on the value passed alone and keep no state, so they may be called in any order
// and from several threads at once. The text is a string literal: it lasts as long as the program
// and is not the caller's to free.
extern "C" const char *block_frame_message(block_frame_status status) noexcept {
    switch (status) {
        case BLOCK_FRAME_OK:
            return "success";
        case BLOCK_FRAME_MORE:
            return "more input or output room needed";
        case BLOCK_FRAME_ERROR_BAD_PARAMETER:
            return "invalid parameter";
        case BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL:
            return "destination too small";
        case BLOCK_FRAME_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        // BLOCK_FRAME_ERROR_CONTENT_SIZE_WRONG is the same value, 5, so a case of its own would be
        // a duplicate label and not compile.
        case BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH:
            return "input differs from the declared content size";
        case BLOCK_FRAME_ERROR_THREAD:
            return "cannot start a worker thread";
        case BLOCK_FRAME_ERROR_MEMORY_LIMIT:
            return "frame needs more memory than the limit allows";
        case BLOCK_FRAME_ERROR_READ:
            return "cannot read the input";
        case BLOCK_FRAME_ERROR_NOT_A_FRAME:
            return "not a blockpack frame (unknown magic number)";
        case BLOCK_FRAME_ERROR_UNSUPPORTED_VERSION:
            return "unsupported frame format version";
        case BLOCK_FRAME_ERROR_BAD_DESCRIPTOR:
            return "invalid frame descriptor";
        case BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM:
            return "frame descriptor checksum mismatch";
        case BLOCK_FRAME_ERROR_BAD_BLOCK:
            return "corrupt block";
        case BLOCK_FRAME_ERROR_BLOCK_SIZE:
            return "block decodes to the wrong size";
        case BLOCK_FRAME_ERROR_BLOCK_CHECKSUM:
            return "block checksum mismatch";
        case BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH:
            return "content size differs from the frame's";
        case BLOCK_FRAME_ERROR_CONTENT_CHECKSUM:
            return "content checksum mismatch";
        case BLOCK_FRAME_ERROR_TRUNCATED:
            return "truncated frame";
        case BLOCK_FRAME_ERROR_TRAILING_DATA:
            return "trailing data after the last frame";
        case BLOCK_FRAME_ERROR_NO_INDEX:
            return "no seek index";
        case BLOCK_FRAME_ERROR_BAD_INDEX:
            return "seek index damaged or not the frame's";
    }
    // Reached by a number without a case above, such as 9.
    return "unknown status";
}

extern "C" int block_frame_is_error(block_frame_status status) noexcept {
    // A number outside the enum counts as an error too: 9 gives 1. first_error::unless_failed
    // latches what this reports, so counting BLOCK_FRAME_MORE here would end a stream at its first
    // partial call.
    return status != BLOCK_FRAME_OK && status != BLOCK_FRAME_MORE;
}
