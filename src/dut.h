// A processor under test that runs memory images: a command that is given
// an image's path and prints the final registers in FILE.out's format.
// For the tools around tarnwheel (tarnwheel-bisect, campaigns); it uses the
// standard library and processes.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "diverge.h"

struct dut_command {
    // The program and its arguments.  An argument "{}" is replaced by the
    // image's path; without one the path is appended.
    std::vector<std::string> argv;
    double timeout_seconds = 0; // 0: wait for ever
};

struct dut_run {
    enum class end { exited, signalled, timed_out, not_started };
    end how = end::not_started;
    int code = 0;      // the exit status, or the signal
    std::string out;   // standard output (at most OUTPUT_LIMIT bytes kept)
    std::string err;   // standard error (likewise)
    std::string error; // not_started: why
};

inline constexpr size_t OUTPUT_LIMIT = 4 << 20;

// A --timeout value: a number of seconds above 0 (and at most a million).
// False for anything else.
inline bool parse_timeout(const char *text, double *seconds)
{
    char *end;
    errno = 0;
    double t = strtod(text, &end);
    if (errno || *end || !*text || !(t > 0) || t > 1e6)
        return false;
    *seconds = t;
    return true;
}

// The arguments for one image.
std::vector<std::string> dut_arguments(const dut_command &cmd, const std::string &image);

// Runs the command on one image, standard input from /dev/null, in a
// process group of its own, which is killed at the timeout.
dut_run run_dut(const dut_command &cmd, const std::string &image);

// The result a run stands for: the registers it printed, or no result
// (a non-zero exit, a signal, a timeout, or output that is not a complete
// FILE.out), with how it ended and its last lines of output in the note.
void dut_outcome(const dut_run &run, outcome &out);
