// What the command tests share: a fresh temporary directory per test, and
// the built programs run in it as child processes, with their standard
// output and error captured.
#ifndef BLOCKPACK_TESTS_COMMAND_RUNNER_H
#define BLOCKPACK_TESTS_COMMAND_RUNNER_H

#include "test_inputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace blockpack::test {

inline void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush()) << path;
}

inline bool exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

inline std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

// The long header of a compressed bare block that states its whole length
// and its decoded length. The most a block may state: a 53 MB block that
// decodes to BLOCK_MAX_INPUT_SIZE bytes, as 4 GiB of zeros give.
inline Bytes block_header(std::uint32_t total_length, std::uint32_t decoded_length) {
    Bytes header = {0x47};
    for (const std::uint32_t field : {total_length, decoded_length})
        for (int k = 0; k < 4; ++k) header.push_back(static_cast<std::uint8_t>(field >> (8 * k)));
    return header;
}
inline constexpr std::uint32_t largest_block_length = 52702337;

// For a child's before_exec: standard input becomes a pipe that gives
// `head` and then zeros without end, from a writer process of its own that
// ends when the reader goes.
inline void head_then_endless_zeros(const Bytes &head) {
    int ends[2];
    if (pipe(ends) != 0) _exit(127);
    const pid_t writer = fork();
    if (writer < 0) _exit(127);
    if (writer == 0) {
        close(ends[0]);
        alarm(60);
        static const std::uint8_t zeros[1 << 16] = {};
        if (write(ends[1], head.data(), head.size()) == static_cast<ssize_t>(head.size()))
            while (write(ends[1], zeros, sizeof zeros) > 0) {
            }
        _exit(0);
    }
    close(ends[1]);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
}

// For a child's before_exec: caps its address space at 64 MiB, far below
// the gigabytes a hostile input asks, so that a program that reads or
// allocates them fails otherwise than it should. The sanitizers' shadow
// memory cannot start under such a cap, so sanitized runs check the rest
// alone.
inline void limit_address_space() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit limit{64u << 20, 64u << 20};
    setrlimit(RLIMIT_AS, &limit);
#endif
}

// For a child's before_exec: makes the calls named in `lacks` fail as on a
// file system that lacks them, through the preloaded library at `shim`
// (see limited_file_system.c). A sanitizer's runtime would otherwise insist
// on coming first.
inline void preload_limited_file_system(const char *shim, const char *lacks) {
    setenv("LD_PRELOAD", shim, 1);
    setenv("LIMITED_FILE_SYSTEM", lacks, 1);
    const char *options = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":verify_asan_link_order=0").c_str(), 1);
}

struct Child {
    std::vector<std::string> argv;
    std::string stdin_path = "/dev/null";
    std::function<void()> before_exec = {};  // runs in the child, after the redirections
    std::string working_directory = {};      // the test's directory when empty
};

// How a child ended: its exit status, or 128 + the signal that ended it.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class CommandTest : public ::testing::Test {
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
            if (chdir(child.working_directory.empty() ? dir.c_str() : child.working_directory.c_str()) != 0) {
                _exit(127);
            }
            // The parent may run with signals ignored or blocked.
            for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // No core file from a child that a test ends with SIGQUIT, and
            // no child that waits for ever: one that hangs ends with SIGALRM.
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            alarm(60);
            // Dirty memory from malloc, so that output bytes the programs
            // never write differ from run to run and show.
            setenv("MALLOC_PERTURB_", "165", 1);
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

}  // namespace blockpack::test

#endif
