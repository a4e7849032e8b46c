// The blockpack and blockunpack commands end to end: the built programs run
// as child processes on real files in a fresh temporary directory.
#include "block_codec.h"
#include "block_frame.h"
#include "command_runner.h"
#include "frame_calls.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace blockpack::test {
namespace {

const std::string blockpack = BLOCKPACK_PATH;
const std::string blockunpack = BLOCKUNPACK_PATH;

mode_t mode_of(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

using ToolTest = CommandTest;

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
        {"machine_code", machine_code(400000, 4)},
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

// blockunpack also restores frames, concatenated ones too, as bpk writes
// them (with a seek index after each, or with none); the first byte tells
// them from a block.
TEST_F(ToolTest, UnpackRestoresFrames) {
    const Bytes first = text_like(300000, 9);
    const Bytes second = random_bytes(5000, 10);
    block_frame_params indexed = block_frame_default_params();
    indexed.seek_index = 1;
    Bytes frames = compress_whole(first, indexed);
    const Bytes more = compress_whole(second, block_frame_default_params());
    frames.insert(frames.end(), more.begin(), more.end());
    write_file(path("frames"), frames);
    const Outcome unpack = run({{blockunpack, path("frames"), path("back")}});
    EXPECT_EQ(unpack.status, 0);
    EXPECT_EQ(unpack.out + unpack.err, "");
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(read_file(path("back")), both);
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

TEST_F(ToolTest, CommandLineOptions) {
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

// A new output ends with the input's permission bits less the umask, in
// both directions; from standard input, with the umask's default.
TEST_F(ToolTest, NewOutputTakesTheInputsPermissions) {
    struct ModeCase {
        mode_t input;
        mode_t umask;
        mode_t output;
    };
    const Bytes data = text_like(5000, 9);
    for (const ModeCase c : {ModeCase{0600, 022, 0600}, ModeCase{0640, 027, 0640}, ModeCase{0755, 077, 0700},
                             ModeCase{0604, 0, 0604}, ModeCase{0444, 022, 0444}}) {
        SCOPED_TRACE(std::to_string(c.input) + " under umask " + std::to_string(c.umask));
        std::filesystem::remove(path("bp"));
        std::filesystem::remove(path("back"));
        write_file(path("in"), data);
        ASSERT_EQ(chmod(path("in").c_str(), c.input), 0);
        const auto with_umask = [&](const std::string &program, const std::string &from, const std::string &to) {
            return run({{program, path(from), path(to)}, "/dev/null", [&] { umask(c.umask); }}).status;
        };
        EXPECT_EQ(with_umask(blockpack, "in", "bp"), 0);
        EXPECT_EQ(mode_of(path("bp")), c.output);
        EXPECT_EQ(with_umask(blockunpack, "bp", "back"), 0);
        EXPECT_EQ(mode_of(path("back")), c.output);
        EXPECT_EQ(read_file(path("back")), data);
        std::filesystem::remove(path("in"));
    }
    write_file(path("in"), data);
    EXPECT_EQ(run({{blockpack, "-", path("piped")}, path("in"), [] { umask(027); }}).status, 0);
    EXPECT_EQ(mode_of(path("piped")), 0640u);
}

// An existing output is written in place: through a symbolic link to its
// target, keeping its mode, its owner and its other links.
TEST_F(ToolTest, ExistingOutputIsWrittenInPlace) {
    const Bytes data = text_like(5000, 10);
    write_file(path("in"), data);
    ASSERT_EQ(chmod(path("in").c_str(), 0600), 0);
    write_file(path("target"), {'o', 'l', 'd'});
    ASSERT_EQ(chmod(path("target").c_str(), 0646), 0);
    ASSERT_EQ(link(path("target").c_str(), path("other").c_str()), 0);
    ASSERT_EQ(symlink("target", path("sym").c_str()), 0);
    // Only a privileged run can give the file another owner to keep.
    const bool other_owner = chown(path("target").c_str(), 12345, 12345) == 0;
    struct stat before;
    ASSERT_EQ(stat(path("target").c_str(), &before), 0);

    EXPECT_EQ(run({{blockpack, path("in"), path("sym")}}).status, 0);
    struct stat after;
    ASSERT_EQ(lstat(path("sym").c_str(), &after), 0);
    EXPECT_TRUE(S_ISLNK(after.st_mode));
    ASSERT_EQ(stat(path("target").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, 2u);
    if (other_owner) {
        EXPECT_EQ(after.st_uid, 12345u);
        EXPECT_EQ(after.st_gid, 12345u);
    }
    EXPECT_EQ(read_file(path("other")), compress(data));
}

// Run in the child: lets the parent trace it from its exec on.
void trace_me() { ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }

// Runs a child started with trace_me until it is about to write to a
// descriptor above 2, its output file, and holds it there: the moment when
// the output is open and partly written. Signals meant for the child reach
// it; false when it ended first.
bool hold_at_output_write(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;  // stopped at its exec
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) return false;
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
        deliver = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
        if (deliver != 0) continue;
        __ptrace_syscall_info call{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0) return false;
        if (call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == SYS_write && call.entry.args[0] > 2) return true;
    }
}

// Lets a held child go on, untraced.
void release(pid_t pid) { ptrace(PTRACE_DETACH, pid, nullptr, nullptr); }

// Each termination signal, arriving while the output is written, removes
// it; and while it is written, a new output is private to its owner even
// when the input is not.
TEST_F(ToolTest, SignalWhileWritingRemovesTheOutput) {
    write_file(path("in"), text_like(10000, 8));
    ASSERT_EQ(chmod(path("in").c_str(), 0644), 0);
    ASSERT_EQ(run({{blockpack, path("in"), path("block")}}).status, 0);
    for (const std::string &program : {blockpack, blockunpack}) {
        const std::string input = program == blockpack ? "in" : "block";
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(program + " " + strsignal(signal_number));
            const pid_t pid = start({{program, path(input), path("out")}, "/dev/null", trace_me});
            ASSERT_TRUE(hold_at_output_write(pid));
            EXPECT_TRUE(exists(path("out")));
            EXPECT_EQ(mode_of(path("out")), 0600u);
            kill(pid, signal_number);
            release(pid);
            EXPECT_EQ(finish(pid).status, 128 + signal_number);
            EXPECT_FALSE(exists(path("out")));
        }
    }
}

// ---------------------------------------------------------------------------
// Failures: each gives its status and its one message, and leaves every file
// as it was: no output behind, the input and any earlier output untouched,
// except where a case names the changes that a failure cannot avoid.

struct FailureCase {
    const char *name;
    std::vector<std::string> args;  // program first; a leading "@" stands for the directory
    int status;
    std::string message;  // the first line on standard error, "@" as in args; none when empty
    std::function<void(const std::string &dir)> setup = {};
    std::function<void()> before_exec = {};
    std::string stdin_path = "/dev/null";
    std::function<void(pid_t child, const std::string &dir)> while_running = {};
    std::map<std::string, std::optional<std::string>> changes = {};  // a file's new content, or nullopt: removed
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

// Limits the child's files to 100 bytes, leaving SIGXFSZ at its default
// action, which ends a program that does not ignore it.
void limit_file_size() {
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// An existing output with a second hard link to it.
void make_linked_output(const std::string &dir) {
    make_existing_output(dir);
    ASSERT_EQ(link((dir + "/out").c_str(), (dir + "/out.link").c_str()), 0);
}

// A symbolic link as the output, to an existing file.
void make_symlinked_output(const std::string &dir) {
    write_file(dir + "/target", {'o', 'l', 'd'});
    ASSERT_EQ(symlink("target", (dir + "/sym").c_str()), 0);
}

// A FIFO as the input, which the test feeds while the child runs.
void make_fifo(const std::string &dir) {
    make_linked_output(dir);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
}

// Sends SIGHUP once the child has read the first bytes from the FIFO, so
// that it is reading and the input has not ended.
void hang_up_while_reading(pid_t child, const std::string &dir) {
    const int writer = open((dir + "/fifo").c_str(), O_WRONLY);  // waits for the child to open it
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "some data", 9), 9);
    int unread = 1;
    for (int wait = 0; unread > 0 && wait < 3000 && ioctl(writer, FIONREAD, &unread) == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(unread, 0);
    kill(child, SIGHUP);
    close(writer);
}

// Sends SIGINT once the child sleeps: in the one call that can wait when
// its input is a regular file, opening a FIFO output that has no reader.
void interrupt_once_waiting(pid_t child, const std::string &) {
    const std::string stat_path = "/proc/" + std::to_string(child) + "/stat";
    std::string state;
    for (int wait = 0; state != "S" && wait < 3000; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string line = text_of(read_file(stat_path));
        const auto after_name = line.rfind(") ");
        state = after_name == std::string::npos ? "" : line.substr(after_name + 2, 1);
    }
    EXPECT_EQ(state, "S");
    kill(child, SIGINT);
}

// Standard input is a pipe that holds a whole block and more, and whose
// writing end the child itself keeps open, so the input never ends.
void block_then_endless_input() {
    int ends[2];
    if (pipe(ends) != 0) _exit(127);
    Bytes bytes = compress(sample);
    bytes.push_back('x');
    if (write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(127);
    dup2(ends[0], STDIN_FILENO);
}

void close_standard_output() { close(STDOUT_FILENO); }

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
const std::string truncated = ": not a valid block: truncated";
const std::string after_end = ": not a valid block: data after its end";
const std::string corrupt = ": not a valid block: corrupt";
const std::string sys_output = "/sys/blockpack-test-output";
const std::string largest_block_refusal =
    "a block of 4294966895 bytes needs 4147 MiB of memory, above the 1024 MiB allowed; bpk -d decodes it with "
    "--memory=4147M";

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
    const pid_t pid = start(child);
    if (c.while_running) c.while_running(pid, dir);
    const Outcome outcome = finish(pid);

    EXPECT_EQ(outcome.status, c.status);
    const std::string message = c.message.empty() ? "" : expand(c.message, dir) + "\n";
    if (c.status == 2) {
        EXPECT_EQ(outcome.err.substr(0, message.size()), message);
    } else {
        EXPECT_EQ(outcome.err, message);
    }
    EXPECT_EQ(outcome.out, "");
    auto expected = before;
    for (const auto &[name, content] : c.changes) {
        if (content) {
            expected[name] = *content;
        } else {
            expected.erase(name);
        }
    }
    EXPECT_EQ(snapshot(dir), expected);
    for (const std::string &a : child.argv) {
        if (a.rfind("/dev/", 0) == 0) {
            EXPECT_TRUE(exists(a)) << a;  // a device is never removed
        }
    }
}

// Where the file system gives no file a mode of its own (FAT through FUSE),
// the output is kept both ways, with a warning that says so.
TEST_F(ToolTest, OutputsKeptWhereTheFileSystemGivesNoModes) {
    write_file(path("in"), sample);
    const auto refused = [] { preload_limited_file_system(LIMITED_FILE_SYSTEM, "chmod"); };
    const std::string warning =
        ": cannot set permissions: Function not implemented; it keeps the mode the file "
        "system gives\n";
    const Outcome packed = run({{blockpack, path("in"), path("bp")}, "/dev/null", refused});
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.err, "blockpack: " + path("bp") + warning);
    const Outcome unpacked = run({{blockunpack, path("bp"), path("back")}, "/dev/null", refused});
    EXPECT_EQ(unpacked.status, 0);
    EXPECT_EQ(unpacked.err, "blockunpack: " + path("back") + warning);
    EXPECT_EQ(read_file(path("back")), sample);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(
        FailureCase{"PackWithoutArguments", {blockpack}, 2, "Usage: blockpack INPUT OUTPUT"},
        FailureCase{"PackWithOneArgument", {blockpack, "@/in"}, 2, "Usage: blockpack INPUT OUTPUT"},
        FailureCase{"UnpackWithOneArgument", {blockunpack, "@/block"}, 2, "Usage: blockunpack INPUT OUTPUT"},
        FailureCase{"PackWithThreeArguments", {blockpack, "@/in", "@/out", "@/other"}, 2,
                    "Usage: blockpack INPUT OUTPUT", make_existing_output},
        FailureCase{"UnpackWithFourArguments", {blockunpack, "@/block", "@/out", "ignored", "--help"}, 2,
                    "Usage: blockunpack INPUT OUTPUT", make_existing_output},
        FailureCase{"ExistingOutputKeptWhenReadFails", {blockpack, "/proc/self/mem", "@/out"}, 1,
                    "blockpack: /proc/self/mem: cannot read: Input/output error", make_linked_output},
        FailureCase{.name = "ExistingOutputKeptWhenHungUpWhileReading",
                    .args = {blockpack, "@/fifo", "@/out"},
                    .status = 128 + SIGHUP,
                    .message = "",
                    .setup = make_fifo,
                    .while_running = hang_up_while_reading},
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
                    "blockpack: /dev/full: cannot write: No space left on device"},
        FailureCase{"UnpackOutputOnFullDevice", {blockunpack, "@/block", "/dev/full"}, 1,
                    "blockunpack: /dev/full: cannot write: No space left on device"},
        FailureCase{"OutputOverFileSizeLimit", {blockpack, "@/in", "@/out"}, 1,
                    "blockpack: @/out: cannot write: File too large", {}, limit_file_size},
        FailureCase{"UnpackOutputOverFileSizeLimit", {blockunpack, "@/block", "@/out"}, 1,
                    "blockunpack: @/out: cannot write: File too large", {}, limit_file_size},
        // The other link cannot keep the old bytes, but it must not keep partial ones.
        FailureCase{.name = "HardLinkedOutputOverFileSizeLimit",
                    .args = {blockpack, "@/in", "@/out"},
                    .status = 1,
                    .message = "blockpack: @/out: cannot write: File too large",
                    .setup = make_linked_output,
                    .before_exec = limit_file_size,
                    .changes = {{"out", std::nullopt}, {"out.link", ""}}},
        FailureCase{.name = "SymlinkedOutputOverFileSizeLimit",
                    .args = {blockpack, "@/in", "@/sym"},
                    .status = 1,
                    .message = "blockpack: @/sym: cannot write: File too large",
                    .setup = make_symlinked_output,
                    .before_exec = limit_file_size,
                    .changes = {{"target", std::nullopt}}},
        FailureCase{.name = "InterruptedWhileWaitingForAFifoReader",
                    .args = {blockpack, "@/in", "@/fifo"},
                    .status = 128 + SIGINT,
                    .message = "",
                    .setup = [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0); },
                    .while_running = interrupt_once_waiting},
        FailureCase{"ClosedStandardOutput", {blockpack, "@/in", "-"}, 1,
                    "blockpack: -: cannot write: Bad file descriptor", {}, close_standard_output},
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
        FailureCase{"UnpackCorruptBlock", {blockunpack, "@/bad", "@/out"}, 1, "blockunpack: @/bad" + corrupt,
                    [](const std::string &d) {
                        make_block(d, "bad", [](Bytes &b) { ++b[5]; });  // one more byte than the body holds
                    }},
        FailureCase{"UnpackTruncatedBlock", {blockunpack, "@/bad", "@/out"}, 1, "blockunpack: @/bad" + truncated,
                    [](const std::string &d) { make_block(d, "bad", [](Bytes &b) { b.pop_back(); }); }},
        FailureCase{"UnpackOverLongBlock", {blockunpack, "@/bad", "@/out"}, 1, "blockunpack: @/bad" + after_end,
                    [](const std::string &d) { make_block(d, "bad", [](Bytes &b) { b.push_back(0); }); }},
        FailureCase{"UnpackPartialHeader", {blockunpack, "@/bad", "@/out"}, 1, "blockunpack: @/bad" + truncated,
                    [](const std::string &d) { make_block(d, "bad", [](Bytes &b) { b.resize(5); }); }},
        FailureCase{"UnpackHeaderShorterThanItself", {blockunpack, "@/bad", "@/out"}, 1,
                    "blockunpack: @/bad" + corrupt,
                    [](const std::string &d) {
                        make_block(d, "bad", [](Bytes &b) {
                            const Bytes eight = {8, 0, 0, 0};  // as the block length
                            std::copy(eight.begin(), eight.end(), b.begin() + 1);
                        });
                    }},
        // Zeros begin neither a block nor a frame: refused at once rather
        // than read to the size limit.
        FailureCase{"UnpackEndlessStream", {blockunpack, "-", "@/out"}, 1,
                    "blockunpack: -: " + std::string(block_frame_message(BLOCK_FRAME_ERROR_NOT_A_FRAME)),
                    make_existing_output, limit_address_space, "/dev/zero"},
        // Headers that state gigabytes are refused before anything more is
        // read or allocated: one that no block can have as corrupt, and
        // one of the largest block, from a file or a stream, as needing more
        // memory than blockunpack takes, which bpk decodes when allowed.
        FailureCase{"UnpackEndlessHeaderOfNoBlock", {blockunpack, "-", "@/out"}, 1, "blockunpack: -" + corrupt,
                    make_existing_output,
                    [] {
                        head_then_endless_zeros(block_header(0xFFFFFFFF, 0xFFFFFFFF));
                        limit_address_space();
                    }},
        FailureCase{"UnpackEndlessHeaderOfTheLargestBlock", {blockunpack, "-", "@/out"}, 1,
                    "blockunpack: -: " + largest_block_refusal, make_existing_output,
                    [] {
                        head_then_endless_zeros(block_header(largest_block_length, BLOCK_MAX_INPUT_SIZE));
                        limit_address_space();
                    }},
        FailureCase{"UnpackTheLargestBlock", {blockunpack, "@/huge", "@/out"}, 1,
                    "blockunpack: @/huge: " + largest_block_refusal,
                    [](const std::string &d) {
                        write_file(d + "/huge", block_header(largest_block_length, BLOCK_MAX_INPUT_SIZE));
                        make_sparse(d, largest_block_length);
                    },
                    limit_address_space},
        FailureCase{"UnpackFrameAboveTheMemoryLimit", {blockunpack, "@/bad", "@/out"}, 1,
                    "blockunpack: @/bad: a frame with 1024 MiB blocks needs 2049 MiB of memory, above the 1024 MiB "
                    "allowed; bpk -d decodes it with --memory=2049M",
                    [](const std::string &d) {
                        // A frame's header stating 1 GiB of content in 1 GiB
                        // blocks, alone: a frame needs memory by its content.
                        block_frame_params params = block_frame_default_params();
                        params.block_size = params.content_size = BLOCK_FRAME_MAX_BLOCK_SIZE;
                        params.content_size_known = 1;
                        write_file(d + "/bad", stream_encode({}, params, 0, 100).bytes);
                    },
                    limit_address_space},
        FailureCase{"UnpackCutFrame", {blockunpack, "@/bad", "@/out"}, 1,
                    "blockunpack: @/bad: " + std::string(block_frame_message(BLOCK_FRAME_ERROR_TRUNCATED)),
                    [](const std::string &d) {
                        Bytes cut = compress_whole(sample, block_frame_default_params());
                        cut.pop_back();
                        write_file(d + "/bad", cut);
                        make_existing_output(d);
                    }},
        FailureCase{"UnpackBlockThenEndlessStream", {blockunpack, "-", "@/out"}, 1, "blockunpack: -" + after_end,
                    make_existing_output, block_then_endless_input},
        FailureCase{"PackSparseFileOverTheLimit", {blockpack, "@/huge", "@/out"}, 1,
                    "blockpack: @/huge: input too large (at most 4294966895 bytes)",
                    [](const std::string &d) { make_sparse(d, std::uint64_t{BLOCK_MAX_INPUT_SIZE} + 1); },
                    limit_address_space},
        FailureCase{"UnpackSparseFileOverTheLimit", {blockunpack, "@/huge", "@/out"}, 1,
                    "blockunpack: @/huge: input too large (at most 4294967295 bytes)",
                    [](const std::string &d) {
                        make_sparse(d, std::uint64_t{BLOCK_MAX_INPUT_SIZE} + BLOCK_COMPRESS_MARGIN + 1);
                    },
                    limit_address_space}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace blockpack::test
