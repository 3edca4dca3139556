// What every part of tarnwheel-campaign shares: its name, its exit
// statuses, which build it is, and how it stops on an error.
#pragma once

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/tool_options.h"

namespace campaign {

inline constexpr const char *PROGRAM = "tarnwheel-campaign";

// Exit status.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_DIFFERENCES = 1;
inline constexpr int EXIT_USAGE = TOOL_EXIT_USAGE; // as in every tool
inline constexpr int EXIT_FILE = 3;
inline constexpr int EXIT_WORKER = 4;
// Interrupted: 128 + the signal's number, as a shell reports it.

#ifdef TARNWHEEL_CAMPAIGN_MODEL
inline constexpr bool MODEL_BUILD = true;
#else
inline constexpr bool MODEL_BUILD = false;
#endif

// Ends the campaign with `status`, after one line on standard error.
[[noreturn]] inline void fail(int status, const std::string &why)
{
    fprintf(stderr, "%s: %s\n", PROGRAM, why.c_str());
    exit(status);
}

// The reader of the results is gone (`... | head`): what it took is whole
// lines, and the campaign ends quietly with the status of an interruption
// by SIGPIPE, which it ignores so that a write to a file never kills it.
inline constexpr int EXIT_READER_GONE = 128 + SIGPIPE;

// After a failed write to the results: whether it is the reader's end.
inline bool is_reader_gone(int fd, int err) { return fd == 1 && err == EPIPE; }

[[noreturn]] inline void end_reader_gone() { exit(EXIT_READER_GONE); }

} // namespace campaign
