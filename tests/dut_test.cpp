// The default timeout of a processor under test, on a real command (a shell
// script in front of tarnwheel-sim): a run that reaches the floor before
// the pace is known makes the image without templates run, and runs again
// with the timeout that pace gives it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "e2e.h"
#include "find/dut.h"

namespace {

int runs_in(const std::string &counter)
{
    std::ifstream f(counter);
    int n = 0;
    f >> n;
    return n;
}

TEST(DutTimeout, TheDefaultIsScaledByTheRunWithoutTemplates)
{
    temp_dir dir;
    // Slower than the floor on every image with templates, quicker on the
    // one without.
    const std::string script = write_script(
        dir, "slow",
        "n=$(($(cat @DIR@/counter 2>/dev/null || echo 0) + 1)); echo $n > @DIR@/counter\n"
        "case $1 in *-0.bin) @DIR@/sleeper 0.3 ;; *) @DIR@/sleeper 0.8 ;; esac\n"
        "exec " TARNWHEEL_SIM_PROGRAM " \"$1\"\n");
    dut_command cmd;
    cmd.argv = {script};
    cmd.timeout_seconds = 0.4;
    cmd.scaled_timeout = true;
    dut_count_runner r;
    r.cmd = &cmd;
    r.seed = 5;
    r.dir = dir.path();
    r.prefix = "count-";
    EXPECT_EQ(current_dut_pace().steps, 0u);

    static outcome tested, model;
    ASSERT_TRUE(run_dut_count(&r, 200, tested)) << r.error;
    model_outcome(5, 200, model);
    EXPECT_EQ(tested.what, outcome::kind::registers) << tested.note.data();
    EXPECT_TRUE(outcomes_agree(tested, model)) << tested.note.data();
    EXPECT_EQ(runs_in(dir.file("counter")), 3) << "200 out of time, 0, 200 again";

    // The pace is the run of count 0: its time and the model's steps.
    static image_t img;
    build_image(img, 5, 0);
    const dut_pace pace = current_dut_pace();
    EXPECT_EQ(pace.steps, image_steps(img));
    EXPECT_GE(pace.seconds, 0.3);
    build_image(img, 5, 200);
    const uint64_t steps = image_steps(img);
    EXPECT_GT(steps, pace.steps);
    EXPECT_DOUBLE_EQ(dut_timeout(cmd, steps),
                     std::max(0.4, DUT_TIMEOUT_FACTOR * pace.seconds * static_cast<double>(steps) /
                                       static_cast<double>(pace.steps)));

    // The search's own run of count 0 is the one already made.
    ASSERT_TRUE(run_dut_count(&r, 0, tested)) << r.error;
    model_outcome(5, 0, model);
    EXPECT_TRUE(outcomes_agree(tested, model));
    EXPECT_EQ(runs_in(dir.file("counter")), 3);
    ASSERT_TRUE(run_dut_count(&r, 0, tested)) << r.error;
    EXPECT_EQ(runs_in(dir.file("counter")), 4);

    // A --timeout given is what it says, whatever the pace.
    cmd.scaled_timeout = false;
    EXPECT_EQ(dut_timeout(cmd, steps), 0.4);
}

} // namespace
