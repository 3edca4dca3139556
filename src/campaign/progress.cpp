/*
 * Turns the campaign's counts and the elapsed time into text on standard error, in one of two
 * styles chosen once by whether standard error is a terminal. A meter takes its start time when it
 * is constructed; tick() can then be called as often as convenient, because it drops calls that
 * come too soon, and finish() closes the output. Rates cover this run alone: the resumed seeds are
 * subtracted before dividing by the time.
 */
#include "campaign/progress.h"

#include <cstdio>
#include <unistd.h>

#include "campaign/program.h"

namespace campaign {

std::string duration_text(double s)
{
    char buf[64];
    // Rounding comes before the choice of unit, so 59.6 becomes 60 and prints as "1m00s", not as
    // "60s".
    uint64_t t = static_cast<uint64_t>(s + 0.5);
    if (t >= 3600)
        snprintf(buf, sizeof buf, "%lluh%02llum", static_cast<unsigned long long>(t / 3600),
                 static_cast<unsigned long long>(t / 60 % 60));
    else if (t >= 60)
        snprintf(buf, sizeof buf, "%llum%02llus", static_cast<unsigned long long>(t / 60),
                 static_cast<unsigned long long>(t % 60));
    else
        snprintf(buf, sizeof buf, "%llus", static_cast<unsigned long long>(t));
    return buf;
}

namespace {

double tests_per_second(uint64_t tests, double seconds)
{
    return seconds > 0 ? static_cast<double>(tests) / seconds : 0.0;
}

} // namespace

std::string summary_text(const totals_t &done, uint64_t resumed, double seconds)
{
    char buf[256];
    snprintf(buf, sizeof buf, "summary: %llu tests, %.0f tests/s, %llu faults, %llu differences, %.1f s elapsed",
             static_cast<unsigned long long>(done.tests),
             tests_per_second(done.tests - resumed, seconds),
             static_cast<unsigned long long>(done.faults),
             static_cast<unsigned long long>(done.differences), seconds);
    return buf;
}

// On a terminal the last line is dated one second back, so the first tick passes the 250 ms test
// at once; elsewhere the first plain line waits a whole interval.
progress_meter::progress_meter(uint64_t resumed, uint64_t interval)
    : terminal_(isatty(STDERR_FILENO)), resumed_(resumed),
      interval_(static_cast<std::chrono::seconds::rep>(interval)), start_(clock::now()),
      last_(terminal_ ? start_ - std::chrono::seconds(1) : start_)
{
}

void progress_meter::tick(clock::time_point now, const totals_t &done, uint64_t total)
{
    // An interval of 0 is tested by itself: the comparison of times alone would let the ticks
    // through.
    if (terminal_ ? now - last_ < std::chrono::milliseconds(250)
                  : interval_.count() == 0 || now - last_ < interval_)
        return;
    last_ = now;
    double secs = std::chrono::duration<double>(now - start_).count();
    double rate = tests_per_second(done.tests - resumed_, secs);
    // Without a rate, as when this run has finished no seed, the time left is "?", which avoids a
    // division by zero. `done.tests` must not exceed `total`, as the difference is unsigned.
    std::string left = rate > 0 ? duration_text(static_cast<double>(total - done.tests) / rate) : "?";
    if (terminal_)
        fprintf(stderr, "\r%llu/%llu seeds, %.0f tests/s, %llu differences, %s left\033[K",
                static_cast<unsigned long long>(done.tests), static_cast<unsigned long long>(total),
                rate, static_cast<unsigned long long>(done.differences), left.c_str());
    else
        fprintf(stderr, "%s: progress: %llu of %llu seeds, %.0f tests/s, %llu faults, %llu differences, %s elapsed, %s left\n",
                PROGRAM, static_cast<unsigned long long>(done.tests),
                static_cast<unsigned long long>(total), rate,
                static_cast<unsigned long long>(done.faults),
                static_cast<unsigned long long>(done.differences), duration_text(secs).c_str(),
                left.c_str());
}

void progress_meter::finish(const totals_t &done)
{
    double secs = std::chrono::duration<double>(clock::now() - start_).count();
    if (terminal_)
        fprintf(stderr, "\r\033[K%llu seeds in %.1f s, %.0f tests/s\n",
                static_cast<unsigned long long>(done.tests - resumed_), secs,
                tests_per_second(done.tests - resumed_, secs));
    else
        fprintf(stderr, "%s: %s\n", PROGRAM, summary_text(done, resumed_, secs).c_str());
}

} // namespace campaign
