// The POSIX half of the backend: the console on the standard streams and
// the test memory at its fixed address.  Test cases are run by the host
// processor (backend_host) or by the built-in model (backend_model).
#include "run/backend.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include "gen/stubs.h"
#include "base/signals.h"

// ---- Console ----------------------------------------------------------

void init_console() {}

namespace {

// While a byte is awaited the terminal is non-canonical and unechoed; at
// all other times, including while the program is stopped by job control
// and after it has ended by a signal, it is as it was found.

// The attributes of standard input as found, and those of the wait.
termios found_attrs;
termios wait_attrs;
// Set when a wait was cut short by a continue: the next wait restores what
// the first one found, not what a stop left behind.
bool resume_wait = false;

// Set by the handlers when the program was continued during a wait.
volatile sig_atomic_t continued = 0;

// The signals that end the program by default (and the faults, which end
// it when they come from outside): the terminal is restored, then the
// signal takes its default action.
constexpr auto fatal_signals = ending_signals_and(fault_signals);
constexpr size_t NR_CAUGHT = fatal_signals.size() + 2; // and SIGTSTP, SIGCONT

extern "C" void restore_terminal_and_die(int sig)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &found_attrs);
    raise(sig); // the default action, at once (handle_then_default)
}

// Ctrl-Z: the terminal goes back to the shell as found, then the program
// stops as it would without the handler.  Once continued it carries on
// here; the wait then switches the terminal again and has the line drawn.
extern "C" void restore_terminal_and_stop(int)
{
    int saved_errno = errno;
    // A job in the background cannot change the terminal (and would be
    // stopped for trying); it does not own the terminal then either.
    if (tcgetpgrp(STDIN_FILENO) == getpgrp())
        tcsetattr(STDIN_FILENO, TCSANOW, &found_attrs);
    struct sigaction dfl {}, mine;
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP); // stops here until continued
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    continued = 1;
    errno = saved_errno;
}

extern "C" void note_continue(int) { continued = 1; }

struct caught_signals {
    std::array<int, NR_CAUGHT> sig;
    std::array<struct sigaction, NR_CAUGHT> old;
};

// Installs the handlers for the signals whose action is the default; those
// the program was started ignoring (or handling) stay as they are.
void catch_signals(caught_signals &c)
{
    for (size_t i = 0; i < fatal_signals.size(); i++)
        c.sig[i] = fatal_signals[i];
    handle_then_default(fatal_signals, restore_terminal_and_die, c.old.data());
    c.sig[fatal_signals.size()] = SIGTSTP;
    c.sig[fatal_signals.size() + 1] = SIGCONT;
    for (size_t i = fatal_signals.size(); i < NR_CAUGHT; i++) {
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        if (c.sig[i] == SIGTSTP) {
            sa.sa_handler = restore_terminal_and_stop;
            sigaddset(&sa.sa_mask, SIGCONT);
        } else {
            sa.sa_handler = note_continue;
        }
        sigaction(c.sig[i], nullptr, &c.old[i]);
        if (c.old[i].sa_handler == SIG_DFL)
            sigaction(c.sig[i], &sa, nullptr);
    }
}

void release_signals(const caught_signals &c)
{
    for (size_t i = 0; i < NR_CAUGHT; i++)
        sigaction(c.sig[i], &c.old[i], nullptr);
}

// Bytes read but not yet handed out: several that arrive together (an
// escape sequence, a pasted line) are one read.
std::array<unsigned char, 256> in_buf;
size_t in_pos = 0, in_len = 0;

// Waits for input and reads what there is into in_buf.  A signal that
// interrupts the wait, and a non-blocking standard input with nothing to
// read, only mean waiting on; the stop and continue signals are delivered
// during the wait alone, so that a continue is always seen.  Returns the
// byte count, 0 at end of input, CONSOLE_REDRAW after a continue, or
// CONSOLE_ERROR (errno set).
int fill_input(const sigset_t &wait_mask)
{
    for (;;) {
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        int n = ppoll(&p, 1, nullptr, &wait_mask);
        if (n < 0) {
            if (errno != EINTR)
                return CONSOLE_ERROR;
            if (continued)
                return CONSOLE_REDRAW;
            continue;
        }
        ssize_t got = read(STDIN_FILENO, in_buf.data(), in_buf.size());
        if (got >= 0) {
            in_pos = 0;
            in_len = static_cast<size_t>(got);
            return static_cast<int>(got);
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return CONSOLE_ERROR;
    }
}

} // namespace

int getchar_unbuffered()
{
    if (in_pos < in_len)
        return in_buf[in_pos++];

    // Non-canonical and unechoed only while a byte is awaited.  Standard
    // input that is not a terminal is read as it is.
    termios now;
    bool tty = tcgetattr(STDIN_FILENO, &now) == 0;
    sigset_t job_signals, outside_mask, wait_mask;
    sigemptyset(&job_signals);
    sigaddset(&job_signals, SIGTSTP);
    sigaddset(&job_signals, SIGCONT);
    sigprocmask(SIG_BLOCK, &job_signals, &outside_mask);
    wait_mask = outside_mask;
    sigdelset(&wait_mask, SIGTSTP);
    sigdelset(&wait_mask, SIGCONT);
    caught_signals caught;
    if (tty) {
        if (!resume_wait)
            found_attrs = now;
        wait_attrs = found_attrs;
        wait_attrs.c_lflag &= ~(ICANON | ECHO);
        continued = 0;
        catch_signals(caught);
        tcsetattr(STDIN_FILENO, TCSANOW, &wait_attrs);
    }
    resume_wait = false;
    int got = fill_input(wait_mask);
    int err = errno;
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &found_attrs);
        release_signals(caught);
        resume_wait = got == CONSOLE_REDRAW;
    }
    sigprocmask(SIG_SETMASK, &outside_mask, nullptr);
    errno = err;
    if (got == 0)
        return CONSOLE_EOF;
    if (got < 0)
        return got;
    return in_buf[in_pos++];
}

void putchar_unbuffered(unsigned char c)
{
    putchar(c);
    fflush(stdout);
}

// ---- Test execution ---------------------------------------------------

uint32_t *init_testcase(uint64_t max_insns)
{
    (void)max_insns; // the mapping always covers the code area and the data page
    void *want = reinterpret_cast<void *>(TESTCASE_BASE);
    // Never replace a mapping that is already there: that would pull memory
    // out from under the program.  Kernels older than 4.17 take the flag as
    // a plain hint, so check where the mapping landed as well.
    void *p = mmap(want, TESTCASE_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED && p != want) {
        munmap(p, TESTCASE_SIZE);
        p = MAP_FAILED;
        errno = EEXIST;
    }
    if (p == MAP_FAILED) {
        perror("mmap");
        exit(1);
    }
    memset(p, 0, TESTCASE_SIZE);
    return static_cast<uint32_t *>(p);
}

uint64_t *init_memory()
{
    return reinterpret_cast<uint64_t *>(MEMPAGE_BASE);
}

