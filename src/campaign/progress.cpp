#include "campaign/progress.h"

#include <cstdio>
#include <unistd.h>

namespace campaign {

std::string duration_text(double s)
{
    char buf[64];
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

progress_meter::progress_meter(uint64_t resumed)
    : shown_(isatty(STDERR_FILENO)), resumed_(resumed), start_(clock::now()),
      last_(start_ - std::chrono::seconds(1))
{
}

void progress_meter::tick(clock::time_point now, uint64_t done, uint64_t total, uint64_t differences)
{
    if (!shown_ || now - last_ < std::chrono::milliseconds(250))
        return;
    last_ = now;
    double secs = std::chrono::duration<double>(now - start_).count();
    double rate = secs > 0 ? static_cast<double>(done - resumed_) / secs : 0;
    std::string left = rate > 0 ? duration_text(static_cast<double>(total - done) / rate) : "?";
    fprintf(stderr, "\r%llu/%llu seeds, %.0f tests/s, %llu differences, %s left\033[K",
            static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), rate,
            static_cast<unsigned long long>(differences), left.c_str());
}

void progress_meter::finish(uint64_t done)
{
    double secs = std::chrono::duration<double>(clock::now() - start_).count();
    if (shown_)
        fprintf(stderr, "\r\033[K%llu seeds in %.1f s, %.0f tests/s\n",
                static_cast<unsigned long long>(done - resumed_), secs,
                secs > 0 ? static_cast<double>(done - resumed_) / secs : 0.0);
}

} // namespace campaign
