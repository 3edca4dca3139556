// tarnwheel-campaign's --generator and --coverage end to end, and the
// coverage page in a real browser (headless Chromium).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <unistd.h>

#include "e2e.h"
#include "qemu_departures.h"

namespace {

// Starts the campaign program as a child process and checks its exit status, printed lines and
// files, mostly against a second run that must agree: the interactive shell, the batch mode, or
// the same campaign with another job count. The model build is started directly, while the POWER
// build goes through an emulator when one is configured. Seed lines are filtered out of both
// outputs before they are compared, so headers and prompts do not matter there. Tests that write
// files do so in a temp_dir of their own, so they share no files.
const std::string MODEL_CAMPAIGN = TARNWHEEL_MODEL_CAMPAIGN;
const std::string POWER_CAMPAIGN = TARNWHEEL_CAMPAIGN;

program_result model_campaign(const std::vector<std::string> &args)
{
    return run_command(MODEL_CAMPAIGN, args);
}

// Reduces shell or campaign output to its result lines, so the two can be compared directly. A
// line stays if it is a decimal seed, one space, and either 16 lower-case hex digits or "exception
// " with its text: "7 0123456789abcdef" stays, "# seeds 7:40" goes. Order and repeats are kept, so
// a comparison also fails on lines in the wrong order.
std::vector<std::string> seed_lines(const std::string &text)
{
    static const std::regex line(R"(^[0-9]+ ([0-9a-f]{16}|exception .*)$)");
    std::vector<std::string> out;
    for (const std::string &l : console_lines(text))
        if (std::regex_match(l, line))
            out.push_back(l);
    return out;
}

// The wide campaign prints the wide shell's lines, for any job count, and
// says in its header which generator drew them.
TEST(CampaignWide, LinesAreTheWideShellsForEveryJobCount)
{
    // The generator is set before the disable because ls_near has to be looked up among the wide
    // templates. test_many 7 500 40 takes the first seed, the templates per test and the number of
    // seeds, the same draw as --seeds 7:40 --insns 500 below.
    program_result shell = run_command(TARNWHEEL_MODEL_PROGRAM, {},
                                       "set generator wide\rdisable ls_near\rtest_many 7 500 40\r");
    ASSERT_TRUE(shell.exited(0));
    std::vector<std::string> expected = seed_lines(shell.out);
    // Seeds 7 to 46 must each have given a line; without this check two empty lists would compare
    // equal.
    ASSERT_EQ(expected.size(), 40u);
    for (const char *jobs : {"1", "3"}) {
        program_result c = model_campaign({"--seeds", "7:40", "--insns", "500", "--generator", "wide",
                                           "--disable", "ls_near", "--jobs", jobs});
        ASSERT_TRUE(c.exited(0)) << c.err;
        EXPECT_EQ(seed_lines(c.out), expected) << jobs;
        EXPECT_NE(c.out.find("\n# insns 500\n# generator wide\n# seeds 7:40\n"), std::string::npos);
        // The newline ties these names to the end of their line, so a template listed after
        // boundary would fail this too.
        EXPECT_NE(c.out.find(" bcl bclr bcctr b ctr_loop ls_resv boundary\n"), std::string::npos);
    }
    // The classic campaign's header has no generator line, as before.
    program_result c = model_campaign({"--seeds", "7:2", "--insns", "5", "--generator", "classic"});
    EXPECT_EQ(c.out.find("# generator"), std::string::npos);
}

TEST(CampaignWide, PowerBuildDrawsTheSameTestCases)
{
    std::vector<std::string> args = {"--seeds", "3:12", "--insns", "300", "--generator", "wide", "--jobs", "2"};
    std::vector<std::string> cmd;
    // The macro is a string literal, so it is wrapped in std::string to compare text and not
    // addresses. With an emulator configured, cmd[0] is the emulator and the campaign becomes its
    // first argument; otherwise cmd[0] is the campaign itself.
    if (std::string(TARNWHEEL_EMULATOR) != "")
        cmd.push_back(TARNWHEEL_EMULATOR);
    cmd.push_back(POWER_CAMPAIGN);
    cmd.insert(cmd.end(), args.begin(), args.end());
    program_result c = run_command(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
    ASSERT_TRUE(c.exited(0)) << c.err;
    program_result shell = run_program({}, "set generator wide\rtest_many 3 300 12\r");
    EXPECT_EQ(seed_lines(c.out), seed_lines(shell.out));
}

TEST(CampaignWide, BadGeneratorAndPatterns)
{
    program_result r = model_campaign({"--seeds", "0:1", "--insns", "1", "--generator", "deep"});
    EXPECT_TRUE(r.exited(2));
    EXPECT_EQ(r.err, "tarnwheel-campaign: unknown generator 'deep' (classic or wide)\n");
    // bcl is a wide template, and patterns are matched against the chosen generator's pool: the
    // same name is refused here under the default generator and accepted below with --generator
    // wide.
    r = model_campaign({"--seeds", "0:1", "--insns", "1", "--enable", "bcl"});
    EXPECT_TRUE(r.exited(2));
    EXPECT_EQ(r.err, "tarnwheel-campaign: unknown template pattern 'bcl' (--enable)\n");
    r = model_campaign({"--seeds", "0:1", "--insns", "1", "--generator", "wide", "--disable", "bcl"});
    EXPECT_TRUE(r.exited(0)) << r.err;
}

// The processors under test see the wide draw's images and results: the
// right processor agrees on every seed, the one with a wrong subf does not,
// and the POWER build under QEMU agrees with the model on the pool QEMU
// executes as POWER9 does.
TEST(CampaignWide, ProcessorsUnderTestGetTheWideTestCases)
{
    const std::vector<std::string> range = {"--seeds", "0:16", "--insns", "300", "--generator", "wide"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = range;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // --dut stands last, followed by the command to test and its argument, so the other options
    // have to come before it.
    program_result right = model_campaign(with({"--jobs", "2", "--dut", TARNWHEEL_WRONG_SIM, "right"}));
    EXPECT_TRUE(right.exited(0)) << right.err;
    EXPECT_NE(right.out.find(" differences 0\n"), std::string::npos) << right.out;
    temp_dir dir;
    program_result wrong = model_campaign(with({"--out", dir.file("r"), "--locate", "--dut",
                                                TARNWHEEL_WRONG_SIM, "wrong"}));
    // Status 1 means the campaign ran and found differences, as opposed to 2 for a refused command
    // line. The located reports go beside the results, under the --out name with .diverged added.
    EXPECT_TRUE(wrong.exited(1)) << wrong.err;
    std::string reports = read_file(dir.file("r.diverged"));
    EXPECT_NE(reports.find("subf"), std::string::npos) << reports.substr(0, 600);

    std::vector<std::string> args = with({"--jobs", "2", "--compare", "--disable", "ls_resv"});
    // Each template in the departures table is taken out of the draw by name, so a difference that
    // remains counts as a failure.
    for (const qemu_departure &d : qemu_departures)
        args.insert(args.end(), {"--disable", std::string(d.name)});
    std::vector<std::string> cmd;
    if (std::string(TARNWHEEL_EMULATOR) != "")
        cmd.push_back(TARNWHEEL_EMULATOR);
    cmd.push_back(POWER_CAMPAIGN);
    cmd.insert(cmd.end(), args.begin(), args.end());
    program_result q = run_command(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
    EXPECT_TRUE(q.exited(0)) << q.err;
    EXPECT_NE(q.out.find(" differences 0\n"), std::string::npos) << q.out;
}

// --images in wide mode writes the pair batch mode's --generator wide writes.
TEST(CampaignWide, ImagesAreTheWideBatchPair)
{
    temp_dir dir;
    program_result c = model_campaign({"--seeds", "5:3", "--insns", "2000", "--generator", "wide",
                                       "--images", dir.file("img"), "--images-all"});
    ASSERT_TRUE(c.exited(0)) << c.err;
    for (const char *seed : {"5", "6", "7"}) {
        // Each pass writes the same t.bin and t.out again, so they must be compared before the
        // next seed runs.
        program_result b = run_command(TARNWHEEL_MODEL_PROGRAM,
                                       {"--generator", "wide", dir.file("t"), seed, "2000"});
        ASSERT_TRUE(b.exited(0)) << b.err;
        std::string base = dir.file("img") + "/" + seed;
        EXPECT_EQ(read_file(base + ".bin"), read_file(dir.file("t.bin"))) << seed;
        EXPECT_EQ(read_file(base + ".out"), read_file(dir.file("t.out"))) << seed;
    }
}

// --coverage: the table and the page, the same for every job count, the
// summary line on standard error; the POWER build refuses it.
TEST(CampaignCoverage, TableAndPage)
{
    temp_dir dir;
    std::string report[2];
    int i = 0;
    for (const char *jobs : {"1", "4"}) {
        std::string file = dir.file(std::string("cov") + jobs);
        // Each job count gets its own results file. With a shared one, the second pass would find
        // the campaign complete and be refused, as the run after the loop is.
        program_result r = model_campaign({"--seeds", "0:60", "--insns", "400", "--generator", "wide",
                                           "--coverage", file, "--jobs", jobs, "--out",
                                           dir.file(std::string("res") + jobs)});
        ASSERT_TRUE(r.exited(0)) << r.err;
        bool exists = false;
        report[i] = read_file(file, &exists);
        ASSERT_TRUE(exists);
        std::string first = report[i].substr(0, report[i].find('\n'));
        // The 60 tests and 400 templates follow from the arguments and are fixed here; the bin and
        // template totals are left open, so new templates do not break the test.
        EXPECT_TRUE(std::regex_match(first, std::regex(R"(coverage: [0-9]+ of [0-9]+ bins \([0-9.]+%\), [0-9]+ of [0-9]+ templates run, 60 tests of 400 templates, generator wide)")))
            << first;
        EXPECT_EQ(without_summary(r.err), "tarnwheel-campaign: " + first + "\n");
        std::string html = read_file(file + ".html", &exists);
        ASSERT_TRUE(exists);
        EXPECT_NE(html.find("<p id=\"summary\">" + first + "</p>"), std::string::npos);
        i++;
    }
    EXPECT_EQ(report[0], report[1]);

    // A finished results file leaves nothing to cover: said, not silently empty.
    program_result again = model_campaign({"--seeds", "0:60", "--insns", "400", "--generator", "wide",
                                           "--coverage", dir.file("cov9"), "--out", dir.file("res1")});
    EXPECT_TRUE(again.exited(2));
    EXPECT_NE(again.err.find("is complete: no seed is left to run"), std::string::npos) << again.err;

    std::vector<std::string> cmd;
    if (std::string(TARNWHEEL_EMULATOR) != "")
        cmd.push_back(TARNWHEEL_EMULATOR);
    cmd.insert(cmd.end(), {POWER_CAMPAIGN, "--seeds", "0:1", "--insns", "1", "--coverage", dir.file("p")});
    program_result p = run_command(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
    EXPECT_TRUE(p.exited(2));
    EXPECT_EQ(p.err, "tarnwheel-campaign: --coverage needs the model build: it runs each test case on "
                     "the model an instruction at a time\n");
}

// The page in a real browser: Chromium, headless, renders it from the file
// alone (its network is off), with the summary and the holes in red.
TEST(CampaignCoverage, PageInHeadlessChromium)
{
    if (access("/usr/bin/chromium", X_OK) != 0)
        GTEST_SKIP() << "Chromium is not installed (tools/install-deps installs it as root)";
    temp_dir dir;
    program_result r = model_campaign({"--seeds", "0:50", "--insns", "300", "--coverage",
                                       dir.file("cov"), "--out", dir.file("res")});
    ASSERT_TRUE(r.exited(0)) << r.err;
    // The profile directory lies in the temp_dir, which keeps the run apart from the user's own
    // browser profile and its state.
    std::vector<std::string> flags = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                      "--disable-background-networking", "--disable-component-update",
                                      "--disable-sync", "--user-data-dir=" + dir.file("profile")};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0)
        flags.push_back("--no-sandbox");
    const std::string url = "file://" + dir.file("cov.html");

    std::vector<std::string> dump = flags;
    // --dump-dom prints the document after the browser has parsed it, so the checks below see what
    // was rendered and not just the file's text.
    dump.insert(dump.end(), {"--dump-dom", url});
    program_result dom = run_command("/usr/bin/chromium", dump);
    ASSERT_TRUE(dom.exited(0)) << dom.err;
    std::string summary = read_file(dir.file("cov"));
    summary = summary.substr(0, summary.find('\n'));
    EXPECT_NE(dom.out.find("<p id=\"summary\">" + summary + "</p>"), std::string::npos) << dom.out.substr(0, 400);
    EXPECT_NE(dom.out.find("class=\"hole\""), std::string::npos); // the classic draw has holes

    std::vector<std::string> shot = flags;
    // The screenshot covers only the window, so the window is made tall to take in many rows of
    // the table.
    shot.insert(shot.end(), {"--window-size=1400,2400", "--screenshot=" + dir.file("cov.png"), url});
    program_result s = run_command("/usr/bin/chromium", shot);
    ASSERT_TRUE(s.exited(0)) << s.err;
    bool exists = false;
    std::string png = read_file(dir.file("cov.png"), &exists);
    ASSERT_TRUE(exists) << s.err;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(png.size(), 20000u); // a page of coloured cells, not a blank one
}

} // namespace
