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
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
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
    frame_a_unchecked,  // the same without checksums
    frame_a_best,       // the same at the top level
    frame_a_64k_best,   // at the top level with 64 KiB blocks
    frame_b,
    frame_empty,
    bare_a,           // A as one bare block, as blockpack writes it
    cut_frame_a,      // frame_a without its last byte
    damaged_frame_a,  // frame_a with one bit flipped inside a block
    decodes_to_a,     // any frames that decode to A (standard output only)
    folder,
};

// `data` as one frame with its length stated, of `block_size` blocks, with
// both checksums or none, at a compression level.
Bytes frame(const Bytes &data, std::uint64_t block_size, bool checksums, int level = BLOCK_LEVEL_DEFAULT) {
    block_frame_params params = block_frame_default_params();
    params.block_size = block_size;
    params.content_checksum = params.block_checksums = checksums;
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
        case Content::frame_a_unchecked:
            return frame(a_bytes(), default_size, false);
        case Content::frame_a_best:
            return frame(a_bytes(), default_size, true, BLOCK_LEVEL_MAX);
        case Content::frame_a_64k_best:
            return frame(a_bytes(), BLOCK_FRAME_MIN_BLOCK_SIZE, true, BLOCK_LEVEL_MAX);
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
        case Content::decodes_to_a:
        case Content::folder:
            break;
    }
    ADD_FAILURE() << "no fixed bytes";
    return {};
}

// What a file or a stream holds, in the terms of the table.
bool holds(const Bytes &actual, Content c) {
    if (c == Content::decodes_to_a) return decode(actual, a_bytes().size()) == a_bytes();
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
            if (content == Content::folder) {
                EXPECT_TRUE(std::filesystem::is_directory(path(name))) << name;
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
    Case{"DecompressBareBlock", {"-d", "a.bpk"}, {{"a.bpk", C::bare_a}}, 0, {{"a", C::a}, {"a.bpk", C::bare_a}}, {}},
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
          "bpk: b.bpk: ok, 300000 bytes decoded; a bare block, which holds no checksum"}},
    Case{"TestUnchecked", {"-t", "-v", "a.bpk"}, {{"a.bpk", C::frame_a_unchecked}}, 0,
         {{"a.bpk", C::frame_a_unchecked}}, {"bpk: a.bpk: ok, 300000 bytes decoded; no checksums stored"}},
    Case{"TestGoesOnAfterFailure", {"-t", "j.bpk", "c.bpk", "d.bpk", "a.bpk"},
         {{"j.bpk", C::junk}, {"c.bpk", C::cut_frame_a}, {"d.bpk", C::damaged_frame_a}, {"a.bpk", C::frame_a}}, 1,
         {{"j.bpk", C::junk}, {"c.bpk", C::cut_frame_a}, {"d.bpk", C::damaged_frame_a}, {"a.bpk", C::frame_a}},
         {"bpk: j.bpk: ", "bpk: c.bpk: ", "bpk: d.bpk: "}},
    // Usage errors: status 2, nothing touched.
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
         {"bpk: conflicting operations", usage_hint}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(BpkTest, HelpAndVersion) {
    for (const char *help : {"-h", "--help"}) {
        const Outcome usage = bpk_run({help});
        EXPECT_EQ(usage.status, 0);
        EXPECT_EQ(usage.out.rfind("Usage: bpk [OPTION]... [FILE]...\n", 0), 0u) << usage.out;
        EXPECT_EQ(usage.err, "");
    }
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
        {"frames", "blocks", "block", "checksums", "compressed", "decoded", "ratio", "name"},
        {"1", "5", "64K", "content+block", size_of("a.bpk"), "300000", "", "a.bpk"},
        {"-", "1", "-", "none", size_of("b.bpk"), "300000", "", "b.bpk"},
        {"1", "1", "4M", "none", size_of("u.bpk"), "300000", "", "u.bpk"},
        {"2", "7",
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
    EXPECT_EQ(bpk_run({"-o", "piped.bpk"}, path("a"), [] { umask(027); }).status, 0);
    struct stat info;
    ASSERT_EQ(stat(path("piped.bpk").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Whatever signal ends a run, the temporary output goes with it and an
// existing file stays as it was. A FIFO that never ends holds bpk with its
// temporary open until the signal comes.
TEST_F(BpkTest, SignalsRemoveTheTemporaryOutput) {
    for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM, SIGXCPU}) {
        SCOPED_TRACE(strsignal(signal_number));
        make({{"out", C::old}});
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        const int writer = open(path("fifo").c_str(), O_RDWR);  // keeps the FIFO open, never at its end
        ASSERT_GE(writer, 0);
        const Bytes data = text_like(3 << 20, 3);  // fills more than one block and the pipe
        const pid_t pid = start({{bpk, "-f", "-B", "1M", "-o", "out", "fifo"}});
        const auto temporaries = [&] {
            int count = 0;
            for (const auto &entry : std::filesystem::directory_iterator(dir)) {
                count += entry.path().filename().string().starts_with(".out.");
            }
            return count;
        };
        std::size_t sent = 0;
        for (int wait = 0; (temporaries() == 0 || sent < data.size()) && wait < 3000; ++wait) {
            pollfd room{writer, POLLOUT, 0};
            if (sent < data.size() && poll(&room, 1, 10) == 1) {
                const ssize_t put = write(writer, data.data() + sent, std::min<std::size_t>(65536, data.size() - sent));
                if (put > 0) sent += static_cast<std::size_t>(put);
            }
        }
        EXPECT_EQ(temporaries(), 1);
        kill(pid, signal_number);
        EXPECT_EQ(finish(pid).status, 128 + signal_number);
        close(writer);
        unlink(path("fifo").c_str());
        expect_files({{"out", C::old}});
        std::filesystem::remove(path("out"));
    }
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

}  // namespace
}  // namespace blockpack::test
