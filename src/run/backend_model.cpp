// Test cases run on the built-in model of the processor, on any host.
//
// The test memory is the same mapping at 0x10000 as on a POWER host, so
// every address a test case uses, and the shell's memory commands, behave
// as there; the model sees that mapping as its memory (model_testcase.h).
// The model is deterministic, so one run stands for the five of the host
// backend; its time-base delta is the number of instructions executed.
#include "run/backend.h"

#include "run/model_testcase.h"

const size_t RUNS_PER_TESTCASE = 1;

const bool runs_on_host_processor = false;

int64_t execute_testcase_once(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr,
                              run_fault *fault)
{
    for (unsigned i = 0; i < WINDOW_WORDS; i++)
        mem_ptr[i] = 0;
    return model_run_testcase_once(reinterpret_cast<uint8_t *>(TESTCASE_BASE),
                                   reinterpret_cast<uintptr_t>(insns), gprs, fault);
}
