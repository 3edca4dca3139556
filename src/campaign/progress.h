// The campaign's progress line on a terminal's standard error: seeds done,
// the rate, the differences and the time left, then a closing line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace campaign {

// A duration as "42s", "3m07s" or "2h05m".
std::string duration_text(double seconds);

class progress_meter {
public:
    using clock = std::chrono::steady_clock;
    // Shown only when standard error is a terminal; counts from `resumed`.
    explicit progress_meter(uint64_t resumed);

    // The line, at most every 250 ms.
    void tick(clock::time_point now, uint64_t done, uint64_t total, uint64_t differences);
    // The closing line: the seeds this run did, the time and the rate.
    void finish(uint64_t done);

    clock::time_point start() const { return start_; }

private:
    bool shown_;
    uint64_t resumed_;
    clock::time_point start_, last_;
};

} // namespace campaign
