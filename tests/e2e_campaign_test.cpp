// tarnwheel-campaign end to end: the real programs of both builds (the POWER
// one under its emulator off POWER), their results files byte for byte, set
// against the shells' own lines.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <map>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "campaign/results.h"
#include "e2e.h"
#include "objdump.h"

using namespace std::chrono_literals;

namespace {

const std::string MODEL_CAMPAIGN = TARNWHEEL_MODEL_CAMPAIGN;
const std::string POWER_CAMPAIGN = TARNWHEEL_CAMPAIGN;
const std::string WRONG_SIM = TARNWHEEL_WRONG_SIM; // the model with a wrong subf

enum class build { model, power };

std::vector<std::string> command(build b, const std::vector<std::string> &args)
{
    std::vector<std::string> cmd;
    if (b == build::power && std::string(TARNWHEEL_EMULATOR) != "")
        cmd.push_back(TARNWHEEL_EMULATOR);
    cmd.push_back(b == build::model ? MODEL_CAMPAIGN : POWER_CAMPAIGN);
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

program_result campaign(build b, const std::vector<std::string> &args)
{
    std::vector<std::string> cmd = command(b, args);
    return run_command(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
}

// The per-seed lines a shell prints for the seeds, with its carriage
// returns taken off: the shell is given the pool switches first.
std::vector<std::string> shell_lines(build b, const std::vector<std::string> &switches,
                                     uint64_t first, uint64_t nr_insns, uint64_t count)
{
    std::string input;
    for (size_t i = 0; i + 1 < switches.size(); i += 2)
        input += switches[i].substr(2) + " " + switches[i + 1] + "\r";
    input += "test_many " + std::to_string(first) + " " + std::to_string(nr_insns) + " " +
             std::to_string(count) + "\r";
    program_result r = b == build::model ? run_command(TARNWHEEL_MODEL_PROGRAM, {}, input)
                                         : run_program({}, input);
    EXPECT_TRUE(r.exited(0)) << r.err;
    static const std::regex line(R"(^[0-9]+ ([0-9a-f]{16}|exception .*)$)");
    std::vector<std::string> out;
    for (std::string l : lines_of(r.out)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (std::regex_match(l, line))
            out.push_back(l);
    }
    return out;
}

struct range_case {
    uint64_t first, count, nr_insns;
    std::vector<std::string> switches; // --enable/--disable and their patterns
};

// Every job count gives the same bytes, and the lines are the shell's.
void check_job_counts(build b, const range_case &c, const std::vector<unsigned> &jobs)
{
    std::vector<std::string> args = {"--seeds", std::to_string(c.first) + ":" + std::to_string(c.count),
                                     "--insns", std::to_string(c.nr_insns)};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    std::string first_out;
    for (unsigned j : jobs) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--jobs", std::to_string(j)});
        program_result r = campaign(b, a);
        ASSERT_TRUE(r.exited(0)) << join(a) << r.err;
        EXPECT_EQ(without_summary(r.err), "") << "no progress line when standard error is not a terminal, "
                                                 "only the summary";
        if (first_out.empty())
            first_out = r.out;
        else
            EXPECT_EQ(r.out, first_out) << "with --jobs " << j;
    }
    std::vector<std::string> shell = shell_lines(b, c.switches, c.first, c.nr_insns, c.count);
    ASSERT_EQ(shell.size(), c.count);
    EXPECT_EQ(result_lines(first_out), shell) << join(args);

    // The header names the pool the shell had; the totals count the lines.
    uint64_t faults = 0;
    for (const std::string &l : shell)
        faults += l.find(" exception ") != std::string::npos;
    std::vector<std::string> lines = lines_of(first_out);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "# tarnwheel-campaign results");
    if (b == build::model)
        EXPECT_EQ(lines[2], "# reference model");
    else // with the processor's name where the kernel gives one (not under QEMU)
        EXPECT_TRUE(std::regex_match(lines[2], std::regex("# reference host( [a-z0-9_]+)?"))) << lines[2];
    EXPECT_EQ(lines[3], "# insns " + std::to_string(c.nr_insns));
    EXPECT_EQ(lines[4], "# seeds " + std::to_string(c.first) + ":" + std::to_string(c.count));
    EXPECT_EQ(lines.back(), "# totals tests " + std::to_string(c.count) + " templates " +
                                std::to_string(c.count * c.nr_insns) + " faults " +
                                std::to_string(faults) + " differences 0");
}

TEST(CampaignModel, LinesAreTheShellsForEveryJobCount)
{
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const range_case cases[] = {
        {0, 300, 100, {}},
        {4294967292ull, 4, 10, {}}, // the last seeds the generator takes
        {1000, 40, 1000, {"--enable", "tw*", "--disable", "add*"}}, // traps fault
        {7, 30, 0, {}},
        {5, 20, 1, {"--disable", "*"}},
        {123456, 3, 8192, {"--enable", "*"}},
    };
    for (const range_case &c : cases)
        check_job_counts(build::model, c, {1, 2, cores});
}

// Under QEMU most test cases of useful length raise SIGILL: fault reports
// are results like checksums.
TEST(CampaignPower, LinesAreTheShellsForEveryJobCount)
{
    const range_case cases[] = {
        {0, 40, 100, {}},
        {500, 12, 0, {}},
    };
    for (const range_case &c : cases)
        check_job_counts(build::power, c, {1, 3});
}

TEST(CampaignModel, ShardsMergeIntoTheSingleRun)
{
    temp_dir dir;
    program_result whole = campaign(build::model, {"--seeds", "100:50", "--insns", "200"});
    ASSERT_TRUE(whole.exited(0)) << whole.err;
    for (unsigned k : {1u, 2u, 3u, 7u, 60u}) {
        std::vector<std::string> files;
        for (unsigned i = 0; i < k; i++) {
            std::string f = dir.file("s" + std::to_string(i) + "of" + std::to_string(k));
            program_result r = campaign(build::model, {"--seeds", "100:50", "--insns", "200",
                                                       "--shard", std::to_string(i) + "/" + std::to_string(k),
                                                       "--jobs", std::to_string(1 + i % 3), "--out", f});
            ASSERT_TRUE(r.exited(0)) << r.err;
            files.push_back(f);
        }
        std::reverse(files.begin(), files.end()); // the order of the files does not matter
        std::vector<std::string> args = {"--merge"};
        args.insert(args.end(), files.begin(), files.end());
        program_result m = campaign(build::model, args);
        ASSERT_TRUE(m.exited(0)) << m.err;
        EXPECT_EQ(m.out, whole.out) << k << " shards";
        args.insert(args.end(), {"--out", dir.file("merged")});
        ASSERT_TRUE(campaign(build::model, args).exited(0));
        EXPECT_EQ(read_file(dir.file("merged")), whole.out);
    }
}

// Each refusal is one line, a non-zero status, and the output file is not
// made or touched.
TEST(CampaignModel, MergeRefusesWhatIsNotOneCampaign)
{
    temp_dir dir;
    auto shard = [&](const std::string &name, const std::string &s, const std::string &insns) {
        program_result r = campaign(build::model, {"--seeds", "0:20", "--insns", insns, "--shard",
                                                   s, "--out", dir.file(name)});
        ASSERT_TRUE(r.exited(0)) << r.err;
    };
    shard("a0", "0/2", "50");
    shard("a1", "1/2", "50");
    shard("b1", "1/2", "51");
    shard("c0", "0/3", "50");
    std::string a1 = read_file(dir.file("a1"));
    std::string torn = a1.substr(0, a1.find("\n# totals") - 3);
    FILE *f = fopen(dir.file("a1torn").c_str(), "w");
    fwrite(torn.data(), 1, torn.size(), f);
    fclose(f);

    struct refusal {
        std::vector<std::string> files;
        std::string says;
    } cases[] = {
        {{"a0", "b1"}, "b1: a shard of another campaign than"},
        {{"a0", "a0"}, "overlaps"},
        {{"a0", "a1", "a1"}, "overlaps"},
        {{"a0"}, "seeds missing: shard 1/2 (seed 1 and on)"},
        {{"a0", "c0"}, "does not split the seeds as"},
        {{"a0", "a1torn"}, "a1torn: incomplete, seeds missing from seed"},
        {{"a0", "nosuchfile"}, "cannot read"},
    };
    for (const refusal &c : cases) {
        std::vector<std::string> args = {"--merge"};
        for (const std::string &n : c.files)
            args.push_back(dir.file(n));
        args.insert(args.end(), {"--out", dir.file("merged")});
        program_result r = campaign(build::model, args);
        EXPECT_TRUE(r.exited(3)) << join(c.files) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        bool exists = true;
        read_file(dir.file("merged"), &exists);
        EXPECT_FALSE(exists) << join(c.files);
    }
}

// A campaign started in its own process group, as a shell job is.
background_program start(const std::vector<std::string> &args)
{
    return start_background(command(build::model, args));
}

std::string read_all_fd(int fd)
{
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

TEST(CampaignModel, InterruptedAndResumedEqualsOneRun)
{
    // Long enough (about three seconds here) that the signal comes while it
    // runs, however late the loop below gets to see the first results: at a
    // second, a machine busy with other tests let it end first.
    const std::vector<std::string> args = {"--seeds", "0:30000", "--insns", "8192", "--jobs", "2"};
    program_result whole = campaign(build::model, args);
    ASSERT_TRUE(whole.exited(0)) << whole.err;

    struct stop_case {
        int sig;
        bool group; // Ctrl-C reaches the whole process group
    } cases[] = {{SIGINT, true}, {SIGTERM, false}};
    for (const stop_case &c : cases) {
        temp_dir dir;
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--out", dir.file("r")});
        background_program bg = start(a);
        // Whenever it is looked at, the file ends with a whole line.
        size_t results = 0;
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (results < 20 && std::chrono::steady_clock::now() < deadline) {
            std::string now = read_file(dir.file("r"));
            if (!now.empty()) {
                ASSERT_EQ(now.back(), '\n');
            }
            results = result_lines(now).size();
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GE(results, 20u) << "no results appeared";
        kill(c.group ? -bg.pid : bg.pid, c.sig);
        std::string err;
        int status = finish_background(bg, &err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig) << status << err;
        EXPECT_NE(err.find("interrupted"), std::string::npos) << err;

        std::string part = read_file(dir.file("r"));
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(part.back(), '\n');
        EXPECT_LT(part.size(), whole.out.size()) << "stopped before the end";
        EXPECT_EQ(whole.out.compare(0, part.size(), part), 0) << "every written line is right";

        program_result resumed = campaign(build::model, a);
        EXPECT_TRUE(resumed.exited(0)) << resumed.err;
        EXPECT_EQ(read_file(dir.file("r")), whole.out);
    }
}

TEST(CampaignModel, ResumeRepairsATornLineAndLeavesACompleteFile)
{
    temp_dir dir;
    const std::vector<std::string> base = {"--seeds", "3:200", "--insns", "50", "--out", dir.file("r")};
    program_result whole = campaign(build::model, base);
    ASSERT_TRUE(whole.exited(0)) << whole.err;
    const std::string full = read_file(dir.file("r"));

    size_t header_end = full.find("\n3 ") + 1;
    size_t tenth = header_end;
    for (int i = 0; i < 10; i++)
        tenth = full.find('\n', tenth) + 1;
    // Cut inside a header line, at a line end, inside a result line, and
    // just before the totals.
    const size_t cuts[] = {0, 12, header_end, tenth, tenth + 5, full.rfind("# totals"),
                           full.rfind("# totals") + 4};
    for (size_t cut : cuts) {
        FILE *f = fopen(dir.file("r").c_str(), "w");
        fwrite(full.data(), 1, cut, f);
        fclose(f);
        std::vector<std::string> a = base;
        a.insert(a.end(), {"--jobs", "3"});
        program_result r = campaign(build::model, a);
        EXPECT_TRUE(r.exited(0)) << cut << r.err;
        EXPECT_EQ(read_file(dir.file("r")), full) << "cut at " << cut;
    }
    // A complete file is left as it is.
    struct stat before, after;
    stat(dir.file("r").c_str(), &before);
    program_result again = campaign(build::model, base);
    EXPECT_TRUE(again.exited(0));
    EXPECT_NE(again.err.find("is complete"), std::string::npos) << again.err;
    stat(dir.file("r").c_str(), &after);
    EXPECT_EQ(read_file(dir.file("r")), full);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(Campaign, BadInputIsOneClearLineAndLosesNothing)
{
    temp_dir dir;
    ASSERT_TRUE(campaign(build::model, {"--seeds", "0:10", "--insns", "10", "--out", dir.file("other")})
                    .exited(0));
    const std::string other = read_file(dir.file("other"));
    {
        FILE *f = fopen(dir.file("garbage").c_str(), "w");
        fputs("precious notes\n", f);
        fclose(f);
    }
    struct bad {
        build b;
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {build::model, {"--seeds", "10", "--insns", "10"}, 2, "malformed --seeds '10'"},
        {build::model, {"--seeds", "a:5", "--insns", "10"}, 2, "malformed --seeds"},
        {build::model, {"--seeds", "1:-2", "--insns", "10"}, 2, "malformed --seeds"},
        {build::model, {"--seeds", "18446744073709551616:1", "--insns", "10"}, 2, "malformed --seeds"},
        // Seeds are 32-bit: a range that passes 4294967295 would repeat test cases.
        {build::model, {"--seeds", "4294967296:1", "--insns", "10"}, 2,
         "--seeds 4294967296:1 goes beyond seed 4294967295 (the generator takes 32-bit seeds)"},
        {build::model, {"--seeds", "4294967295:2", "--insns", "10"}, 2, "goes beyond seed 4294967295"},
        {build::model, {"--seeds", "0:4294967297", "--insns", "10"}, 2, "goes beyond seed 4294967295"},
        {build::model, {"--seeds", "18446744073709551614:4", "--insns", "10"}, 2, "goes beyond seed"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--out", dir.file("x"), "--dut", WRONG_SIM,
                        "wrong", "a\nb"}, 2, "word 3 of the --dut COMMAND holds the control character 0x0a"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--dut=" + WRONG_SIM + "\r", "wrong"}, 2,
         "word 1 of the --dut COMMAND holds the control character 0x0d"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--dut", WRONG_SIM, "wrong\t"}, 2,
         "control character 0x09"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--dut", WRONG_SIM, "\x7f"}, 2,
         "control character 0x7f"},
        {build::model, {"--seeds", "0:1"}, 2, "--insns N is required"},
        {build::model, {"--seeds", "0:1", "--insns", "8193"}, 2, "above the largest count, 8192"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--shard", "3/2"}, 2, "malformed --shard '3/2'"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--shard", "0/0"}, 2, "malformed --shard"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--jobs", "0"}, 2, "--jobs 0"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--enable", "nosuch"}, 2,
         "unknown template pattern 'nosuch'"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--disable", "zz*"}, 2,
         "unknown template pattern 'zz*'"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--disable", "*"}, 2, "No instruction enabled"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--frobnicate"}, 2, "unknown option --frobnicate"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--out", dir.file("no/such/dir")}, 3,
         "cannot open"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--out", dir.path()}, 3, "cannot"},
        {build::model, {"--seeds", "0:10", "--insns", "11", "--out", dir.file("other")}, 3,
         "holds another campaign"},
        {build::model, {"--seeds", "0:11", "--insns", "10", "--out", dir.file("other")}, 3,
         "holds another campaign"},
        {build::model, {"--seeds", "0:11", "--insns", "10", "--out", dir.file("other"), "--locate",
                        "--dut", WRONG_SIM, "wrong"}, 3, "holds another campaign"},
        {build::model, {"--seeds", "0:10", "--insns", "10", "--out", dir.file("garbage")}, 3,
         "not a results file of this campaign"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--compare"}, 2, "--compare needs the POWER build"},
        {build::power, {"--seeds", "0:1", "--insns", "10", "--dut", "true"}, 2, "--dut needs the model build"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--locate", "--dut", "true"}, 2,
         "--locate needs --out FILE"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--out", dir.file("x"), "--locate"}, 2,
         "--locate needs --dut COMMAND"},
        {build::power, {"--seeds", "0:1", "--insns", "10", "--out", dir.file("x"), "--locate"}, 2,
         "--locate needs --compare"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--images", dir.file("i")}, 2,
         "add --images-all"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--timeout", "5"}, 2,
         "--timeout is for --dut"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--timeout", "x", "--dut", "true"}, 2,
         "malformed --timeout 'x'"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--dut", "true"}, 3,
         "the --dut COMMAND fails already on the image of seed 0 without templates: no result"},
        {build::model, {"--seeds", "0:1", "--insns", "10", "--dut", dir.file("no-such-program")}, 3,
         "cannot run the --dut COMMAND"},
    };
    for (const bad &c : cases) {
        program_result r = campaign(c.b, c.args);
        EXPECT_TRUE(r.exited(c.status)) << join(c.args) << ": " << r.status << " " << r.err;
        EXPECT_EQ(r.err.rfind("tarnwheel-campaign: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << join(c.args) << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "") << join(c.args);
    }
    EXPECT_EQ(read_file(dir.file("other")), other);
    EXPECT_EQ(read_file(dir.file("garbage")), "precious notes\n");
    for (const std::string name : {"x", "x.diverged", "other.diverged"}) {
        bool made = true;
        read_file(dir.file(name), &made);
        EXPECT_FALSE(made) << name << ": a refused campaign makes no file";
    }
}

// The progress line is rewritten every quarter of a second, so a campaign
// that ends sooner shows only its first line (no rate yet, "? left").  The
// campaign here is far longer than the test waits: the terminal is read
// until the line shows a rate and the time left, then the campaign is
// interrupted and must still print its summary.
TEST(CampaignModel, ProgressOnATerminalOnly)
{
    int master;
    std::vector<std::string> cmd = command(build::model, {"--seeds", "0:1000000", "--insns", "8192", "--jobs", "2"});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        dup2(out[1], 1); // the results go to a pipe, the progress to the terminal
        close(out[0]);
        close(out[1]);
        exec_command(cmd);
    }
    close(out[1]);
    std::thread drain([&] { read_all_fd(out[0]); });
    const std::regex running(R"(\r[0-9]+/1000000 seeds, [0-9]+ tests/s, 0 differences, [0-9hms]+ left)");
    std::string tty;
    char buf[4096];
    auto read_some = [&](int timeout_ms) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return true;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false; // the campaign has ended
        tty.append(buf, static_cast<size_t>(n));
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::regex_search(tty, running) && std::chrono::steady_clock::now() < deadline)
        if (!read_some(100))
            break;
    kill(pid, SIGINT);
    while (read_some(10000)) {
    }
    drain.join();
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << tty;
    EXPECT_TRUE(std::regex_search(tty, running)) << tty;
    EXPECT_TRUE(std::regex_search(tty, std::regex(R"([0-9]+ seeds in [0-9.]+ s, [0-9]+ tests/s)"))) << tty;
    EXPECT_NE(tty.find("interrupted"), std::string::npos) << tty;
    close(master);
}

std::string objdump(const std::vector<std::string> &args)
{
    program_result r = run_command(TARNWHEEL_OBJDUMP, args);
    EXPECT_TRUE(r.exited(0)) << r.err;
    return r.out;
}

uint32_t word_at(const std::string &bin, uint64_t addr)
{
    uint32_t w = 0;
    for (int b = 3; b >= 0; b--)
        w = w << 8 | static_cast<unsigned char>(bin.at(addr + b));
    return w;
}

// Batch mode takes the campaign's --enable and --disable (and --generator
// in any order with them): its pair of a reduced pool is the campaign's
// image of the same pool, in both draws, and differs from the full pool's.
// A pattern that names nothing is refused and writes nothing; three
// arguments are still FILE SEED NR_INSNS whatever they look like.
TEST(CampaignModel, BatchImagesOfAReducedPool)
{
    struct pool_case {
        std::vector<std::string> switches, draw;
    };
    const std::vector<pool_case> cases = {
        {{"--disable", "add*", "--enable", "icbi", "--disable", "*", "--enable", "x*"}, {}},
        {{"--disable", "ls_*", "--enable", "maddld"}, {"--generator", "wide"}},
        {{"--profile", "portable", "--enable", "divw"}, {}},
        {{"--profile", "portable"}, {"--generator", "wide"}},
    };
    for (const pool_case &c : cases) {
        temp_dir dir;
        SCOPED_TRACE(join(c.switches) + join(c.draw));
        std::vector<std::string> args = {"--seeds", "5:2", "--insns", "400", "--images",
                                         dir.file("img"), "--images-all"};
        args.insert(args.end(), c.draw.begin(), c.draw.end());
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        program_result r = campaign(build::model, args);
        ASSERT_TRUE(r.exited(0)) << r.err;
        for (const std::string s : {"5", "6"}) {
            // The switches before the generator: batch mode applies the
            // draw first, as the campaign does.
            std::vector<std::string> batch = c.switches;
            batch.insert(batch.end(), c.draw.begin(), c.draw.end());
            for (const std::string &a : {dir.file("b"), s, std::string("400")})
                batch.push_back(a);
            program_result b = run_command(TARNWHEEL_MODEL_PROGRAM, batch);
            ASSERT_TRUE(b.exited(0)) << b.err;
            EXPECT_EQ(read_file(dir.file("b.bin")), read_file(dir.file("img/" + s + ".bin"))) << s;
            EXPECT_EQ(read_file(dir.file("b.out")), read_file(dir.file("img/" + s + ".out"))) << s;

            std::vector<std::string> full = c.draw;
            for (const std::string &a : {dir.file("f"), s, std::string("400")})
                full.push_back(a);
            ASSERT_TRUE(run_command(TARNWHEEL_MODEL_PROGRAM, full).exited(0));
            EXPECT_NE(read_file(dir.file("f.bin")), read_file(dir.file("b.bin"))) << s;
        }
    }

    temp_dir dir;
    program_result bad = run_command(TARNWHEEL_MODEL_PROGRAM,
                                     {"--disable", "add*", "--enable", "bcl", dir.file("t"), "1", "10"});
    EXPECT_TRUE(bad.exited(4)) << bad.status;
    EXPECT_EQ(bad.err, "tarnwheel: unknown template pattern 'bcl' (--enable)\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    program_result profile = run_command(TARNWHEEL_MODEL_PROGRAM, {"--profile", "pentium", dir.file("t"), "1", "10"});
    EXPECT_TRUE(profile.exited(4)) << profile.status;
    EXPECT_EQ(profile.err, "tarnwheel: unknown profile pentium (power9 or portable)\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    program_result named = run_command(TARNWHEEL_MODEL_PROGRAM, {"--enable", "1", "10"},
                                       "", dir.path());
    EXPECT_TRUE(named.exited(0)) << named.err;
    EXPECT_EQ(sorted_names_in(dir.path()), (std::vector<std::string>{"--enable.bin", "--enable.out"}));
}

// A correct core that is not a POWER9 (wrong_sim's "other": other results
// where the ISA leaves them undefined, a store-conditional that stores with
// a reservation of another address or size, an icbi that never faults)
// differs on many seeds of the default profile, and on none of the portable
// one, in both draws.  The last pair draws little but the classic
// load/store groups, whose store-conditionals cannot be disabled: only the
// portable draw's rule for them keeps the core in agreement.
TEST(CampaignModel, APortableProfileLeavesNothingUndefined)
{
    struct Case {
        std::vector<std::string> args;
        bool portable;
    };
    const std::vector<std::string> groups = {"--disable", "*", "--enable", "addi"};
    const std::vector<Case> cases = {
        {{}, false}, {{}, true}, {{"--generator", "wide"}, false}, {{"--generator", "wide"}, true},
        {groups, false}, {groups, true},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--seeds", "1:80", "--insns", "1000", "--jobs", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.portable)
            for (const char *a : {"--profile", "portable"})
                args.push_back(a);
        SCOPED_TRACE(join(args));
        for (const std::string &a : {std::string("--dut"), WRONG_SIM, std::string("other")})
            args.push_back(a);
        program_result r = campaign(build::model, args);
        size_t differing = 0;
        for (const std::string &l : result_lines(r.out))
            differing += l.find(" # differs: ") != std::string::npos;
        if (c.portable) {
            EXPECT_TRUE(r.exited(0)) << r.status << r.err;
            EXPECT_EQ(differing, 0u);
            EXPECT_NE(r.out.find("\n# profile portable\n# seeds 1:80\n"), std::string::npos) << r.out.substr(0, 400);
        } else {
            EXPECT_TRUE(r.exited(1)) << r.status << r.err;
            EXPECT_GE(differing, c.args == groups ? 20u : 60u);
            EXPECT_EQ(r.out.find("# profile"), std::string::npos);
        }
    }
    program_result bad = campaign(build::model, {"--seeds", "1:1", "--insns", "1", "--profile", "pentium"});
    EXPECT_TRUE(bad.exited(2)) << bad.status;
    EXPECT_NE(bad.err.find("unknown profile 'pentium' (power9 or portable)"), std::string::npos) << bad.err;
}

// With --dut the line is the reference the processor under test is
// compared with: the image's run on the model.  An icbi below the test
// memory faults in the host form alone (the image's memory starts at 0), so
// a right processor's seed shows the fault in the line only where the image
// faults too, and no seed differs.
TEST(CampaignModel, WithADutTheLineIsTheImageRun)
{
    temp_dir dir;
    program_result r = campaign(build::model, {"--seeds", "1:40", "--insns", "100", "--enable", "icbi",
                                               "--images", dir.file("img"), "--images-all", "--dut",
                                               WRONG_SIM, "right"});
    ASSERT_TRUE(r.exited(0)) << r.status << r.err;
    size_t faults = 0;
    for (const std::string &l : result_lines(r.out)) {
        const std::string seed = l.substr(0, l.find(' '));
        program_result sim = run_command(TARNWHEEL_SIM_PROGRAM, {dir.file("img/" + seed + ".bin")});
        const bool fault = l.find(" exception ") != std::string::npos;
        faults += fault;
        EXPECT_EQ(fault, sim.exited(3)) << l << "\n" << sim.err;
    }
    EXPECT_GT(faults, 0u) << "icbi outside the image faults in both";
}

// The images of every seed: the batch pair as batch mode writes it, the
// $readmemh words of that image, and an ELF file whose code objdump
// disassembles as the instruction listing says.
TEST(CampaignModel, ImagesForDesigners)
{
    temp_dir dir;
    const std::string n = "300";
    program_result r = campaign(build::model, {"--seeds", "40:3", "--insns", n, "--images",
                                               dir.file("img"), "--images-all"});
    ASSERT_TRUE(r.exited(0)) << r.err;
    for (const std::string s : {"40", "41", "42"}) {
        const std::string base = dir.file("img/" + s);
        ASSERT_TRUE(run_command(TARNWHEEL_MODEL_PROGRAM, {dir.file("batch"), s, n}).exited(0));
        const std::string bin = read_file(base + ".bin");
        EXPECT_EQ(bin, read_file(dir.file("batch.bin"))) << s;
        EXPECT_EQ(read_file(base + ".out"), read_file(dir.file("batch.out"))) << s;
        ASSERT_EQ(bin.size(), 131072u);

        // .hex: the image as 64-bit little-endian words, one per line.
        std::vector<std::string> hex = lines_of(read_file(base + ".hex"));
        ASSERT_EQ(hex.size(), bin.size() / 8);
        for (size_t i = 0; i < hex.size(); i++) {
            char want[17];
            snprintf(want, sizeof want, "%08x%08x", word_at(bin, 8 * i + 4), word_at(bin, 8 * i));
            ASSERT_EQ(hex[i], want) << s << " word " << i;
        }

        // .elf: one loadable segment at 0, entry at the reset vector.
        const std::string elf = base + ".elf";
        EXPECT_NE(objdump({"-f", elf}).find("start address 0x0000000000000100"), std::string::npos);
        std::string headers = objdump({"-p", elf});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(headers, m, std::regex(R"(LOAD off +0x[0-9a-f]+ vaddr 0x0+ paddr 0x0+ align 2\*\*16\n +filesz 0x0+20000 memsz 0x0+20000 flags rwx)")))
            << headers;
        EXPECT_EQ(headers.find("LOAD", m.position() + 4), std::string::npos) << "one segment";

        std::map<std::string, uint64_t> sym;
        std::istringstream syms(objdump({"-t", elf}));
        for (std::string l; std::getline(syms, l);) {
            std::smatch sm;
            if (std::regex_match(l, sm, std::regex(R"(([0-9a-f]{16}) g .* (\S+))")))
                sym[sm[2]] = std::stoull(sm[1], nullptr, 16);
        }
        EXPECT_EQ(sym["_start"], 0x100u);
        EXPECT_EQ(sym["tarnwheel_testcase"], 0x10000u);
        EXPECT_EQ(sym["tarnwheel_window"], 0x1c000u);
        EXPECT_EQ(word_at(bin, sym["tarnwheel_trap"]), 0x7fe00008u) << "tw 31,0,0";
        EXPECT_EQ(bin.find_first_not_of('\0', sym["tarnwheel_trap"] + 4), std::string::npos)
            << "the trap ends the code";

        // objdump's disassembly of the code: the image's words, and among
        // them, in order, every word the listing names.
        std::istringstream dis(objdump({"-d", "-M", "power9", elf}));
        static const std::regex insn_line(
            R"( +([0-9a-f]+):\t([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2}) \t(.*))");
        std::vector<std::pair<uint32_t, std::string>> text; // from the first template on
        uint64_t next = 0x10000;
        for (std::string l; std::getline(dis, l);) {
            std::smatch im;
            if (!std::regex_match(l, im, insn_line))
                continue;
            uint64_t addr = std::stoull(im[1], nullptr, 16);
            if (addr < 0x10000)
                continue;
            ASSERT_EQ(addr, next) << "the code is disassembled without a gap";
            next += 4;
            uint32_t w = static_cast<uint32_t>(std::stoul(std::string(im[5]) + std::string(im[4]) +
                                                          std::string(im[3]) + std::string(im[2]), nullptr, 16));
            ASSERT_EQ(w, word_at(bin, addr)) << std::hex << addr;
            if (addr >= sym["tarnwheel_templates"])
                text.emplace_back(w, im[6]);
        }
        EXPECT_EQ(next, sym["tarnwheel_trap"] + 4);

        // The same words disassembled from the raw image say the same.
        std::istringstream raw(objdump({"-D", "-b", "binary", "-m", "powerpc:common64", "-M", "power9",
                                        "-EL", "--start-address=" + std::to_string(sym["tarnwheel_templates"]),
                                        "--stop-address=" + std::to_string(next), base + ".bin"}));
        size_t k = 0;
        // Branch targets: "0x1043c" from raw bytes, "1043c <symbol+off>" from the ELF.
        static const std::regex annotation(R"( *<[^>]*>|0x)");
        for (std::string l; std::getline(raw, l);) {
            std::smatch im;
            if (!std::regex_match(l, im, insn_line))
                continue;
            ASSERT_LT(k, text.size());
            EXPECT_EQ(std::regex_replace(std::string(im[6]), annotation, ""),
                      std::regex_replace(text[k].second, annotation, ""))
                << std::hex << im[1];
            k++;
        }
        EXPECT_EQ(k, text.size());

        program_result listing = run_command(TARNWHEEL_MODEL_PROGRAM, {}, "set insns 1\rtest " + s + " " + n + "\r");
        static const std::regex listed(R"(^([0-9a-f]{16}) (\S+)\r?$)");
        size_t at = 0, listed_words = 0;
        for (const std::string &l : lines_of(listing.out)) {
            std::smatch lm;
            if (!std::regex_match(l, lm, listed))
                continue;
            uint32_t w = static_cast<uint32_t>(std::stoull(lm[1], nullptr, 16));
            while (at < text.size() && text[at].first != w)
                at++;
            ASSERT_LT(at, text.size()) << "listed word " << lm[1] << " (" << lm[2] << ") not in the ELF";
            at++;
            listed_words++;
        }
        EXPECT_EQ(listed_words, 300u);
    }

    // A seed whose reference run faulted keeps its image but, as in batch
    // mode, has no expected registers.
    r = campaign(build::model, {"--seeds", "0:40", "--insns", "1000", "--enable", "tw*", "--images",
                                dir.file("faults"), "--images-all"});
    ASSERT_TRUE(r.exited(0)) << r.err;
    size_t faults = 0;
    for (const std::string &l : result_lines(r.out)) {
        std::string seed = l.substr(0, l.find(' '));
        bool has_out = false;
        read_file(dir.file("faults/" + seed + ".out"), &has_out);
        bool fault = l.find(" exception ") != std::string::npos;
        faults += fault;
        EXPECT_EQ(has_out, !fault) << l;
        EXPECT_EQ(read_file(dir.file("faults/" + seed + ".bin")).size(), 131072u);
    }
    EXPECT_GT(faults, 0u);
}

// ---- Processors under test ------------------------------------------------

std::vector<uint64_t> marked_seeds(const std::vector<std::string> &lines)
{
    std::vector<uint64_t> seeds;
    for (const std::string &l : lines)
        if (l.find(" # differs: ") != std::string::npos)
            seeds.push_back(std::stoull(l));
    return seeds;
}

// The reports in a reports file, with the finder's count of runs taken out:
// the campaign hands it the full count's result it has, a standalone search
// runs that count itself.
std::string without_run_counts(const std::string &s)
{
    return std::regex_replace(s, std::regex(R"( \([0-9]+ runs\))"), "");
}

// The model build against images run by a processor under test: the model
// itself, and the model with one wrong instruction (every subf).
TEST(CampaignModel, DutAgainstTheModel)
{
    temp_dir dir;
    const std::vector<std::string> range = {"--seeds", "0:24", "--insns", "100"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = range;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    program_result plain = campaign(build::model, range);
    ASSERT_TRUE(plain.exited(0)) << plain.err;
    const std::vector<std::string> plain_lines = result_lines(plain.out);

    // A right processor: the same lines, nothing differs.
    program_result right = campaign(build::model, with({"--jobs", "3", "--dut", WRONG_SIM, "right", "{}"}));
    EXPECT_TRUE(right.exited(0)) << right.err;
    EXPECT_EQ(result_lines(right.out), plain_lines);
    EXPECT_NE(right.out.find("\n# compare dut " + WRONG_SIM + " right {}\n"), std::string::npos);

    // A wrong one: the reference's lines, each differing seed marked with
    // the processor's result, counted, its images written and its report
    // the one tarnwheel-bisect gives.
    const std::string out = dir.file("r");
    program_result wrong = campaign(build::model, with({"--jobs", "2", "--out", out, "--locate",
                                                        "--images", dir.file("img"), "--dut", WRONG_SIM,
                                                        "wrong"}));
    EXPECT_TRUE(wrong.exited(1)) << wrong.err;
    const std::string file = read_file(out);
    std::vector<std::string> lines = result_lines(file);
    ASSERT_EQ(lines.size(), plain_lines.size());
    std::vector<uint64_t> seeds = marked_seeds(lines);
    ASSERT_GT(seeds.size(), 5u);
    ASSERT_LT(seeds.size(), lines.size()) << "a test case without subf agrees";
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i] == plain_lines[i])
            continue;
        const std::string marked = plain_lines[i] + " # differs: dut ";
        EXPECT_EQ(lines[i].substr(0, marked.size()), marked);
        EXPECT_TRUE(std::regex_match(lines[i].substr(marked.size()), std::regex("[0-9a-f]{16}"))) << lines[i];
    }
    EXPECT_NE(file.find(" differences " + std::to_string(seeds.size()) + "\n"), std::string::npos);

