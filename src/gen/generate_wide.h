// The wide generator's parts of a test case, called by generate_testcase.
#pragma once

#include <cstdint>

struct listing_sink;

// Hands a word of the test case and its template's name to the listing,
// if there is one.
void list_insn(const listing_sink *list, uint32_t word, const char *name);

// After the entry code: sets the signature to zero and writes the
// checkpoint routine, jumped over; *routine receives its address.
uint32_t *wide_preamble(uint32_t *p, uint64_t mem, const uint32_t **routine);

// The random part: nr_insns templates, a checkpoint after every
// WIDE_CHECKPOINT_INTERVAL of them, and the final checkpoint.  `state`
// seeds the draw; `ptr` is the start of the code (for `origin`).
uint32_t *wide_random_part(uint32_t *p, const uint32_t *ptr, uint64_t mem, uint32_t state,
                           uint64_t nr_insns, const listing_sink *list, const uint32_t *routine,
                           uint16_t *origin, uint16_t *group);

// A checkpoint site (five words at p) that calls the routine at `routine`;
// returns p + WIDE_SITE_WORDS.  For images other than test cases (a
// reproducer's) that end in a checkpoint as a test case does.
uint32_t *wide_checkpoint(uint32_t *p, const uint32_t *routine);
