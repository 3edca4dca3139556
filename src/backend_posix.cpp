// The POSIX half of the backend: the console on the standard streams and
// the test memory at its fixed address.  Test cases are run by the host
// processor (backend_host) or by the built-in model (backend_model).
#include "backend.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include "helpers.h"

// ---- Console ----------------------------------------------------------

void init_console() {}

namespace {

// The attributes of standard input as found, while a byte is awaited.  The
// handlers below need them: a signal that ends the program while the
// terminal is in non-canonical, unechoed mode must not leave it that way.
termios found_attrs;

constexpr std::array<int, 4> fatal_signals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

extern "C" void restore_terminal_and_die(int sig)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &found_attrs);
    // SA_RESETHAND has put back the default action and SA_NODEFER lets it
    // take effect at once.
    raise(sig);
}

// Installs the restoring handler for the signals whose action is the
// default; those the program was started ignoring stay ignored.
void catch_fatal_signals(std::array<struct sigaction, fatal_signals.size()> &old)
{
    struct sigaction sa {};
    sa.sa_handler = restore_terminal_and_die;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < fatal_signals.size(); i++) {
        sigaction(fatal_signals[i], nullptr, &old[i]);
        if (old[i].sa_handler == SIG_DFL)
            sigaction(fatal_signals[i], &sa, nullptr);
    }
}

void release_fatal_signals(const std::array<struct sigaction, fatal_signals.size()> &old)
{
    for (size_t i = 0; i < fatal_signals.size(); i++)
        sigaction(fatal_signals[i], &old[i], nullptr);
}

} // namespace

int getchar_unbuffered()
{
    // Non-canonical and unechoed only while a byte is awaited: between
    // calls the terminal is as it was found.  Standard input that is not a
    // terminal is read as it is.
    termios oldt;
    std::array<struct sigaction, fatal_signals.size()> old_actions;
    bool tty = tcgetattr(STDIN_FILENO, &oldt) == 0;
    if (tty) {
        found_attrs = oldt;
        catch_fatal_signals(old_actions);
        termios newt = oldt;
        newt.c_lflag &= ~(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &newt);
    }
    int c = getchar();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &oldt);
        release_fatal_signals(old_actions);
    }
    if (c == EOF)
        return CONSOLE_EOF;
    return c & 0xff;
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

