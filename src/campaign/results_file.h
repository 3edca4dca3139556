// The files a campaign writes: its results file (--out FILE or the
// standard output) and the reports beside it, continued where a run left
// them, written in seed order and whole lines; its coverage reports; and
// the merge of shard files into one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "campaign/ci_report.h"
#include "campaign/options.h"
#include "campaign/results.h"
#include "campaign/coverage.h"

namespace campaign {

// Checks every file the run is to write, before the first seed runs, so
// that one that cannot be written is not found only at the end: the
// coverage reports, and the images directory (made if need be, and cleared
// of the temporary files of runs that were killed while writing into it).
// The results file and its reports are opened before the first seed too.
void check_outputs(const options &o, uint64_t first_seed, const struct timespec &started);

// The results and, with --locate, their reports, as the campaign writes
// them: the lines taken in seed order are written whole lines at a time,
// each report before the line of its seed.
class results_output {
public:
    // Opens (and locks) --out FILE and finds where the run continues it, or
    // takes the standard output; writes the header where there is none
    // yet.  False when FILE is complete, after saying so: the run has
    // nothing to do.  A fault ends the program.
    bool open(const options &o, const std::string &header);

    // The next lines in seed order (each with its line end), and the
    // reports of their differing seeds.
    void take(const std::string &lines, const std::string &reports);
    // With `keep`, take() also keeps the differing seeds' lines and
    // reports, for the CI reports of a run into the standard output.
    void keep_differing(bool keep) { keep_differing_ = keep; }
    const std::vector<ci_seed> &differing() const { return differing_; }
    size_t pending_bytes() const { return pending_.size(); }
    // Writes what was taken; false, with why in `failure`, when it cannot.
    bool flush(std::string &failure);
    // Whether the last flush failed because the standard output's reader
    // has gone.
    bool reader_gone() const { return reader_gone_; }
    // The totals line after the last line, and the file closed.
    void finish(const campaign_t &c);

    int fd() const { return out_fd_; }
    int reports_fd() const { return reports_fd_; }
    const std::string &name() const { return out_name_; }
    const totals_t &done() const { return done_; }       // the lines so far, taken or written
    const totals_t &written() const { return written_; } // the lines the file holds
    uint64_t resumed() const { return resumed_; }        // the lines it held at the start

private:
    int out_fd_ = 1;
    int reports_fd_ = -1;
    std::string out_name_, reports_name_;
    totals_t done_, written_, pending_counted_;
    uint64_t resumed_ = 0;
    bool reader_gone_ = false;
    bool keep_differing_ = false;
    std::vector<ci_seed> differing_;
    std::string pending_, pending_reports_;
};

// Writes --coverage FILE, FILE.html and FILE.counts, and says what they
// hold; returns that summary line.
std::string write_coverage(const options &o, const coverage::run &r);

// Writes --junit FILE and --json FILE (those given) for a results file
// that is complete: --out FILE read back (with FILE.diverged), or the lines
// of the standard output that `out` kept.  A fault ends the program.
void write_ci_reports(const options &o, const results_output &out, const campaign_t &c, shard_t s,
                      double seconds, const std::string &coverage_summary);

// --merge: the shard files into one results file (--out FILE or the
// standard output), and with --coverage F their coverage files into F's;
// the exit status.
int run_merge(const options &o);

// FILE.summary: the summary of FILE.diverged (reports_summary), written
// whole at the end of a located campaign and of a merge of located shards.
void write_summary(const std::string &file);

// --summary FILE: the summary of FILE.diverged on the standard output.
int run_summary(const options &o);

} // namespace campaign
