// The bpk command end to end: the built program runs as a child process in
// a fresh temporary directory, on real files, and what it leaves there is
// compared with what its conventions promise.
#include "block_codec.h"
#include "block_frame.h"
#include "command_runner.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace blockpack::test {
namespace {

const std::string bpk = BPK_PATH;

// The files a case starts from and ends with, by what they hold.
enum class Content {
    a,                  // text, several blocks of the smallest size
    b,                  // random bytes
    empty,              // no bytes
    old,                // a file that must stay as it was
    junk,               // no frame and no block
    frame_a,            // A as bpk writes it from a file by default
    frame_a_64k,        // the same with 64 KiB blocks
    header_1g,          // a frame's header stating 1 GiB of content in 1 GiB blocks, alone
    six,                // "hello\n"
    frame_six_512m,     // six with 512 MiB blocks, as bpk writes it from a file
    piped_six_512m,     // the same as from a pipe: the content size not stated
    frame_a_unchecked,  // the same without checksums
    frame_a_no_index,   // the same without the seek index
    frame_a_best,       // the same at the top level
    frame_a_64k_best,   // at the top level with 64 KiB blocks
    frame_b,
    frame_empty,
    bare_a,               // A as one bare block, as blockpack writes it
    cut_frame_a,          // frame_a without its last byte
    damaged_frame_a,      // frame_a with one bit flipped inside a block
    decodes_to_a,         // any frames that decode to A (standard output only)
    decodes_to_nothing,   // any frames that decode to no bytes
    prefix_of_a,          // A's first bytes, up to all of them (standard output only)
    damaged_frame_a_64k,  // frame_a_64k with one bit flipped in its third block
    mixed_frames_a,       // frame_a, then frame_a_unchecked
    frame_one_byte,
    flipped_magic_a,  // frame_a with its first byte changed, as a bare block begins
    bare_a_and_more,  // bare_a and one byte after it
    link_to_null,     // a symbolic link to /dev/null
    fifo,
    folder,
};

// `data` as one frame with its length stated, of `block_size` blocks, with
// both checksums or none, with the seek index unless told otherwise, at a
// compression level.
Bytes frame(const Bytes &data, std::uint64_t block_size, bool checksums, bool seek_index = true,
            int level = BLOCK_LEVEL_DEFAULT) {
    block_frame_params params = block_frame_default_params();
    params.block_size = block_size;
    params.content_checksum = params.block_checksums = checksums;
    params.seek_index = seek_index;
    params.level = level;
    return compress_whole(data, params);
}

const Bytes &a_bytes() {
    static const Bytes a = text_like(300000, 1);
    return a;
}

Bytes decode(const Bytes &frames, std::uint64_t capacity) {
    Bytes out(capacity + 1);
    std::uint64_t written = 0;
    if (block_frame_decompress(frames.data(), frames.size(), out.data(), out.size(), &written) != BLOCK_FRAME_OK) {
        return {};
    }
    out.resize(written);
    return out;
}

Bytes bytes_of(Content c) {
    const std::uint64_t default_size = BLOCK_FRAME_DEFAULT_BLOCK_SIZE;
    switch (c) {
        case Content::a:
            return a_bytes();
        case Content::b:
            return random_bytes(70000, 2);
        case Content::empty:
            return {};
        case Content::old:
            return {'o', 'l', 'd', '\n'};
        case Content::junk:
            return {'n', 'o', 't', ' ', 'a', ' ', 'f', 'r', 'a', 'm', 'e', '\n'};
        case Content::frame_a:
            return frame(a_bytes(), default_size, true);
        case Content::frame_a_64k:
            return frame(a_bytes(), BLOCK_FRAME_MIN_BLOCK_SIZE, true);
        case Content::header_1g: {
            block_frame_params params = block_frame_default_params();
            params.block_size = params.content_size = BLOCK_FRAME_MAX_BLOCK_SIZE;
            params.content_size_known = 1;
            Bytes header(BLOCK_FRAME_MAX_HEADER_SIZE);
            block_frame_encoder *encoder = block_frame_encoder_create(&params, nullptr);
            std::size_t used = 0, written = 0;
            EXPECT_EQ(block_frame_encode(encoder, nullptr, 0, &used, header.data(), header.size(), &written, 0),
                      BLOCK_FRAME_MORE);
            block_frame_encoder_free(encoder);
            header.resize(written);
            return header;
        }
        case Content::six:
            return {'h', 'e', 'l', 'l', 'o', '\n'};
        case Content::frame_six_512m:
            return frame(bytes_of(Content::six), BLOCK_FRAME_MAX_BLOCK_SIZE / 2, true);
        case Content::piped_six_512m: {
            block_frame_params params = block_frame_default_params();
            params.block_size = BLOCK_FRAME_MAX_BLOCK_SIZE / 2;
            return stream_encode(bytes_of(Content::six), params, 6, 1000).bytes;
        }
        case Content::frame_a_unchecked:
            return frame(a_bytes(), default_size, false);
        case Content::frame_a_no_index:
            return frame(a_bytes(), default_size, true, false);
        case Content::frame_a_best:
            return frame(a_bytes(), default_size, true, true, BLOCK_LEVEL_MAX);
        case Content::frame_a_64k_best:
            return frame(a_bytes(), BLOCK_FRAME_MIN_BLOCK_SIZE, true, true, BLOCK_LEVEL_MAX);
        case Content::frame_b:
            return frame(bytes_of(Content::b), default_size, true);
        case Content::frame_empty:
            return frame({}, default_size, true);
        case Content::bare_a:
            return compress(a_bytes());
        case Content::cut_frame_a: {
            Bytes f = bytes_of(Content::frame_a);
            f.pop_back();
            return f;
        }
        case Content::damaged_frame_a: {
            Bytes f = bytes_of(Content::frame_a);
            f[f.size() / 2] ^= 0x10;
            return f;
        }
        case Content::damaged_frame_a_64k: {
            Bytes f = bytes_of(Content::frame_a_64k);
            f[f.size() / 2] ^= 0x10;
            return f;
        }
        case Content::mixed_frames_a: {
            Bytes f = bytes_of(Content::frame_a);
            const Bytes unchecked = bytes_of(Content::frame_a_unchecked);
            f.insert(f.end(), unchecked.begin(), unchecked.end());
            return f;
        }
        case Content::frame_one_byte:
            return frame({'x'}, default_size, true);
        case Content::flipped_magic_a: {
            Bytes f = bytes_of(Content::frame_a);
            f[0] ^= 0x04;
            return f;
        }
        case Content::bare_a_and_more: {
            Bytes f = bytes_of(Content::bare_a);
            f.push_back(0);
            return f;
        }
        case Content::decodes_to_a:
        case Content::decodes_to_nothing:
        case Content::prefix_of_a:
        case Content::link_to_null:
        case Content::fifo:
        case Content::folder:
            break;
    }
    ADD_FAILURE() << "no fixed bytes";
    return {};
}

// What a file or a stream holds, in the terms of the table.
bool holds(const Bytes &actual, Content c) {
    if (c == Content::decodes_to_a) return decode(actual, a_bytes().size()) == a_bytes();
    if (c == Content::decodes_to_nothing) {
        std::uint64_t written = 1;
        std::uint8_t room[1];
        return !actual.empty() &&
               block_frame_decompress(actual.data(), actual.size(), room, sizeof room, &written) == BLOCK_FRAME_OK &&
               written == 0;
    }
    if (c == Content::prefix_of_a) {
        return actual.size() <= a_bytes().size() && std::equal(actual.begin(), actual.end(), a_bytes().begin());
    }
    return actual == bytes_of(c);
}

using Files = std::map<std::string, Content>;

struct Case {
    const char *name;
    std::vector<std::string> args;
    Files before;
    int status;
    Files after;                      // every file in the directory afterwards
    std::vector<std::string> errors;  // the lines on standard error, each by its start
    std::optional<Content> out = {};  // standard output; empty when not given
    std::string stdin_file = {};      // a file of the directory as standard input
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class BpkTest : public CommandTest {
protected:
    void make(const Files &files) {
        for (const auto &[name, content] : files) {
            if (content == Content::folder) {
                ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
            } else if (content == Content::link_to_null) {
                ASSERT_EQ(symlink("/dev/null", path(name).c_str()), 0);
            } else if (content == Content::fifo) {
                ASSERT_EQ(mkfifo(path(name).c_str(), 0600), 0);
            } else {
                write_file(path(name), bytes_of(content));
            }
        }
    }

    // Checks that the directory holds exactly `files`.
    void expect_files(const Files &files) {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected;
        for (const auto &[name, content] : files) expected.push_back(name);
        EXPECT_EQ(names, expected);
        for (const auto &[name, content] : files) {
            const auto status = std::filesystem::symlink_status(path(name));
            if (content == Content::folder) {
                EXPECT_TRUE(std::filesystem::is_directory(status)) << name;
            } else if (content == Content::link_to_null) {
                EXPECT_TRUE(std::filesystem::is_symlink(status)) << name;
            } else if (content == Content::fifo) {
                EXPECT_TRUE(std::filesystem::is_fifo(status)) << name;
            } else {
                EXPECT_TRUE(holds(read_file(path(name)), content)) << name;
            }
        }
    }

    Outcome bpk_run(const std::vector<std::string> &args, const std::string &stdin_path = "/dev/null",
                    std::function<void()> before_exec = {}) {
        Child child{{bpk}, stdin_path, std::move(before_exec)};
        child.argv.insert(child.argv.end(), args.begin(), args.end());
        return run(child);
    }
};

class BpkConventions : public BpkTest, public ::testing::WithParamInterface<Case> {};

TEST_P(BpkConventions, LeaveTheFilesTheyPromise) {
    const Case &c = GetParam();
    make(c.before);
    if (HasFatalFailure()) return;
    const Outcome outcome = bpk_run(c.args, c.stdin_file.empty() ? "/dev/null" : path(c.stdin_file));
    EXPECT_EQ(outcome.status, c.status);
    expect_files(c.after);
    if (c.out) {
        EXPECT_TRUE(holds(Bytes(outcome.out.begin(), outcome.out.end()), *c.out));
    } else {
        EXPECT_EQ(outcome.out, "");
    }
    const std::vector<std::string> lines = lines_of(outcome.err);
    ASSERT_EQ(lines.size(), c.errors.size()) << outcome.err;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.errors[i], 0), 0u) << lines[i];
}

