/*
 * Makes the scratch directory and has it removed at exit by an atexit handler, or on an early
 * signal through a path kept in a plain array.
 */
#include "campaign/scratch.h"

#include <cstdlib>
#include <unistd.h>

#include "campaign/files.h"
#include "campaign/program.h"
#include "find/dut.h"

namespace campaign {

char scratch_path[4096];

extern "C" void on_early_end(int sig) { end_by_signal(sig, scratch_path); }

namespace {

std::string scratch_dir;
pid_t scratch_owner = 0;

void remove_scratch()
{
    // A forked child inherits the handler and the path; the pid test keeps its exit from deleting
    // the directory its parent still uses.
    if (!scratch_dir.empty() && getpid() == scratch_owner)
        remove_flat_dir(scratch_dir.c_str());
}

} // namespace

void make_scratch(run_plan &plan)
{
    std::string path;
    if (make_scratch_dir("tarnwheel-campaign", path, scratch_path) < 0)
        fail(EXIT_FILE, "cannot make a directory " + path + ": " + errno_text());
    scratch_dir = plan.scratch = path;
    scratch_owner = getpid();
    atexit(remove_scratch);
}

} // namespace campaign
