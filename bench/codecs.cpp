/*
 * Wraps blockpack and its peers in closures of one call shape, so that the benchmark can run them
 * without knowing their interfaces. Each factory allocates its codec's working memory once and
 * lets the closures hold it through shared pointers; copies of a codec therefore share that memory
 * and must not run at the same time. The adapters for lz4, snappy, lzo and zstd turn each
 * library's own error report into a length of 0. select_codecs starts from the standard list,
 * builds levelled codecs on demand, and keeps the order asked for, because a decoder without a
 * compressor depends on the codec before it.
 */
#include "codecs.h"

#include "block_codec.h"

#include <lz4.h>
#include <lz4hc.h>
#include <lzo/lzo1x.h>
#include <snappy-c.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>

namespace bench {
namespace {

codec blockpack_codec() {
    // The states are shared and not uniquely owned because std::function requires a closure that
    // can be copied.
    const auto encoder = std::make_shared<encoder_state>();
    const auto decoder = std::make_shared<decoder_state>();
    return {"blockpack",
            [encoder](const uint8_t *source, size_t size, uint8_t *destination, size_t) {
                return static_cast<size_t>(block_compress(source, destination, size, encoder.get()));
            },
            [decoder](const uint8_t *source, size_t, uint8_t *destination, size_t) {
                // Neither the block's length nor the destination's capacity is passed on, so the
                // caller must supply an intact block and room for its whole decoded content.
                return static_cast<size_t>(block_decompress(source, destination, decoder.get()));
            },
            {},
            [](size_t size) { return size + BLOCK_COMPRESS_MARGIN; }};
}

// The levelled compressor at a level above 1 (level 1 is "blockpack"),
// its blocks read by the same trusting decoder.
codec blockpack_level_codec(const int level) {
    // The workspace size depends on the level, so it is captured with the pointer and handed to
    // the compressor on each call.
    const uint64_t workspace_size = block_compress_level_workspace_size(level);
    // The deleter must be given explicitly: a void pointer cannot be deleted, and memory from
    // malloc has to go back through free.
    const std::shared_ptr<void> workspace(std::malloc(workspace_size), std::free);
    const auto decoder = std::make_shared<decoder_state>();
    return {"blockpack:" + std::to_string(level),
            [workspace, workspace_size, level](const uint8_t *source, size_t size, uint8_t *destination, size_t) {
                return static_cast<size_t>(
                    block_compress_level(source, destination, size, level, workspace.get(), workspace_size));
            },
            [decoder](const uint8_t *source, size_t, uint8_t *destination, size_t) {
                return static_cast<size_t>(block_decompress(source, destination, decoder.get()));
            },
            {},
            [](size_t size) { return size + BLOCK_COMPRESS_MARGIN; }};
}

// The checked decoder, on the blocks of the codec above.
codec blockpack_safe_codec() {
    // The compressor and the bound stay empty, and calling an empty std::function throws. Whoever
    // runs this codec must feed it the blocks of the codec named in blocks_of, and select_codecs
    // makes sure that one comes directly before it.
    const auto decoder = std::make_shared<decoder_state>();
    return {"blockpack-safe",
            {},
            [decoder](const uint8_t *source, size_t size, uint8_t *destination, size_t capacity) {
                return static_cast<size_t>(block_decompress_safe(source, size, destination, capacity, decoder.get()));
            },
            "blockpack",
            {}};
}

codec lz4_codec() {
    return {"lz4",
            [](const uint8_t *source, size_t size, uint8_t *destination, size_t capacity) {
                // LZ4 takes and returns int lengths. A failed compression gives 0 and a failed
                // decompression a negative number; testing for n > 0 maps both to 0, where a plain
                // cast would turn the negative one into a huge size_t.
                const int n =
                    LZ4_compress_default(reinterpret_cast<const char *>(source), reinterpret_cast<char *>(destination),
                                         static_cast<int>(size), static_cast<int>(capacity));
                return n > 0 ? static_cast<size_t>(n) : 0;
            },
            [](const uint8_t *source, size_t size, uint8_t *destination, size_t capacity) {
                const int n =
                    LZ4_decompress_safe(reinterpret_cast<const char *>(source), reinterpret_cast<char *>(destination),
                                        static_cast<int>(size), static_cast<int>(capacity));
                return n > 0 ? static_cast<size_t>(n) : 0;
            },
            {},
            [](size_t size) { return static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))); }};
}