    std::string reports;
    for (uint64_t seed : seeds) {
        program_result b = run_command(TARNWHEEL_BISECT_PROGRAM, {std::to_string(seed), "100", "--", WRONG_SIM, "wrong"});
        EXPECT_TRUE(b.exited(1)) << b.err;
        reports += campaign::report_block(seed, b.out);
        bool exists = false;
        read_file(dir.file("img/" + std::to_string(seed) + ".elf"), &exists);
        EXPECT_TRUE(exists) << "the images of differing seed " << seed;
    }
    const std::string diverged = read_file(out + ".diverged");
    EXPECT_EQ(without_run_counts(diverged), without_run_counts(reports));
    bool exists = true;
    read_file(dir.file("img/" + std::to_string(seeds[0] == 0 ? 1 : 0) + ".bin"), &exists);
    EXPECT_EQ(exists, seeds[0] == 0 && seeds.size() > 1 && seeds[1] == 1) << "only differing seeds' images";

    // Resumed from a torn reports file, or from reports that stop before
    // the lines do: the seeds without a whole report run again.
    std::vector<std::string> full_lines = lines_of(file);
    const size_t header_lines = full_lines.size() - lines.size() - 1;
    struct cut_case {
        size_t lines;       // result lines left in FILE
        size_t report_cut;  // bytes left in FILE.diverged
    } cuts[] = {{16, diverged.size() / 2}, {8, diverged.size()}, {lines.size(), diverged.size() - 1}};
    for (const cut_case &c : cuts) {
        std::string head;
        for (size_t i = 0; i < header_lines + c.lines; i++)
            head += full_lines[i] + "\n";
        FILE *f = fopen(out.c_str(), "w");
        fputs(head.c_str(), f);
        fclose(f);
        f = fopen((out + ".diverged").c_str(), "w");
        fwrite(diverged.data(), 1, c.report_cut, f);
        fclose(f);
        program_result r = campaign(build::model, with({"--out", out, "--locate", "--dut", WRONG_SIM, "wrong"}));
        EXPECT_TRUE(r.exited(1)) << r.err;
        EXPECT_EQ(read_file(out), file) << c.lines << " lines, " << c.report_cut << " report bytes";
        EXPECT_EQ(without_run_counts(read_file(out + ".diverged")), without_run_counts(diverged))
            << c.lines << " lines, " << c.report_cut << " report bytes";
    }

