// The test runner: generate, run through the vote, report a checksum line
// or the register dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "run/backend.h"
#include "gen/stubs.h"
#include "gen/generate.h"

// Checksum kinds of the "checksum" setting.
enum hash_type_t : int {
    JENKINS = 0,
    XOR = 1,
};

// Run settings, read afresh at every test.  They live in a namespace of
// their own because the listing switch shares its name with the pool table.
namespace setting {
extern bool registers;        // print the register dump instead of the checksum
extern bool insns;            // list every generated word
extern hash_type_t hash_type; // the checksum kind
extern generator_t generator; // how test cases are drawn
extern bool compare;          // also run every test case on the model and locate a difference
} // namespace setting

// The code area and the data page, set once by main.
extern uint32_t *insns_ptr;
extern uint64_t *mem_ptr;

// What one test gave: the selected register state (slot 31 zero), how it
// ended, and its time-base delta.  The load/store window is in the data page.
struct test_result {
    save_area_t gprs{};
    run_fault fault;
    int64_t tb_diff = 0;
};

// Generates and runs one test case.  A count that cannot be generated is
// refused with its console line; then it returns false.
bool run_test(uint64_t seed, uint64_t nr_insns, uint64_t *lenp, test_result &r);
// Prints the test's line: the fault report, the register dump or the
// checksum line, as the settings select.
void print_result(uint64_t seed, const test_result &r);
// The same text into `out`, cut short where it does not fit and ended by a
// NUL; returns its length.  RESULT_TEXT_SIZE holds the longest, the dump.
size_t format_result(uint64_t seed, const test_result &r, std::span<char> out);
inline constexpr size_t RESULT_TEXT_SIZE = 2048;

// run_test and print_result.  Returns the time-base delta of the selected
// run, or 0 for a refused test.  With the compare setting, *differs (if
// given) tells whether the host and the model differed.
int64_t run_one_test(uint64_t seed, uint64_t nr_insns, uint64_t *lenp, bool *differs = nullptr);
void run_many_tests(uint64_t seed, uint64_t nr_insns, uint64_t nr_tests);

// For the divergence finder (diverge.h): the result of a run on this
// program's backend, the load/store window taken from the data page; and
// the run of the test case of `count` templates of the seed at *ctx (a
// uint64_t) through the vote, as a run_tested_fn.
struct outcome;
void host_outcome(const uint64_t *gprs, const run_fault &fault, outcome &out);
bool run_on_host(void *ctx, uint64_t count, outcome &out);

// Why a test of nr_insns templates cannot be generated now, as the console
// line to print, or nullptr when it can.
const char *refusal(uint64_t nr_insns);

// The 64-bit checksum of a save area (slot 31 already zero).
uint64_t checksum(const uint64_t *gprs, hash_type_t type);