// lz4's high-compression compressor at a level; its blocks are plain lz4.
codec lz4hc_codec(const int level) {
    // One external state serves every call, which keeps its allocation out of the timed work. The
    // decoder and the bound are borrowed from lz4_codec().
    const auto state = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(LZ4_sizeofStateHC()));
    return {"lz4hc:" + std::to_string(level),
            [state, level](const uint8_t *source, size_t size, uint8_t *destination, size_t capacity) {
                const int n = LZ4_compress_HC_extStateHC(state->data(), reinterpret_cast<const char *>(source),
                                                         reinterpret_cast<char *>(destination), static_cast<int>(size),
                                                         static_cast<int>(capacity), level);
                return n > 0 ? static_cast<size_t>(n) : 0;
            },
            lz4_codec().decompress,
            {},
            lz4_codec().compress_bound};
}

codec snappy_codec() {
    return {"snappy",
            [](const uint8_t *source, size_t size, uint8_t *destination, size_t capacity) {
                // n goes in as the room available and comes out as the length written, so it has
                // to be set again from capacity on each call.
                size_t n = capacity;
                return snappy_compress(reinterpret_cast<const char *>(source), size,
                                       reinterpret_cast<char *>(destination), &n) == SNAPPY_OK
                           ? n
                           : 0;
            },
            [](const uint8_t *source, size_t size, uint8_t *destination, size_t capacity) {
                size_t n = capacity;
                return snappy_uncompress(reinterpret_cast<const char *>(source), size,
                                         reinterpret_cast<char *>(destination), &n) == SNAPPY_OK
                           ? n
                           : 0;
            },
            {},
            [](size_t size) { return snappy_max_compressed_length(size); }};
}

codec lzo_codec() {
    // LZO has to be initialised before its other calls. select_codecs builds the whole standard
    // list first, so this runs, and can end the program, even when lzo1x-1 was not asked for.
    if (lzo_init() != LZO_E_OK) {
        std::fprintf(stderr, "codec_bench: lzo_init failed\n");
        std::exit(2);
    }
    const auto work = std::make_shared<std::vector<uint8_t>>(LZO1X_1_MEM_COMPRESS);
    return {"lzo1x-1",
            [work](const uint8_t *source, size_t size, uint8_t *destination, size_t) {
                // Here n is output only and the compressor is never told the capacity, so the
                // destination must have the room that the bound below computes: for 4096 bytes,
                // 4096 + 256 + 64 + 3 = 4419.
                lzo_uint n = 0;
                return lzo1x_1_compress(source, size, destination, &n, work->data()) == LZO_E_OK ? n : 0;
            },
            [](const uint8_t *source, size_t size, uint8_t *destination, size_t capacity) {
                // Unlike in the compressor, n is also an input here: it tells the checked decoder
                // how much it may write.
                lzo_uint n = capacity;
                return lzo1x_decompress_safe(source, size, destination, &n, nullptr) == LZO_E_OK ? n : 0;
            },
            {},
            // LZO's documented worst case for incompressible input.
            [](size_t size) { return size + size / 16 + 64 + 3; }};
}

codec zstd_codec(const int level) {
    // Both contexts are created once and reused by each call; the level is passed anew with every
    // compression.
    const std::shared_ptr<ZSTD_CCtx> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
    const std::shared_ptr<ZSTD_DCtx> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    return {"zstd:" + std::to_string(level),
            [cctx, level](const uint8_t *source, size_t size, uint8_t *destination, size_t capacity) {
                const size_t n = ZSTD_compressCCtx(cctx.get(), destination, capacity, source, size, level);
                // zstd returns its errors in the same size_t as lengths, as very large values, so
                // the result must be tested before it is used as a length.
                return ZSTD_isError(n) ? 0 : n;
            },
            [dctx](const uint8_t *source, size_t size, uint8_t *destination, size_t capacity) {
                const size_t n = ZSTD_decompressDCtx(dctx.get(), destination, capacity, source, size);
                return ZSTD_isError(n) ? 0 : n;
            },
            {},
            [](size_t size) { return ZSTD_compressBound(size); }};
}

