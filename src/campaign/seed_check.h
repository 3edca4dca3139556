// One seed of a campaign: its result line, its check against the other
// side (the host against the model, or a processor under test against the
// model), its report and its images.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "campaign/results.h"
#include "campaign/coverage.h"
#include "find/dut.h"
#include "gen/generate.h"
#include "shell/runner.h"

namespace campaign {

// What the workers do with each seed: everything that decides its line,
// and where its files go.
struct run_plan {
    campaign_t campaign;
    shard_t shard;
    std::string images; // the directory, or empty
    bool images_all = false;
    unsigned hex_width = 64; // of DIR/SEED.hex
    bool compare = false; // the host against the model
#ifdef TARNWHEEL_CAMPAIGN_MODEL
    dut_command dut;      // the processor under test against the model, if argv is set
#endif
    bool dut_serve = false; // the DUT serves every image of a worker from one process (dut_serve.h)
    bool locate = false;
    // The campaign's jobs that no worker uses now (shared memory: the
    // parent adds a worker's when it has no seed left to give it), which a
    // worker's locate borrows a round at a time to run its probes at once;
    // null when a locate runs one at a time.  `jobs`: the --jobs budget,
    // the most runs a locate has at once.
    std::atomic<uint64_t> *idle_jobs = nullptr;
    uint64_t jobs = 1;
    uint64_t window = 0;        // trace lines in each report
    std::string rerun_command;  // the processor under test's words for the report's bisect line
    std::string rerun_options;  // and the options of that line (--timeout)
    std::string scratch; // a directory for the images the processor under test runs
    bool checks_dut() const
    {
#ifdef TARNWHEEL_CAMPAIGN_MODEL
        return !dut.argv.empty();
#else
        return false;
#endif
    }
    generator_t generator = generator_t::classic;
    coverage::table *coverage = nullptr; // this worker's, shared with the parent; or none
};

// The console bytes of one test's line, without its "\r\n".
std::string result_line(uint64_t seed, const test_result &r);

// Runs the seeds of the shard's lines `first` to `first + count - 1`: for
// each, in order, appends its result line (with its mark when the other
// side differs, and its line end) to `lines` and, with --locate, its report
// to `reports`; records its coverage and writes its images.  With a served
// DUT the requests of up to SERVE_DEPTH seeds are in flight at once.  False,
// with a one-line reason in `error`, when the campaign cannot go on.
bool run_seeds(const run_plan &plan, uint64_t first, uint64_t count, std::string &lines,
               std::string &reports, std::string &error);

#ifdef TARNWHEEL_CAMPAIGN_MODEL
// The processor under test on the image without templates of `seed`:
// empty when it agrees with the model, else why the campaign cannot go on.
std::string check_empty_image(const run_plan &plan, uint64_t seed);
#endif

} // namespace campaign
