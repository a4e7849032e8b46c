/*
 * blockpack frames: the public interface of the container layer.
 *
 * A frame wraps any amount of data as a sequence of independent blocks of
 * the block codec, behind a magic number and a checked descriptor, with an
 * optional 32-bit checksum after each block and an optional 64-bit checksum
 * of the whole content after the end mark. Frames may be concatenated: they
 * decode to the concatenation of their contents. Skippable frames (a magic
 * number of a reserved range, a length, that many bytes) may stand before,
 * between or after frames; decoders pass over them. docs/frame-format.md
 * gives the layout byte for byte.
 *
 * Three ways in, one format out:
 *   - one-shot calls over whole buffers: block_frame_compress and
 *     block_frame_decompress, with block_frame_compress_bound;
 *   - streaming objects (block_frame_encoder, block_frame_decoder) that take
 *     input in pieces of any size and give output as it is ready, through
 *     caller-owned buffers, with no limit on the total size; given several
 *     threads they compress or decode several blocks at once, and the bytes
 *     they produce never depend on the thread count;
 *   - the frame's parts (descriptor, items), for tools that walk a frame
 *     without decoding it.
 *
 * The decoders trust nothing: they check the magic number, the descriptor's
 * checksum, every block with the block codec's checked decoder, every
 * block's decoded length against the block size, the content size when the
 * frame states one, and every checksum. They allocate by the descriptor's
 * block size (at most BLOCK_FRAME_MAX_BLOCK_SIZE), or by the content size
 * or a block's stated decoded length where that is less, never by more
 * than a block size whatever a frame claims. When a frame
 * carries block checksums, no byte of a block is handed out before its
 * checksum has matched.
 *
 * Sizes: a count of bytes in a caller's buffer is a size_t, in the one-shot
 * calls as in the streaming ones; a quantity of the format (a block size, a
 * content size, an offset in a file, a memory limit) is a uint64_t, since a
 * stream may hold more than any buffer. The library is built for 64-bit
 * hosts only, where the two types are the same width.
 *
 * This header is plain C (C11 or later) and usable from C++; the functions
 * have C linkage. Objects are independent: distinct objects may be used
 * from distinct threads at the same time; one object from one thread at a
 * time.
 */
#ifndef BLOCK_FRAME_H
#define BLOCK_FRAME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BLOCK_FRAME_API __attribute__((visibility("default")))
#else
#define BLOCK_FRAME_API
#endif

/* No call throws: from C++ every function is noexcept, and a failure of
 * any kind, memory included, comes back as a status. */
#ifdef __cplusplus
#define BLOCK_FRAME_NOEXCEPT noexcept
#else
#define BLOCK_FRAME_NOEXCEPT
#endif

#define BLOCK_FRAME_MIN_BLOCK_SIZE (UINT64_C(1) << 16)     /* 64 KiB */
#define BLOCK_FRAME_MAX_BLOCK_SIZE (UINT64_C(1) << 30)     /* 1 GiB */
#define BLOCK_FRAME_DEFAULT_BLOCK_SIZE (UINT64_C(1) << 22) /* 4 MiB */

/* The longest a block of a frame with this block size can be, with its
 * checksum. Output room of this size lets the encoder write each block
 * straight into the caller's buffer. */
#define BLOCK_FRAME_BLOCK_BOUND(block_size) ((block_size) + UINT64_C(404))

/*
 * Every call's outcome. BLOCK_FRAME_OK and BLOCK_FRAME_MORE are not errors;
 * every other value is one, with a message from block_frame_message.
 */
typedef enum block_frame_status {
    BLOCK_FRAME_OK = 0,   /* done: the call finished what was asked */
    BLOCK_FRAME_MORE = 1, /* streaming: call again with more input or room */

    /* Misuse by the caller. */
    BLOCK_FRAME_ERROR_BAD_PARAMETER = 2, /* a block size off the range, a null pointer */
    BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL = 3,
    BLOCK_FRAME_ERROR_OUT_OF_MEMORY = 4,
    BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH = 5, /* the encoder got another amount than it was told */
    BLOCK_FRAME_ERROR_THREAD = 6,              /* a worker thread could not be started */
    BLOCK_FRAME_ERROR_MEMORY_LIMIT = 7,        /* a frame (or a block of one) needs more memory than
                                                  the decoder's limit allows */
    BLOCK_FRAME_ERROR_READ = 8,                /* the encoder's read of its input file failed; errno
                                                  says why */

    /* Damaged, hostile or foreign input; each names the first fault found. */
    BLOCK_FRAME_ERROR_NOT_A_FRAME = 10,          /* unknown magic number */
    BLOCK_FRAME_ERROR_UNSUPPORTED_VERSION = 11,  /* a format version this library does not read */
    BLOCK_FRAME_ERROR_BAD_DESCRIPTOR = 12,       /* reserved bits set or a block size off the range */
    BLOCK_FRAME_ERROR_DESCRIPTOR_CHECKSUM = 13,  /* the descriptor does not match its checksum */
    BLOCK_FRAME_ERROR_BAD_BLOCK = 14,            /* a block the checked decoder refuses */
    BLOCK_FRAME_ERROR_BLOCK_SIZE = 15,           /* a block decoding to more than the block size, or
                                                    a block short of it that is not the last */
    BLOCK_FRAME_ERROR_BLOCK_CHECKSUM = 16,       /* a block's bytes do not match its checksum */
    BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH = 17, /* a frame's blocks differ from the content size its
                                                    header states */
    BLOCK_FRAME_ERROR_CONTENT_CHECKSUM = 18,     /* the whole content does not match its checksum */
    BLOCK_FRAME_ERROR_TRUNCATED = 19,            /* the input ends inside a frame */
    BLOCK_FRAME_ERROR_TRAILING_DATA = 20,        /* bytes after a frame that begin no frame */
    BLOCK_FRAME_ERROR_NO_INDEX = 21,             /* the bytes do not end with a seek index */
    BLOCK_FRAME_ERROR_BAD_INDEX = 22,            /* a seek index that is damaged or disagrees with
                                                    its frame */

    /* The names of 0.2 and before, which read alike. */
    BLOCK_FRAME_ERROR_CONTENT_SIZE_WRONG = BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH,
    BLOCK_FRAME_ERROR_CONTENT_SIZE_MISMATCH = BLOCK_FRAME_ERROR_STATED_SIZE_MISMATCH
} block_frame_status;

