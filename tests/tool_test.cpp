// The blockpack and blockunpack commands end to end: the built programs run
// as child processes on real files in a fresh temporary directory.
#include "block_codec.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace blockpack::test {
namespace {

const std::string blockpack = BLOCKPACK_PATH;
const std::string blockunpack = BLOCKUNPACK_PATH;

Bytes read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush()) << path;
}

bool exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

struct Child {
    std::vector<std::string> argv;
    std::string stdin_path = "/dev/null";
    std::function<void()> before_exec = {};  // runs in the child, after the redirections
};

// How a child ended: its exit status, or 128 + the signal that ended it.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/blockpack-tool-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        std::filesystem::remove(capture("stdout"));
        std::filesystem::remove(capture("stderr"));
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Starts the child with its standard output and error captured in files
    // outside the directory under test.
    pid_t start(const Child &child) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open(child.stdin_path.c_str(), O_RDONLY);
            const int out = open(capture("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(capture("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) _exit(127);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // The parent may run with these signals ignored or blocked.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (child.before_exec) child.before_exec();
            std::vector<char *> argv;
            for (const std::string &a : child.argv) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    Outcome finish(pid_t pid) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return {code, text_of(read_file(capture("stdout"))), text_of(read_file(capture("stderr")))};
    }

    Outcome run(const Child &child) { return finish(start(child)); }

    Outcome shell(const std::string &command) { return run({{"/bin/sh", "-c", command}}); }

    std::string dir;

private:
    std::string capture(const std::string &stream) const { return dir + "." + stream; }
};

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// Small inputs at the header boundary and in the tiny-block range, and real
// files: the programs themselves.
TEST_F(ToolTest, PackWritesTheCodecBlockAndUnpackRestoresTheFile) {
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"empty", {}},
        {"one_byte", {0x41}},
        {"four_bytes", {1, 2, 3, 4}},
        {"zeros_215", filled(215, 0)},
        {"zeros_216", filled(216, 0)},
        {"counting_42", counting(42)},
        {"text", text_like(300000, 1)},
        {"random", random_bytes(70000, 2)},
        {"runs", runs(200000, 3)},
        {"blockpack_program", read_file(blockpack)},
        {"test_program", read_file("/proc/self/exe")},
    };
    for (const auto &[name, data] : files) {
        SCOPED_TRACE(name);
        write_file(path(name), data);
        const Outcome pack = run({{blockpack, path(name), path(name + ".bp")}});
        EXPECT_EQ(pack.status, 0);
        EXPECT_EQ(pack.out + pack.err, "");
        // compress() clears the destination as blockpack does, so the
        // unwritten bytes of 1-4 byte inputs compare too.
        EXPECT_EQ(read_file(path(name + ".bp")), compress(data));

        const Outcome unpack = run({{blockunpack, path(name + ".bp"), path(name + ".back")}});
        EXPECT_EQ(unpack.status, 0);
        EXPECT_EQ(unpack.out + unpack.err, "");
        EXPECT_TRUE(exists(path(name + ".back")));
        EXPECT_EQ(read_file(path(name + ".back")), data);
    }
}

TEST_F(ToolTest, KnownFilesGiveKnownBlocks) {
    const auto pack = [&](const std::string &name, const Bytes &data) {
        write_file(path(name), data);
        EXPECT_EQ(run({{blockpack, path(name), path(name + ".bp")}}).status, 0);
        return read_file(path(name + ".bp"));
    };
    EXPECT_TRUE(pack("empty", {}).empty());
    EXPECT_TRUE(exists(path("empty.bp")));
    EXPECT_EQ(pack("one", {0x41}), (Bytes{0x45, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x80, 0x41, 0x00, 0x00, 0x00, 0x00}));

    const Bytes short_header = pack("n215", text_like(215, 4));
    EXPECT_TRUE(short_header[0] == 0x44 || short_header[0] == 0x45);
    const Bytes long_header = pack("n216", text_like(216, 4));
    EXPECT_TRUE(long_header[0] == 0x46 || long_header[0] == 0x47);

    Bytes stored = {0x44, 0x2D, 0x2A};
    const Bytes distinct = counting(42);
    stored.insert(stored.end(), distinct.begin(), distinct.end());
    EXPECT_EQ(pack("n42", distinct), stored);
}

TEST_F(ToolTest, CommandLineOptionsAndExtraArguments) {
    const std::string version = std::to_string(BLOCK_CODEC_VERSION_MAJOR) + "." +
                                std::to_string(BLOCK_CODEC_VERSION_MINOR) + "." +
                                std::to_string(BLOCK_CODEC_VERSION_PATCH);
    for (const std::string &program : {blockpack, blockunpack}) {
        const std::string name = std::filesystem::path(program).filename();
        for (const char *help : {"-h", "--help"}) {
            const Outcome usage = run({{program, help}});
            EXPECT_EQ(usage.status, 0);
            EXPECT_EQ(usage.out.rfind("Usage: " + name + " INPUT OUTPUT\n", 0), 0u) << usage.out;
            EXPECT_EQ(usage.err, "");
        }
        const Outcome v = run({{program, "--version"}});
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.out, name + " " + version + "\n");
    }
    const Bytes data = text_like(5000, 5);
    write_file(path("in"), data);
    EXPECT_EQ(run({{blockpack, path("in"), path("bp"), "ignored", "--help"}}).status, 0);
    EXPECT_EQ(read_file(path("bp")), compress(data));
}

