// The backend for a 64-bit little-endian Power Linux process: the console on
// the standard streams, and test cases run on the processor itself.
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

#include "check.h"
#include "helpers.h"
#include "vote.h"

#if !defined(__powerpc64__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "this backend runs test cases on a 64-bit little-endian Power processor"
#endif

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

namespace {

inline uint64_t read_timebase()
{
    uint64_t tb;
    asm volatile("mfspr %0,268" : "=r"(tb)); // mftb: time base, SPR 268
    return tb;
}

inline uint64_t read_r1()
{
    uint64_t v;
    asm volatile("mr %0,1" : "=r"(v)); // the stack pointer
    return v;
}

inline uint64_t read_r13()
{
    uint64_t v;
    asm volatile("mr %0,13" : "=r"(v)); // the thread pointer
    return v;
}

} // namespace

int64_t execute_testcase_once(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr)
{
    volatile uint64_t *window = mem_ptr;
    for (unsigned i = 0; i < WINDOW_WORDS; i++)
        window[i] = 0;

    // The pool has load-and-reserve instructions: drop any reservation a
    // previous run left, so that every run starts alike.
    uint32_t dummy = 0;
    asm volatile("stwcx. %1,0,%2" // store conditional, clears the reservation
                 : "=m"(dummy)
                 : "r"(0), "r"(&dummy)
                 : "cr0", "memory");

    uint64_t r1_before = read_r1();
    uint64_t r13_before = read_r13();
    uint64_t tb_start = read_timebase();
    reinterpret_cast<testfunc>(insns)(gprs);
    uint64_t tb_end = read_timebase();
    uint64_t r1_after = read_r1();
    uint64_t r13_after = read_r13();

    // The stubs restore both; anything else means the code area is corrupt.
    TW_CHECK(r1_after == r1_before);
    TW_CHECK(r13_after == r13_before);
    return static_cast<int64_t>(tb_end - tb_start);
}

int64_t execute_testcase(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr)
{
    vote_table votes;
    for (size_t run = 0; run < NR_RUNS; run++) {
        int64_t tbdiff = execute_testcase_once(insns, gprs, mem_ptr);
        gprs[SLOT_FRAME] = 0;
        vote_add(votes, gprs, tbdiff);
    }
    return vote_select(votes, gprs);
}