/* A fixed, human-readable sentence for any status, e.g. "block checksum
 * mismatch"; "unknown status" for a number that is none of them. */
BLOCK_FRAME_API const char *block_frame_message(block_frame_status status) BLOCK_FRAME_NOEXCEPT;

/* Whether a status is an error (neither BLOCK_FRAME_OK nor BLOCK_FRAME_MORE). */
BLOCK_FRAME_API int block_frame_is_error(block_frame_status status) BLOCK_FRAME_NOEXCEPT;

/* How to write a frame. Start from block_frame_default_params(). */
typedef struct block_frame_params {
    uint64_t block_size;    /* a power of two from MIN to MAX_BLOCK_SIZE */
    int content_checksum;   /* nonzero: store a 64-bit checksum of the content */
    int block_checksums;    /* nonzero: store a 32-bit checksum after each block */
    int content_size_known; /* nonzero: content_size is stored and enforced */
    uint64_t content_size;  /* the exact number of bytes the frame will hold */
    unsigned threads;       /* worker threads for the streaming encoder; 0: none */
    int seek_index;         /* nonzero: write a seek index right after the frame */
    int level;              /* compression level, BLOCK_LEVEL_MIN to BLOCK_LEVEL_MAX of
                               block_codec.h; 0 means BLOCK_LEVEL_DEFAULT. Every level
                               gives the same frames for any number of threads. */
} block_frame_params;

/* The defaults: 4 MiB blocks, both checksums, no content size, no threads,
 * no seek index (so that a frame is exactly its blocks, as a store of
 * chunks wants; a file that will be read at random wants the index), the
 * default level. */
BLOCK_FRAME_API block_frame_params block_frame_default_params(void) BLOCK_FRAME_NOEXCEPT;

/* What a frame's descriptor says, as read back. */
typedef struct block_frame_info {
    unsigned version;
    uint64_t block_size;
    int content_checksum;
    int block_checksums;
    int content_size_known;
    uint64_t content_size; /* 0 when not known */
} block_frame_info;

/* The streaming objects, below; the one-shot calls take them too. */
typedef struct block_frame_encoder block_frame_encoder;
typedef struct block_frame_decoder block_frame_decoder;

/* ---- One-shot calls ---------------------------------------------------- */

/* The most bytes block_frame_compress can write for `size` bytes of content
 * with these params; 0 for invalid params. */
BLOCK_FRAME_API size_t block_frame_compress_bound(size_t size, const block_frame_params *params) BLOCK_FRAME_NOEXCEPT;

/*
 * Writes one frame holding source[0, size) into destination[0, capacity),
 * with the content size always stored (params->content_size_known and
 * content_size are ignored). With params->threads above 0 and content of
 * more than one block, that many workers compress its blocks at once,
 * reading them where they lie; they are started and stopped by the call,
 * which costs about a millisecond: a caller of many calls keeps an encoder
 * and calls block_frame_compress_with. For content of one block no worker
 * is started. Sets *written to the frame's length on BLOCK_FRAME_OK. A
 * capacity of block_frame_compress_bound(size, params) is always enough.
 * The frame's bytes are the same for any number of threads.
 */
BLOCK_FRAME_API block_frame_status block_frame_compress(const void *source, size_t size, void *destination,
                                                        size_t capacity, size_t *written,
                                                        const block_frame_params *params) BLOCK_FRAME_NOEXCEPT;

/*
 * Decodes every frame in source[0, size) (skippable frames passed over)
 * into destination[0, capacity), checking everything. Sets *written to the
 * decoded length on BLOCK_FRAME_OK; on an error the destination holds
 * meaningless bytes and *written the bytes decoded before the fault.
 * Needs at least one frame: an empty source is BLOCK_FRAME_ERROR_TRUNCATED.
 */
