// The terminal's width and line-clearing sequence, for the progress line.
#include "bpk_terminal.h"

#include <sys/ioctl.h>
// Defines many short names as macros (lines, columns, ...), which this
// file therefore leaves alone.
#include <term.h>
#include <unistd.h>

namespace blockpack::bpk {
namespace {

// Whether the terminfo entry that TERM names was read (once a process).
bool terminfo_loaded() {
    static const bool loaded = [] {
        // Given a place for the error, setupterm prints nothing; 0 is OK,
        // which curses.h defines among many other short names.
        int error = 0;
        return setupterm(nullptr, STDERR_FILENO, &error) == 0;
    }();
    return loaded;
}

std::string *tputs_target = nullptr;

extern "C" int append_character(int character) {
    tputs_target->push_back(static_cast<char>(character));
    return character;
}

}  // namespace

const std::string &clear_to_line_end() {
    static const std::string sequence = [] {
        std::string out;
        char *const capability = terminfo_loaded() ? tigetstr(const_cast<char *>("el")) : nullptr;
        if (capability == nullptr || capability == reinterpret_cast<char *>(-1)) return out;
        // tputs, for the delays that some terminals' entries ask for.
        tputs_target = &out;
        tputs(capability, 1, append_character);
        tputs_target = nullptr;
        return out;
    }();
    return sequence;
}

unsigned terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const int entry_width = terminfo_loaded() ? tigetnum(const_cast<char *>("cols")) : -1;
    return entry_width > 0 ? static_cast<unsigned>(entry_width) : 80;
}

}  // namespace blockpack::bpk
