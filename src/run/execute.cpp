// The vote over the runs of a test case, for every backend.
#include <cstring>

#include "run/backend.h"
#include "base/check.h"
#include "gen/stubs.h"
#include "run/vote.h"

int64_t execute_testcase(uint32_t *insns, uint64_t *gprs, uint64_t *mem_ptr, run_fault *fault)
{
    TW_CHECK(RUNS_PER_TESTCASE >= 1 && RUNS_PER_TESTCASE <= NR_RUNS);
    vote_table votes;
    for (size_t run = 0; run < RUNS_PER_TESTCASE; run++) {
        run_fault f;
        int64_t tbdiff = execute_testcase_once(insns, gprs, mem_ptr, &f);
        gprs[SLOT_FRAME] = 0;
        // A faulting run left the save area half written: its result is
        // the fault alone.
        if (f.signal)
            memset(gprs, 0, SAVE_AREA_BYTES);
        vote_add(votes, gprs, f, tbdiff);
    }
    return vote_select(votes, gprs, fault);
}
