// What a termination signal does to a command: removes the one file
// registered for removal (the output being written, or its temporary),
// then ends the process with that signal.
#ifndef BLOCKPACK_TOOL_TERMINATION_H
#define BLOCKPACK_TOOL_TERMINATION_H

#include <signal.h>

namespace blockpack::tool {

// The signals that end a run and remove its partial output: every signal
// that can be caught and whose default action ends the process, but SIGTRAP,
// which belongs to debuggers, and SIGXFSZ (see ignore_file_size_signal).
sigset_t termination_signals();

// Makes each of termination_signals() that was not ignored at start (one
// that was stays ignored) remove the registered file and then end the
// process with the signal. However many signals come, on whichever threads,
// the removal runs once, with every termination signal held in its thread,
// and the process ends only once it is done. Exits with an error when a
// handler cannot be installed.
void install_termination_handler();

// Registers `path` (shorter than PATH_MAX, as every path the system has
// opened is) as the file to remove when the run fails or is ended by a
// signal, in place of any registered before. With `fd_to_empty` at 0 or
// more, that descriptor is emptied first: other hard links to the file
// would otherwise keep the partial bytes. Call with the termination
// signals blocked (TerminationSignalsBlocked) where a signal could come
// between making the file and registering it.
void register_removal(const char *path, int fd_to_empty = -1);

// Registers nothing more for removal: the file is complete, or gone.
void cancel_removal();

// Empties and removes the registered file, if any. Async-signal-safe:
// only ftruncate and unlink.
void remove_registered_file();

// Blocks the termination signals in the calling thread for the lifetime of
// the object, so that a handler never sees a half-made output.
class TerminationSignalsBlocked {
public:
    TerminationSignalsBlocked();
    ~TerminationSignalsBlocked();
    TerminationSignalsBlocked(const TerminationSignalsBlocked &) = delete;
    TerminationSignalsBlocked &operator=(const TerminationSignalsBlocked &) = delete;

private:
    sigset_t previous_;
};

// Ignores SIGXFSZ, whose default action ends the process with a truncated
// output when a write passes the file-size limit; the write then fails with
// EFBIG and is reported and cleaned up like any other write error.
void ignore_file_size_signal();

}  // namespace blockpack::tool

#endif