    // A processor that hangs or faults gives no result: a difference, not
    // an error of the campaign.
    program_result hang = campaign(build::model, {"--seeds", std::to_string(seeds[0]) + ":2", "--insns", "100",
                                                  "--timeout", "0.5", "--dut", WRONG_SIM, "hang"});
    EXPECT_TRUE(hang.exited(1)) << hang.err;
    EXPECT_TRUE(std::regex_search(hang.out, std::regex(" # differs: dut no result \\([^\n]*\\)\n"))) << hang.out;
    program_result fault = campaign(build::model, {"--seeds", std::to_string(seeds[0]) + ":1", "--insns", "100",
                                                   "--dut", WRONG_SIM, "fault"});
    EXPECT_TRUE(fault.exited(1)) << fault.err;
    EXPECT_NE(fault.out.find(" # differs: dut no result ("), std::string::npos) << fault.out;
}

// --locate probes as tarnwheel-bisect does: with a core whose stores into
// the window store a wrong byte, the search of seed 3 ends at a load, and
// the report names the store behind it (tarnwheel-bisect's answer, tested
// there); a wide seed's report names the wrong word of its group.
TEST(CampaignModel, LocateNamesTheStoreBehindALoad)
{
    temp_dir dir;
    struct Case {
        std::vector<std::string> args;
        const char *report;
    } cases[] = {
        {{"--seeds", "3:1", "--insns", "1000"},
         "divergence: seed 3, count 1000, template 257 \\([0-9]+ runs\\)\n"
         "template: 000000000001085c fa300001 stdu [^\n]*\n(?:[^\n]*\n){2}"
         "differs: mem\\[000000000001c020\\] dut=01 model=00 was=00\n"
         "probe: found by a probe image: count 257 [^\n]* the search named template 993, [0-9a-f]{16} [0-9a-f]{8} lhzx "},
        {{"--generator", "wide", "--seeds", "28:1", "--insns", "1000"},
         "\nword: 00000000000105b4 f8bd000c std std r5,12\\(r29\\), word 3 of the group's 7: "},
    };
    for (const Case &c : cases) {
        const std::string out = dir.file("store");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", out, "--locate", "--dut", TARNWHEEL_WRONG_STORE_SIM});
        program_result r = campaign(build::model, args);
        EXPECT_TRUE(r.exited(1)) << r.err;
        const std::string report = read_file(out + ".diverged");
        EXPECT_TRUE(std::regex_search(report, std::regex(c.report))) << report;
        for (const char *suffix : {"", ".diverged", ".summary"})
            unlink((out + suffix).c_str());
    }
}