using C = Content;
const std::string usage_hint = "Try 'bpk --help'";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, BpkConventions, ::testing::Values(
    // Compressing: FILE.bpk beside FILE, the source kept, nothing else left.
    Case{"Compress", {"a"}, {{"a", C::a}}, 0, {{"a", C::a}, {"a.bpk", C::frame_a}}, {}},
    Case{"CompressSeveral", {"a", "b"}, {{"a", C::a}, {"b", C::b}}, 0,
         {{"a", C::a}, {"b", C::b}, {"a.bpk", C::frame_a}, {"b.bpk", C::frame_b}}, {}},
    Case{"CompressEmpty", {"e"}, {{"e", C::empty}}, 0, {{"e", C::empty}, {"e.bpk", C::frame_empty}}, {}},
    Case{"CompressVerbose", {"-v", "a"}, {{"a", C::a}}, 0, {{"a", C::a}, {"a.bpk", C::frame_a}},
         {"bpk: a -> a.bpk: 300000 -> "}},
    Case{"CompressWithoutChecksums", {"--no-check", "a"}, {{"a", C::a}}, 0,
         {{"a", C::a}, {"a.bpk", C::frame_a_unchecked}}, {}},
    Case{"CompressWithoutIndex", {"--no-index", "a"}, {{"a", C::a}}, 0,
         {{"a", C::a}, {"a.bpk", C::frame_a_no_index}}, {}},
    // The same bytes for every thread count.
    Case{"CompressOneThread", {"-T1", "-B", "64K", "a"}, {{"a", C::a}}, 0, {{"a", C::a}, {"a.bpk", C::frame_a_64k}}, {}},
    Case{"CompressTwoThreads", {"-T", "2", "--block-size=64K", "a"}, {{"a", C::a}}, 0,
         {{"a", C::a}, {"a.bpk", C::frame_a_64k}}, {}},
    Case{"CompressEightThreads", {"--threads=8", "-B65536", "a"}, {{"a", C::a}}, 0,
         {{"a", C::a}, {"a.bpk", C::frame_a_64k}}, {}},
    // Levels: -1 to -9, --fast and --best; the last one given counts, and
    // threads change no byte at any level.
    Case{"CompressLevel", {"-4", "-9", "a"}, {{"a", C::a}}, 0, {{"a", C::a}, {"a.bpk", C::frame_a_best}}, {}},
    Case{"CompressBest", {"--best", "-T3", "-B64K", "a"}, {{"a", C::a}}, 0,
         {{"a", C::a}, {"a.bpk", C::frame_a_64k_best}}, {}},
    Case{"CompressFast", {"-9", "--fast", "a"}, {{"a", C::a}}, 0, {{"a", C::a}, {"a.bpk", C::frame_a}}, {}},
    Case{"CompressExistingOutput", {"a"}, {{"a", C::a}, {"a.bpk", C::old}}, 1, {{"a", C::a}, {"a.bpk", C::old}},
         {"bpk: a.bpk: already exists; not overwritten"}},
    Case{"CompressForced", {"-f", "a"}, {{"a", C::a}, {"a.bpk", C::old}}, 0, {{"a", C::a}, {"a.bpk", C::frame_a}}, {}},
    Case{"CompressGoesOnAfterFailure", {"missing", "d", "a"}, {{"a", C::a}, {"d", C::folder}}, 1,
         {{"a", C::a}, {"a.bpk", C::frame_a}, {"d", C::folder}},
         {"bpk: missing: No such file or directory", "bpk: d: Is a directory"}},
    Case{"CompressNamedOutput", {"-o", "x", "a"}, {{"a", C::a}}, 0, {{"a", C::a}, {"x", C::frame_a}}, {}},
    Case{"CompressIntoFolder", {"-o", "d", "a"}, {{"a", C::a}, {"d", C::folder}}, 1, {{"a", C::a}, {"d", C::folder}},
         {"bpk: d: Is a directory"}},
    Case{"CompressSuffixedName", {"a.bpk"}, {{"a.bpk", C::frame_a}}, 1, {{"a.bpk", C::frame_a}},
         {"bpk: a.bpk: already has the .bpk suffix"}},
    Case{"CompressOntoItself", {"-f", "-o", "a", "a"}, {{"a", C::a}}, 1, {{"a", C::a}},
         {"bpk: a: input and output are the same file"}},
    Case{"CompressToStandardOutput", {"-c", "a"}, {{"a", C::a}}, 0, {{"a", C::a}}, {}, C::frame_a},
    Case{"CompressStandardInput", {}, {{"a", C::a}}, 0, {{"a", C::a}}, {}, C::decodes_to_a, "a"},
    Case{"CompressDash", {"-"}, {{"a", C::a}}, 0, {{"a", C::a}}, {}, C::decodes_to_a, "a"},
    Case{"CompressAndRemove", {"--rm", "a"}, {{"a", C::a}}, 0, {{"a.bpk", C::frame_a}}, {}},
    Case{"CompressKeepsSourceOnFailure", {"--rm", "a"}, {{"a", C::a}, {"a.bpk", C::old}}, 1,
         {{"a", C::a}, {"a.bpk", C::old}}, {"bpk: a.bpk: already exists; not overwritten"}},
    // Restoring: FILE.bpk back to FILE.
    Case{"Decompress", {"-d", "a.bpk"}, {{"a.bpk", C::frame_a}}, 0, {{"a", C::a}, {"a.bpk", C::frame_a}}, {}},
    Case{"DecompressWithoutIndex", {"-d", "a.bpk"}, {{"a.bpk", C::frame_a_no_index}}, 0,
         {{"a", C::a}, {"a.bpk", C::frame_a_no_index}}, {}},
    Case{"DecompressBareBlock", {"-d", "a.bpk"}, {{"a.bpk", C::bare_a}}, 0, {{"a", C::a}, {"a.bpk", C::bare_a}},
         {"bpk: a.bpk: holds no checksum; only its structure was checked"}},
    Case{"DecompressBest", {"-d", "a.bpk"}, {{"a.bpk", C::frame_a_best}}, 0,
         {{"a", C::a}, {"a.bpk", C::frame_a_best}}, {}},
    Case{"DecompressEmpty", {"-d", "e.bpk"}, {{"e.bpk", C::frame_empty}}, 0,
         {{"e", C::empty}, {"e.bpk", C::frame_empty}}, {}},
    Case{"DecompressExistingOutput", {"-d", "a.bpk"}, {{"a.bpk", C::frame_a}, {"a", C::old}}, 1,
         {{"a", C::old}, {"a.bpk", C::frame_a}}, {"bpk: a: already exists; not overwritten"}},
    Case{"DecompressForced", {"-df", "a.bpk"}, {{"a.bpk", C::frame_a}, {"a", C::old}}, 0,
         {{"a", C::a}, {"a.bpk", C::frame_a}}, {}},
    Case{"DecompressOtherName", {"-d", "x"}, {{"x", C::frame_a}}, 1, {{"x", C::frame_a}}, {"bpk: x: no .bpk suffix"}},
    Case{"DecompressOtherNameNamedOutput", {"-d", "x", "-o", "y"}, {{"x", C::frame_a}}, 0,
         {{"x", C::frame_a}, {"y", C::a}}, {}},
    Case{"DecompressAndRemove", {"-d", "--rm", "a.bpk"}, {{"a.bpk", C::frame_a}}, 0, {{"a", C::a}}, {}},
    Case{"DecompressToStandardOutput", {"-dc", "a.bpk"}, {{"a.bpk", C::frame_a}}, 0, {{"a.bpk", C::frame_a}}, {}, C::a},
    Case{"DecompressStandardInput", {"-d"}, {{"a.bpk", C::frame_a}}, 0, {{"a.bpk", C::frame_a}}, {}, C::a, "a.bpk"},
    Case{"DecompressOntoItself", {"-d", "-f", "a.bpk", "-o", "a.bpk"}, {{"a.bpk", C::frame_a}}, 1,
         {{"a.bpk", C::frame_a}}, {"bpk: a.bpk: input and output are the same file"}},
    // A damaged input leaves no output, and an existing one as it was.
    Case{"DecompressDamaged", {"-d", "a.bpk"}, {{"a.bpk", C::damaged_frame_a}}, 1, {{"a.bpk", C::damaged_frame_a}},
         {"bpk: a.bpk: "}},
    Case{"DecompressDamagedOverExisting", {"-df", "a.bpk"}, {{"a.bpk", C::damaged_frame_a}, {"a", C::old}}, 1,
         {{"a.bpk", C::damaged_frame_a}, {"a", C::old}}, {"bpk: a.bpk: "}},
    Case{"DecompressCut", {"-d", "a.bpk"}, {{"a.bpk", C::cut_frame_a}}, 1, {{"a.bpk", C::cut_frame_a}},
         {"bpk: a.bpk: "}},
    Case{"DecompressGoesOnAfterFailure", {"-d", "j.bpk", "a.bpk"}, {{"j.bpk", C::junk}, {"a.bpk", C::frame_a}}, 1,
         {{"j.bpk", C::junk}, {"a.bpk", C::frame_a}, {"a", C::a}}, {"bpk: j.bpk: "}},
    // Testing writes nothing, says what it checked, and goes on across files.
    Case{"Test", {"-tv", "a.bpk", "b.bpk"}, {{"a.bpk", C::frame_a}, {"b.bpk", C::bare_a}}, 0,
         {{"a.bpk", C::frame_a}, {"b.bpk", C::bare_a}},
         {"bpk: a.bpk: ok, 300000 bytes decoded; content and block checksums match",
          "bpk: b.bpk: holds no checksum; only its structure was checked",
          "bpk: b.bpk: ok, 300000 bytes decoded; a bare block, which holds no checksum"}},
    Case{"TestUnchecked", {"-t", "-v", "a.bpk"}, {{"a.bpk", C::frame_a_unchecked}}, 0,
         {{"a.bpk", C::frame_a_unchecked}},
         {"bpk: a.bpk: holds no checksum; only its structure was checked",
          "bpk: a.bpk: ok, 300000 bytes decoded; no checksums stored"}},
    Case{"TestGoesOnAfterFailure", {"-t", "j.bpk", "c.bpk", "d.bpk", "a.bpk"},
         {{"j.bpk", C::junk}, {"c.bpk", C::cut_frame_a}, {"d.bpk", C::damaged_frame_a}, {"a.bpk", C::frame_a}}, 1,
         {{"j.bpk", C::junk}, {"c.bpk", C::cut_frame_a}, {"d.bpk", C::damaged_frame_a}, {"a.bpk", C::frame_a}},
         {"bpk: j.bpk: ", "bpk: c.bpk: ", "bpk: d.bpk: "}},
    // The memory limit: a frame whose one block needs more is refused with
    // the option named, a limit below the threads' wants decodes all the same.
    // A header that states a gigabyte is refused before anything is
    // allocated for it; allowed, its frame is found cut.
    Case{"MemoryLimitRefusesByDefault", {"-t", "h.bpk"}, {{"h.bpk", C::header_1g}}, 1, {{"h.bpk", C::header_1g}},
         {"bpk: h.bpk: a frame with 1024 MiB blocks needs 2049 MiB of memory, above the 1024 MiB allowed; "
          "allow it with --memory=2049M"}},
    Case{"MemoryLimitRaised", {"-t", "--memory=2049M", "h.bpk"}, {{"h.bpk", C::header_1g}}, 1,
         {{"h.bpk", C::header_1g}}, {"bpk: h.bpk: truncated frame"}},
    // A frame needs memory by its content, not by its block size alone.
    Case{"MemoryLimitBelowOneBlock", {"-d", "--memory=512K", "a.bpk"}, {{"a.bpk", C::frame_a}}, 1,
         {{"a.bpk", C::frame_a}}, {"bpk: a.bpk: a frame with 4 MiB blocks needs 1 MiB of memory, above the 512 KiB"}},
    Case{"LargeBlocksOfLittleContentWritten", {"-B", "512M", "six"}, {{"six", C::six}}, 0,
         {{"six", C::six}, {"six.bpk", C::frame_six_512m}}, {}},
    Case{"LargeBlocksOfLittleContentRead", {"-d", "six.bpk"}, {{"six.bpk", C::frame_six_512m}}, 0,
         {{"six.bpk", C::frame_six_512m}, {"six", C::six}}, {}},
    Case{"LargeBlocksOfLittleContentFromAPipe", {"-dc"}, {{"p.bpk", C::piped_six_512m}}, 0,
         {{"p.bpk", C::piped_six_512m}}, {}, C::six, "p.bpk"},
    Case{"MemoryLimitBelowTheThreads", {"-d", "-T8", "--memory=9M", "a.bpk"}, {{"a.bpk", C::frame_a}}, 0,
         {{"a.bpk", C::frame_a}, {"a", C::a}}, {}},
    // Usage errors: status 2, nothing touched.
    Case{"MemoryNotASize", {"--memory=1X", "-d", "a.bpk"}, {{"a.bpk", C::frame_a}}, 2, {{"a.bpk", C::frame_a}},
         {"bpk: invalid memory size '1X'", usage_hint}},
    Case{"UnknownOption", {"-x", "a"}, {{"a", C::a}}, 2, {{"a", C::a}}, {"bpk: invalid option '-x'", usage_hint}},
    Case{"LevelZero", {"-0", "a"}, {{"a", C::a}}, 2, {{"a", C::a}}, {"bpk: invalid option '-0'", usage_hint}},
    Case{"BlockSizeNotAPowerOfTwo", {"-B", "100K", "a"}, {{"a", C::a}}, 2, {{"a", C::a}},
         {"bpk: invalid block size '100K'", usage_hint}},
    Case{"BlockSizeTooLarge", {"-B", "2G", "a"}, {{"a", C::a}}, 2, {{"a", C::a}},
         {"bpk: invalid block size '2G'", usage_hint}},
    Case{"ThreadsNotANumber", {"-T", "x", "a"}, {{"a", C::a}}, 2, {{"a", C::a}},
         {"bpk: invalid thread count 'x'", usage_hint}},
    Case{"OutputForSeveral", {"-o", "x", "a", "b"}, {{"a", C::a}, {"b", C::b}}, 2, {{"a", C::a}, {"b", C::b}},
         {"bpk: -o takes one input file only", usage_hint}},
    Case{"RemoveWithStandardOutput", {"--rm", "-c", "a"}, {{"a", C::a}}, 2, {{"a", C::a}},
         {"bpk: --rm cannot be used with -c, -t or -l", usage_hint}},
    Case{"RemoveWithDashOutput", {"--rm", "-o", "-", "a"}, {{"a", C::a}}, 2, {{"a", C::a}},
         {"bpk: --rm cannot be used with -c, -t or -l", usage_hint}},
    Case{"RemoveWithTest", {"--rm", "-t", "a.bpk"}, {{"a.bpk", C::frame_a}}, 2, {{"a.bpk", C::frame_a}},
         {"bpk: --rm cannot be used with -c, -t or -l", usage_hint}},
    Case{"ConflictingOperations", {"-d", "-l", "a.bpk"}, {{"a.bpk", C::frame_a}}, 2, {{"a.bpk", C::frame_a}},
         {"bpk: conflicting operations", usage_hint}},
    Case{"EmptyOutputName", {"-o", "", "a"}, {{"a", C::a}}, 2, {{"a", C::a}},
         {"bpk: -o needs a file name, not an empty one", usage_hint}},
    // What is not a regular file gets no name made from its own, and is
    // never removed; -o and -c still read it.
    Case{"CompressDeviceRefused", {"--rm", "n"}, {{"n", C::link_to_null}}, 1, {{"n", C::link_to_null}},
         {"bpk: n: not a regular file, ignored"}},
    Case{"CompressFifoRefused", {"f"}, {{"f", C::fifo}}, 1, {{"f", C::fifo}}, {"bpk: f: not a regular file, ignored"}},
    Case{"DecompressDeviceRefused", {"-d", "n.bpk"}, {{"n.bpk", C::link_to_null}}, 1, {{"n.bpk", C::link_to_null}},
         {"bpk: n.bpk: not a regular file, ignored"}},
    Case{"CompressDeviceNamedOutput", {"-o", "x.bpk", "n"}, {{"n", C::link_to_null}}, 0,
         {{"n", C::link_to_null}, {"x.bpk", C::decodes_to_nothing}}, {}},
    Case{"CompressDeviceToStandardOutput", {"-c", "n"}, {{"n", C::link_to_null}}, 0, {{"n", C::link_to_null}}, {},
         C::decodes_to_nothing},
    Case{"RemoveDeviceKept", {"--rm", "-o", "x.bpk", "n"}, {{"n", C::link_to_null}}, 1,
         {{"n", C::link_to_null}, {"x.bpk", C::decodes_to_nothing}}, {"bpk: n: not a regular file; not removed"}},
    // An existing output is never written without -f, whatever it is; a
    // device named directly is, and one reached through a link only with -f.
    Case{"CompressOntoLinkedDevice", {"a"}, {{"a", C::a}, {"a.bpk", C::link_to_null}}, 1,
         {{"a", C::a}, {"a.bpk", C::link_to_null}}, {"bpk: a.bpk: already exists; not overwritten"}},
    Case{"CompressOntoFifo", {"a"}, {{"a", C::a}, {"a.bpk", C::fifo}}, 1, {{"a", C::a}, {"a.bpk", C::fifo}},
         {"bpk: a.bpk: already exists; not overwritten"}},
    Case{"DecompressOntoLinkedDevice", {"-d", "a.bpk"}, {{"a.bpk", C::frame_a}, {"a", C::link_to_null}}, 1,
         {{"a.bpk", C::frame_a}, {"a", C::link_to_null}}, {"bpk: a: already exists; not overwritten"}},
    Case{"CompressOntoNamedLinkedDevice", {"-o", "l", "a"}, {{"a", C::a}, {"l", C::link_to_null}}, 1,
         {{"a", C::a}, {"l", C::link_to_null}}, {"bpk: l: already exists; not overwritten"}},
    Case{"CompressOntoNamedLinkedDeviceForced", {"-f", "-o", "l", "a"}, {{"a", C::a}, {"l", C::link_to_null}}, 0,
         {{"a", C::a}, {"l", C::link_to_null}}, {}},
    Case{"CompressOntoNamedDevice", {"-o", "/dev/null", "a"}, {{"a", C::a}}, 0, {{"a", C::a}}, {}},
    // Empty, foreign and unchecked inputs.
    Case{"DecompressEmptyFile", {"-d", "e.bpk"}, {{"e.bpk", C::empty}}, 1, {{"e.bpk", C::empty}},
         {"bpk: e.bpk: empty file, not a bpk frame"}},
    Case{"TestEmptyFile", {"-t", "e.bpk"}, {{"e.bpk", C::empty}}, 1, {{"e.bpk", C::empty}},
         {"bpk: e.bpk: empty file, not a bpk frame"}},
    Case{"ListEmptyFile", {"-l", "e.bpk"}, {{"e.bpk", C::empty}}, 1, {{"e.bpk", C::empty}},
         {"bpk: e.bpk: empty file, not a bpk frame"}},
    Case{"DecompressFlippedMagic", {"-d", "a.bpk"}, {{"a.bpk", C::flipped_magic_a}}, 1, {{"a.bpk", C::flipped_magic_a}},
         {"bpk: a.bpk: not a bpk frame, and not a valid block: "}},
    Case{"TestBareBlockAndMore", {"-t", "a.bpk"}, {{"a.bpk", C::bare_a_and_more}}, 1, {{"a.bpk", C::bare_a_and_more}},
         {"bpk: a.bpk: not a bpk frame, and not a valid block: data after its end"}},
    Case{"ListBareBlockAndMore", {"-l", "a.bpk"}, {{"a.bpk", C::bare_a_and_more}}, 1, {{"a.bpk", C::bare_a_and_more}},
         {"bpk: a.bpk: not a bpk frame, and not a valid block: data after its end"}},
    Case{"DecompressUnchecked", {"-d", "a.bpk"}, {{"a.bpk", C::frame_a_unchecked}}, 0,
         {{"a.bpk", C::frame_a_unchecked}, {"a", C::a}},
         {"bpk: a.bpk: holds no checksum; only its structure was checked"}},
    Case{"TestUncheckedQuiet", {"-tq", "a.bpk"}, {{"a.bpk", C::bare_a}}, 0, {{"a.bpk", C::bare_a}}, {}},
    Case{"TestMixedChecksums", {"-tv", "m.bpk"}, {{"m.bpk", C::mixed_frames_a}}, 0, {{"m.bpk", C::mixed_frames_a}},
         {"bpk: m.bpk: some frames hold no checksum; only their structure was checked",
          "bpk: m.bpk: ok, 600000 bytes decoded; checksums mixed; those stored match"}},
    Case{"TestOneByte", {"-tv", "o.bpk"}, {{"o.bpk", C::frame_one_byte}}, 0, {{"o.bpk", C::frame_one_byte}},
         {"bpk: o.bpk: ok, 1 byte decoded; "}},
    // What is written before a refusal is the content's start, never a
    // byte of anything else; a source is removed only after success.
    Case{"DecompressDamagedToStandardOutput", {"-dc", "a.bpk"}, {{"a.bpk", C::damaged_frame_a_64k}}, 1,
         {{"a.bpk", C::damaged_frame_a_64k}}, {"bpk: a.bpk: "}, C::prefix_of_a},
    Case{"DecompressCutToStandardOutput", {"-dc", "a.bpk"}, {{"a.bpk", C::cut_frame_a}}, 1,
         {{"a.bpk", C::cut_frame_a}}, {"bpk: a.bpk: "}, C::prefix_of_a},
    Case{"DecompressCutAndRemove", {"-d", "--rm", "c.bpk"}, {{"c.bpk", C::cut_frame_a}}, 1,
         {{"c.bpk", C::cut_frame_a}}, {"bpk: c.bpk: "}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(BpkTest, HelpAndVersion) {
    for (const char *help : {"-h", "--help"}) {
        const Outcome usage = bpk_run({help});
        EXPECT_EQ(usage.status, 0);
        EXPECT_EQ(usage.out.rfind("Usage: bpk [OPTION]... [FILE]...\n", 0), 0u) << usage.out;
        EXPECT_EQ(usage.err, "");
    }
    const Outcome full = shell("'" + bpk + "' --help >/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "bpk: (stdout): cannot write: No space left on device\n");
    const Outcome version = bpk_run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "bpk " + std::to_string(BLOCK_CODEC_VERSION_MAJOR) + "." +
                               std::to_string(BLOCK_CODEC_VERSION_MINOR) + "." +
                               std::to_string(BLOCK_CODEC_VERSION_PATCH) + "\n");
}

// -l reads the structure: one row a file, a total for several.
TEST_F(BpkTest, ListShowsSizesBlocksAndChecksums) {
    make({{"a.bpk", C::frame_a_64k}, {"b.bpk", C::bare_a}, {"u.bpk", C::frame_a_unchecked}});
    const Outcome listed = bpk_run({"-l", "a.bpk", "b.bpk", "u.bpk"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    const auto size_of = [&](const char *name) { return std::to_string(std::filesystem::file_size(path(name))); };
    const std::vector<std::vector<std::string>> expected = {
        {"frames", "blocks", "block", "checksums", "index", "compressed", "decoded", "ratio", "name"},
        {"1", "5", "64K", "content+block", "yes", size_of("a.bpk"), "300000", "", "a.bpk"},
        {"-", "1", "-", "none", "-", size_of("b.bpk"), "300000", "", "b.bpk"},
        {"1", "1", "4M", "none", "yes", size_of("u.bpk"), "300000", "", "u.bpk"},
        {"2", "7", "mixed",
         std::to_string(std::stoull(size_of("a.bpk")) + std::stoull(size_of("b.bpk")) + std::stoull(size_of("u.bpk"))),
         "900000", "", "(3", "files)"},
    };
    const std::vector<std::string> lines = lines_of(listed.out);
    ASSERT_EQ(lines.size(), expected.size()) << listed.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w.ends_with('%') ? "" : w);  // the ratio is rounded
        EXPECT_EQ(row, expected[i]) << lines[i];
    }

    make({{"c.bpk", C::cut_frame_a}});
    const Outcome cut = bpk_run({"-l", "c.bpk", "a.bpk"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err.rfind("bpk: c.bpk: ", 0), 0u) << cut.err;
    EXPECT_EQ(lines_of(cut.out).size(), 2u) << cut.out;  // the heading and a.bpk's row
}

// bpk writes the seek index by default and not with --no-index; -l tells
// which frames have a sound one, -t fails on one that is not, and frames
// with and without it decode alike, alone or concatenated.
TEST_F(BpkTest, SeekIndexByDefaultListedAndOptional) {
    make({{"a", C::a}});
    ASSERT_EQ(bpk_run({"-B64K", "a"}).status, 0);
    ASSERT_EQ(bpk_run({"-B64K", "--no-index", "a", "-o", "n.bpk"}).status, 0);
    const Bytes indexed = read_file(path("a.bpk")), plain = read_file(path("n.bpk"));
    const Indexed through = read_through_indexes(indexed);
    EXPECT_EQ(through.status, BLOCK_FRAME_OK);
    EXPECT_EQ(through.content, a_bytes());
    EXPECT_EQ(read_through_indexes(plain).status, BLOCK_FRAME_ERROR_NO_INDEX);
    EXPECT_EQ(Bytes(indexed.begin(), indexed.begin() + static_cast<std::ptrdiff_t>(plain.size())), plain);

    Bytes damaged = indexed;
    damaged[damaged.size() - 6] ^= 1;  // the index's checksum
    write_file(path("d.bpk"), damaged);
    write_file(path("c.bpk"), concatenated({indexed, plain, indexed}));
    const Outcome listed = bpk_run({"-l", "a.bpk", "n.bpk", "c.bpk", "d.bpk"});
    EXPECT_EQ(listed.status, 0);
    const std::vector<std::string> lines = lines_of(listed.out);
    ASSERT_EQ(lines.size(), 6u) << listed.out;
    // The total's row leaves the block size and checksums blank.
    EXPECT_NE(lines[5].find(" mixed "), std::string::npos) << lines[5];
    const char *shown[] = {"index", "yes", "no", "mixed", "damaged"};
    for (std::size_t i = 0; i < 5; ++i) {
        std::istringstream words(lines[i]);
        std::string word;
        for (int k = 0; k < 5; ++k) words >> word;
        EXPECT_EQ(word, shown[i]) << lines[i];
    }

    // An index sound in itself but another frame's: its frame has the same
    // length, block size and content size, with its two blocks swapped, so
    // only the second block's start differs.
    const Bytes text = text_like(65536, 3), noise = random_bytes(65536, 4);
    Bytes text_noise = text, noise_text = noise;
    text_noise.insert(text_noise.end(), noise.begin(), noise.end());
    noise_text.insert(noise_text.end(), text.begin(), text.end());
    const Bytes frame_tn = frame(text_noise, 65536, true, false), other = frame(noise_text, 65536, true);
    ASSERT_EQ(frame_tn.size() + BLOCK_FRAME_INDEX_SIZE(2), other.size());
    Bytes misplaced = frame_tn;
    misplaced.insert(misplaced.end(), other.end() - BLOCK_FRAME_INDEX_SIZE(2), other.end());
    write_file(path("m.bpk"), misplaced);
    const Outcome misplaced_listed = bpk_run({"-l", "m.bpk"});
    EXPECT_EQ(misplaced_listed.status, 0);
    EXPECT_NE(misplaced_listed.out.find(" damaged "), std::string::npos) << misplaced_listed.out;
    for (const char *name : {"m.bpk", "d.bpk"}) {
        const Outcome tested = bpk_run({"-t", name});
        EXPECT_EQ(tested.status, 1);
        EXPECT_EQ(tested.err, std::string("bpk: ") + name +
                                  ": a seek index does not match its frame (the content itself is sound)\n");
    }
    EXPECT_EQ(bpk_run({"-t", "a.bpk", "n.bpk", "c.bpk"}).status, 0);

    for (const char *name : {"a.bpk", "n.bpk", "d.bpk", "c.bpk"}) {
        SCOPED_TRACE(name);
        const Outcome restored = bpk_run({"-dc", name});
        EXPECT_EQ(restored.status, 0);
        const Bytes expected =
            std::string(name) == "c.bpk" ? concatenated({a_bytes(), a_bytes(), a_bytes()}) : a_bytes();
        EXPECT_TRUE(Bytes(restored.out.begin(), restored.out.end()) == expected);
    }
}

// The new file gets the source's permission bits and modification time, in
// both directions, and its owner and group when run as root; one made from
// standard input gets 0666 less the umask.
TEST_F(BpkTest, OutputTakesTheSourcesModeAndTime) {
    make({{"a", C::a}});
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path("a").c_str(), 12345, 23456), 0);
    }
    ASSERT_EQ(chmod(path("a").c_str(), 0604), 0);
    const struct timespec times[2] = {{1000000000, 5}, {981173106, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("a").c_str(), times, 0), 0);
    EXPECT_EQ(bpk_run({"a"}).status, 0);
    EXPECT_EQ(bpk_run({"-d", "-o", "back", "a.bpk"}).status, 0);
    for (const char *name : {"a.bpk", "back"}) {
        struct stat info;
        ASSERT_EQ(stat(path(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0604u) << name;
        EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec) << name;
        EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec) << name;
        if (root) {
            EXPECT_EQ(info.st_uid, 12345u) << name;
            EXPECT_EQ(info.st_gid, 23456u) << name;
        }
    }
    // A umask that leaves group and others their write bits tells 0666 from
    // any narrower mode.
    EXPECT_EQ(bpk_run({"-o", "piped.bpk"}, path("a"), [] { umask(002); }).status, 0);
    struct stat info;
    ASSERT_EQ(stat(path("piped.bpk").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
}

// Whether the running child is bpk and has a file of the test's directory
// open for writing: its output, named or not yet.
bool writes_into(pid_t pid, const std::string &dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || !std::filesystem::equivalent(program, bpk, error)) return false;
    for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
        const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string();
        std::ifstream info(fdinfo);
        std::string key;
        unsigned flags = 0;
        while (info >> key) {
            if (key == "flags:") info >> std::oct >> flags;
        }
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if ((flags & O_ACCMODE) != O_RDONLY && target.starts_with(dir + "/")) return true;
    }
    return false;
}