BLOCK_FRAME_API block_frame_status block_frame_decompress(const void *source, size_t size, void *destination,
                                                          size_t capacity, size_t *written) BLOCK_FRAME_NOEXCEPT;

/*
 * One-shot calls with a context kept from call to call, so that its
 * workers and buffers serve every call: as block_frame_compress, with the
 * encoder's workers (params->threads must be the number the encoder was
 * made with, else BLOCK_FRAME_ERROR_BAD_PARAMETER), and as
 * block_frame_decompress, with the decoder's workers and memory limit
 * (BLOCK_FRAME_ERROR_MEMORY_LIMIT for a frame it refuses, at its header),
 * the workers decoding straight into the destination. Each call first
 * resets the context (block_frame_encoder_reset, block_frame_decoder_reset)
 * and leaves it ready for the next one, whatever the outcome, the
 * decoder's stop at frames' ends set aside. Content of one block is
 * compressed or decoded in the calling thread, which a worker could only
 * delay: with threads a call is never much slower than without.
 */
BLOCK_FRAME_API block_frame_status block_frame_compress_with(block_frame_encoder *encoder, const void *source,
                                                             size_t size, void *destination, size_t capacity,
                                                             size_t *written,
                                                             const block_frame_params *params) BLOCK_FRAME_NOEXCEPT;
BLOCK_FRAME_API block_frame_status block_frame_decompress_with(block_frame_decoder *decoder, const void *source,
                                                               size_t size, void *destination, size_t capacity,
                                                               size_t *written) BLOCK_FRAME_NOEXCEPT;

/* ---- Streaming encoder ------------------------------------------------- */

/* A new encoder for one frame with these params, or NULL with *status set
 * (bad params, no memory, no thread). With no threads each block is
 * compressed in the calls of block_frame_encode; with threads the workers
 * compress them while the caller brings input and takes output (with one
 * worker, the caller's calls also keep the content's checksum meanwhile).
 * Memory, whatever the amount of input: each block in flight holds its
 * input and its output, each at most block_size + 404 bytes, allocated as
 * first needed, beside about 40 KiB of state. With no threads one block is
 * in flight; with T threads 3T/2 (rounded down); with one, two for block
 * sizes up to 4 MiB, else one. The buffers thus stay within
 * 3 x max(1, T) x block_size + 4 MiB: a program that adds a few MiB of its
 * own stays within 3 x max(1, T) x block_size + 16 MiB. With seek_index the
 * encoder also keeps 8 bytes for each block written (2 KiB for each GiB of
 * content with 4 MiB blocks), and gives the index out after the frame's
 * end; for a frame of more blocks than an index can hold (over 536 million)
 * it writes none. */
BLOCK_FRAME_API block_frame_encoder *block_frame_encoder_create(const block_frame_params *params,
                                                                block_frame_status *status) BLOCK_FRAME_NOEXCEPT;

/*
 * Feeds input[0, input_size) and takes frame bytes into output[0,
 * output_size). Sets *input_used to the input bytes taken (the rest must be
 * offered again) and *output_written to the bytes written. Any sizes work,
 * 0 included. With no threads, a whole block of input at hand (or the
 * last of it with `finish`) and output room of BLOCK_FRAME_BLOCK_BOUND, the
 * block goes from the caller's input into the caller's output with no copy
 * and no buffer of the encoder's own. With `finish` nonzero the caller says
 * this input is the last: the encoder closes the frame.
 * Returns BLOCK_FRAME_MORE while it has more to give or wants more input,
 * BLOCK_FRAME_OK once `finish` was given and the whole frame is out, or an
 * error, after which the encoder is only fit to be freed.
 */
BLOCK_FRAME_API block_frame_status block_frame_encode(block_frame_encoder *encoder, const void *input,
                                                      size_t input_size, size_t *input_used, void *output,
                                                      size_t output_size, size_t *output_written,
                                                      int finish) BLOCK_FRAME_NOEXCEPT;

/*
 * Lends the caller the encoder's own buffer for its next input, so that
 * input read from a file is written there once rather than copied in: sets
 * *buffer and *room, the most bytes that may be written there. Passing that
 * buffer and at most *room bytes to block_frame_encode then takes them
 * without a copy. While every buffer holds a block on its way, *room is 0
 * and *buffer NULL: a call of block_frame_encode with no input gives out
 * output and frees one. Returns BLOCK_FRAME_OK or an error.
 */
BLOCK_FRAME_API block_frame_status block_frame_encoder_buffer(block_frame_encoder *encoder, void **buffer,
                                                              size_t *room) BLOCK_FRAME_NOEXCEPT;

