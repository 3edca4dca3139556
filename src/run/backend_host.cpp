// Test cases run on the processor this program runs on: a 64-bit
// little-endian Power Linux host.
#include "run/backend.h"

#include <array>
#include <csignal>
#include <cstring>
#include <asm/ptrace.h>
#include <sys/ucontext.h>

#include "base/check.h"
#include "gen/stubs.h"
#include "base/signals.h"
#include "run/vote.h"

#if !defined(__powerpc64__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "this backend runs test cases on a 64-bit little-endian Power processor"
#endif

const size_t RUNS_PER_TESTCASE = NR_RUNS;

namespace {

inline uint64_t read_timebase()
{
    uint64_t tb;
    asm volatile("mfspr %0,268" : "=r"(tb) : : "memory"); // mftb: time base, SPR 268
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

// ---- Faults of a test case --------------------------------------------
//
// A test case may raise SIGILL, SIGTRAP, SIGSEGV or SIGBUS.  Handlers are
// installed only around its call.  When one runs, every GPR holds what the
// test case left, so it runs on an alternate stack and relies on none of
// them: no thread-local storage (r13), no stack protector, no library calls.
// It records the fault and then does in the signal context what the exit
// stub would have done: reload the stub frame's address from save slot 31,
// restore CR and r13-r31 from the frame, release it and return to the
// caller of the test case.  The caller's state is then exactly as after a
// normal return, and the code area is left as it was for the next test.
// (fault_signals, signals.h, are those four.)

// What the handler needs and what it found.  Plain statics: the handler can
// reach them through the TOC, which its entry code sets up from r12.
struct fault_record {
    const uint64_t *gprs;   // the save area of the running test case
    uint64_t code_begin;    // the test case's instructions lie in here
    uint64_t code_end;
    volatile int signal;    // 0 while no fault was taken
    volatile uint64_t addr; // the faulting instruction
    volatile uint32_t word;
    volatile uint64_t tb;   // the time base at the fault
    volatile int foreign;   // a signal sent from outside meanwhile, 0 if none
};
fault_record fault_rec;

alignas(16) std::array<unsigned char, 64 * 1024> fault_stack;

extern "C" __attribute__((no_stack_protector)) void fault_handler(int sig, siginfo_t *info,
                                                                    void *context)
{
    // A signal that another process (or this one) sent is not raised by an
    // instruction: those carry a positive si_code.  It is passed on once
    // the test case is done, as the default action would have taken it.
    if (info->si_code <= 0) {
        if (!fault_rec.foreign)
            fault_rec.foreign = sig;
        return;
    }
    ucontext_t *uc = static_cast<ucontext_t *>(context);
    uint64_t *regs = uc->uc_mcontext.gp_regs;
    uint64_t nip = regs[PT_NIP];
    if (nip < fault_rec.code_begin || nip + 4 > fault_rec.code_end) {
        // Not the test case: take the usual action once the instruction
        // runs again.
        signal(sig, SIG_DFL);
        return;
    }
    fault_rec.tb = read_timebase();
    fault_rec.signal = sig;
    fault_rec.addr = nip;
    fault_rec.word = *reinterpret_cast<const uint32_t *>(nip);

    // The exit stub's restore, applied to the context.
    uint64_t frame = fault_rec.gprs[SLOT_FRAME];
    const uint64_t *saved = reinterpret_cast<const uint64_t *>(frame);
    for (unsigned n = 13; n <= 31; n++)
        regs[n] = saved[frame_gpr_offset(n) / 8];
    regs[PT_CCR] = saved[FRAME_CR / 8];
    regs[1] = frame + FRAME_SIZE;
    uint64_t lr = reinterpret_cast<const uint64_t *>(frame + FRAME_SIZE)[CALLER_LR_SAVE / 8];
    regs[PT_LNK] = lr;
    regs[PT_NIP] = lr;
}

struct fault_catcher {
    std::array<struct sigaction, fault_signals.size()> old_actions;
    stack_t old_stack;
};

void catch_faults(fault_catcher &c)
{
    stack_t ss{};
    ss.ss_sp = fault_stack.data();
    ss.ss_size = fault_stack.size();
    sigaltstack(&ss, &c.old_stack);
    struct sigaction sa {};
    sa.sa_sigaction = fault_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&sa.sa_mask);
    for (size_t i = 0; i < fault_signals.size(); i++)
        sigaction(fault_signals[i], &sa, &c.old_actions[i]);
}

void release_faults(const fault_catcher &c)
{
    for (size_t i = 0; i < fault_signals.size(); i++)
        sigaction(fault_signals[i], &c.old_actions[i], nullptr);
    sigaltstack(&c.old_stack, nullptr);
}

} // namespace

const bool runs_on_host_processor = true;

int64_t execute_testcase_once(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr,
                              run_fault *fault)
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

    fault_rec.gprs = gprs;
    fault_rec.code_begin = reinterpret_cast<uintptr_t>(insns);
    fault_rec.code_end = TESTCASE_BASE + TESTCASE_SIZE;
    fault_rec.signal = 0;
    fault_rec.foreign = 0;
    fault_catcher catcher;
    catch_faults(catcher);

    uint64_t r1_before = read_r1();
    uint64_t r13_before = read_r13();
    uint64_t tb_start = read_timebase();
    reinterpret_cast<testfunc>(insns)(gprs);
    uint64_t tb_end = read_timebase();
    uint64_t r1_after = read_r1();
    uint64_t r13_after = read_r13();

    release_faults(catcher);
    // A signal from outside takes the action it would have had without the
    // handlers (with the usual handlers, which restore the terminal).
    if (fault_rec.foreign)
        raise(fault_rec.foreign);

    // The stubs restore both; anything else means the code area is corrupt.
    TW_CHECK(r1_after == r1_before);
    TW_CHECK(r13_after == r13_before);

    run_fault f;
    if (fault_rec.signal) {
        f.signal = fault_rec.signal;
        f.addr = fault_rec.addr;
        f.word = fault_rec.word;
        tb_end = fault_rec.tb;
    }
    if (fault)
        *fault = f;
    return static_cast<int64_t>(tb_end - tb_start);
}