TEST_F(ToolTest, PipelineThroughStandardStreamsGivesBackTheFile) {
    // Larger than the programs' first stream buffer, so it grows while read.
    const Bytes data = text_like(3'000'000, 6);
    write_file(path("in"), data);
    const Outcome piped = shell("cat " + quoted(path("in")) + " | " + quoted(blockpack) + " - - | tee " +
                                quoted(path("bp")) + " | " + quoted(blockunpack) + " - - > " + quoted(path("back")));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(read_file(path("bp")), compress(data));
    EXPECT_EQ(read_file(path("back")), data);
}

// The output exists from before the input is read; a FIFO input that never
// ends holds blockpack there, with its output open, until the signal.
TEST_F(ToolTest, InterruptedRunRemovesItsOutput) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
        const int writer = open(path("fifo").c_str(), O_RDWR);  // keeps the FIFO open, never at its end
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "some data", 9), 9);
        const pid_t pid = start({{blockpack, path("fifo"), path("out")}});
        for (int wait = 0; !exists(path("out")) && wait < 3000; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(exists(path("out")));
        kill(pid, signal_number);
        EXPECT_EQ(finish(pid).status, 128 + signal_number);
        EXPECT_FALSE(exists(path("out")));
        close(writer);
        unlink(path("fifo").c_str());
    }
}

// ---------------------------------------------------------------------------
// Failures: each gives its status and its one message, and leaves every file
// as it was: no output behind, the input and any earlier output untouched.

struct FailureCase {
    const char *name;
    std::vector<std::string> args;  // program first; a leading "@" stands for the directory
    int status;
    std::string message;  // the first line on standard error, "@" as in args
    std::function<void(const std::string &dir)> setup = {};
    std::function<void()> before_exec = {};
    std::string stdin_path = "/dev/null";
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

std::string expand(const std::string &s, const std::string &dir) {
    std::string r;
    for (const char ch : s) r += ch == '@' ? dir : std::string(1, ch);
    return r;
}

// Every file in the directory by name: content, or size alone for big ones,
// or the target of a link.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (entry.is_symlink()) {
            files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            const auto size = entry.file_size();
            files[name] = size > (1u << 20) ? std::to_string(size) + " bytes" : text_of(read_file(entry.path()));
        } else {
            files[name] = "(not a file)";
        }
    }
    return files;
}

const Bytes sample = text_like(10000, 7);

void make_existing_output(const std::string &dir) { write_file(dir + "/out", {'o', 'l', 'd'}); }

void make_block(const std::string &dir, const std::string &name, const std::function<void(Bytes &)> &damage) {
    Bytes block = compress(sample);
    damage(block);
    write_file(dir + "/" + name, block);
    make_existing_output(dir);
}