/*
 * Compresses content that lies in a file rather than in memory: the
 * encoder reads it itself with pread, each block by the thread that
 * compresses it, so that with threads the copying out of the file (of its
 * pages in the system's cache, say) runs in parallel as the compression
 * does. The content is params->content_size bytes of the file open for
 * reading as `fd`, from `offset` on: the encoder must have been made with
 * content_size_known, and takes all its content this way, from the first
 * call on (block_frame_encode and block_frame_encoder_buffer then fail with
 * BLOCK_FRAME_ERROR_BAD_PARAMETER, as does this call after them, or with
 * another fd or offset than the first). The file's offset is neither used
 * nor moved, and `fd` must stay open until the frame is out or the encoder
 * freed. The frame's bytes are lent as block_frame_decode_lent lends its
 * output: *output and *output_size are the next of them (NULL and 0 when
 * none are ready), valid and unchanged until the next call on this encoder,
 * which counts them as taken. *input_used is the content bytes whose block
 * began to be lent in this call, for a display of progress. Memory is that
 * of block_frame_encoder_create; the frame is the same bytes as
 * block_frame_encode makes of the same content, for any number of threads.
 * Returns BLOCK_FRAME_MORE whenever bytes are lent, BLOCK_FRAME_OK once the
 * whole frame is out, BLOCK_FRAME_ERROR_INPUT_SIZE_MISMATCH when the file
 * ends before the content does or holds more bytes after it once all of it
 * is read (it changed size while being read), BLOCK_FRAME_ERROR_READ with
 * errno set by the read that failed, or another error. Errors come in
 * stream order: the blocks before a failed read have been lent first.
 * After an error the encoder is only fit to be freed.
 */
BLOCK_FRAME_API block_frame_status block_frame_encode_file(block_frame_encoder *encoder, int fd, uint64_t offset,
                                                           uint64_t *input_used, const void **output,
                                                           size_t *output_size) BLOCK_FRAME_NOEXCEPT;

/*
 * Makes the encoder ready for a new frame with these params, as
 * block_frame_encoder_create would make one, but keeping its workers and
 * the buffers that suit the new frame; whatever frame was in progress is
 * dropped, and an encoder that failed is usable again. params->threads
 * must be the number the encoder was made with. Returns BLOCK_FRAME_OK,
 * BLOCK_FRAME_ERROR_BAD_PARAMETER (bad params, another number of threads,
 * a null encoder; the encoder is then unchanged), or
 * BLOCK_FRAME_ERROR_OUT_OF_MEMORY, after which it is only fit to be freed.
 */
BLOCK_FRAME_API block_frame_status block_frame_encoder_reset(block_frame_encoder *encoder,
                                                             const block_frame_params *params) BLOCK_FRAME_NOEXCEPT;

/* Frees an encoder (NULL is fine), stopping its threads. */
BLOCK_FRAME_API void block_frame_encoder_free(block_frame_encoder *encoder) BLOCK_FRAME_NOEXCEPT;

/* ---- Streaming decoder ------------------------------------------------- */

/* A new decoder, or NULL with *status set. With threads above 0 it decodes
 * that many blocks at once while the caller brings input and takes output.
 * It allocates by each frame's block size as it meets the descriptor,
 * within the same bound as the encoder for that many threads, on any input,
 * and within the memory limit, if one is set: see
 * block_frame_decoder_limit_memory. With no threads, a block whole in the
 * input and output room for its decoded bytes is decoded from the one into
 * the other with no copy; input in pieces of several blocks makes that the
 * rule. */
BLOCK_FRAME_API block_frame_decoder *block_frame_decoder_create(unsigned threads,
                                                                block_frame_status *status) BLOCK_FRAME_NOEXCEPT;

/*
 * Feeds frame bytes input[0, input_size) and takes decoded bytes into
 * output[0, output_size); *input_used and *output_written as for
 * block_frame_encode. Frames follow each other: after one ends the decoder
 * reads the next. With `input_ended` nonzero the caller says this input is
 * the last (the rest of it, where not all is taken, is offered again with
 * the flag): the decoder then tells a stream that ends at a frame's end
 * from a cut one.
 * Returns BLOCK_FRAME_OK when every byte fed so far belongs to complete
 * frames and all their content is out (with `input_ended`: and at least one
 * frame was read; the stream is whole); BLOCK_FRAME_MORE when it is inside
 * a frame or has output waiting (call again, with more input or room, or
 * with `input_ended` and the rest of the input); BLOCK_FRAME_ERROR_TRUNCATED
 * when the input has ended inside a frame or before any frame; or another
 * error. After an error the decoder is only fit to be freed. A content
 * checksum or content size mismatch is reported by the call that reads the
 * frame's end, after the content before it has been handed out: a caller
 * must treat everything it wrote as void on any error.
 */
BLOCK_FRAME_API block_frame_status block_frame_decode(block_frame_decoder *decoder, const void *input,
                                                      size_t input_size, size_t *input_used, void *output,
                                                      size_t output_size, size_t *output_written,
                                                      int input_ended) BLOCK_FRAME_NOEXCEPT;

/*
 * As block_frame_decode, but the decoded bytes are lent where the decoder
 * holds them rather than copied into the caller's buffer, so that a caller
 * writing them to a file writes them from there: sets *output and
 * *output_size to the next decoded bytes ready to be taken (at most a
 * block's worth; NULL and 0 when none are ready). They are handed out under
 * the same checks and in the same order as by block_frame_decode, never
 * before their block's checksum has matched, and errors come in stream
 * order just the same. The bytes stay valid and unchanged until the next
 * call of block_frame_decode, block_frame_decode_lent or
 * block_frame_decoder_free on this decoder, and that call counts them as
 * taken, all of them. The block they lie in is held until then, so the
 * workers decode on in the other buffers within the decoder's memory bound:
 * the caller should take them (write them out) promptly and call again.
 * Returns as block_frame_decode: BLOCK_FRAME_MORE whenever bytes are lent.
 */
