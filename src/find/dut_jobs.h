// Runs of several images of one seed at once, for a search that probes
// several counts a round (tarnwheel-bisect --jobs, a campaign's --locate
// on workers that are idle): a run_tested_many_fn (diverge.h) over a
// dut_count_runner (dut.h).
//
// The first job of a round runs on the caller's thread with the runner's
// own served DUT, if it has one; each other job has a thread of its own,
// started at its first round and kept, and with a served DUT a served
// process of its own (started by that thread, so that a DUT that asks to
// end with its parent ends with the program), kept for the next round.
// What the runs of a round leave is killed when the round is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "find/diverge.h"
#include "find/dut.h"

struct dut_jobs {
    dut_count_runner *runner = nullptr; // the first job's, and the settings of every job
    size_t jobs = 1;                    // the most runs at once (at most MAX_PROBES)
    // A budget shared with others (a campaign's idle workers), if given:
    // borrow(budget, n) returns how many of the n jobs beyond the first a
    // round may have, and give_back(budget, n) returns them after it.
    size_t (*borrow)(void *budget, size_t wanted) = nullptr;
    void (*give_back)(void *budget, size_t n) = nullptr;
    void *budget = nullptr;
    size_t widest = 0; // the most runs a round has had at once

    // Ends the other jobs' served DUTs and threads.
    void stop();

    dut_jobs();
    ~dut_jobs();
    dut_jobs(const dut_jobs &) = delete;
    dut_jobs &operator=(const dut_jobs &) = delete;

    struct state;
    std::unique_ptr<state> s;
};

// Runs as many of `counts` at once as the jobs (and the budget) allow, from
// the front: a run_tested_many_fn whose context is a dut_jobs.  Where the
// kernel cannot watch several children at once (no pidfd), one at a time.
bool run_dut_counts(void *jobs, std::span<const uint64_t> counts, outcome *outs, size_t &ran);
