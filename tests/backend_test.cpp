// The host backend, on a Power processor or its emulator: the console
// primitives, the mapping and real runs of generated test cases.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <vector>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/backend.h"
#include "gen/generate.h"
#include "gen/stubs.h"

namespace {

// Reads one byte from fd within the timeout; -1 if none arrives.
int read_byte(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
        return -1;
    unsigned char c;
    return read(fd, &c, 1) == 1 ? c : -1;
}

// The child writes one byte and then waits for the parent to acknowledge
// it before the next: without a flush per byte the first byte would sit in
// the buffer of a piped stdout and the exchange would stall.
TEST(Console, EveryByteIsFlushedAtOnce)
{
    int out[2], ack[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(ack), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        for (int c : {int('a'), int('\n'), 0xff}) {
            putchar_unbuffered(static_cast<unsigned char>(c));
            char a;
            if (read(ack[0], &a, 1) != 1)
                _exit(2);
        }
        _exit(0);
    }
    close(out[1]);
    close(ack[0]);
    for (int c : {int('a'), int('\n'), 0xff}) {
        EXPECT_EQ(read_byte(out[0], 5000), c);
        ASSERT_EQ(write(ack[1], "k", 1), 1);
    }
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(out[0]);
    close(ack[1]);
}

// Every byte value comes back as 0-255, then end of input as CONSOLE_EOF.
TEST(Console, BytesAreUnsignedAndEndOfInputIsReported)
{
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[1]);
        for (int c = 0; c < 256; c++)
            if (getchar_unbuffered() != c)
                _exit(10);
        _exit(getchar_unbuffered() == CONSOLE_EOF ? 0 : 11);
    }
    close(in[0]);
    std::array<unsigned char, 256> all;
    for (int c = 0; c < 256; c++)
        all[c] = static_cast<unsigned char>(c);
    ASSERT_EQ(write(in[1], all.data(), all.size()), 256);
    close(in[1]);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class HostRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!code)
            code = init_testcase(8704);
    }
    // Generates the host form with the window centre of the data page.
    void generate(uint64_t seed, uint64_t n)
    {
        generate_testcase(code, MEMPAGE_BASE + 32, gprs.data(), seed, n, false, false, nullptr);
    }
    static uint32_t *code;
    save_area_t gprs{};
};
uint32_t *HostRun::code = nullptr;

TEST_F(HostRun, MappingAndDataPage)
{
    EXPECT_EQ(reinterpret_cast<uintptr_t>(code), TESTCASE_BASE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(init_memory()), MEMPAGE_BASE);
    // The mapping is there and writable up to its last byte.
    volatile uint64_t *last = reinterpret_cast<uint64_t *>(TESTCASE_BASE + TESTCASE_SIZE - 8);
    *last = 0x1234;
    EXPECT_EQ(*last, 0x1234u);
    *last = 0;
}

// A second mapping at the same place is refused, never silently replaced.
TEST_F(HostRun, MappingTwiceIsReported)
{
    EXPECT_EXIT(init_testcase(0), ::testing::ExitedWithCode(1), "^mmap: File exists\n$");
}

// With no random part the registers end as the set-up loaded them.
TEST_F(HostRun, EmptyTestCaseReturnsTheSetUpValues)
{
    generate(1, 0);
    uint64_t *window = init_memory();
    for (unsigned i = 0; i < WINDOW_WORDS; i++)
        window[i] = ~0ull; // the backend zeroes the window before each run
    execute_testcase(code, gprs.data(), init_memory());

    // Seed 1 loads r0..r31 from these fxvalues entries.
    const unsigned fx[32] = {15, 20, 19, 22, 11, 18, 9, 24, 23, 8, 4, 2, 1, 3, 2, 1,
                             3,  19, 22, 11, 18, 18, 9, 17, 5, 15, 2, 12, 19, 22, 20, 10};
    EXPECT_EQ(gprs[0], fxvalues[fx[0]] ^ fxvalues[fx[31]]);
    for (unsigned n = 1; n <= 30; n++)
        EXPECT_EQ(gprs[n], fxvalues[fx[n]]) << "r" << n;
    EXPECT_EQ(gprs[SLOT_FRAME], 0u);
    for (size_t n = SLOT_CR; n <= SLOT_XER; n++)
        EXPECT_EQ(gprs[n], 0u) << extra_names[n - SLOT_CR];
    for (unsigned i = 0; i < WINDOW_WORDS; i++)
        EXPECT_EQ(window[i], 0u) << i;
}

// One run records the stub frame in slot 31: just below the caller's stack.
TEST_F(HostRun, OneRunRecordsTheFrame)
{
    generate(5, 0);
    uint64_t sp;
    asm volatile("mr %0,1" : "=r"(sp)); // this function's stack pointer
    execute_testcase_once(code, gprs.data(), init_memory());
    EXPECT_NE(gprs[SLOT_FRAME], 0u);
    EXPECT_LT(gprs[SLOT_FRAME], sp);
    EXPECT_GT(gprs[SLOT_FRAME], sp - 64 * 1024);
}