BLOCK_FRAME_API block_frame_status block_frame_decode_lent(block_frame_decoder *decoder, const void *input,
                                                           size_t input_size, size_t *input_used, const void **output,
                                                           size_t *output_size, int input_ended) BLOCK_FRAME_NOEXCEPT;

/*
 * Bounds the memory the decoder's block buffers may take, `bytes`, for
 * every frame whose header it reads from now on; at creation there is no
 * limit. A frame licenses buffers by its block size from a header of 11
 * bytes, so a decoder of frames from anyone should have a limit. The
 * buffers of a block in flight take 2 x L + 404 bytes, L being the frame's
 * longest block: its block size B, or its content size where the header
 * states one and it is less. With no limit a frame of block size B takes
 * what block_frame_decoder_memory(B, threads) says, L for B. A limit that
 * holds fewer blocks in flight than the threads would keep busy makes the
 * decoder decode fewer at once (the output is the same). A limit below one
 * block's buffers refuses a frame that states its content size at its
 * header, and a frame that does not (one written from a pipe) at the
 * header of the first block whose stated decoded length D needs more than
 * the limit, 2 x D + 404 bytes (its blocks then go one at a time): before
 * anything is allocated for them, with
 * BLOCK_FRAME_ERROR_MEMORY_LIMIT, after which block_frame_decoder_info
 * tells the frame's descriptor and block_frame_decoder_memory_needed what
 * it needs. Besides the buffers, a decoder keeps about 40 KiB for each
 * block its threads could have in flight, from its creation on. Returns
 * BLOCK_FRAME_OK, or BLOCK_FRAME_ERROR_BAD_PARAMETER for a null decoder.
 */
BLOCK_FRAME_API block_frame_status block_frame_decoder_limit_memory(block_frame_decoder *decoder,
                                                                    uint64_t bytes) BLOCK_FRAME_NOEXCEPT;

/* The most bytes a decoder with this many threads and no memory limit holds
 * in block buffers for frames of this block size: each block in flight
 * takes 2 x block_size + 404 bytes, and with threads 0 one block is in
 * flight, the least any decoder needs. 0 for a block size that is no
 * frame's. */
BLOCK_FRAME_API uint64_t block_frame_decoder_memory(uint64_t block_size, unsigned threads) BLOCK_FRAME_NOEXCEPT;

/* After BLOCK_FRAME_ERROR_MEMORY_LIMIT, the least limit that would have
 * let the refused frame (or block) through, with one block in flight;
 * else 0, as for a null decoder. */
BLOCK_FRAME_API uint64_t block_frame_decoder_memory_needed(const block_frame_decoder *decoder) BLOCK_FRAME_NOEXCEPT;

/*
 * With `stop` nonzero, each call of block_frame_decode or
 * block_frame_decode_lent returns BLOCK_FRAME_OK as soon as a frame ends
 * (its end checked, all its content out), before it takes any byte after
 * it: *input_used then says where the frame ended, and the rest of the
 * input is left to the caller (a binding that decodes one frame and gives
 * back what follows it, a seek index included), or offered again to decode
 * on. BLOCK_FRAME_OK keeps its meaning otherwise (every byte fed so far
 * belongs to complete frames, or skippable frames between them), so a
 * caller tells a frame's end by block_frame_decoder_frames. With `stop` 0,
 * as at creation, the decoder reads on into the next frame in the same
 * call. Returns BLOCK_FRAME_OK, or BLOCK_FRAME_ERROR_BAD_PARAMETER for a
 * null decoder.
 */
BLOCK_FRAME_API block_frame_status block_frame_decoder_stop_at_frame_end(block_frame_decoder *decoder,
                                                                         int stop) BLOCK_FRAME_NOEXCEPT;

/* The frames the decoder has read to their checked end so far; 0 for a
 * null decoder. */
BLOCK_FRAME_API uint64_t block_frame_decoder_frames(const block_frame_decoder *decoder) BLOCK_FRAME_NOEXCEPT;

/* The descriptor of the frame being decoded or last decoded; BLOCK_FRAME_OK
 * once one has been read, else BLOCK_FRAME_MORE. */
BLOCK_FRAME_API block_frame_status block_frame_decoder_info(const block_frame_decoder *decoder,
                                                            block_frame_info *info) BLOCK_FRAME_NOEXCEPT;

/* Makes the decoder ready for a new stream, keeping its workers, its
 * buffers, its memory limit and its stop at frames' ends; whatever stream
 * was in progress is dropped, and a decoder that failed is usable again.
 * Returns BLOCK_FRAME_OK, or BLOCK_FRAME_ERROR_BAD_PARAMETER for a null
 * decoder. */
BLOCK_FRAME_API block_frame_status block_frame_decoder_reset(block_frame_decoder *decoder) BLOCK_FRAME_NOEXCEPT;

/* Frees a decoder (NULL is fine), stopping its threads. */
BLOCK_FRAME_API void block_frame_decoder_free(block_frame_decoder *decoder) BLOCK_FRAME_NOEXCEPT;

