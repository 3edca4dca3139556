// The backend interface: console bytes and the execution of test cases.
// Everything behind it is specific to the platform the program runs on;
// everything in front of it is portable.
#pragma once

#include <cstddef>
#include <cstdint>

// Address map shared by the host process and the batch image: one mapping
// of 0x10000 bytes at TESTCASE_BASE, whose last 0x4000 bytes are the data
// page.  The first 64 bytes of the data page are the load/store window.
inline constexpr uint64_t TESTCASE_BASE = 0x10000;
inline constexpr uint64_t TESTCASE_SIZE = 0x10000;
inline constexpr uint64_t MEMPAGE_BASE = 0x1c000;
inline constexpr uint64_t MEMPAGE_SIZE = 0x4000;
inline constexpr uint64_t WINDOW_WORDS = 8;
static_assert(MEMPAGE_BASE + MEMPAGE_SIZE == TESTCASE_BASE + TESTCASE_SIZE);

// A test case as a callable: the save area in the first argument register.
using testfunc = uint64_t (*)(uint64_t *gprs);

// Console.  A console character is one unsigned byte in both directions.
inline constexpr int CONSOLE_EOF = -1;
inline constexpr int CONSOLE_ERROR = -2;  // reading failed; errno tells why
inline constexpr int CONSOLE_REDRAW = -3; // continued after a stop: the screen may be lost
void init_console();
// The next byte of standard input (0-255), unechoed and without waiting for
// a line end; CONSOLE_EOF at end of input, CONSOLE_ERROR on a read error,
// CONSOLE_REDRAW when the program was continued while it waited.
int getchar_unbuffered();
// Writes one byte to standard output and flushes it at once.
void putchar_unbuffered(unsigned char c);

// How a run ended.  A test case may raise a program, storage or trap
// exception: `signal` is then the signal it raised (SIGILL, SIGTRAP, SIGSEGV
// or SIGBUS), `addr` the faulting instruction's address and `word` that
// instruction.  `signal` is 0 when the test case returned.
struct run_fault {
    int signal = 0;
    uint64_t addr = 0;
    uint32_t word = 0;
    bool operator==(const run_fault &) const = default;
};

// The name of a signal a run can end with ("SIGILL", ...), "SIGNAL" otherwise.
const char *fault_name(int signal);

// Test execution.
// True when test cases run on the processor this program runs on, false when
// they run on the built-in model.
extern const bool runs_on_host_processor;
uint32_t *init_testcase(uint64_t max_insns);
uint64_t *init_memory();
// Runs the test case RUNS_PER_TESTCASE times and leaves the most frequent
// result in gprs (slot 31 zero) and, if given, in fault.  A run that faulted
// counts as its signal and address, with every slot zero.  Returns the
// time-base delta of the first run that produced the selected result (up to
// the fault).  Portable (execute.cpp): the backends provide the rest.
int64_t execute_testcase(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr,
                         run_fault *fault = nullptr);
// One run, with the load/store window zeroed first; gprs holds the registers
// as the exit stub stored them, unless the run faulted.
int64_t execute_testcase_once(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr,
                              run_fault *fault = nullptr);
// The runs that execute_testcase votes over: five on a processor, whose runs
// may differ; one on the model, which is deterministic.
extern const size_t RUNS_PER_TESTCASE;
