// tarnwheel-campaign as batch systems and pipelines run it: a signal that
// reaches a worker before the campaign (scancel and timeout signal the
// whole process group) is an interruption like any other, a reader of the
// results that goes away ends the run quietly, and a log that is not a
// terminal gets plain progress lines and a summary.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

const std::string CAMPAIGN = TARNWHEEL_MODEL_CAMPAIGN;
const std::string SIM = TARNWHEEL_SIM_PROGRAM;

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A worker of the campaign `pid`: a child that runs the campaign's
// program; -1 when none is found in time.
pid_t find_worker(pid_t pid)
{
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream kids(read_file("/proc/" + std::to_string(pid) + "/task/" +
                                          std::to_string(pid) + "/children"));
        for (pid_t kid; kids >> kid;)
            if (read_file("/proc/" + std::to_string(kid) + "/cmdline").rfind(CAMPAIGN + '\0', 0) == 0)
                return kid;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// The signal of a group reaches the processes one after another: when a
// worker sees it first and ends, the campaign ends as interrupted by it,
// and the same command continues the file to the uninterrupted run's bytes.
TEST(CampaignCluster, AnEndingSignalThatAWorkerSeesFirstIsAnInterruption)
{
    temp_dir dir;
    mkdir(dir.file("tmp").c_str(), 0777);
    const std::string slow = write_script(dir, "slow", "@DIR@/sleeper 0.05\nexec " + SIM + " \"$1\"\n");
    auto args = [&](const std::string &out) {
        return std::vector<std::string>{CAMPAIGN, "--seeds", "0:16", "--insns", "20", "--jobs", "2",
                                        "--out", out, "--dut", slow};
    };
    background_program first = start_background(args(dir.file("whole")), dir.file("tmp"));
    ASSERT_EQ(exit_code(finish_background(first, nullptr, 30)), 0);
    for (int sig : {SIGTERM, SIGHUP, SIGUSR1}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string out = dir.file("r" + std::to_string(sig));
        background_program p = start_background(args(out), dir.file("tmp"));
        // Once the results file is taken (before it, a signal ends the
        // campaign at once, quietly).
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (result_lines(read_file(out)).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        pid_t worker = find_worker(p.pid);
        ASSERT_GT(worker, 0) << "no worker found";
        kill(worker, sig);
        std::string err;
        int status = finish_background(p, &err, 30);
        EXPECT_EQ(exit_code(status), 128 + sig) << status << " " << err;
        EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
        EXPECT_EQ(err.find("a worker ended unexpectedly"), std::string::npos) << err;
        background_program again = start_background(args(out), dir.file("tmp"));
        status = finish_background(again, &err, 30);
        EXPECT_EQ(exit_code(status), 0) << err;
        EXPECT_EQ(read_file(out), read_file(dir.file("whole")));
    }
    std::string left;
    EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;
}

// `... | head`: the campaign and the merge end with 128 + SIGPIPE and say
// nothing; the reader got whole lines.
TEST(CampaignCluster, AReaderThatGoesAwayEndsTheRunQuietly)
{
    temp_dir dir;
    ASSERT_TRUE(run_command(CAMPAIGN, {"--seeds", "0:3000", "--insns", "10", "--shard", "0/2", "--out",
                                       dir.file("s0")})
                    .exited(0));
    ASSERT_TRUE(run_command(CAMPAIGN, {"--seeds", "0:3000", "--insns", "10", "--shard", "1/2", "--out",
                                       dir.file("s1")})
                    .exited(0));
    const struct {
        const char *what;
        std::string command;
    } cases[] = {
        {"a run", "'" + CAMPAIGN + "' --seeds 0:2000000 --insns 10 --jobs 2"},
        {"a run whose reader goes before the header", "'" + CAMPAIGN + "' --seeds 0:2000000 --insns 10"},
        {"a merge", "'" + CAMPAIGN + "' --merge '" + dir.file("s0") + "' '" + dir.file("s1") + "'"},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string err = dir.file("err" + std::to_string(i)), got = dir.file("got" + std::to_string(i));
        // The second case's reader has gone before anything is written.
        const std::string reader = i == 1 ? "true" : "head -c 300";
        program_result r = run_command("/bin/bash", {"-c", c.command + " 2> '" + err + "' | " + reader +
                                                               " > '" + got + "'; echo ${PIPESTATUS[0]}"});
        EXPECT_EQ(r.out, std::to_string(128 + SIGPIPE) + "\n");
        EXPECT_EQ(read_file(err), "");
        i++;
    }
}

// Standard error is not a terminal here: a plain progress line every
// --progress-interval seconds (none with 0), and the summary line at the
// end; the results are the same bytes whatever the interval.
TEST(CampaignCluster, PlainProgressAndASummaryWhenStandardErrorIsNoTerminal)
{
    temp_dir dir;
    // Three seeds that take 0.4 s each on one worker (and the first run of
    // COMMAND before them): the run lasts 1.2 seconds at least, so an
    // interval of 1 gives a line.
    const std::string slow = write_script(dir, "slow", "@DIR@/sleeper 0.4\nexec " + SIM + " \"$1\"\n");
    const std::regex progress("tarnwheel-campaign: progress: [0-9]+ of 3 seeds, [0-9]+ tests/s, 0 faults, "
                              "0 differences, [0-9]+s elapsed, ([0-9]+s|[0-9]+m[0-9]+s|\\?) left");
    std::string results;
    for (const char *interval : {"1", "0"}) {
        SCOPED_TRACE(interval);
        program_result r = run_command(CAMPAIGN, {"--seeds", "5:3", "--insns", "30", "--jobs", "1",
                                                  "--progress-interval", interval, "--dut",
                                                  std::string(interval) == "0" ? SIM : slow});
        ASSERT_TRUE(r.exited(0)) << r.err;
        std::vector<std::string> lines = lines_of(without_summary(r.err));
        for (const std::string &l : lines)
            EXPECT_TRUE(std::regex_match(l, progress)) << l;
        if (std::string(interval) == "0")
            EXPECT_TRUE(lines.empty()) << r.err;
        else
            EXPECT_FALSE(lines.empty()) << r.err;
        if (results.empty())
            results = join(result_lines(r.out), "\n");
        EXPECT_EQ(join(result_lines(r.out), "\n"), results);
    }
    program_result bad = run_command(CAMPAIGN, {"--seeds", "0:1", "--insns", "1", "--progress-interval", "x"});
    EXPECT_TRUE(bad.exited(2)) << bad.status;
    EXPECT_EQ(bad.err, "tarnwheel-campaign: malformed --progress-interval 'x' (a decimal number)\n");
}

} // namespace