void make_sparse(const std::string &dir, std::uint64_t size) {
    const int fd = open((dir + "/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
}

// What creating a file at `path` fails with for this process.
std::string creation_error(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return "(creatable here)";
}

// Lets the child fail cleanly with EFBIG once its output reaches 100 bytes.
void limit_file_size() {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Caps the child's address space far below the huge input, so reading or
// allocating it would fail differently. AddressSanitizer's shadow memory
// cannot start under such a cap, so sanitized runs check the message alone.
void limit_address_space() {
#ifndef __SANITIZE_ADDRESS__
    const rlimit limit{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

std::string pty_name;

void open_pty(const std::string &) {
    static const int master = [] {
        const int fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd >= 0 && grantpt(fd) == 0 && unlockpt(fd) == 0) pty_name = ptsname(fd);
        return fd;
    }();
    ASSERT_GE(master, 0);
    ASSERT_FALSE(pty_name.empty());
}

void stdout_to_pty() {
    const int slave = open(pty_name.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) dup2(slave, STDOUT_FILENO);
}

const std::string same_file = "blockpack: INPUT and OUTPUT are the same file";
const std::string invalid = ": not a valid block (corrupt or truncated)";
const std::string sys_output = "/sys/blockpack-test-output";

class Failure : public ToolTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, ReportsAndLeavesNothingBehind) {
    const FailureCase &c = GetParam();
    write_file(path("in"), sample);
    write_file(path("block"), compress(sample));
    if (c.setup) c.setup(dir);
    if (HasFatalFailure()) return;
    const auto before = snapshot(dir);

    Child child{{}, expand(c.stdin_path, dir), c.before_exec};
    for (const std::string &a : c.args) child.argv.push_back(expand(a, dir));
    const Outcome outcome = run(child);

    EXPECT_EQ(outcome.status, c.status);
    const std::string message = expand(c.message, dir) + "\n";
    if (c.status == 2) {
        EXPECT_EQ(outcome.err.substr(0, message.size()), message);
    } else {
        EXPECT_EQ(outcome.err, message);
    }
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(snapshot(dir), before);
    for (const std::string &a : child.argv) {
        if (a.rfind("/dev/", 0) == 0) {
            EXPECT_TRUE(exists(a)) << a;  // a device is never removed
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(
        FailureCase{"PackWithoutArguments", {blockpack}, 2, "Usage: blockpack INPUT OUTPUT"},
        FailureCase{"PackWithOneArgument", {blockpack, "@/in"}, 2, "Usage: blockpack INPUT OUTPUT"},
        FailureCase{"UnpackWithOneArgument", {blockunpack, "@/block"}, 2, "Usage: blockunpack INPUT OUTPUT"},
        FailureCase{"MissingInput", {blockpack, "@/missing", "@/out"}, 1,
                    "blockpack: @/missing: No such file or directory", make_existing_output},
        FailureCase{"UnpackMissingInput", {blockunpack, "@/missing", "@/out"}, 1,
                    "blockunpack: @/missing: No such file or directory"},
        FailureCase{"InputIsADirectory", {blockpack, "@", "@/out"}, 1, "blockpack: @: Is a directory"},
        FailureCase{"OutputInMissingDirectory", {blockpack, "@/in", "@/none/out"}, 1,
                    "blockpack: @/none/out: No such file or directory"},
        FailureCase{"OutputInUnwritableDirectory", {blockpack, "@/in", sys_output}, 1,
                    "blockpack: " + sys_output + ": " + creation_error(sys_output)},
        FailureCase{"OutputOnFullDevice", {blockpack, "@/in", "/dev/full"}, 1,
                    "blockpack: /dev/full: No space left on device"},
        FailureCase{"UnpackOutputOnFullDevice", {blockunpack, "@/block", "/dev/full"}, 1,
                    "blockunpack: /dev/full: No space left on device"},
        FailureCase{"OutputOverFileSizeLimit", {blockpack, "@/in", "@/out"}, 1, "blockpack: @/out: File too large",
                    {}, limit_file_size},
        FailureCase{"UnpackOutputOverFileSizeLimit", {blockunpack, "@/block", "@/out"}, 1,
                    "blockunpack: @/out: File too large", {}, limit_file_size},
        FailureCase{"SameFileByName", {blockpack, "@/in", "@/in"}, 1, same_file},
        FailureCase{"SameFileByHardLink", {blockpack, "@/in", "@/hard"}, 1, same_file,
                    [](const std::string &d) { ASSERT_EQ(link((d + "/in").c_str(), (d + "/hard").c_str()), 0); }},
        FailureCase{"SameFileBySymbolicLink", {blockpack, "@/in", "@/sym"}, 1, same_file,
                    [](const std::string &d) { ASSERT_EQ(symlink("in", (d + "/sym").c_str()), 0); }},
        FailureCase{"SameFileAsStandardInput", {blockpack, "-", "@/in"}, 1, same_file, {}, {}, "@/in"},
        FailureCase{"UnpackSameFile", {blockunpack, "@/block", "@/block"}, 1,
                    "blockunpack: INPUT and OUTPUT are the same file"},
        FailureCase{"PackToTerminal", {blockpack, "@/in", "-"}, 1, "blockpack: refusing to write a block to a terminal",
                    open_pty, stdout_to_pty},
        FailureCase{"UnpackCorruptBlock", {blockunpack, "@/bad", "@/out"}, 1, "blockunpack: @/bad" + invalid,
                    [](const std::string &d) {
                        make_block(d, "bad", [](Bytes &b) { ++b[5]; });  // one more byte than the body holds
                    }},
        FailureCase{"UnpackTruncatedBlock", {blockunpack, "@/bad", "@/out"}, 1, "blockunpack: @/bad" + invalid,
                    [](const std::string &d) { make_block(d, "bad", [](Bytes &b) { b.pop_back(); }); }},
        FailureCase{"UnpackOverLongBlock", {blockunpack, "@/bad", "@/out"}, 1, "blockunpack: @/bad" + invalid,
                    [](const std::string &d) { make_block(d, "bad", [](Bytes &b) { b.push_back(0); }); }},
        FailureCase{"UnpackPartialHeader", {blockunpack, "@/bad", "@/out"}, 1, "blockunpack: @/bad" + invalid,
                    [](const std::string &d) { make_block(d, "bad", [](Bytes &b) { b.resize(5); }); }},
        FailureCase{"PackSparseFileOverTheLimit", {blockpack, "@/huge", "@/out"}, 1,
                    "blockpack: @/huge: file too large (at most 4294966895 bytes)",
                    [](const std::string &d) { make_sparse(d, std::uint64_t{BLOCK_MAX_INPUT_SIZE} + 1); },
                    limit_address_space},
        FailureCase{"UnpackSparseFileOverTheLimit", {blockunpack, "@/huge", "@/out"}, 1,
                    "blockunpack: @/huge: file too large (at most 4294967295 bytes)",
                    [](const std::string &d) {
                        make_sparse(d, std::uint64_t{BLOCK_MAX_INPUT_SIZE} + BLOCK_COMPRESS_MARGIN + 1);
                    },
                    limit_address_space}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace blockpack::test
