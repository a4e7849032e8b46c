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
