// The worker processes of a campaign: the parent forks them, hands them
// requests for chunks of seeds through one pipe each and takes their lines
// back through another, in any order; it writes them in seed order.  A
// worker ends with its parent, whatever ends that, and takes along what the
// processor under test left running.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "campaign/results_file.h"
#include "campaign/seed_check.h"
#include "campaign/coverage.h"

namespace campaign {

// The ending signal that interrupted the campaign, or 0.
extern volatile sig_atomic_t interrupted;

// From the first result on, every ending signal the campaign can catch
// stops it as Ctrl-C does: the finished lines are written, whole, and the
// workers and what they run are stopped.  A write to a worker that died
// fails (EPIPE) rather than ending the campaign; the worker's end is seen
// by its exit.
void catch_interrupts();

// Whether the campaign is the subreaper of what its workers run.
extern bool subreaper;

struct worker {
    pid_t pid = -1;
    int cmd_fd = -1, res_fd = -1;
    int pidfd = -1; // polls readable when the worker has ended; -1 without
    unsigned outstanding = 0;
    std::string in; // what it sent that is not yet a whole reply
    bool idle = false; // its job is counted among the idle ones
};

// Starts a worker.  It keeps none of the parent's files but its own two
// pipes: not the results file, whose lock then goes with the parent alone,
// and not the other workers' pipes.
worker start_worker(run_plan plan, const std::vector<worker> &others, const std::vector<int> &files,
                    coverage::table *cov);

// The coverage tables of the workers: shared memory, one table each, summed
// by the parent when every seed is done.
struct coverage_tables {
    coverage::table *tables = nullptr;
    size_t count = 0;

    void map(size_t n, uint64_t base); // base: the first seed of the range
    coverage::table sum() const;
};

// With --locate against a processor under test: the idle jobs' counter,
// shared with the workers to come, that their locates borrow from; it
// starts with the jobs of the budget that no worker has.
void share_idle_jobs(run_plan &plan, uint64_t budget, uint64_t workers);

// Starts `jobs` workers, with the tables of `cov` if it is mapped; the
// parent's `files` (its results and reports) are closed in each.
std::vector<worker> start_workers(const run_plan &plan, uint64_t jobs, const std::vector<int> &files,
                                  coverage_tables &cov);

// Stops the workers, then what is left of the processor under test's runs
// they had going: the campaign is their subreaper, so they are its children
// now.  Children the campaign had before it started are left alone.
void stop_workers(std::vector<worker> &workers);

// Hands the shard's lines from out.resumed() up to `total` to the workers
// and takes their lines into `out` in seed order, until every line is
// written, a worker or a write fails, or an interruption.  Returns EXIT_OK
// or the status to end with, its reason in `failure`.  The progress goes to
// standard error (progress.h), a plain line every `progress_interval`
// seconds when that is not a terminal.
int run_workers(const run_plan &plan, std::vector<worker> &workers, uint64_t total, uint64_t jobs,
                uint64_t progress_interval, results_output &out, std::string &failure);

#ifdef TARNWHEEL_CAMPAIGN_MODEL
// A COMMAND that cannot run an image without templates cannot run any:
// that is an error of the whole campaign, not a difference.  The run is a
// worker's, so that it ends with the campaign even when SIGKILL ends the
// campaign.  Returns why the campaign cannot go on, or an empty text.
std::string first_dut_check(const run_plan &plan, uint64_t seed0);
#endif

} // namespace campaign
