// A host-form test case run on the model, as the model build runs it: the
// set-up that the host's caller gives a test case (a stack, the save area in
// r3, a return address in LR) and the end of the run (the return, or a fault
// in the terms of the backend interface).  The model build's backend is one
// call of model_run_testcase_once; tests and tools that step through a test
// case use the two halves.
#pragma once

#include <array>
#include <cstdint>

#include "run/backend.h"
#include "model/model.h"

// Guest addresses outside the test memory: the stack the entry stub builds
// its frame on (it needs 256 bytes below the stack pointer and the caller's
// LR save doubleword above it), the return address (in no region, so the run
// stops there) and the thread pointer, which the stubs must give back.
inline constexpr uint64_t MODEL_STACK_BASE = 0x7ff00000;
inline constexpr uint64_t MODEL_STACK_SIZE = 4096;
inline constexpr uint64_t MODEL_STACK_POINTER = MODEL_STACK_BASE + MODEL_STACK_SIZE - 64;
inline constexpr uint64_t MODEL_RETURN_ADDRESS = 0x7fe00000;
inline constexpr uint64_t MODEL_THREAD_POINTER = 0x7ff07000;

using model_stack = std::array<uint8_t, MODEL_STACK_SIZE>;

// A processor about to run the test case whose first word is at guest address
// `entry`: it sees `memory` (TESTCASE_SIZE bytes) at TESTCASE_BASE, the save
// area at its host address (the generator built that into the code) and
// `stack` at MODEL_STACK_BASE.  r1 is MODEL_STACK_POINTER, r3 the save area,
// r12 the entry, r13 MODEL_THREAD_POINTER, LR MODEL_RETURN_ADDRESS; every
// other register is zero and no reservation is held.
model::cpu model_testcase_setup(uint8_t *memory, uint64_t entry, uint64_t *save,
                                model_stack &stack);

// Runs c, set up as above, until the test case returns or faults.  `fault`
// (if given) receives how it ended, as execute_testcase_once reports it; a
// return that does not give back r1 and r13, or a run past the step limit,
// fails a consistency check.  Returns the instructions executed (up to a
// fault), the model's time base.
int64_t model_testcase_finish(model::cpu &c, run_fault *fault);

// Both, with a stack of this module's own: one run of the test case at
// `entry` in `memory`, with the registers stored into `save`.
int64_t model_run_testcase_once(uint8_t *memory, uint64_t entry, uint64_t *save,
                                run_fault *fault);
