// The test runner: generate, run through the vote, report a checksum line
// or the register dump.
#pragma once

#include <cstdint>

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
} // namespace setting

// The code area and the data page, set once by main.
extern uint32_t *insns_ptr;
extern uint64_t *mem_ptr;

// Returns the time-base delta of the selected run, or 0 for a refused test.
int64_t run_one_test(uint64_t seed, uint64_t nr_insns, uint64_t *lenp);
void run_many_tests(uint64_t seed, uint64_t nr_insns, uint64_t nr_tests);

// Why a test of nr_insns templates cannot be generated now, as the console
// line to print, or nullptr when it can.
const char *refusal(uint64_t nr_insns);

// The 64-bit checksum of a save area (slot 31 already zero).
uint64_t checksum(const uint64_t *gprs, hash_type_t type);
