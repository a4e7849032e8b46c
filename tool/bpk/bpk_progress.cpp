// Drawing bpk's progress line, fitted to the terminal's width.
#include "bpk_progress.h"

#include "bpk_terminal.h"
#include "shown_name.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace blockpack::bpk {
namespace {

constexpr auto quiet_start = std::chrono::seconds(1);
constexpr auto interval = std::chrono::milliseconds(200);
constexpr std::string_view ellipsis = "...";

// The most columns the character that `c` starts can take: bpk does not
// know the locale's widths, so each character beyond ASCII counts as wide,
// which keeps the line short enough whatever the names hold.
std::size_t most_columns(char c) {
    if (tool::continues_character(c)) return 0;
    return static_cast<unsigned char>(c) < 0x80 ? 1 : 2;
}

std::size_t columns(const std::string &text) {
    std::size_t count = 0;
    for (const char c : text) count += most_columns(c);
    return count;
}

// The end of `name` in at most `room` columns: the part that holds the
// file's own name.
std::string tail(const std::string &name, std::size_t room) {
    std::size_t start = name.size();
    std::size_t used = 0;
    while (start > 0) {
        std::size_t begin = start - 1;
        while (begin > 0 && tool::continues_character(name[begin])) --begin;
        used += most_columns(name[begin]);
        if (used > room) break;
        start = begin;
    }
    return name.substr(start);
}

// "NAME: FIGURES" in fewer columns than the terminal has, since writing
// the last column makes some terminals wrap: the figures whole, and the
// start of the name given up first, then the whole name.
std::string fitted(const std::string &name, const std::string &figures, std::size_t width) {
    const std::size_t most = width > 1 ? width - 1 : 1;
    if (columns(name) + 1 + figures.size() <= most) return name + ":" + figures;
    const std::size_t room = most > figures.size() + 1 ? most - figures.size() - 1 : 0;
    if (room > ellipsis.size()) return std::string(ellipsis) + tail(name, room - ellipsis.size()) + ":" + figures;
    return figures.substr(1, most);  // without its leading space
}

}  // namespace

Progress::Progress(bool wanted, std::string name, std::uint64_t total)
    : enabled_(wanted && isatty(STDERR_FILENO)),
      name_(tool::name_with_replacements(name)),
      total_(total),
      start_(Clock::now()),
      next_(start_ + quiet_start) {}

Progress::~Progress() {
    if (shown_ > 0) show("");
}

void Progress::show(const std::string &line) {
    const std::string &clear = clear_to_line_end();
    std::string out = "\r" + line;
    if (!clear.empty()) {
        out += clear;
    } else if (shown_ > columns(line)) {
        // Spaces over what the previous line left, and back to the start
        // when the line itself is gone.
        out.append(shown_ - columns(line), ' ');
        if (line.empty()) out += '\r';
    }
    shown_ = columns(line);
    // In one write, so the terminal never shows a line half drawn.
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

void Progress::update(const Done &done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + interval;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mib = 1024.0 * 1024.0;
    char figures[128];
    std::size_t length = 0;
    if (total_ > 0) {
        length += static_cast<std::size_t>(
            std::snprintf(figures, sizeof figures, " %3.0f%%",
                          100.0 * static_cast<double>(done.position) / static_cast<double>(total_)));
    }
    length += static_cast<std::size_t>(std::snprintf(figures + length, sizeof figures - length, " %.1f MiB, %.0f MiB/s",
                                                     static_cast<double>(done.decoded) / mib,
                                                     static_cast<double>(done.decoded) / mib / seconds));
    if (done.decoded > 0) {
        std::snprintf(figures + length, sizeof figures - length, ", ratio %.2f%%",
                      100.0 * static_cast<double>(done.compressed) / static_cast<double>(done.decoded));
    }
    show(fitted(name_, figures, terminal_width()));
}

}  // namespace blockpack::bpk