// The ABI's non-volatile state survives `run`, a call of a test case that
// overwrites every register: CR fields 2-4 and values that the compiler
// keeps in r14-r31 across the call.
template <typename Run>
void expect_caller_state_preserved(uint64_t cr_in, Run &&run)
{
    volatile uint64_t seeds[18];
    for (int i = 0; i < 18; i++)
        seeds[i] = 0x0101010101010101ull * (i + 3);
    uint64_t keep[18];
    for (int i = 0; i < 18; i++)
        keep[i] = seeds[i] * 5;
    uint64_t cr_out;
    asm volatile("mtcrf 0x38,%0" : : "r"(cr_in) : "cr2", "cr3", "cr4"); // set CR2-CR4
    run();
    asm volatile("mfcr %0" : "=r"(cr_out)); // read the whole CR
    EXPECT_EQ(cr_out & 0x00fff000, cr_in);
    for (int i = 0; i < 18; i++)
        EXPECT_EQ(keep[i], seeds[i] * 5) << i;
}

TEST_F(HostRun, CallerStateIsPreserved)
{
    generate(7, 0);
    expect_caller_state_preserved(0x00abc000,
                                  [&] { execute_testcase_once(code, gprs.data(), init_memory()); });
}

// Seed 72 with one template is the group lhzux r2,r1,r31 with offset -30:
// r31 = window centre, r1 = -30 before and the effective address after.
TEST_F(HostRun, LoadWithUpdateGroup)
{
    generate(72, 1);
    execute_testcase(code, gprs.data(), init_memory());
    EXPECT_EQ(gprs[1], MEMPAGE_BASE + 32 - 30);
    EXPECT_EQ(gprs[2], 0u); // the window is zero
}

// Seed 71: sthu r2,7(r1), r1 = window centre; r2 is the set-up value.
TEST_F(HostRun, StoreWithUpdateGroupReachesTheWindow)
{
    generate(71, 1);
    execute_testcase(code, gprs.data(), init_memory());
    uint64_t ea = MEMPAGE_BASE + 32 + 7;
    EXPECT_EQ(gprs[1], ea);
    const uint8_t *window = reinterpret_cast<const uint8_t *>(init_memory());
    uint16_t stored = static_cast<uint16_t>(window[ea - MEMPAGE_BASE] |
                                            window[ea - MEMPAGE_BASE + 1] << 8);
    EXPECT_EQ(stored, static_cast<uint16_t>(gprs[2]));
}

// Replaces word `index` of the test case by `word` and makes it visible to
// instruction fetch.
void patch(uint32_t *code, size_t index, uint32_t word)
{
    code[index] = word;
    asm volatile("sync\n\t"
                 "icbi 0,%0\n\t" // drop the stale copy of the patched word
                 "sync\n\t"
                 "isync"
                 :
                 : "r"(&code[index])
                 : "memory");
}

// The nop of the exit code, word 190 of a test case without random
// instructions, replaced by a fault.
constexpr size_t EXIT_NOP = 190;

TEST_F(HostRun, StoreToUnmappedMemoryIsAFault)
{
    generate(3, 0);
    ASSERT_EQ(code[EXIT_NOP], 0x60000000u);
    patch(code, EXIT_NOP, 0xf8000000); // std r0,0(0): address 0 is never mapped
    run_fault f;
    gprs.fill(0x5555);
    execute_testcase(code, gprs.data(), init_memory(), &f);
    EXPECT_EQ(f.signal, SIGSEGV);
    EXPECT_EQ(f.addr, TESTCASE_BASE + 4 * EXIT_NOP);
    EXPECT_EQ(f.word, 0xf8000000u);
    for (uint64_t v : gprs)
        EXPECT_EQ(v, 0u); // a faulting result carries no registers

    // The code area and the caller are fine: the next test runs as usual.
    generate(1, 0);
    execute_testcase(code, gprs.data(), init_memory(), &f);
    EXPECT_EQ(f.signal, 0);
    EXPECT_EQ(gprs[30], 0x0001020304050607u);
}

TEST_F(HostRun, TrapIsAFaultAndTheCallerSurvives)
{
    generate(7, 0);
    patch(code, EXIT_NOP, 0x7fe00008); // tw 31,0,0
    run_fault f;
    int64_t delta = -1;
    expect_caller_state_preserved(0x00654000, [&] {
        delta = execute_testcase_once(code, gprs.data(), init_memory(), &f);
    });
    EXPECT_EQ(f.signal, SIGTRAP);
    EXPECT_EQ(f.addr, TESTCASE_BASE + 4 * EXIT_NOP);
    EXPECT_GE(delta, 0);
}

