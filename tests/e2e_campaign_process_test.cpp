// tarnwheel-campaign with processors under test that misbehave as
// processes: they hang, leave daemons and children behind, hold their
// output open, write to descriptors they were not given.  Whatever they do
// and however the campaign is stopped, its file stays right and resumable
// and nothing of the run is left afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

const std::string CAMPAIGN = TARNWHEEL_MODEL_CAMPAIGN;
const std::string SIM = TARNWHEEL_SIM_PROGRAM;

std::vector<std::string> campaign_command(const std::vector<std::string> &args)
{
    std::vector<std::string> cmd = {CAMPAIGN};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

// The processor under test as it should be: the model on the image.
const std::string RIGHT = "exec " + SIM + " \"$1\"\n";

// Fails the run (so that the seed is marked) when a process a run before
// it left behind is still there, live or a zombie; records the pid of the
// one it leaves in turn.  With one worker the runs come one after another.
const std::string CHECK_LEFTOVERS =
    "for p in $(cat @DIR@/pids 2>/dev/null); do\n"
    "    kill -0 $p 2>/dev/null && { echo \"left behind: $p\" >&2; exit 1; }\n"
    "done\n";

// All of it at once; slow while DIR/slow exists, so that a signal finds
// runs going and seeds not yet run.
const std::string NASTY = "@DIR@/sleeper 1000 &\n"
                          "setsid @DIR@/sleeper 1000 &\n"
                          "@DIR@/sleeper 0 &\n"
                          "for fd in 3 4 5 6 7 8 9; do\n"
                          "    ( eval \"echo 0 0000000000000000 >&$fd\" ) 2>/dev/null\n"
                          "done\n"
                          "if [ -e @DIR@/slow ]; then @DIR@/sleeper 0.1; fi\n" +
                          RIGHT;

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// What a finished or stopped campaign must leave: none of its processes,
// no scratch directory.
void expect_nothing_left(const temp_dir &dir, const std::string &what)
{
    std::string left;
    EXPECT_TRUE(no_process_left(dir.path(), &left)) << what << ":\n" << left;
    EXPECT_EQ(join(names_in(dir.file("tmp")), "\n"), "") << what << ": left in TMPDIR";
}

// COMMANDs that misbehave as processes but answer right (or hang): each
// run's answer counts, and nothing it left outlives it.
TEST(CampaignProcesses, CommandsThatMisbehave)
{
    struct command_case {
        const char *name;
        std::string body;
        const char *timeout;
        bool hangs; // every seed times out
    } cases[] = {
        {"hangs", "if [ -e @DIR@/started ]; then exec @DIR@/sleeper 1000; fi\n"
                  ": > @DIR@/started\n" + RIGHT,
         "0.2", true},
        {"leaves-a-daemon", CHECK_LEFTOVERS +
                                "setsid @DIR@/sleeper 1000 > /dev/null 2>&1 &\n"
                                "echo $! >> @DIR@/pids\n" + RIGHT,
         "20", false},
        {"leaves-a-short-lived-child", CHECK_LEFTOVERS +
                                           "@DIR@/sleeper 0 > /dev/null 2>&1 &\n"
                                           "echo $! >> @DIR@/pids\n" + RIGHT,
         "20", false},
        // Its answer counts once it has exited: no waiting for the child.
        {"child-holds-stdout", CHECK_LEFTOVERS +
                                   "@DIR@/sleeper 1000 &\n"
                                   "echo $! >> @DIR@/pids\n" + RIGHT,
         "3", false},
        // Nothing of the campaign's is there to write to.
        {"writes-to-fds", "for fd in 3 4 5 6 7 8 9; do\n"
                          "    ( eval \"echo 0 0000000000000000 >&$fd\" ) 2>/dev/null\n"
                          "done\n" + RIGHT,
         "20", false},
    };
    const std::vector<std::string> seeds = {"--seeds", "0:4", "--insns", "20", "--jobs", "1"};
    std::vector<std::string> right_lines;
    {
        temp_dir dir;
        std::vector<std::string> a = seeds;
        a.insert(a.end(), {"--dut", write_script(dir, "right", RIGHT)});
        program_result r = run_command(CAMPAIGN, a);
        ASSERT_TRUE(r.exited(0)) << r.err;
        right_lines = result_lines(r.out);
        ASSERT_EQ(right_lines.size(), 4u);
    }
    for (const command_case &c : cases) {
        temp_dir dir;
        mkdir(dir.file("tmp").c_str(), 0777);
        std::vector<std::string> a = seeds;
        a.insert(a.end(), {"--out", dir.file("r"), "--timeout", c.timeout, "--dut",
                           write_script(dir, c.name, c.body)});
        background_program p = start_background(campaign_command(a), dir.file("tmp"));
        std::string err;
        int status = finish_background(p, &err);
        std::vector<std::string> lines = result_lines(read_file(dir.file("r")));
        if (c.hangs) {
            EXPECT_EQ(exit_code(status), 1) << c.name << ": " << err;
            ASSERT_EQ(lines.size(), 4u) << c.name;
            for (size_t i = 0; i < lines.size(); i++)
                EXPECT_EQ(lines[i].rfind(right_lines[i] + " # differs: dut no result (timed out", 0), 0u)
                    << c.name << ": " << lines[i];
        } else {
            EXPECT_EQ(exit_code(status), 0) << c.name << ": " << err;
            EXPECT_EQ(join(lines, "\n"), join(right_lines, "\n")) << c.name;
        }
        expect_nothing_left(dir, c.name);
    }
}

// Every ending signal stops the run as Ctrl-C does; SIGKILL leaves no
// process and no lock behind either, so that the file is continued at once.
// The resumed file is the uninterrupted run's, byte for byte.
TEST(CampaignProcesses, EveryEndingSignalStopsTheRunCleanly)
{
    temp_dir dir;
    mkdir(dir.file("tmp").c_str(), 0777);
    const std::string nasty = write_script(dir, "nasty", NASTY);
    auto args = [&](const std::string &out) {
        return std::vector<std::string>{"--seeds", "0:12", "--insns", "20", "--jobs", "2",
                                        "--out", out, "--dut", nasty};
    };
    program_result whole = run_command(CAMPAIGN, args(dir.file("whole")));
    ASSERT_TRUE(whole.exited(0)) << whole.err;
    const std::string expected = read_file(dir.file("whole"));
    ASSERT_EQ(result_lines(expected).size(), 12u);

    struct signal_case {
        int sig;
        bool group; // Ctrl-C reaches the whole process group
        int rounds;
    } cases[] = {{SIGINT, true, 1},   {SIGTERM, false, 1}, {SIGHUP, false, 1}, {SIGQUIT, false, 1},
                 {SIGUSR1, false, 1}, {SIGALRM, false, 1}, {SIGKILL, false, 3}};
    for (const signal_case &c : cases)
        for (int round = 0; round < c.rounds; round++) {
            const std::string what = std::string(strsignal(c.sig)) + ", round " + std::to_string(round);
            const std::string out = dir.file("r-" + std::to_string(c.sig) + "-" + std::to_string(round));
            std::ofstream(dir.file("slow")).flush();
            background_program p = start_background(campaign_command(args(out)), dir.file("tmp"));
            auto deadline = std::chrono::steady_clock::now() + 30s;
            while (result_lines(read_file(out)).size() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            kill(c.group ? -p.pid : p.pid, c.sig);
            std::string err;
            int status = finish_background(p, &err);
            if (c.sig == SIGKILL) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what << status;
            } else {
                EXPECT_EQ(exit_code(status), 128 + c.sig) << what << ": " << status << " " << err;
                EXPECT_NE(err.find("interrupted"), std::string::npos) << what << ": " << err;
                expect_nothing_left(dir, what);
            }
            std::string part = read_file(out);
            EXPECT_LT(result_lines(part).size(), 12u) << what << ": stopped before the end";
            EXPECT_EQ(expected.compare(0, part.size(), part), 0) << what << ": every written line is right";

            // At once, however the run ended.
            unlink(dir.file("slow").c_str());
            background_program again = start_background(campaign_command(args(out)), dir.file("tmp"));
            status = finish_background(again, &err);
            EXPECT_EQ(exit_code(status), 0) << what << ": " << err;
            EXPECT_EQ(read_file(out), expected) << what;
            expect_nothing_left(dir, what + ", resumed");
        }
}

// With a processor under test every finished seed is kept on an
// interruption, and seeds spread over the workers.
TEST(CampaignProcesses, DutSeedsAreSpreadAndKeptOneByOne)
{
    temp_dir dir;
    mkdir(dir.file("tmp").c_str(), 0777);
    // Logs the worker it ran under when its answer is out.
    const std::string logging = write_script(dir, "logging", "@DIR@/sleeper 0.05\n" + SIM +
                                                                 " \"$1\" || exit 1\n"
                                                                 "echo $PPID >> @DIR@/log\n");
    auto logged = [&]() { return result_lines(read_file(dir.file("log"))); };

    // 2 seeds, 2 workers: one each (the first run is the campaign's own
    // check of the image without templates).
    program_result two = run_command(CAMPAIGN, {"--seeds", "0:2", "--insns", "20", "--jobs", "2",
                                                "--dut", logging});
    ASSERT_TRUE(two.exited(0)) << two.err;
    std::vector<std::string> ran = logged();
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_NE(ran[1], ran[2]) << "both seeds ran on one worker";

    unlink(dir.file("log").c_str());
    const std::string out = dir.file("r");
    background_program p = start_background(
        campaign_command({"--seeds", "0:40", "--insns", "20", "--jobs", "1", "--out", out, "--dut", logging}),
        dir.file("tmp"));
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (logged().size() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    // The runs finished by now, less the campaign's check and the one whose
    // answer may not have reached the campaign yet.
    size_t finished = logged().size() - 1;
    kill(p.pid, SIGTERM);
    std::string err;
    int status = finish_background(p, &err);
    EXPECT_EQ(exit_code(status), 128 + SIGTERM) << err;
    EXPECT_GE(result_lines(read_file(out)).size() + 1, finished) << err;
    expect_nothing_left(dir, "interrupted");
}

// Children the campaign had before it started are not its to stop: a
// shell's process substitution, handed on through exec, gets every line.
TEST(CampaignProcesses, ChildrenFromBeforeTheStartAreLeftAlone)
{
    temp_dir dir;
    const std::string right = write_script(dir, "right", RIGHT);
    const std::string args = "--seeds 0:6 --insns 20 --jobs 2 --dut " + right;
    program_result direct = run_command(CAMPAIGN, {"--seeds", "0:6", "--insns", "20", "--jobs", "2",
                                                   "--dut", right});
    ASSERT_TRUE(direct.exited(0)) << direct.err;
    program_result r = run_command("bash", {"-c", "exec " + CAMPAIGN + " " + args + " > >(cat > " +
                                                      dir.file("copy") + ")"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(read_file(dir.file("copy")), direct.out);
}

// A worker killed while a process its COMMAND left runs on: the campaign
// sees the worker's end and stops with the error, nothing left running.
TEST(CampaignProcesses, AWorkerKilledIsSeenWhateverItLeft)
{
    temp_dir dir;
    mkdir(dir.file("tmp").c_str(), 0777);
    const std::string slow = write_script(dir, "slow", "setsid @DIR@/sleeper 1000 &\n"
                                                       "@DIR@/sleeper 0.2\n" + RIGHT);
    const std::string out = dir.file("r");
    background_program p = start_background(
        campaign_command({"--seeds", "0:40", "--insns", "20", "--jobs", "2", "--out", out, "--dut", slow}),
        dir.file("tmp"));
    // A worker: a child of the campaign that is the campaign's program.
    pid_t worker = -1;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (worker < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        if (result_lines(read_file(out)).empty())
            continue;
        std::istringstream kids(read_file("/proc/" + std::to_string(p.pid) + "/task/" +
                                          std::to_string(p.pid) + "/children"));
        for (pid_t kid; kids >> kid;)
            if (read_file("/proc/" + std::to_string(kid) + "/cmdline").rfind(CAMPAIGN + '\0', 0) == 0)
                worker = kid;
    }
    ASSERT_GT(worker, 0) << "no worker found";
    kill(worker, SIGKILL);
    std::string err;
    int status = finish_background(p, &err, 20);
    EXPECT_EQ(exit_code(status), 4) << err;
    EXPECT_NE(err.find("a worker ended unexpectedly"), std::string::npos) << err;
    expect_nothing_left(dir, "a worker killed");
}

// A campaign that fails part way says how many seeds its file holds, and
// that is what the file holds: the finished lines before the failure are
// written.
TEST(CampaignProcesses, TheFailureCountsTheLinesTheFileHolds)
{
    temp_dir dir;
    // Seed 15's image cannot be written: a directory has its name.
    ASSERT_EQ(mkdir(dir.file("img").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("img/15.bin").c_str(), 0777), 0);
    program_result r = run_command(CAMPAIGN, {"--seeds", "0:20", "--insns", "20", "--jobs", "1",
                                              "--out", dir.file("r"), "--images", dir.file("img"),
                                              "--images-all"});
    EXPECT_TRUE(r.exited(3)) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("holds ([0-9]+) of 20 seeds"))) << r.err;
    EXPECT_EQ(std::stoul(m[1]), result_lines(read_file(dir.file("r"))).size()) << r.err;
    EXPECT_GT(std::stoul(m[1]), 0u) << "the finished lines before seed 15 are kept";
}

} // namespace

// SIGKILL while the campaign's first run of COMMAND (the image without
// templates) hangs: that run, what it started and the scratch directory go
// with the campaign.  A scratch directory that a killed run left all the
// same is removed by the next run, which leaves alone the ones whose runs
// are still going (their lock is held) and whatever else is in TMPDIR.
TEST(CampaignProcesses, SigkillInTheFirstRunLeavesNothingForLong)
{
    temp_dir dir;
    const std::string tmp = dir.file("tmp");
    mkdir(tmp.c_str(), 0777);
    const std::string cmd = write_script(dir, "cmd", "if [ -e @DIR@/hang ]; then\n"
                                                     "    setsid @DIR@/sleeper 1000 &\n"
                                                     "    exec @DIR@/sleeper 1000\n"
                                                     "fi\n" + RIGHT);
    const std::vector<std::string> args = {"--seeds", "0:3", "--insns", "10", "--jobs", "1",
                                           "--out", dir.file("r"), "--dut", cmd};
    std::ofstream(dir.file("hang")).flush();
    background_program p = start_background(campaign_command(args), tmp);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (processes_matching(dir.file("sleeper")).size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(processes_matching(dir.file("sleeper")).size(), 2u) << "the first run hangs";
    kill(p.pid, SIGKILL);
    int status = finish_background(p);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::string left;
    EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;
    // The first run's worker took the scratch directory with it.
    EXPECT_EQ(join(names_in(tmp), "\n"), "");

    // One that a killed run left where none of its processes was left to
    // remove it, one of a run that is going (this test holds its lock), and
    // names that are not the campaign's.
    const std::string stale = tmp + "/tarnwheel-campaign.Stale0";
    mkdir(stale.c_str(), 0777);
    std::ofstream(stale + "/1-0-0.bin").flush();
    const std::vector<std::string> kept = {"tarnwheel-campaign.Going0", "tarnwheel-campaign.notmine",
                                           "tarnwheel-bisect.Other0", "notes"};
    for (const std::string &name : kept)
        mkdir((tmp + "/" + name).c_str(), 0777);
    int held = open((tmp + "/tarnwheel-campaign.Going0").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    unlink(dir.file("hang").c_str());
    background_program again = start_background(campaign_command(args), tmp);
    std::string err;
    status = finish_background(again, &err);
    EXPECT_EQ(exit_code(status), 0) << err;
    close(held);
    std::vector<std::string> now = names_in(tmp);
    std::sort(now.begin(), now.end());
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(now, want);
    EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;
}