/* ---- A frame's parts, for walking one without decoding ------------------ */

/* Room for a frame header (magic number and descriptor): more than the 11
 * or 19 bytes one takes. */
#define BLOCK_FRAME_MAX_HEADER_SIZE 32
/* The most bytes needed to tell what the next item of a frame is. */
#define BLOCK_FRAME_ITEM_PROBE_SIZE 9

/* What comes next in a stream of frames. */
typedef enum block_frame_item_kind {
    BLOCK_FRAME_ITEM_FRAME_HEADER = 0, /* a frame's magic number and descriptor */
    BLOCK_FRAME_ITEM_SKIPPABLE = 1,    /* a skippable frame, whole */
    BLOCK_FRAME_ITEM_BLOCK = 2,        /* a data block with its checksum, if any */
    BLOCK_FRAME_ITEM_END = 3,          /* the end mark with the content checksum, if any */
    /* Given by the scanner alone (block_frame_scan): */
    BLOCK_FRAME_ITEM_SEEK_INDEX = 4, /* a skippable frame of the seek index's magic number, whole */
    BLOCK_FRAME_ITEM_STREAM_END = 5  /* the stream's end, after its last item: no bytes */
} block_frame_item_kind;

typedef struct block_frame_item {
    block_frame_item_kind kind;
    uint64_t length;         /* bytes of the item, from its first byte */
    uint64_t decoded_length; /* for a block, the bytes it decodes to; else 0 */
} block_frame_item;

/*
 * Reads a frame header or a skippable frame's header at source[0, size):
 * what lies where a frame may begin. On BLOCK_FRAME_OK sets *item (for a
 * header, *info too). BLOCK_FRAME_MORE when size is too short to tell (never
 * more than BLOCK_FRAME_MAX_HEADER_SIZE bytes are needed); an error for a
 * magic number that is no frame's or a damaged descriptor.
 */
BLOCK_FRAME_API block_frame_status block_frame_read_header(const void *source, size_t size, block_frame_item *item,
                                                           block_frame_info *info) BLOCK_FRAME_NOEXCEPT;

/*
 * Reads what comes next inside the frame that `info` describes, at
 * source[0, size): a block or the end mark. BLOCK_FRAME_MORE when size is
 * too short to tell (at most BLOCK_FRAME_ITEM_PROBE_SIZE bytes are needed);
 * BLOCK_FRAME_ERROR_BAD_BLOCK or _BLOCK_SIZE when the block's header cannot
 * be a block of this frame. The item's bytes themselves are not checked.
 */
BLOCK_FRAME_API block_frame_status block_frame_read_item(const block_frame_info *info, const void *source, size_t size,
                                                         block_frame_item *item) BLOCK_FRAME_NOEXCEPT;

/* ---- Scanning a stream without decoding it ----------------------------- */

/*
 * A scanner walks a stream of frames item by item, from the bytes of the
 * items' headers alone, and applies every rule of the format that the
 * decoder applies before it decodes a block: each header's own (as
 * block_frame_read_header and block_frame_read_item) and those between the
 * items (only a frame's last block may be short of the block size, a
 * frame's blocks add up to the content size it states, what follows the
 * last frame must begin a frame). It is the same code as the decoder's, so
 * that on any stream the scanner stops at the decoder's first fault with the
 * decoder's status, unless the decoder meets a fault only decoding finds
 * first (a block the codec refuses, a checksum that does not match): the
 * scanner does not read the blocks' bodies. What the scanner says a block
 * decodes to is what its header states; only decoding proves it.
 *
 * The stream may be at hand whole (a buffer, an HDF5 chunk) or read in
 * pieces (a pipe, a file read through a file system that seeks): the
 * scanner holds no bytes of its own, and each call takes the bytes that
 * begin where the scanner stands, block_frame_scanner_position. It needs at
 * most BLOCK_FRAME_MAX_HEADER_SIZE bytes there to tell the next item, and
 * never the bytes of a block or of a skippable frame after its header: a
 * caller that can seek reads a few bytes at each item and passes over the
 * rest. A scanner allocates nothing after its creation: any number of items
 * and frames cost the same memory.
 */
typedef struct block_frame_scanner block_frame_scanner;

/* An item of a stream, as the scanner gives it. Offsets are counted from
 * the stream's first byte; decoded offsets from the first byte of the
 * stream's content (all its frames' contents, one after the other). */
typedef struct block_frame_scan_item {
    block_frame_item_kind kind;
    uint64_t offset;         /* where the item begins */
    uint64_t length;         /* its bytes: for a block, with its checksum, if any */
    uint64_t decoded_offset; /* the stream's content before the item */
    uint64_t decoded_length; /* for a block, the bytes its header says it decodes to; else 0 */
    uint64_t frame;          /* the frames ended before the item: for an item of a frame, its
                                number from 0 */
    block_frame_info info;   /* for a frame's header, blocks and end, the frame's descriptor;
                                else all 0 */
} block_frame_scan_item;

/* A new scanner, standing at the stream's start, or NULL with *status set
 * (no memory). */
