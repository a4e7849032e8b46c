// The parameters a caller starts from when writing a frame.
#include "block_codec.h"
#include "block_frame.h"

extern "C" block_frame_params block_frame_default_params(void) noexcept {
    block_frame_params params{};
    params.block_size = BLOCK_FRAME_DEFAULT_BLOCK_SIZE;
    params.content_checksum = 1;
    params.block_checksums = 1;
    params.level = BLOCK_LEVEL_DEFAULT;
    return params;
}
