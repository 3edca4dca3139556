/*
 * Groups runs by equal outcome as vote_add receives them, then lets vote_select pick the largest
 * group; at least one run must have been added first.
 */
#include "run/vote.h"

#include <csignal>
#include <cstring>

#include "base/check.h"

void vote_add(vote_table &t, const uint64_t *gprs, const run_fault &fault, int64_t tbdiff)
{
    for (size_t j = 0; j < t.nc; j++) {
        if (t.faults[j] == fault && memcmp(gprs, t.results[j].data(), SAVE_AREA_BYTES) == 0) {
            t.count[j]++;
            return;
        }
    }
    // Reached only for a new state, so a full table still counts repeats.
    TW_CHECK(t.nc < NR_RUNS);
    memcpy(t.results[t.nc].data(), gprs, SAVE_AREA_BYTES);
    t.faults[t.nc] = fault;
    t.tbd[t.nc] = tbdiff;
    t.count[t.nc] = 1;
    t.nc++;
}

int64_t vote_select(const vote_table &t, uint64_t *gprs, run_fault *fault)
{
    TW_CHECK(t.nc > 0);
    size_t best = 0;
    // Strictly greater, so the earlier state keeps a tie: counts 2, 2, 1 select index 0.
    for (size_t i = 1; i < t.nc; i++)
        if (t.count[i] > t.count[best])
            best = i;
    memcpy(gprs, t.results[best].data(), SAVE_AREA_BYTES);
    if (fault)
        *fault = t.faults[best];
    return t.tbd[best];
}

const char *fault_name(int signal)
{
    switch (signal) {
    case SIGILL:
        return "SIGILL";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    default:
        return "SIGNAL";
    }
}