BLOCK_FRAME_API block_frame_scanner *block_frame_scanner_create(block_frame_status *status) BLOCK_FRAME_NOEXCEPT;

/*
 * Tells the scanner the stream's whole length, `size` bytes, when it is
 * known: from the start for a buffer or a file, or once a pipe has been
 * read to its end. The scanner then refuses, with
 * BLOCK_FRAME_ERROR_TRUNCATED, an item that runs past the stream's end as
 * soon as it reads the item's header, and ends the walk with an item of
 * kind BLOCK_FRAME_ITEM_STREAM_END where the stream ends. Returns
 * BLOCK_FRAME_OK, or BLOCK_FRAME_ERROR_BAD_PARAMETER for a null scanner or
 * a size that contradicts one told before.
 */
BLOCK_FRAME_API block_frame_status block_frame_scanner_set_size(block_frame_scanner *scanner,
                                                                uint64_t size) BLOCK_FRAME_NOEXCEPT;

/* Where the next item begins: the offset of the stream's bytes that the
 * next call of block_frame_scan takes. */
BLOCK_FRAME_API uint64_t block_frame_scanner_position(const block_frame_scanner *scanner) BLOCK_FRAME_NOEXCEPT;

/*
 * Reads the next item from input[0, size), the stream's bytes from
 * block_frame_scanner_position on (bytes past the stream's length, when it
 * was told, are not looked at). Returns:
 *   - BLOCK_FRAME_OK with *item set; the scanner then stands after the
 *     item, at item->offset + item->length, however few of its bytes the
 *     input held. After the item of kind BLOCK_FRAME_ITEM_STREAM_END, every
 *     call gives that item again.
 *   - BLOCK_FRAME_MORE when the input holds too few bytes to tell the next
 *     item (at most BLOCK_FRAME_MAX_HEADER_SIZE are needed): call again
 *     with more bytes from the same place, or tell the stream's length with
 *     block_frame_scanner_set_size when it has ended there.
 *   - the first fault of the stream, with the decoder's status; item->offset
 *     is then where the item at fault begins (for
 *     BLOCK_FRAME_ERROR_TRUNCATED, the item the stream ends in, or the
 *     stream's end where it ends between a frame's items or before any
 *     frame: like the decoder, the scanner needs at least one frame). Every
 *     later call returns that status again.
 * Each end mark is checked against its frame's content size before it is
 * given, so the end of a frame is only given once its bytes are known to
 * be there: from the input (the end mark and any content checksum, at most
 * 9 bytes) or from the stream's length.
 * A skippable frame of the seek index's magic number is given as
 * BLOCK_FRAME_ITEM_SEEK_INDEX, unread like any other (the block_frame_index
 * calls read and check it).
 */
BLOCK_FRAME_API block_frame_status block_frame_scan(block_frame_scanner *scanner, const void *input, size_t size,
                                                    block_frame_scan_item *item) BLOCK_FRAME_NOEXCEPT;

/* Frees a scanner (NULL is fine). */
BLOCK_FRAME_API void block_frame_scanner_free(block_frame_scanner *scanner) BLOCK_FRAME_NOEXCEPT;

/*
 * Scans the whole stream at source[0, size), as a scanner told its length
 * does, and sets *content_size to what its blocks state they decode to in
 * all: the room a destination of block_frame_decompress needs. Returns
 * BLOCK_FRAME_OK, or the first fault with *content_size 0 (a frame whose
 * blocks do not add up to the content size it states is refused so, before
 * anything is sized by it). Allocates nothing: a stream of a million empty
 * frames is scanned in the memory of one.
 */
BLOCK_FRAME_API block_frame_status block_frame_scan_content_size(const void *source, size_t size,
                                                                 uint64_t *content_size) BLOCK_FRAME_NOEXCEPT;

/* ---- Seek index: a frame's blocks found without walking them ----------- */

/*
 * A frame written with params.seek_index is followed by a skippable frame
 * that gives where each of its blocks begins, and ends with its own length,
 * so that a reader at the end of a file (or at the start of a later frame
 * with an index of its own) finds it in one read of the bytes before that
 * place, then reads any block with one read more. Readers that do not know
 * it pass over it as over any skippable frame. docs/frame-format.md gives
 * its layout.
 *
 * A reader with random access:
 *   1. reads the last few KiB before `end` (the file's size, for the last
 *      frame) and calls block_frame_index_find; on BLOCK_FRAME_MORE it reads
 *      the last *needed bytes instead and calls again;
 *   2. reads BLOCK_FRAME_MAX_HEADER_SIZE bytes (or fewer, where the frame is
 *      shorter) at index.frame_offset and calls
 *      block_frame_index_check_header, which ties the index to the frame;
 *   3. for the block holding content byte x of the frame, block x /
 *      index.info.block_size, calls block_frame_index_block, reads the bytes
 *      it names and decodes them with block_frame_index_decode_block.
 * An earlier frame's index, if it has one, ends at this frame's
 * frame_offset: step 1 again with end = frame_offset walks a stream of
 * frames backwards. BLOCK_FRAME_ERROR_NO_INDEX there means walking the
 * frames from the start with block_frame_read_header and
 * block_frame_read_item.
 *
 * None of these calls trusts the index: each checks what it reads against
 * the index and the index against the frame, and gives
 * BLOCK_FRAME_ERROR_BAD_INDEX where they disagree, so that a damaged or
 * misplaced index fails rather than decoding wrong bytes. The frame's
 * content checksum is not checked (it needs the whole content): a reader
 * that decodes every block should use the streaming decoder.
 */