// Outside the call of a test case the program's usual dispositions hold.
TEST_F(HostRun, HandlersOnlyAroundTheCall)
{
    generate(3, 0);
    patch(code, EXIT_NOP, 0xf8000000);
    execute_testcase(code, gprs.data(), init_memory());
    for (int sig : {SIGILL, SIGTRAP, SIGSEGV, SIGBUS}) {
        struct sigaction sa;
        sigaction(sig, nullptr, &sa);
        EXPECT_EQ(sa.sa_handler, SIG_DFL) << sig;
    }
    stack_t ss;
    sigaltstack(nullptr, &ss);
    EXPECT_TRUE(ss.ss_flags & SS_DISABLE);
}

#ifdef TARNWHEEL_EMULATED
constexpr bool EMULATED = true;
#else
constexpr bool EMULATED = false;
#endif

// An unconditional branch from word `from` of the code area to word `to`.
uint32_t branch(size_t from, size_t to)
{
    return 0x48000000u | (static_cast<uint32_t>(4 * (to - from)) & 0x03fffffcu);
}

// A signal sent from outside while a test case runs is no fault of the test
// case, whoever sends it and however, also before the entry stub has made
// its frame: the program takes the signal's default action (it ends by it)
// once the test case is done.  The test case spins until the test has sent
// the signal, so that the signal lands inside it.
TEST_F(HostRun, SignalsFromOutsideAreNotFaults)
{
    // Flags shared with the child at a fixed address that code can name:
    // word 1 is set by the test case once it spins, word 2 by the test to
    // let it go on.
    constexpr uintptr_t FLAGS = 0x30000;
    void *want = reinterpret_cast<void *>(FLAGS);
    ASSERT_EQ(mmap(want, 4096, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
              want);
    volatile uint64_t *flags = reinterpret_cast<volatile uint64_t *>(FLAGS);
    const uint32_t spin[] = {
        0x3c800003, // addis r4,0,3: the flags
        0x38a00001, // addi r5,0,1
        0xf8a40008, // std r5,8(r4)
        0xe8a40010, // ld r5,16(r4)
        0x2c250000, // cmpdi r5,0
        0x4182fff8, // beq .-8
    };
    // kill (si_code SI_USER) signals the process, sigqueue (SI_QUEUE, sent
    // here to the thread) and tgkill (SI_TKILL) the thread.
    enum class sender { kill, sigqueue, tgkill };
    struct signal_case {
        bool in_frame; // inside a whole test case, or in code that made no frame
        int sig;
        sender how;
    };
    std::vector<signal_case> cases;
    for (int sig : {SIGILL, SIGTRAP, SIGSEGV, SIGBUS}) {
        // qemu-user leaves SIGILL and SIGSEGV unblocked in a helper thread
        // of its own, and crashes when one sent to the process lands there;
        // under it those two go to the thread.
        const sender to_process =
            EMULATED && (sig == SIGILL || sig == SIGSEGV) ? sender::sigqueue : sender::kill;
        for (sender how : {to_process, sender::sigqueue, sender::tgkill})
            cases.push_back({true, sig, how});
        cases.push_back({false, sig, to_process});
    }
    for (const signal_case &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.in_frame ? " in a test case" : " before a frame") +
                     " by " + (c.how == sender::kill ? "kill" : c.how == sender::sigqueue ? "sigqueue" : "tgkill"));
        flags[1] = 0;
        flags[2] = 0;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (c.in_frame) {
                // The exit code's nop branches to the spin, which returns to
                // the word after it.
                generate(5, 0);
                constexpr size_t DETOUR = (0x1b000 - TESTCASE_BASE) / 4;
                for (size_t i = 0; i < std::size(spin); i++)
                    patch(code, DETOUR + i, spin[i]);
                patch(code, DETOUR + std::size(spin), branch(DETOUR + std::size(spin), EXIT_NOP + 1));
                patch(code, EXIT_NOP, branch(EXIT_NOP, DETOUR));
            } else {
                for (size_t i = 0; i < std::size(spin); i++)
                    patch(code, i, spin[i]);
                patch(code, std::size(spin), 0x4e800020); // blr
                gprs.fill(0);
            }
            run_fault f;
            execute_testcase_once(code, gprs.data(), init_memory(), &f);
            _exit(f.signal ? 10 : 0);
        }
        for (int waited = 0; flags[1] == 0 && waited < 20000; waited++)
            usleep(1000);
        EXPECT_EQ(flags[1], 1u) << "the test case did not start";
        switch (c.how) {
        case sender::kill:
            kill(pid, c.sig);
            break;
        case sender::sigqueue: {
            siginfo_t si{};
            si.si_signo = c.sig;
            si.si_code = SI_QUEUE;
            si.si_pid = getpid();
            si.si_uid = getuid();
            syscall(SYS_rt_tgsigqueueinfo, pid, pid, c.sig, &si);
            break;
        }
        case sender::tgkill:
            syscall(SYS_tgkill, pid, pid, c.sig);
            break;
        }
        flags[2] = 1;
        int status;
        waitpid(pid, &status, 0);
        const std::string ended = WIFEXITED(status)
                                      ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : std::string("signal ") + strsignal(WTERMSIG(status));
        EXPECT_EQ(ended, std::string("signal ") + strsignal(c.sig));
    }
    munmap(want, 4096);
}

} // namespace