// The ceiling: what moving the bytes costs with no coding at all.
codec memcpy_codec() {
    // One closure serves both directions, since the "compressed" block is the input itself and has
    // the same length.
    const auto copy = [](const uint8_t *source, size_t size, uint8_t *destination, size_t) {
        std::memcpy(destination, source, size);
        return size;
    };
    return {"memcpy", copy, copy, {}, [](size_t size) { return size; }};
}

}  // namespace

// blockpack-safe has to stay directly behind blockpack, whose blocks it decodes: select_codecs
// returns this list for empty names without checking the order.
std::vector<codec> all_codecs() {
    std::vector<codec> codecs;
    codecs.push_back(blockpack_codec());
    codecs.push_back(blockpack_safe_codec());
    codecs.push_back(lz4_codec());
    codecs.push_back(snappy_codec());
    codecs.push_back(lzo_codec());
    codecs.push_back(zstd_codec(1));
    codecs.push_back(zstd_codec(-5));
    codecs.push_back(memcpy_codec());
    return codecs;
}

// A codec at a level named FAMILY:LEVEL, beyond those of all_codecs():
// blockpack:2 to blockpack:9, lz4hc:1 to lz4hc:12, zstd at any of its levels.
std::optional<codec> levelled_codec(const std::string &name) {
    const size_t colon = name.find(':');
    if (colon == std::string::npos) return {};
    const std::string family = name.substr(0, colon);
    char *end = nullptr;
    const long level = std::strtol(name.c_str() + colon + 1, &end, 10);
    // Refuses a name with no digits after the colon, such as "zstd:", and one with trailing text,
    // such as "zstd:3x". A minus sign is accepted, which zstd's negative levels need.
    if (*end != '\0' || end == name.c_str() + colon + 1) return {};
    // The lowest level is left out because plain "blockpack" already stands for it.
    if (family == "blockpack" && level > BLOCK_LEVEL_MIN && level <= BLOCK_LEVEL_MAX)
        return blockpack_level_codec(static_cast<int>(level));
    if (family == "lz4hc" && level >= 1 && level <= LZ4HC_CLEVEL_MAX) return lz4hc_codec(static_cast<int>(level));
    if (family == "zstd" && level >= ZSTD_minCLevel() && level <= ZSTD_maxCLevel())
        return zstd_codec(static_cast<int>(level));
    return {};
}

std::vector<codec> select_codecs(const std::string &names) {
    std::vector<codec> codecs = all_codecs();
    if (names.empty()) return codecs;
    std::vector<codec> chosen;
    std::istringstream list(names);
    std::string name;
    // An empty name between two commas is looked up like any other and ends the run as unknown,
    // while a single comma at the end of the list adds no name.
    while (std::getline(list, name, ',')) {
        const auto named = [](const std::string &wanted) {
            // The predicate keeps a reference to the name, so it is valid only while that string
            // lives; here it is used up within the find_if call.
            return [&wanted](const codec &c) { return c.name == wanted; };
        };
        auto found = std::find_if(codecs.begin(), codecs.end(), named(name));
        if (found == codecs.end()) {
            if (const std::optional<codec> levelled = levelled_codec(name)) {
                // Appending may move the vector's storage and invalidate found, so the iterator is
                // taken afresh afterwards. Keeping the new codec in the list also lets a repeated
                // name find it without building it again.
                codecs.push_back(*levelled);
                found = codecs.end() - 1;
            }
        }
        if (found == codecs.end()) {
            std::fprintf(stderr, "codec_bench: unknown codec '%s'\n", name.c_str());
            std::exit(2);
        }
        // "blockpack,blockpack-safe" passes. "blockpack,lz4,blockpack-safe" is refused because the
        // last chosen codec is lz4, and "blockpack:2,blockpack-safe" because the names must match
        // exactly.
        if (!found->blocks_of.empty() && (chosen.empty() || chosen.back().name != found->blocks_of)) {
            std::fprintf(stderr, "codec_bench: '%s' decodes the blocks of '%s': list that codec just before it\n",
                         name.c_str(), found->blocks_of.c_str());
            std::exit(2);
        }
        chosen.push_back(*found);
    }
    return chosen;
}

}  // namespace bench