/* The magic number that begins an index, as its first 4 bytes read as a
 * little-endian number: 42 50 4B 5F, the last skippable frame's. */
#define BLOCK_FRAME_INDEX_MAGIC UINT32_C(0x5F4B5042)
/* The bytes of the index of a frame of this many blocks. */
#define BLOCK_FRAME_INDEX_SIZE(blocks) (UINT64_C(44) + UINT64_C(8) * (blocks))

typedef struct block_frame_index {
    block_frame_info info; /* the frame's descriptor, as the index states it */
    uint64_t content_size; /* the frame's content in bytes, stated by the header or not */
    uint64_t block_count;
    uint64_t frame_offset; /* where the frame's header begins, counted as `end` is */
    uint64_t frame_length; /* the frame's bytes, header to content checksum */
    uint64_t index_length; /* the index's bytes; it ends at `end` */
    const void *entries;   /* the index's table, inside the caller's bytes */
} block_frame_index;

typedef struct block_frame_block_location {
    uint64_t compressed_offset; /* where the block begins, counted as `end` is */
    uint64_t compressed_length; /* its bytes, with its checksum: what to read */
    uint64_t decoded_offset;    /* where its content begins in the frame's: block x block size */
    uint64_t decoded_length;    /* the block size, or less for the last block */
} block_frame_block_location;

/*
 * Reads the index that ends at tail[size], the last `size` bytes before
 * offset `end` of a file (or stream). On BLOCK_FRAME_OK fills *index, whose
 * `entries` point into `tail`: the index is usable while those bytes are.
 * Allocates nothing. Returns BLOCK_FRAME_MORE, with *needed set to the
 * index's length, when `tail` holds less of it than that: a reader reads
 * that many bytes before `end` and calls again (an index takes
 * BLOCK_FRAME_INDEX_SIZE(blocks) bytes, 44 bytes and 8 a block, at most
 * end bytes: a caller short of memory may refuse a larger one).
 * BLOCK_FRAME_ERROR_NO_INDEX when the bytes do not end with an index;
 * BLOCK_FRAME_ERROR_BAD_INDEX when they end with one that fails its
 * checksum or that could not describe a frame (offsets out of order or out
 * of range, a block count that disagrees with the content size, a frame
 * that would begin before offset 0). *needed is 0 but on MORE.
 */
BLOCK_FRAME_API block_frame_status block_frame_index_find(const void *tail, size_t size, uint64_t end,
                                                          block_frame_index *index,
                                                          uint64_t *needed) BLOCK_FRAME_NOEXCEPT;

/*
 * Checks the frame header at header[0, size), read at index->frame_offset,
 * against the index: BLOCK_FRAME_OK when it is the header of the frame the
 * index describes (its length, block size, flags and any content size
 * agree); BLOCK_FRAME_MORE when size is too short (never more than
 * BLOCK_FRAME_MAX_HEADER_SIZE bytes are needed); the header's own fault
 * for a damaged header (as block_frame_read_header); and
 * BLOCK_FRAME_ERROR_BAD_INDEX for bytes that are no frame or another frame.
 */
BLOCK_FRAME_API block_frame_status block_frame_index_check_header(const block_frame_index *index, const void *header,
                                                                  size_t size) BLOCK_FRAME_NOEXCEPT;

/* Where block `block` (from 0) of the indexed frame lies, compressed and
 * decoded: BLOCK_FRAME_OK, or BLOCK_FRAME_ERROR_BAD_PARAMETER for a block
 * number of block_count or more or a null pointer. */
BLOCK_FRAME_API block_frame_status block_frame_index_block(const block_frame_index *index, uint64_t block,
                                                           block_frame_block_location *location) BLOCK_FRAME_NOEXCEPT;

/*
 * Decodes block `block` of the indexed frame from source[0, size), the
 * bytes block_frame_index_block names, into destination[0, capacity);
 * sets *written to its decoded length (0 on an error). Checks that the
 * bytes are one block of exactly that length and of the decoded length the
 * index gives (else BLOCK_FRAME_ERROR_BAD_INDEX), then the block itself
 * and its checksum as the decoder does (BLOCK_FRAME_ERROR_BAD_BLOCK,
 * _BLOCK_CHECKSUM). BLOCK_FRAME_ERROR_DESTINATION_TOO_SMALL for a capacity
 * below the decoded length. Allocates the codec's working state (about
 * 36 KiB) for the call; calls on distinct destinations may run at once.
 */
BLOCK_FRAME_API block_frame_status block_frame_index_decode_block(const block_frame_index *index, uint64_t block,
                                                                  const void *source, size_t size, void *destination,
                                                                  size_t capacity,
                                                                  size_t *written) BLOCK_FRAME_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* BLOCK_FRAME_H */
