// The backend interface: console bytes and the execution of test cases.
// Everything behind it is specific to the platform the program runs on;
// everything in front of it is portable.
#pragma once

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
void init_console();
// The next byte of standard input (0-255), unechoed and without waiting for
// a line end; CONSOLE_EOF at end of input or on a read error.
int getchar_unbuffered();
// Writes one byte to standard output and flushes it at once.
void putchar_unbuffered(unsigned char c);

// Test execution.
uint32_t *init_testcase(uint64_t max_insns);
uint64_t *init_memory();
// Runs the test case five times and leaves the most frequent register state
// in gprs (slot 31 zero).  Returns the time-base delta of the first run that
// produced that state.
int64_t execute_testcase(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr);
// One run; gprs holds the registers as the exit stub stored them.
int64_t execute_testcase_once(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr);