// The POWER build under QEMU against the model: QEMU is a real processor
// under test here, which rejects words with reserved bits set.
TEST(CampaignPower, CompareWithTheModel)
{
    temp_dir dir;
    const std::vector<std::string> range = {"--seeds", "0:16", "--insns", "60"};
    program_result model = campaign(build::model, range);
    ASSERT_TRUE(model.exited(0)) << model.err;
    std::vector<std::string> args = range;
    args.insert(args.end(), {"--compare", "--jobs", "3", "--out", dir.file("r"), "--locate"});
    program_result r = campaign(build::power, args);
    EXPECT_TRUE(r.exited(1)) << r.err;
    std::vector<std::string> lines = result_lines(read_file(dir.file("r")));
    std::vector<std::string> model_lines = result_lines(model.out);
    std::vector<std::string> host_lines = shell_lines(build::power, {}, 0, 60, 16);
    ASSERT_EQ(lines.size(), 16u);
    ASSERT_EQ(host_lines.size(), 16u);
    size_t differing = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        size_t mark = lines[i].find(" # differs: model ");
        if (mark == std::string::npos) {
            EXPECT_EQ(lines[i], host_lines[i]);
            EXPECT_EQ(lines[i], model_lines[i]) << "agreeing seeds agree";
            continue;
        }
        differing++;
        EXPECT_EQ(lines[i].substr(0, mark), host_lines[i]);
        std::string model_rest = model_lines[i].substr(model_lines[i].find(' ') + 1);
        EXPECT_EQ(lines[i].substr(mark + 18), model_rest);
        EXPECT_NE(host_lines[i], model_lines[i]);
    }
    ASSERT_GT(differing, 0u);

    // The reports are the shell's, with compare set.
    program_result sh = run_program({}, "set compare 1\rtest_many 0 60 16\r");
    std::string shell_text = sh.out;
    shell_text.erase(std::remove(shell_text.begin(), shell_text.end(), '\r'), shell_text.end());
    std::string diverged = read_file(dir.file("r.diverged"));
    size_t blocks = 0;
    EXPECT_EQ(campaign::report_prefix(diverged, marked_seeds(lines), blocks), diverged.size());
    EXPECT_EQ(blocks, differing);
    std::istringstream in(diverged);
    for (std::string heading; std::getline(in, heading);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(heading, m, std::regex(R"(## seed [0-9]+ \(([0-9]+) bytes\))"))) << heading;
        std::string report(std::stoul(m[1]), '\0');
        in.read(report.data(), static_cast<std::streamsize>(report.size()));
        EXPECT_NE(shell_text.find(report), std::string::npos) << report;
    }
}

