// The progress line on standard error: shown only when standard error is a
// terminal, and only for a file that takes longer than about a second. It
// fits the terminal's width, so it never wraps.
#ifndef BLOCKPACK_TOOL_BPK_PROGRESS_H
#define BLOCKPACK_TOOL_BPK_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace blockpack::bpk {

class Progress {
public:
    // `total`: the input's length when it is known, else 0. Nothing is ever
    // shown unless `wanted`, which the data going to the same terminal
    // rules out.
    Progress(bool wanted, std::string name, std::uint64_t total);
    ~Progress();  // erases the line, if it was shown
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // How far a file has come: `position`, the input bytes done, against
    // the total for the percentage; `compressed` and `decoded`, the bytes
    // on each side so far, for the speed and the ratio.
    struct Done {
        std::uint64_t position;
        std::uint64_t compressed;
        std::uint64_t decoded;
    };
    void update(const Done &done);

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    std::size_t shown_ = 0;  // the columns of the line on the screen; 0 when none is
    std::string name_;
    std::uint64_t total_;
    Clock::time_point start_;
    Clock::time_point next_;

    // Replaces the line on the screen with `line`.
    void show(const std::string &line);
};

}  // namespace blockpack::bpk

#endif
