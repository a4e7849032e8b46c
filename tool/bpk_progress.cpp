/*
 * Keeps one status line on standard error, redrawn in place by update() at a limited rate and
 * erased by the destructor.
 */
#include "bpk_progress.h"

#include <unistd.h>

#include <cstdio>

namespace blockpack::bpk {
namespace {

constexpr auto quiet_start = std::chrono::seconds(1);
constexpr auto interval = std::chrono::milliseconds(200);

// Back to the start of the line and clear it (the terminal's control
// sequence; standard error is known to be a terminal here).
constexpr const char *erase_line = "\r\033[K";

}  // namespace

Progress::Progress(bool wanted, std::string name, std::uint64_t total)
    : enabled_(wanted && isatty(STDERR_FILENO)),
      name_(std::move(name)),
      total_(total),
      start_(Clock::now()),
      next_(start_ + quiet_start) {}

Progress::~Progress() {
    // A run that ended within the quiet start drew nothing, so there is nothing to erase.
    if (shown_) std::fputs(erase_line, stderr);
}

void Progress::update(std::uint64_t position, std::uint64_t compressed, std::uint64_t decoded) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    // Counted from now, not from the deadline just passed, so a late call brings no burst of
    // redraws.
    next_ = now + interval;
    shown_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double mib = 1024.0 * 1024.0;
    std::fprintf(stderr, "%s%s:", erase_line, name_.c_str());
    // With a total of 0 the percentage is left out.
    if (total_ > 0)
        std::fprintf(stderr, " %3.0f%%", 100.0 * static_cast<double>(position) / static_cast<double>(total_));
    // The quiet start has passed by now, so `seconds` is at least 1 and cannot be a zero divisor.
    std::fprintf(stderr, " %.1f MiB, %.0f MiB/s", static_cast<double>(decoded) / mib,
                 static_cast<double>(decoded) / mib / seconds);
    if (decoded > 0) {
        // 1 MiB compressed for 4 MiB decoded shows 25.00%.
        std::fprintf(stderr, ", ratio %.2f%%", 100.0 * static_cast<double>(compressed) / static_cast<double>(decoded));
    }
    std::fflush(stderr);
}

}  // namespace blockpack::bpk
