// The files a campaign writes: its results file (--out FILE or the
// standard output) and the reports beside it, continued where a run left
// them, written in seed order and whole lines; its coverage reports; and
// the merge of shard files into one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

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
    size_t pending_bytes() const { return pending_.size(); }
    // Writes what was taken; false, with why in `failure`, when it cannot.
    bool flush(std::string &failure);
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
    std::string pending_, pending_reports_;
};

// Writes --coverage FILE, FILE.html and FILE.counts, and says what they
// hold.
void write_coverage(const options &o, const coverage::run &r);

// --merge: the shard files into one results file (--out FILE or the
// standard output), and with --coverage F their coverage files into F's;
// the exit status.
int run_merge(const options &o);

} // namespace campaign
