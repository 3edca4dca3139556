// The campaign's progress on standard error.  On a terminal: a line that
// shows the seeds done, the rate, the differences and the time left, a few
// times a second, then a closing line.  Elsewhere (a batch system's log, a
// CI job): a plain line every few seconds, and a summary line at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "campaign/results.h"

namespace campaign {

// A duration as "42s", "3m07s" or "2h05m".
std::string duration_text(double seconds);

// Seconds between the plain progress lines by default.
inline constexpr uint64_t DEFAULT_PROGRESS_INTERVAL = 60;

class progress_meter {
public:
    using clock = std::chrono::steady_clock;
    // Counts from `resumed`; `interval` is the seconds between plain lines
    // (0: none).
    progress_meter(uint64_t resumed, uint64_t interval);

    // The terminal's line at most every 250 ms; a plain line every
    // `interval` seconds.  `done` counts the results file's lines.
    void tick(clock::time_point now, const totals_t &done, uint64_t total);
    // The closing line on a terminal (the seeds this run did, the time and
    // the rate); elsewhere the summary line.
    void finish(const totals_t &done);

    clock::time_point start() const { return start_; }

private:
    bool terminal_;
    uint64_t resumed_;
    std::chrono::seconds interval_;
    clock::time_point start_, last_;
};

// The text of the summary line (without the program's name): the results
// file's tests, faults and differences, this run's rate and its time.
std::string summary_text(const totals_t &done, uint64_t resumed, double seconds);

} // namespace campaign
