// The scratch directory of the images the processor under test runs,
// removed with what is left in it when the campaign ends: by the campaign,
// by its workers when the campaign is gone, and after a SIGKILL that left
// it between the two by the next run that makes one (make_scratch_dir).
#pragma once

#include <string>

#include "campaign/seed_check.h"

namespace campaign {

// Makes the directory into plan.scratch, to be removed at the exit of
// this process; a fault ends the program.
void make_scratch(run_plan &plan);

// The directory's path for the signal handlers; empty before make_scratch.
extern char scratch_path[4096];

// Before the results file is taken, an ending signal ends the campaign at
// once, with whatever the processor under test is running and its scratch
// directory.
extern "C" void on_early_end(int sig);

} // namespace campaign