// Waits until the child writes its output, or ten seconds pass.
bool wait_for_output(pid_t pid, const std::string &dir) {
    for (int wait = 0; wait < 5000; ++wait) {
        if (writes_into(pid, dir)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// An input that keeps bpk busy until the test is done with it: a large
// sparse file, or a FIFO (as a named input or as standard input) whose
// writer the test holds open without ever ending it.
class BusyInput {
public:
    enum Kind { file, fifo, standard_input };
    static constexpr const char *name = "busy";
    BusyInput(Kind kind, const std::string &path) : kind_(kind), path_(path) {
        if (kind == file) {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
            EXPECT_EQ(ftruncate(fd, off_t{1} << 29), 0);
            close(fd);
            return;
        }
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer_ = open(path.c_str(), O_RDWR | O_CLOEXEC);  // never at its end while open
        const Bytes data = text_like(1 << 20, 3);
        EXPECT_EQ(write(writer_, data.data(), 65536), 65536);
    }
    ~BusyInput() {
        if (writer_ >= 0) close(writer_);
        unlink(path_.c_str());
    }
    // bpk's arguments with this input, after `options`.
    Child child(const std::string &program, std::vector<std::string> options) const {
        Child c{{program}};
        c.argv.insert(c.argv.end(), options.begin(), options.end());
        if (kind_ == standard_input) {
            c.stdin_path = path_;
        } else {
            c.argv.emplace_back(name);
        }
        return c;
    }
    const char *kind_name() const { return kind_ == file ? "file" : kind_ == fifo ? "FIFO" : "standard input"; }

private:
    Kind kind_;
    std::string path_;
    int writer_ = -1;
};

// Whatever ends a run, and however many signals come at once, no byte of
// the output is left and an existing file stays as it was: the temporary has
// no name until it is complete, so not even SIGKILL leaves it. Signals sent
// to a stopped process arrive together when it goes on, on whichever
// threads the kernel picks.
TEST_F(BpkTest, InterruptedRunsLeaveNothing) {
    struct Delivery {
        std::vector<int> signals;
        bool together;
    };
    const std::vector<Delivery> deliveries = {
        {{SIGTERM}, false},
        {{SIGTERM, SIGTERM}, false},
        {{SIGINT, SIGINT}, false},
        {{SIGHUP, SIGINT, SIGTERM}, true},
        {{SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU}, true},
        {{SIGKILL}, false},
    };
    for (const BusyInput::Kind kind : {BusyInput::file, BusyInput::fifo, BusyInput::standard_input}) {
        for (const Delivery &delivery : deliveries) {
            make({{"out", C::old}});
            const BusyInput input(kind, path(BusyInput::name));
            SCOPED_TRACE(std::string(input.kind_name()) + ", " + strsignal(delivery.signals[0]) + " and " +
                         std::to_string(delivery.signals.size() - 1) + " more");
            const pid_t pid = start(input.child(bpk, {"-f", "-T4", "-B", "64K", "-o", "out"}));
            ASSERT_TRUE(wait_for_output(pid, dir));
            if (delivery.together) {
                kill(pid, SIGSTOP);
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            }
            for (const int signal_number : delivery.signals) kill(pid, signal_number);
            if (delivery.together) kill(pid, SIGCONT);
            const int status = finish(pid).status;
            EXPECT_TRUE(std::any_of(delivery.signals.begin(), delivery.signals.end(), [&](int signal_number) {
                return status == 128 + signal_number;
            })) << status;
            unlink(path(BusyInput::name).c_str());
            expect_files({{"out", C::old}});
            for (const auto &entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove(entry.path());
        }
    }
}

// A signal ignored when bpk starts (nohup, trap '' HUP) stays ignored: the
// run goes on to the end.
TEST_F(BpkTest, IgnoredSignalsStayIgnored) {
    std::optional<BusyInput> input(std::in_place, BusyInput::fifo, path(BusyInput::name));
    Child child = input->child(bpk, {"-o", "out"});
    child.before_exec = [] {
        signal(SIGHUP, SIG_IGN);
        signal(SIGINT, SIG_IGN);
    };
    const pid_t pid = start(child);
    ASSERT_TRUE(wait_for_output(pid, dir));
    kill(pid, SIGHUP);
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    input.reset();  // closing the writer ends the input
    EXPECT_EQ(finish(pid).status, 0);
    const Bytes sent = text_like(1 << 20, 3);
    EXPECT_EQ(decode(read_file(path("out")), 65536), Bytes(sent.begin(), sent.begin() + 65536));
}

// What happens to the names while a run reads a large file is judged at
// the end, on what the names then hold: an output that appeared meanwhile
// is never replaced without -f (and the source is then kept), a source
// replaced meanwhile is kept, and a source cut short ends the run with
// nothing written: by SIGBUS where a mapped page is gone, else refused.
TEST_F(BpkTest, ChangesDuringARun) {
    struct Change {
        const char *name;
        std::vector<std::string> options;
        std::function<void(const std::string &dir)> change;
        int status;
        std::string error;
        std::vector<std::string> after;  // the names left
        std::string old = {};            // the one that holds C::old, if any
    };
    const std::string big = BusyInput::name;
    const std::vector<Change> changes = {
        {"output appears",
         {"--rm"},
         [&](const std::string &d) { write_file(d + "/" + big + ".bpk", bytes_of(C::old)); },
         1,
         "bpk: busy.bpk: already exists; not overwritten",
         {big, big + ".bpk"},
         big + ".bpk"},
        {"source replaced",
         {"--rm"},
         [&](const std::string &d) {
             write_file(d + "/new", bytes_of(C::old));
             std::filesystem::rename(d + "/new", d + "/" + big);
         },
         1,
         "bpk: busy: replaced while it was read; not removed",
         {big, big + ".bpk"},
         big},
        {"source cut short",
         {},
         [&](const std::string &d) { std::filesystem::resize_file(d + "/" + big, 4096); },
         1,
         "bpk: busy: file changed size while being read",
         {big}},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        const BusyInput input(BusyInput::file, path(big));
        const pid_t pid = start(input.child(bpk, c.options));
        ASSERT_TRUE(wait_for_output(pid, dir));
        c.change(dir);
        const Outcome outcome = finish(pid);
        if (c.after.size() == 1 && outcome.status == 128 + SIGBUS) {
            EXPECT_EQ(outcome.err, "");
        } else {
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(lines_of(outcome.err), std::vector{c.error});
        }
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.after);
        if (!c.old.empty()) {
            EXPECT_TRUE(holds(read_file(path(c.old)), C::old));
        }
        for (const std::string &name : names) std::filesystem::remove(path(name));
    }
}

// Standard input already partly read by someone else: the frame states
// the length of what is left, and decodes to it.
TEST_F(BpkTest, StandardInputPartlyRead) {
    make({{"a", C::a}});
    const Outcome outcome = shell("{ dd bs=1000 count=1 of=/dev/null 2>/dev/null; '" + bpk + "' -c; } < a");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const Bytes rest(a_bytes().begin() + 1000, a_bytes().end());
    EXPECT_EQ(decode(Bytes(outcome.out.begin(), outcome.out.end()), rest.size()), rest);
}

// A FIFO or a device given as the output is written in place and stays
// what it was: named directly, or with -f at a derived name or through a
// link; its reader gets the frame.
TEST_F(BpkTest, FifoOutputsWrittenInPlace) {
    struct Run {
        std::vector<std::string> args;
        std::string fifo;  // the name the FIFO has
        std::string link;  // a link to it, when not empty
    };
    for (const Run &r :
         {Run{{"-o", "out", "a"}, "out", ""}, Run{{"-f", "a"}, "a.bpk", ""}, Run{{"-f", "-o", "l", "a"}, "out", "l"}}) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        make({{"a", C::a}, {r.fifo, C::fifo}});
        if (!r.link.empty()) {
            ASSERT_EQ(symlink(r.fifo.c_str(), path(r.link).c_str()), 0);
        }
        const int reader = open(path(r.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        Child child{{bpk}};
        child.argv.insert(child.argv.end(), r.args.begin(), r.args.end());
        const pid_t pid = start(child);
        Bytes got;
        int status = 0;
        for (bool ended = false;;) {
            pollfd ready{reader, POLLIN, 0};
            (void)poll(&ready, 1, 10);
            std::uint8_t piece[65536];
            const ssize_t n = read(reader, piece, sizeof piece);
            if (n > 0) got.insert(got.end(), piece, piece + n);
            if (ended && n <= 0) break;
            ended = ended || waitpid(pid, &status, WNOHANG) == pid;
        }
        close(reader);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(holds(got, C::frame_a));
        Files after{{"a", C::a}, {r.fifo, C::fifo}};
        if (!r.link.empty()) after[r.link] = C::link_to_null;  // a symbolic link, checked as such
        expect_files(after);
        for (const auto &[name, content] : after) std::filesystem::remove(path(name));
    }
}

// A write that fails, on a full file system or past the file-size limit,
// is reported and leaves nothing; an existing output stays as it was.
TEST_F(BpkTest, FailingWritesLeaveNothing) {
    make({{"b", C::b}});
    const Outcome limited = bpk_run({"-o", "out", "b"}, "/dev/null", [] {
        const rlimit small{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &small);
    });
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "bpk: out: cannot write: File too large\n");
    expect_files({{"b", C::b}});

    make({{"full", C::folder}});
    if (mount("tmpfs", path("full").c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "no small file system to fill: " << std::strerror(errno);
    }
    write_file(path("full/b.bpk"), bytes_of(C::old));
    const Outcome full = bpk_run({"-f", "-o", "full/b.bpk", "b"});
    const Bytes kept = read_file(path("full/b.bpk"));
    const auto left = std::distance(std::filesystem::directory_iterator(path("full")), {});
    umount(path("full").c_str());
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "bpk: full/b.bpk: cannot write: No space left on device\n");
    EXPECT_TRUE(holds(kept, C::old));
    EXPECT_EQ(left, 1);
}

// A failed file among many releases what it held: with few descriptors
// and little memory, files failing in every way, a frame that asks for
// more memory than there is among them, leave the last one to succeed.
TEST_F(BpkTest, FailuresLeakNothing) {
    make({{"a.bpk", C::frame_a},
          {"j.bpk", C::junk},
          {"c.bpk", C::cut_frame_a},
          {"d.bpk", C::damaged_frame_a},
          {"e.bpk", C::empty},
          {"m.bpk", C::bare_a_and_more},
          {"dir", C::folder}});
    write_file(path("huge.bpk"), frame(a_bytes(), BLOCK_FRAME_MAX_BLOCK_SIZE, true));
    std::vector<std::string> args = {"-tv", "-T2"};
    for (int i = 0; i < 20; ++i) {
        for (const char *name : {"j.bpk", "c.bpk", "d.bpk", "e.bpk", "m.bpk", "dir", "missing", "huge.bpk"}) {
            args.emplace_back(name);
        }
    }
    args.emplace_back("a.bpk");
    const Outcome outcome = bpk_run(args, "/dev/null", [] {
        const rlimit descriptors{12, 12};
        setrlimit(RLIMIT_NOFILE, &descriptors);
        // The sanitizers reserve their shadow memory beyond any such limit;
        // under them the huge frame just decodes.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit memory{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
        setrlimit(RLIMIT_AS, &memory);
#endif
    });
    EXPECT_EQ(outcome.status, 1);
    const std::vector<std::string> lines = lines_of(outcome.err);
    ASSERT_EQ(lines.size(), 20u * 8u + 1) << outcome.err;
    for (const std::string &line : lines) EXPECT_EQ(line.find("Too many open files"), std::string::npos) << line;
    EXPECT_EQ(lines.back().rfind("bpk: a.bpk: ok, 300000 bytes decoded", 0), 0u) << lines.back();
}

// An output that cannot take its source's owner and group says so, and
// grants its group only what the source grants others: root's file must not
// give the source's group bits to root's group. A user namespace that maps
// root alone makes root unable to give a file to anyone else.
TEST_F(BpkTest, OutputThatCannotTakeTheOwnerIsPrivate) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    make({{"a", C::a}});
    ASSERT_EQ(chown(path("a").c_str(), 12345, 23456), 0);
    ASSERT_EQ(chmod(path("a").c_str(), 0654), 0);
    const Outcome outcome = bpk_run({"a"}, "/dev/null", [] {
        const auto put = [](const char *file, const char *text) {
            const int fd = open(file, O_WRONLY);
            const bool written =
                fd >= 0 && write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
            if (fd >= 0) close(fd);
            return written;
        };
        if (unshare(CLONE_NEWUSER) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 0 1") || !put("/proc/self/gid_map", "0 0 1")) {
            _exit(77);
        }
    });
    if (outcome.status == 77) GTEST_SKIP() << "no user namespace";
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err,
              "bpk: a.bpk: cannot give it the source's owner; it stays root's\n"
              "bpk: a.bpk: cannot give it the source's group; its group may do only what others may\n");
    struct stat info;
    ASSERT_EQ(stat(path("a.bpk").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
}

// Pipes in both directions, where nothing tells the length and the input
// comes in pieces, on one thread (whole blocks gathered from the pieces)
// and on several; and the listing of a stream, which reads what it skips.
TEST_F(BpkTest, PipesBothWays) {
    make({{"a", C::a}});
    for (const std::string threads : {"-T1", "-T3"}) {
        SCOPED_TRACE(threads);
        const std::string b = "'" + bpk + "' " + threads;
        const Outcome piped =
            run({{"/bin/sh", "-c", "cat a | " + b + " -B 64K | tee a.bpk | " + b + " -d | cat > back"}});
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(read_file(path("back")), a_bytes());
        const Outcome listed = run({{"/bin/sh", "-c", "cat a.bpk | " + b + " -l"}});
        EXPECT_EQ(listed.status, 0);
        EXPECT_NE(listed.out.find("     1        5    64K  content+block"), std::string::npos) << listed.out;
        std::filesystem::remove(path("a.bpk"));
        std::filesystem::remove(path("back"));
    }
}

// A pseudo-terminal whose other side the child takes as one of its standard
// streams.
class Terminal {
public:
    Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name_ = ptsname(master_);
    }
    ~Terminal() { close(master_); }
    bool ready() const { return !name_.empty(); }
    // For before_exec: makes the terminal the child's stream `fd`.
    std::function<void()> as(int fd) const {
        return [name = name_, fd] {
            const int slave = open(name.c_str(), O_RDWR | O_NOCTTY);
            if (slave >= 0) dup2(slave, fd);
        };
    }
    // What the child wrote to it.
    std::string drain() const {
        std::string text;
        char chunk[4096];
        for (pollfd ready{master_, POLLIN, 0}; poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN);) {
            const ssize_t got = read(master_, chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

private:
    int master_;
    std::string name_;
};

// A progress line appears on a terminal for a file that takes over a
// second, fed slowly through a FIFO, and never with -q or on a file.
TEST_F(BpkTest, ProgressOnlyOnATerminal) {
    struct Run {
        std::vector<std::string> options;
        bool terminal;
        bool shown;
    };
    // The line is cleared as terminfo says for TERM: one that can clear a line.
    setenv("TERM", "xterm", 1);
    for (const Run &r : {Run{{}, true, true}, Run{{"-q"}, true, false}, Run{{}, false, false}}) {
        SCOPED_TRACE(testing::PrintToString(r.options) + (r.terminal ? " on a terminal" : " on a file"));
        const Terminal terminal;
        ASSERT_TRUE(terminal.ready());
        ASSERT_EQ(mkfifo(path("slow").c_str(), 0600), 0);
        Child child{{bpk, "-c", "slow"}, "/dev/null", r.terminal ? terminal.as(STDERR_FILENO) : nullptr};
        child.argv.insert(child.argv.begin() + 1, r.options.begin(), r.options.end());
        const pid_t pid = start(child);
        const int writer = open(path("slow").c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        const Bytes piece = text_like(1 << 16, 4);
        Bytes sent;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1400);
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_EQ(write(writer, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            sent.insert(sent.end(), piece.begin(), piece.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        close(writer);
        const Outcome outcome = finish(pid);
        unlink(path("slow").c_str());
        EXPECT_EQ(outcome.status, 0);
        const std::string shown = r.terminal ? terminal.drain() : outcome.err;
        EXPECT_EQ(shown.find("MiB/s") != std::string::npos, r.shown) << shown;
        if (r.shown) {
            EXPECT_TRUE(shown.ends_with("\r\033[K")) << "the line is erased at the end";
        }
        EXPECT_EQ(decode(Bytes(outcome.out.begin(), outcome.out.end()), sent.size()), sent);  // frames alone
    }
}

// Compressed data never goes to a terminal, nor comes from one.
TEST_F(BpkTest, TerminalsRefused) {
    make({{"a", C::a}});
    const Terminal terminal;
    ASSERT_TRUE(terminal.ready());
    const Outcome out = bpk_run({"-c", "a"}, "/dev/null", terminal.as(STDOUT_FILENO));
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "bpk: compressed data is not written to a terminal (redirect it, or use -o FILE)\n");
    EXPECT_EQ(terminal.drain(), "");
    for (const char *operation : {"-d", "-t", "-l"}) {
        const Outcome in = bpk_run({operation}, "/dev/null", terminal.as(STDIN_FILENO));
        EXPECT_EQ(in.status, 1) << operation;
        EXPECT_EQ(in.err, "bpk: compressed data is not read from a terminal\n") << operation;
    }
    expect_files({{"a", C::a}});
}

// A name holding control characters (C0, DEL, C1) or bytes that are no
// part of a whole UTF-8 character is quoted, as ls quotes it, when it goes
// to a terminal, and left as it is elsewhere; a name of whole printable
// characters is never quoted.
TEST_F(BpkTest, NamesQuotedOnATerminal) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"a\nbpk: forged\033[2J.bpk", "'a'$'\\n''bpk: forged'$'\\033''[2J.bpk'"},
        {"csi\xc2\x9b"
         "2J stray\xff.bpk",
         "'csi'$'\\302'$'\\233''2J stray'$'\\377''.bpk'"},
        {"caf\xc3\xa9 it's.bpk", "caf\xc3\xa9 it's.bpk"},
    };
    for (const auto &c : cases) {
        write_file(path(c.name), {});
        const Terminal terminal;
        ASSERT_TRUE(terminal.ready());
        const Outcome shown = bpk_run({"-t", c.name}, "/dev/null", terminal.as(STDERR_FILENO));
        EXPECT_EQ(shown.status, 1);
        EXPECT_EQ(terminal.drain(), "bpk: " + c.shown + ": empty file, not a bpk frame\r\n");
        const Outcome plain = bpk_run({"-t", c.name});
        EXPECT_EQ(plain.err, "bpk: " + c.name + ": empty file, not a bpk frame\n");
    }
}

}  // namespace
}  // namespace blockpack::test
