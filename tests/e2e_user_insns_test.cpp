// The wide templates of the user instructions beyond the classic pool
// (cache_ops, dcbz_block, mcrxrx, addpcis, tar_branch, decimal, quadword,
// quad_resv),
// end to end: the model build against the POWER build under QEMU, in the
// shell line for line and in wide campaigns, and the model build's images
// in the image runner, traced.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"
#include "wide_departures.h"
#include "gen/generate.h"
#include "run/backend.h"
#include "qemu_departures.h"

namespace {

// The wide templates that are off at start: those of these instructions.
std::vector<std::string> added_templates()
{
    std::vector<std::string> names;
    for (const wide_template &w : wide_templates_at_start)
        if (!w.enabled)
            names.push_back(w.name);
    return names;
}

// Those QEMU executes as POWER9 does (not quad_resv, tests/qemu_departures.h).
std::vector<std::string> comparable_added()
{
    std::vector<std::string> names;
    for (const std::string &n : added_templates())
        if (!departs_under_qemu(n))
            names.push_back(n);
    return names;
}

std::string enable_added()
{
    std::string script;
    for (const std::string &n : comparable_added())
        script += "enable " + n + "\r";
    return script;
}

// The campaign's options for the same pool: departures off, the added
// templates on (or, alone, every other row and template off); with
// `departing`, quad_resv too.
std::vector<std::string> campaign_pool(bool alone, bool departing = false)
{
    std::vector<std::string> a = {"--generator", "wide"};
    if (alone)
        a.insert(a.end(), {"--disable", "*"});
    for (const qemu_departure &d : qemu_departures)
        a.insert(a.end(), {"--disable", std::string(d.name)});
    for (const std::string &n : departing ? added_templates() : comparable_added())
        a.insert(a.end(), {"--enable", n});
    return a;
}

TEST(UserInsns, TheAddedTemplatesAreOffAtStart)
{
    EXPECT_EQ(join(added_templates()), "cache_ops dcbz_block mcrxrx addpcis tar_branch decimal quadword quad_resv ");
}

class UserInsnsVsQemu : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(TARNWHEEL_EMULATOR).empty())
            GTEST_SKIP() << "QEMU is the second opinion only where it runs the POWER build";
    }
};

// With the added templates on and the departures off, QEMU prints what the
// model prints: checksums, and dumps with the window.  Once with the whole
// narrowed pool, once with the added templates alone, so that most words
// are theirs.
TEST_F(UserInsnsVsQemu, AddedTemplatesAgreeLineForLine)
{
    const std::string narrow = "set generator wide\r" + qemu_disable_script() + enable_added();
    std::string alone = "set generator wide\rdisable *\r" + enable_added();
    for (const std::string &pool : {narrow, alone}) {
        const std::string script = pool + "test_many 0 1000 150\rset registers 1\r"
                                          "test_many 150 300 30\r";
        program_result m = run_command(TARNWHEEL_MODEL_PROGRAM, {}, script);
        program_result q = run_program({}, script);
        ASSERT_TRUE(m.exited(0)) << m.err;
        ASSERT_TRUE(q.exited(0)) << q.err;
        std::vector<std::string> ml = console_lines(m.out), ql = console_lines(q.out);
        ASSERT_EQ(ml.size(), ql.size());
        size_t seeds = 0;
        static const std::regex checksum("^[0-9]+ [0-9a-f]{16}$");
        for (size_t i = 0; i < ml.size(); i++) {
            if (ml[i].starts_with("timebase delta = "))
                continue;
            EXPECT_EQ(ml[i], ql[i]) << "line " << i;
            seeds += std::regex_match(ml[i], checksum);
        }
        EXPECT_EQ(m.out.find("exception"), std::string::npos);
        EXPECT_GE(seeds, 150u); // the checksums, and the dumps' lines
    }
}

