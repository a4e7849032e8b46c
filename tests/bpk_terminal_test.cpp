// bpk's progress line as a real terminal shows it: bpk runs on the slave
// side of a pseudo-terminal of a given width, reading a FIFO that the test
// fills slowly, and what reaches the master side is replayed onto one
// screen line.
#include "command_runner.h"
#include "test_inputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace blockpack::test {
namespace {

const std::string bpk = BPK_PATH;

const std::string long_name = "a_fifo_named_at_such_length_that_no_progress_line_of_eighty_columns_holds_it_whole";
// Each of its characters takes two columns on a terminal.
const std::string wide_name = "圧縮された長い名前の付いた名前付きパイプ";
// Would clear the screen, on terminals of 7-bit and of 8-bit controls, and
// ring the bell.
const std::string control_name = "\033[2J\2332J\a_fifo";

// What the bytes written to a terminal did to its one line.
struct Screen {
    std::vector<std::string> lines;  // each line shown, when the cursor went back over it
    std::string last;                // the line when the output ended
    std::size_t widest = 0;          // the most columns ever written
    bool other_escape = false;       // an escape sequence besides `clear`
};

std::string trimmed(const std::string &line) { return line.substr(0, line.find_last_not_of(' ') + 1); }

Screen replay(const std::string &output, std::size_t width, const std::string &clear) {
    Screen screen;
    std::vector<std::string> cells(width, " ");  // a wide character fills two, the second with ""
    const auto text = [&] {
        std::string all;
        for (const std::string &cell : cells) all += cell;
        return trimmed(all);
    };
    std::size_t column = 0;
    for (std::size_t i = 0; i < output.size();) {
        if (!clear.empty() && output.compare(i, clear.size(), clear) == 0) {
            for (std::size_t k = column; k < width; ++k) cells[k].assign(1, ' ');
            i += clear.size();
        } else if (output[i] == '\r') {
            if (!text().empty()) screen.lines.push_back(text());
            column = 0;
            ++i;
        } else {
            screen.other_escape = screen.other_escape || output[i] == '\033';
            // One character: ASCII takes a column, the others in the tests'
            // names two. Past the last column the terminal would wrap.
            std::size_t length = 1;
            while (i + length < output.size() && (output[i + length] & 0xC0) == 0x80) ++length;
            const std::size_t wide = length > 1 ? 2 : 1;
            if (column + wide <= width) {
                cells[column] = output.substr(i, length);
                if (wide == 2) cells[column + 1] = "";
            }
            column += wide;
            screen.widest = std::max(screen.widest, column);
            i += length;
        }
    }
    screen.last = text();
    return screen;
}

struct Case {
    const char *name;
    const char *term;  // TERM's value
    unsigned short width;
    const char *output;  // where bpk -d writes what it reads from the FIFO
    const char *clear;   // what the terminal clears a line with
    std::string fifo_name = long_name;
    std::string shown_as = fifo_name;  // how the line gives the name whole
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class BpkTerminal : public CommandTest, public ::testing::WithParamInterface<Case> {
protected:
    // Runs bpk -d on the FIFO, in the terminal, while the FIFO is filled
    // with one frame in pieces over about two seconds; what the terminal got.
    std::string run_in_terminal(const Case &c) {
        const Bytes data = text_like(1 << 20, 5);
        write_file(path("data"), data);
        EXPECT_EQ(shell(bpk + " -q -B64K -o frame data").status, 0);
        const Bytes frame = read_file(path("frame"));
        const std::string fifo = path(c.fifo_name);
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);

        signal(SIGPIPE, SIG_IGN);  // the feeder, should bpk end early
        std::thread feeder([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            const std::size_t piece = frame.size() / 6;
            for (std::size_t at = 0; at < frame.size(); at += piece) {
                if (write(fd, frame.data() + at, std::min(piece, frame.size() - at)) < 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(at == 0 ? 1300 : 300));
            }
            close(fd);
        });

        winsize size{};
        size.ws_row = 24;
        size.ws_col = c.width;
        int master = -1;
        const std::string command = "exec " + bpk + " -d " + c.output + " '" + c.fifo_name + "'";
        const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("TERM", c.term, 1);
            alarm(60);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        std::string output;
        char buffer[4096];
        for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) output.append(buffer, got);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        // Lets a feeder still waiting for a reader go.
        close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        feeder.join();
        close(master);
        if (exists(path("out"))) {
            EXPECT_TRUE(read_file(path("out")) == data);
        }
        return output;
    }
};

TEST_P(BpkTerminal, ProgressLineFitsTheTerminal) {
    const Case &c = GetParam();
    const std::string output = run_in_terminal(c);
    if (std::string(c.output) == "-c") {
        // The data alone: no line mixed into it.
        EXPECT_EQ(output.find("MiB/s"), std::string::npos);
        return;
    }
    const Screen screen = replay(output, c.width, c.clear);
    EXPECT_FALSE(screen.other_escape) << output;
    // The last column is never written: some terminals wrap there.
    EXPECT_LT(screen.widest, c.width) << output;
    EXPECT_EQ(screen.last, "") << output;
    ASSERT_FALSE(screen.lines.empty()) << output;
    for (const std::string &line : screen.lines) {
        SCOPED_TRACE(line);
        // The ratio joins the figures once a block has been decoded, which a
        // loaded machine may not have done by the first line.
        EXPECT_NE(line.find(" MiB/s"), std::string::npos);
        // Whole, or its start gives way and its end stays.
        const std::string shown_name = line.substr(0, line.find(": "));
        if (shown_name != c.shown_as) {
            ASSERT_GT(shown_name.size(), 3u);
            EXPECT_EQ(shown_name.substr(0, 3), "...");
            EXPECT_TRUE(c.shown_as.ends_with(shown_name.substr(3)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BpkTerminal,
    ::testing::Values(Case{"xterm_80", "xterm", 80, "-c >out", "\033[K"},
                      Case{"xterm_40", "xterm", 40, "-c >out", "\033[K"}, Case{"dumb_80", "dumb", 80, "-c >out", ""},
                      Case{"dumb_40", "dumb", 40, "-c >out", ""},
                      Case{"wide_characters", "xterm", 50, "-c >out", "\033[K", wide_name},
                      Case{"control_characters", "xterm", 80, "-c >out", "\033[K", control_name, "?[2J?2J?_fifo"},
                      Case{"unknown_terminal", "no-such-terminal", 60, "-c >out", ""},
                      // Standard output on the terminal, but no data there.
                      Case{"file_output", "xterm", 80, "-o out", "\033[K"},
                      Case{"data_on_the_terminal", "xterm", 80, "-c", ""}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace blockpack::test
