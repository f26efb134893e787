// Signals on POSIX.  A signal that ends the program puts the terminal's
// settings and colours back first and then takes effect as it would have
// anyway (the default action, re-raised, as readpassphrase does).  Ctrl-Z
// puts them back for the time of the stop; SIGCONT takes the program's
// settings again (raw for a key wait, no echo for a secret).
//
// SIGXFSZ is not among them: it is ignored, so that a write past the file
// size limit fails as a write and the save keeps the old files.

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "console/terminal_posix.h"

namespace console::terminal::posix {
namespace {

// Ends the program by default.  SIGABRT too: an abort should not leave a
// terminal without echo behind; and the faults (SEGV, BUS, FPE, ILL), whose
// handler does no more than the other ones: the signal-safe resets, then
// the default action, raised again at once.  SIGSTKFLT and SIGPWR are
// Linux's own.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGABRT, SIGVTALRM,
    SIGPROF, SIGIO,   SIGSYS,  SIGTRAP, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Set while the program stopped itself with the terminal put back.
volatile sig_atomic_t g_stopped_by_us = 0;

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // The stop and continue handlers return: the read or write they came
    // in on goes on rather than failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // One restore at a time: the other ending signals wait for the first.
    // SIGCONT is left out, so a stop inside the handler can be continued.
    for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaction(signal_number, &action, nullptr);
}

// The signal, blocked while its handler runs, takes effect now.
void raise_unblocked(int signal_number) {
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::kill(::getpid(), signal_number);
}

void on_ending_signal(int signal_number) {
    settings_back_for_signal();
    colours_back_for_signal();
    title_back_for_signal();
    set_action(signal_number, SIG_DFL);
    raise_unblocked(signal_number);
}

void on_stop(int signal_number) {
    const int saved_errno = errno;
    settings_back_for_signal();
    colours_back_for_signal();
    title_back_for_signal();
    g_stopped_by_us = 1;
    set_action(signal_number, SIG_DFL);
    raise_unblocked(signal_number);  // stopped here until continued (on_continue)
    set_action(signal_number, on_stop);
    errno = saved_errno;
}

// Also after a stop the program did not see coming (SIGSTOP, SIGTTIN): the
// shell may have set the terminal its own way meanwhile.
void on_continue(int) {
    const int saved_errno = errno;
    settings_again_after_stop();
    if (g_stopped_by_us != 0) {
        colours_again_after_stop();
        title_again_after_stop();
    }
    g_stopped_by_us = 0;
    errno = saved_errno;
}

// Only a signal whose default action is in force is taken over: one the
// program was started with ignored stays ignored (nohup), and one that is
// handled already keeps its handler (that of a fuzzing or test harness the
// dialogue runs inside, or ours from an earlier start).
void install(int signal_number, void (*handler)(int)) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    set_action(signal_number, handler);
}

}  // namespace

void install_signal_handlers() {
    for (const int signal_number : kEndingSignals) install(signal_number, on_ending_signal);
    install(SIGTSTP, on_stop);
    install(SIGCONT, on_continue);
    install(SIGXFSZ, SIG_IGN);
}

}  // namespace console::terminal::posix