// quad_resv is where the two differ: with it on as well, only seeds whose
// test case has a quad_resv template differ.
TEST_F(UserInsnsVsQemu, QuadResvIsWhereTheyDiffer)
{
    const std::string script = "set generator wide\rdisable *\r" + enable_added() +
                               "enable quad_resv\rtest_many 0 100 60\r";
    program_result m = run_command(TARNWHEEL_MODEL_PROGRAM, {}, script);
    program_result q = run_program({}, script);
    ASSERT_TRUE(m.exited(0) && q.exited(0));
    std::vector<std::string> ml = console_lines(m.out), ql = console_lines(q.out);
    ASSERT_EQ(ml.size(), ql.size());
    insns = insns_at_start;
    wide_templates = wide_templates_at_start;
    uint16_t resv_id = 0;
    for (size_t w = 0; w < NR_WIDE_TEMPLATES; w++) {
        const std::string name = wide_templates[w].name;
        wide_templates[w].enabled =
            name == "quad_resv" || (!departs_under_qemu(name) && !wide_templates_at_start[w].enabled);
        if (name == "quad_resv")
            resv_id = static_cast<uint16_t>(TEMPLATE_WIDE_BASE + w);
    }
    for (insn &row : insns)
        row.enabled = false;
    EXPECT_GT(lines_that_differ_hold(ml, ql, 100, resv_id), 0u);
    insns = insns_at_start;
    wide_templates = wide_templates_at_start;
}

// The POWER build's campaign under QEMU, comparing each seed with the model
// (--compare): no seed differs.
TEST_F(UserInsnsVsQemu, WideCampaignsCompareWithoutDifferences)
{
    for (bool alone : {false, true}) {
        std::vector<std::string> cmd;
        cmd.push_back(TARNWHEEL_EMULATOR);
        cmd.push_back(TARNWHEEL_CAMPAIGN);
        for (const char *a : {"--seeds", "0:120", "--insns", "1000", "--jobs", "3", "--compare"})
            cmd.push_back(a);
        std::vector<std::string> pool = campaign_pool(alone);
        cmd.insert(cmd.end(), pool.begin(), pool.end());
        program_result q = run_command(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
        EXPECT_TRUE(q.exited(0)) << q.err;
        EXPECT_NE(q.out.find(" differences 0\n"), std::string::npos) << q.out.substr(0, 2000);
    }
}

// The model build's images of the added templates reproduce their FILE.out
// in the image runner, and its trace shows the new instructions with what
// they read and write: TAR, 16-byte accesses, the zeroed block.
TEST(UserInsns, ImagesReproduceTheirOutFileAndTrace)
{
    temp_dir dir;
    std::vector<std::string> args = {"--seeds", "0:24", "--insns", "200", "--images", dir.file("img"),
                                     "--images-all"};
    std::vector<std::string> pool = campaign_pool(true, true);
    args.insert(args.end(), pool.begin(), pool.end());
    program_result c = run_command(TARNWHEEL_MODEL_CAMPAIGN, args);
    ASSERT_TRUE(c.exited(0)) << c.err;
    std::string trace;
    for (uint64_t seed = 0; seed < 24; seed++) {
        std::string base = dir.file("img") + "/" + std::to_string(seed);
        program_result s = run_command(TARNWHEEL_SIM_PROGRAM, {base + ".bin"});
        EXPECT_TRUE(s.exited(0)) << seed << ": " << s.err;
        EXPECT_EQ(s.out, read_file(base + ".out")) << seed;
        if (seed < 4)
            trace += run_command(TARNWHEEL_SIM_PROGRAM, {"--trace", base + ".bin"}).out;
    }
    for (const char *text : {" bctar", " mtspr 815,", " > tar=", " < tar=", " lq r", " stq r",
                             " lqarx r", " stqcx. r", " dcbz", " addpcis r", " mcrxrx cr",
                             " cbcdtd r", " cdtbcd r", " addg6s r", " eieio", " dcbt"})
        EXPECT_NE(trace.find(text), std::string::npos) << text;
    // dcbz writes its whole block, 128 zero bytes, from its aligned start.
    EXPECT_NE(trace.find("mem[000000000001c200]=" + std::string(256, '0')), std::string::npos);
}

} // namespace
