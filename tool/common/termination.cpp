// The termination handler and the one file it removes.
//
// The registered path lives in a fixed buffer, never on the heap, so that
// the handler needs no allocation, and the handler reads it only while a
// flag says it is whole.
#include "termination.h"

#include "messages.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace blockpack::tool {
namespace {

char removal_path[PATH_MAX];
int removal_fd = -1;
std::atomic<bool> removal_registered{false};
std::atomic<bool> terminating{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

// The handler stays installed for every signal, so that a second one (a
// double Ctrl-C, timeout's signal to the child and then to its group) never
// meets the default action while the first is still cleaning up, whichever
// thread it reaches. The first to come cleans up, with every termination
// signal held in its thread; any other returns at once and leaves the ending
// to it.
extern "C" void clean_up_and_die(int signal_number) {
    if (terminating.exchange(true)) return;
    remove_registered_file();
    // The default action, then the signal again: held until this handler
    // returns, it then ends the process with the status it normally gives.
    // Neither call can fail for a signal that the handler was installed for.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    (void)sigaction(signal_number, &default_action, nullptr);
    (void)raise(signal_number);
}

}  // namespace

sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number :
         {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
          SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS}) {
        sigaddset(&set, signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
    return set;
}

void install_termination_handler() {
    const sigset_t set = termination_signals();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&set, signal_number) != 1) continue;
        struct sigaction previous;
        if (sigaction(signal_number, nullptr, &previous) != 0)
            exit_with_operation_error(nullptr, "cannot read a signal's action", errno);
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = clean_up_and_die;
        action.sa_mask = set;
        action.sa_flags = SA_RESTART;
        if (sigaction(signal_number, &action, nullptr) != 0)
            exit_with_operation_error(nullptr, "cannot handle a signal", errno);
    }
}

void register_removal(const char *path, int fd_to_empty) {
    removal_registered.store(false);
    const std::size_t length = std::min(std::strlen(path), sizeof removal_path - 1);
    std::memcpy(removal_path, path, length);
    removal_path[length] = '\0';
    removal_fd = fd_to_empty;
    removal_registered.store(true);
}

void cancel_removal() { removal_registered.store(false); }

void remove_registered_file() {
    if (!removal_registered.load()) return;
    if (removal_fd >= 0) (void)ftruncate(removal_fd, 0);
    (void)unlink(removal_path);
}

// pthread_sigmask fails only for an invalid `how`, which these never pass.
TerminationSignalsBlocked::TerminationSignalsBlocked() {
    const sigset_t set = termination_signals();
    (void)pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() { (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

// signal() fails only for a signal that cannot be caught or ignored.
void ignore_file_size_signal() { (void)signal(SIGXFSZ, SIG_IGN); }

}  // namespace blockpack::tool