// The processes whose command line mentions `text`.
// Ctrl-C while the processor under test hangs: the campaign stops at once
// and leaves none of its processes behind.
TEST(CampaignModel, InterruptedWhileTheProcessorHangs)
{
    temp_dir dir;
    const std::string sim = dir.file("hanging-sim");
    ASSERT_EQ(symlink(WRONG_SIM.c_str(), sim.c_str()), 0);
    background_program bg = start({"--seeds", "1:30", "--insns", "100", "--jobs", "3", "--out", dir.file("r"),
                           "--dut", sim, "hang"});
    // A run whose test case has no subf ends and the next one starts, so the
    // count may dip for a moment: the first count of 7 is the one that counts.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    size_t seen = 0;
    while ((seen = process_entries_matching(sim).size()) < 7 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(seen, 7u) << "the campaign, its three workers and their hanging runs";
    kill(-bg.pid, SIGINT);
    std::string err;
    int status = finish_background(bg, &err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << err;
    EXPECT_EQ(processes_matching(sim), std::vector<std::string>{});
}

// Located shards merge into the single run's results and reports.
TEST(CampaignModel, LocatedShardsMergeWithTheirReports)
{
    temp_dir dir;
    auto run = [&](const std::string &out, const std::vector<std::string> &extra) {
        std::vector<std::string> a = {"--seeds", "0:24", "--insns", "100", "--out", out, "--locate"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.insert(a.end(), {"--dut", WRONG_SIM, "wrong"});
        program_result r = campaign(build::model, a);
        EXPECT_TRUE(r.exited(1)) << r.err;
    };
    run(dir.file("whole"), {});
    std::vector<std::string> args = {"--merge"};
    for (int i = 0; i < 3; i++) {
        run(dir.file("s" + std::to_string(i)), {"--shard", std::to_string(i) + "/3"});
        args.push_back(dir.file("s" + std::to_string(i)));
    }
    args.insert(args.end(), {"--out", dir.file("merged")});
    program_result m = campaign(build::model, args);
    EXPECT_TRUE(m.exited(1)) << m.err;
    EXPECT_EQ(read_file(dir.file("merged")), read_file(dir.file("whole")));
    EXPECT_EQ(read_file(dir.file("merged.diverged")), read_file(dir.file("whole.diverged")));

    // A shard whose reports are lost: refused, nothing written.
    ASSERT_EQ(unlink(dir.file("s1.diverged").c_str()), 0);
    args.back() = dir.file("again");
    program_result r = campaign(build::model, args);
    EXPECT_TRUE(r.exited(3)) << r.err;
    EXPECT_NE(r.err.find("no report of differing seed"), std::string::npos) << r.err;
    bool exists = true;
    read_file(dir.file("again"), &exists);
    EXPECT_FALSE(exists);
}

// ---- Reading results files back -----------------------------------------

// `text` with its line `index` (from 0) replaced by `line`.
std::string with_line(const std::string &text, size_t index, const std::string &line)
{
    size_t begin = 0;
    for (size_t i = 0; i < index; i++)
        begin = text.find('\n', begin) + 1;
    size_t end = text.find('\n', begin);
    return text.substr(0, begin) + line + text.substr(end);
}

std::string line_at(const std::string &text, size_t index)
{
    return lines_of(text).at(index);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A damaged result line, whose seed is still right, is refused by resume and
// by merge, naming the file and the line; nothing is made or changed.
TEST(CampaignModel, DamagedLinesAreRefusedByLine)
{
    temp_dir dir;
    const std::vector<std::string> args = {"--seeds", "0:20", "--insns", "10"};
    auto run = [&](const std::vector<std::string> &extra) {
        std::vector<std::string> a = args;
        a.insert(a.end(), extra.begin(), extra.end());
        return campaign(build::model, a);
    };
    ASSERT_TRUE(run({"--out", dir.file("whole")}).exited(0));
    ASSERT_TRUE(run({"--shard", "0/2", "--out", dir.file("a0")}).exited(0));
    ASSERT_TRUE(run({"--shard", "1/2", "--out", dir.file("a1")}).exited(0));
    const std::string whole = read_file(dir.file("whole")), a1 = read_file(dir.file("a1"));
    // The whole file without its totals: a run that was stopped.
    const std::string part = whole.substr(0, whole.rfind("# totals"));
    const size_t header_lines = static_cast<size_t>(std::count(part.begin(), part.end(), '#'));
    ASSERT_EQ(header_lines, 6u);

    struct damage {
        std::string name;
        std::string (*make)(const std::string &line); // the damaged line from the right one
        std::string says;
    } cases[] = {
        {"garbage", [](const std::string &l) { return l.substr(0, l.find(' ')) + " garbage"; },
         "not a result line"},
        {"15 digits", [](const std::string &l) { return l.substr(0, l.size() - 1); }, "not a result line"},
        {"a '0' become 'g'", [](const std::string &l) { return l.substr(0, l.find(' ') + 1) + "g" + l.substr(l.find(' ') + 2); },
         "not a result line"},
        {"upper case", [](const std::string &l) { return l.substr(0, l.find(' ')) + " 00000000ABCDEF12"; },
         "not a result line"},
        {"a NUL byte", [](const std::string &l) { return l.substr(0, 5) + std::string(1, '\0') + l.substr(6); },
         "not a result line"},
        {"a carriage return", [](const std::string &l) { return l + "\r"; }, "not a result line"},
        {"a leading zero", [](const std::string &l) { return "0" + l; }, "not a result line"},
        {"a false fault", [](const std::string &l) { return l.substr(0, l.find(' ')) + " exception SIGILL"; },
         "not a result line"},
        {"a false mark", [](const std::string &l) { return l + " # differs: dut 0000000012345678"; },
         "a difference mark in a campaign that compares with nothing"},
        {"a malformed mark", [](const std::string &l) { return l + " # differs: garbage"; },
         "not a result line"},
    };
    const size_t damaged = 3; // the fourth result line
    const std::string where = ": line " + std::to_string(header_lines + damaged + 1) + ": ";
    for (const damage &c : cases) {
        // Resume.
        const std::string r = dir.file("r");
        const std::string bad = with_line(part, header_lines + damaged,
                                          c.make(line_at(part, header_lines + damaged)));
        write_file(r, bad);
        program_result res = run({"--out", r});
        EXPECT_TRUE(res.exited(3)) << c.name << ": " << res.status << " " << res.err;
        EXPECT_NE(res.err.find(r + where + c.says), std::string::npos) << c.name << ": " << res.err;
        EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
        EXPECT_EQ(read_file(r), bad) << c.name << ": left as it is";

        // Merge: the shard has one line more of header.
        const std::string s1 = dir.file("s1");
        write_file(s1, with_line(a1, header_lines + 1 + damaged,
                                 c.make(line_at(a1, header_lines + 1 + damaged))));
        program_result m = campaign(build::model, {"--merge", dir.file("a0"), s1, "--out", dir.file("m")});
        EXPECT_TRUE(m.exited(3)) << c.name << ": " << m.status << " " << m.err;
        std::string merge_where = ": line " + std::to_string(header_lines + 1 + damaged + 1) + ": ";
        EXPECT_NE(m.err.find(s1 + merge_where + c.says), std::string::npos) << c.name << ": " << m.err;
        EXPECT_FALSE(exists(dir.file("m"))) << c.name;
        program_result to_stdout = campaign(build::model, {"--merge", dir.file("a0"), s1});
        EXPECT_TRUE(to_stdout.exited(3)) << c.name;
        EXPECT_EQ(to_stdout.out, "") << c.name << ": nothing written before the refusal";
    }

    // What is not a results file at all is refused at its first line.
    write_file(dir.file("r"), "precious notes\n");
    program_result notes = run({"--out", dir.file("r")});
    EXPECT_TRUE(notes.exited(3));
    EXPECT_NE(notes.err.find(": line 1: not a tarnwheel-campaign results file"), std::string::npos)
        << notes.err;

    // A shard line claiming more shards than any machine could hold files
    // for is refused without allocating for them.
    for (const std::string k : {"100000000", "1000000000000"}) {
        // Shard 0 of K of 20 seeds holds seed 0 alone.
        const std::string a0 = read_file(dir.file("a0"));
        const std::string seed0 = line_at(a0, header_lines + 1);
        const bool fault = seed0.find(" exception ") != std::string::npos;
        std::string s0 = a0.substr(0, a0.find("# shard 0/2")) + "# shard 0/" + k + "\n" + seed0 +
                         "\n# totals tests 1 templates 10 faults " + (fault ? "1" : "0") +
                         " differences 0\n";
        write_file(dir.file("s0"), s0);
        program_result m = campaign(build::model, {"--merge", dir.file("s0"), "--out", dir.file("m")});
        EXPECT_TRUE(m.exited(3)) << k << ": " << m.status << " " << m.err;
        EXPECT_NE(m.err.find("seeds missing: shard 1/" + k + " (seed 1 and on)"), std::string::npos)
            << m.err;
    }

    // A torn last line, whatever it holds, is cut off and run again.
    const std::string nineteen = part.substr(0, part.rfind('\n', part.size() - 2) + 1);
    for (const std::string &text : {nineteen + "19 gar", nineteen + "19 0000000",
                                    nineteen + std::string("19 \r\0", 5), part + "20 garb"}) {
        write_file(dir.file("r"), text);
        program_result res = run({"--out", dir.file("r")});
        EXPECT_TRUE(res.exited(0)) << res.err;
        EXPECT_EQ(read_file(dir.file("r")), whole);
    }
}

// Results files, shards and merge outputs that are not regular files are
// refused: a FIFO would wait for ever, a device might never end, and a
// merge would rename over it.
TEST(CampaignModel, RefusesWhatIsNotARegularFile)
{
    temp_dir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_TRUE(campaign(build::model, {"--seeds", "0:4", "--insns", "10", "--shard", "0/2", "--out",
                                        dir.file("a0")}).exited(0));
    ASSERT_TRUE(campaign(build::model, {"--seeds", "0:4", "--insns", "10", "--shard", "1/2", "--out",
                                        dir.file("a1")}).exited(0));
    struct refusal {
        std::vector<std::string> args;
        std::string name;
    } cases[] = {
        {{"--seeds", "0:4", "--insns", "10", "--out", fifo}, fifo},
        {{"--seeds", "0:4", "--insns", "10", "--out", "/dev/zero"}, "/dev/zero"},
        {{"--merge", fifo, dir.file("a1")}, fifo},
        {{"--merge", dir.file("a0"), "/dev/zero"}, "/dev/zero"},
        {{"--merge", dir.file("a0"), dir.file("a1"), "--out", fifo}, fifo},
    };
    for (const refusal &c : cases) {
        program_result r = campaign(build::model, c.args);
        EXPECT_TRUE(r.exited(3)) << join(c.args) << ": " << r.status << " " << r.err;
        EXPECT_NE(r.err.find(c.name + " is not a regular file"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still there";
}

// A merge onto the file a running campaign writes takes the campaign's lock
// and is refused while the campaign holds it.
TEST(CampaignModel, MergeTakesTheLockOfItsOutput)
{
    temp_dir dir;
    for (const std::string s : {"0/2", "1/2"})
        ASSERT_TRUE(campaign(build::model, {"--seeds", "0:4", "--insns", "10", "--shard", s, "--out",
                                            dir.file("a" + s.substr(0, 1))}).exited(0));
    const std::string f = dir.file("f");
    background_program bg = start({"--seeds", "0:100000", "--insns", "8192", "--jobs", "1", "--out", f});
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (result_lines(read_file(f)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(result_lines(read_file(f)).empty()) << "no results appeared";
    const std::vector<std::string> merge = {"--merge", dir.file("a0"), dir.file("a1"), "--out", f};
    program_result m = campaign(build::model, merge);
    kill(bg.pid, SIGINT);
    finish_background(bg);
    EXPECT_TRUE(m.exited(3)) << m.status << " " << m.err;
    EXPECT_NE(m.err.find(f + " is in use by another run"), std::string::npos) << m.err;
    EXPECT_NE(read_file(f).find("# seeds 0:100000\n"), std::string::npos) << "the campaign's file";
    // Once the campaign is gone, the merge replaces the file.
    program_result again = campaign(build::model, merge);
    EXPECT_TRUE(again.exited(0)) << again.err;
    EXPECT_NE(read_file(f).find("# seeds 0:4\n"), std::string::npos);
}

TEST(CampaignModel, MergeRefusesTheOptionsOfARun)
{
    temp_dir dir;
    for (const std::string s : {"0/2", "1/2"})
        ASSERT_TRUE(campaign(build::model, {"--seeds", "0:4", "--insns", "10", "--shard", s, "--out",
                                            dir.file("a" + s.substr(0, 1))}).exited(0));
    const std::vector<std::vector<std::string>> options = {
        {"--jobs", "2"}, {"--generator", "wide"}, {"--generator", "classic"},
        {"--coverage", dir.file("cov")}, {"--timeout", "5"}, {"--images-all"},
    };
    for (const std::vector<std::string> &opt : options) {
        std::vector<std::string> a = {"--merge", dir.file("a0"), dir.file("a1"), "--out", dir.file("m")};
        a.insert(a.end(), opt.begin(), opt.end());
        program_result r = campaign(build::model, a);
        EXPECT_TRUE(r.exited(2)) << join(opt) << ": " << r.status << " " << r.err;
        EXPECT_NE(r.err.find("--merge takes only the files and --out"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir.file("m"))) << join(opt);
        EXPECT_FALSE(exists(dir.file("cov"))) << join(opt);
    }
}

// Every output path is checked before the first seed runs: one line, the
// file status, and no results file.
TEST(CampaignModel, OutputPathsAreCheckedBeforeTheFirstSeed)
{
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("cov.html").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("r.diverged").c_str(), 0777), 0);
    write_file(dir.file("plain"), "");
    struct bad_path {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--coverage", dir.file("no/such/cov")}, "cannot write " + dir.file("no/such/cov") + ": No such file"},
        {{"--coverage", dir.file("adir")}, "cannot write " + dir.file("adir") + ": Is a directory"},
        {{"--coverage", dir.file("cov")}, "cannot write " + dir.file("cov.html") + ": Is a directory"},
        {{"--images", dir.file("plain/img"), "--images-all"}, "cannot make " + dir.file("plain/img")},
        {{"--locate", "--dut", WRONG_SIM, "wrong"}, "cannot open " + dir.file("r.diverged") + ": Is a directory"},
    };
    for (const bad_path &c : cases) {
        std::vector<std::string> a = {"--seeds", "0:2000", "--insns", "100", "--out", dir.file("r")};
        a.insert(a.end(), c.args.begin(), c.args.end());
        program_result r = campaign(build::model, a);
        EXPECT_TRUE(r.exited(3)) << join(c.args) << ": " << r.status << " " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(dir.file("r"))) << join(c.args) << ": no seed ran";
        EXPECT_FALSE(exists(dir.file("cov"))) << join(c.args);
        unlink(dir.file("r").c_str());
        unlink(dir.file("cov").c_str());
    }
}

// A complete results file that cannot be written (here on a read-only bind
// mount in a mount namespace of its own) is still found complete.
TEST(CampaignModel, CompleteFileOnAReadOnlyMount)
{
    if (geteuid() != 0 || system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and unshare -m for a read-only mount";
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0777), 0);
    const std::vector<std::string> args = {"--seeds", "0:10", "--insns", "10"};
    auto with_out = [&](const std::string &out) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--out", out});
        return a;
    };
    ASSERT_TRUE(campaign(build::model, with_out(dir.file("ro/done"))).exited(0));
    const std::string done = read_file(dir.file("ro/done"));
    write_file(dir.file("ro/part"), done.substr(0, done.rfind("# totals")));
    auto read_only = [&](const std::vector<std::string> &a) {
        std::vector<std::string> cmd = {"-m", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                                        dir.file("ro")};
        std::vector<std::string> c = command(build::model, a);
        cmd.insert(cmd.end(), c.begin(), c.end());
        return run_command("unshare", cmd);
    };
    program_result r = read_only(with_out(dir.file("ro/done")));
    EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err;
    EXPECT_NE(r.err.find("ro/done is complete: 10 seeds"), std::string::npos) << r.err;
    program_result p = read_only(with_out(dir.file("ro/part")));
    EXPECT_TRUE(p.exited(3)) << p.status << " " << p.err;
    EXPECT_NE(p.err.find("cannot open " + dir.file("ro/part") + ": Read-only file system"),
              std::string::npos) << p.err;
    EXPECT_EQ(read_file(dir.file("ro/done")), done);
}

// The temporary files a killed run left in --images DIR are removed when
// the next run starts: those older than its start whose writer's lock is
// gone.  Nothing else is touched.
TEST(CampaignModel, ImagesDirLosesTheStaleFilesOfKilledRuns)
{
    temp_dir dir;
    const std::string img = dir.file("img");
    ASSERT_EQ(mkdir(img.c_str(), 0777), 0);
    struct left {
        std::string name;
        bool stale; // removed
    } files[] = {
        {".tarnwheel-Ab12Cd", true},
        {".tarnwheel-LOCKED", false}, // its writer holds the lock
        {".tarnwheel-future", false}, // newer than the run
        {".tarnwheel-toolong", false},
        {".tarnwheel-ab_12c", false},
        {"notes.tarnwheel-Ab12Cd", false},
        {"notes", false},
    };
    struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    struct timespec future[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
    for (const left &f : files) {
        write_file(img + "/" + f.name, "half an image");
        ASSERT_EQ(utimensat(AT_FDCWD, (img + "/" + f.name).c_str(),
                            f.name == ".tarnwheel-future" ? future : old, 0), 0);
    }
    ASSERT_EQ(symlink((img + "/notes").c_str(), (img + "/.tarnwheel-Link00").c_str()), 0);
    int locked = open((img + "/.tarnwheel-LOCKED").c_str(), O_RDONLY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    program_result r = campaign(build::model, {"--seeds", "0:2", "--insns", "10", "--images", img,
                                               "--images-all"});
    close(locked);
    EXPECT_TRUE(r.exited(0)) << r.err;
    for (const left &f : files)
        EXPECT_EQ(exists(img + "/" + f.name), !f.stale) << f.name;
    EXPECT_TRUE(exists(img + "/.tarnwheel-Link00"));
    EXPECT_EQ(read_file(img + "/notes"), "half an image");
    EXPECT_TRUE(exists(img + "/1.elf"));
}

// A locate borrows the campaign's idle jobs: with --jobs 4 and one seed,
// the worker that has it runs the four images of a round at once (after
// the first run of the image without templates and its own of the full
// count, each of the next four runs waits until the fourth of them has
// started, which one at a time never comes).  The report is the one of a
// locate one run at a time; served, each borrowed job has its own served
// process.  Nothing is left running.
TEST(CampaignModel, LocateRunsItsProbesOnIdleJobs)
{
    temp_dir dir;
    const std::string wrong = WRONG_SIM + " wrong";
    const std::string at_once = write_script(
        dir, "at-once",
        "n=1\n"
        "while ! mkdir @DIR@/run.$n 2> /dev/null; do n=$((n + 1)); done\n"
        "tries=0\n"
        "while [ $n -gt 2 ] && [ $n -le 6 ] && [ ! -d @DIR@/run.6 ]; do\n"
        "    tries=$((tries + 1))\n"
        "    if [ $tries -gt 600 ]; then echo \"run $n: not four at once\" >&2; exit 9; fi\n"
        "    sleep 0.05\n"
        "done\n"
        "setsid @DIR@/sleeper 1000 &\n"
        "exec " + wrong + " \"$1\"\n");
    const std::string served = write_served_script(dir, "served", wrong);
    // The report from its first line to the lines that name the command.
    auto located = [](const std::string &file) {
        std::string text = read_file(file);
        size_t from = text.find("divergence: ");
        return from == std::string::npos ? text : text.substr(from, text.find("\nrerun: ") - from);
    };
    auto with = [](std::vector<std::string> more) {
        std::vector<std::string> args = {"--seeds", "3:1", "--insns", "8192", "--locate"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    program_result one = campaign(build::model, with({"--jobs", "1", "--out", dir.file("one"), "--dut", WRONG_SIM,
                                                      "wrong"}));
    ASSERT_TRUE(one.exited(1)) << one.err;
    const std::string report = located(dir.file("one.diverged"));
    ASSERT_TRUE(report.starts_with("divergence: seed 3, count 8192, template 7903 (")) << report;

    program_result r = campaign(build::model, with({"--jobs", "4", "--out", dir.file("r-at-once"), "--dut", at_once}));
    EXPECT_TRUE(r.exited(1)) << r.status << r.err;
    EXPECT_EQ(located(dir.file("r-at-once.diverged")), report);

    program_result s = campaign(build::model, with({"--jobs", "4", "--out", dir.file("r-served"), "--dut-serve",
                                                    served}));
    EXPECT_TRUE(s.exited(1)) << s.status << s.err;
    EXPECT_EQ(located(dir.file("r-served.diverged")), report);
    size_t started = 0;
    for (const std::string &f : names_in(dir.path()))
        started += f.starts_with("served.");
    EXPECT_EQ(started, 5u) << "the first run's, the worker's and three borrowed jobs'";
    std::string left;
    EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;
}

// --locate with a processor under test that is wrong only at times
// (tests/flaky_dut.sh): the seed is marked, but its report says that the
// processor is not deterministic instead of naming the template where the
// search ended.
TEST(CampaignModel, LocateSaysWhenTheProcessorIsNotDeterministic)
{
    struct Case {
        const char *when; // flaky_dut.sh's WHEN
        std::string why;
    };
    const Case cases[] = {
        {"first:200", "count 200 differed from the model, and agreed when it ran again\n"},
        {"first:200,100", "count 100 differed from the model, and agreed when it ran again\n"},
        {"from:100",
         "count 100 differs and count 99 agrees, but template 100 (xor_rc xor. r1,r3,r6) writes no "
         "register that differs\n"
         "differs: r5 dut=0123456789abcdef model=0000000000000000 was=0000000000000000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.when);
        temp_dir dir;
        const std::string out = dir.file("r");
        program_result r = campaign(build::model, {"--seeds", "7:1", "--insns", "200", "--jobs", "1", "--out",
                                                   out, "--locate", "--dut", TARNWHEEL_FLAKY_DUT,
                                                   dir.file("counter"), c.when, WRONG_SIM, "right"});
        EXPECT_TRUE(r.exited(1)) << r.status << r.err;
        EXPECT_EQ(marked_seeds(result_lines(read_file(out))), std::vector<uint64_t>{7});
        const std::string report =
            "divergence: seed 7, count 200: the processor under test is not deterministic\n" + c.why;
        EXPECT_EQ(read_file(out + ".diverged"), campaign::report_block(7, report));
    }
}

} // namespace
