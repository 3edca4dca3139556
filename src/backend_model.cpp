// Test cases run on the built-in model of the processor, on any host.
//
// The test memory is the same mapping at 0x10000 as on a POWER host, so
// every address a test case uses, and the shell's memory commands, behave
// as there.  The model also sees the save area at its host address (which
// the generator built into the code) and a stack of its own.  The model is
// deterministic, so one run stands for the five of the host backend; its
// time-base delta is the number of instructions executed.
#include "backend.h"

#include <array>
#include <csignal>
#include <cstring>

#include "check.h"
#include "helpers.h"
#include "model/model.h"

namespace {

// The stack the entry stub builds its frame on, at a guest address of its
// own.  The frame needs 256 bytes below the stack pointer and the caller's
// LR save doubleword above it.
constexpr uint64_t STACK_BASE = 0x7ff00000;
constexpr uint64_t STACK_SIZE = 4096;
alignas(16) std::array<uint8_t, STACK_SIZE> model_stack;
constexpr uint64_t STACK_POINTER = STACK_BASE + STACK_SIZE - 64;

// The return address: outside every region, so the run stops there.
constexpr uint64_t RETURN_ADDRESS = 0x7fe00000;

// The value the caller's thread pointer holds during a run; the stubs must
// give it back.
constexpr uint64_t THREAD_POINTER = 0x7ff07000;

// No test case loops: it runs at most once through its words, so this
// many steps mean the model went wrong.
constexpr uint64_t STEP_LIMIT = 16 * 1024 * 1024;

int signal_of(model::stop_reason r)
{
    switch (r) {
    case model::stop_reason::illegal:
        return SIGILL;
    case model::stop_reason::trap:
        return SIGTRAP;
    case model::stop_reason::alignment:
        return SIGBUS;
    default:
        return SIGSEGV;
    }
}

} // namespace

int64_t execute_testcase_once(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr,
                              run_fault *fault)
{
    for (unsigned i = 0; i < WINDOW_WORDS; i++)
        mem_ptr[i] = 0;

    // A fresh processor: no reservation, every register defined.
    model::cpu c = model::make_cpu();
    TW_CHECK(model::add_region(c, TESTCASE_BASE, TESTCASE_SIZE,
                               reinterpret_cast<uint8_t *>(TESTCASE_BASE)));
    TW_CHECK(model::add_region(c, reinterpret_cast<uintptr_t>(gprs), SAVE_AREA_BYTES,
                               reinterpret_cast<uint8_t *>(gprs)));
    TW_CHECK(model::add_region(c, STACK_BASE, STACK_SIZE, model_stack.data()));
    c.gpr[1] = STACK_POINTER;
    c.gpr[3] = reinterpret_cast<uintptr_t>(gprs);
    c.gpr[12] = reinterpret_cast<uintptr_t>(insns);
    c.gpr[13] = THREAD_POINTER;
    c.lr = RETURN_ADDRESS;
    c.pc = reinterpret_cast<uintptr_t>(insns);

    model::step_result r = model::run(c, STEP_LIMIT, RETURN_ADDRESS);
    TW_CHECK(r.stop != model::stop_reason::limit);

    run_fault f;
    if (r.stop != model::stop_reason::none) {
        f.signal = signal_of(r.stop);
        f.addr = r.addr;
        f.word = r.word;
    } else {
        // The stubs restore both, as on the host.
        uint64_t r1_after = c.gpr[1], r1_before = STACK_POINTER;
        uint64_t r13_after = c.gpr[13], r13_before = THREAD_POINTER;
        TW_CHECK(r1_after == r1_before);
        TW_CHECK(r13_after == r13_before);
    }
    if (fault)
        *fault = f;
    return static_cast<int64_t>(c.count);
}

int64_t execute_testcase(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr, run_fault *fault)
{
    run_fault f;
    int64_t delta = execute_testcase_once(insns, gprs, mem_ptr, &f);
    gprs[SLOT_FRAME] = 0;
    if (f.signal)
        memset(gprs, 0, SAVE_AREA_BYTES);
    if (fault)
        *fault = f;
    return delta;
}
