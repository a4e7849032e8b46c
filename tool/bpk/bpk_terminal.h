// What the progress line needs to know of the terminal on standard error,
// from the terminfo database: how wide it is, and how to clear a line.
#ifndef BLOCKPACK_TOOL_BPK_TERMINAL_H
#define BLOCKPACK_TOOL_BPK_TERMINAL_H

#include <string>

namespace blockpack::bpk {

// The sequence that clears from the cursor to the end of the line on the
// terminal that TERM names; empty where it has none (TERM=dumb) or is not
// known (TERM unset, or no terminfo entry for it).
const std::string &clear_to_line_end();

// The columns of the terminal on standard error now, which it tells; else
// what its terminfo entry says; else 80.
unsigned terminal_width();

}  // namespace blockpack::bpk

#endif
