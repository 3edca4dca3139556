// The wide generator end to end: the shell setting, batch mode's option,
// images in the image runner, and the POWER build under QEMU against the
// model build.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "run/backend.h"
#include "e2e.h"
#include "wide_departures.h"
#include "fake_console.h"
#include "gen/generate.h"
#include "qemu_departures.h"

namespace {

program_result run_model(const std::vector<std::string> &args, const std::string &input = "")
{
    return run_command(TARNWHEEL_MODEL_PROGRAM, args, input);
}

program_result run_sim(const std::vector<std::string> &args)
{
    return run_command(TARNWHEEL_SIM_PROGRAM, args);
}

// The reply of one command: what the program printed between the command's
// echo and the next prompt.
std::string reply(const std::string &out, const std::string &command)
{
    size_t at = out.find(PROMPT + command + "\r\n");
    if (at == std::string::npos)
        return "<no " + command + ">";
    at += PROMPT.size() + command.size() + 2;
    size_t end = out.find(PROMPT, at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(WideShell, SettingAndPoolCommands)
{
    const std::string script = "show generator\rdisable bcl\rset generator wide\rshow generator\r"
                               "disable bcl\rdisable bc*\rset generator narrow\rshow generator\r"
                               "set generator classic\rshow generator\renable bc*\r";
    program_result r = run_program({}, script);
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(reply(r.out, "show generator"), "generator classic\r\n");
    EXPECT_EQ(reply(r.out, "disable bcl"), ""); // no such row in the classic pool
    size_t wide = r.out.find("set generator wide");
    std::string after = r.out.substr(wide);
    EXPECT_EQ(reply(after, "show generator"), "generator wide\r\n");
    EXPECT_EQ(reply(after, "disable bcl"), "Disabling bcl\r\n");
    EXPECT_EQ(reply(after, "disable bc*"), "Disabling bc\r\nDisabling bclr\r\nDisabling bcctr\r\n");
    EXPECT_NE(reply(after, "set generator narrow").find("Help:"), std::string::npos);
    std::string back = after.substr(after.find("set generator classic"));
    EXPECT_EQ(reply(back, "show generator"), "generator classic\r\n");
    EXPECT_EQ(reply(back, "enable bc*"), "Enabling bc\r\n");
}

// The portable profile disables what the table's facts say may leave a
// result undefined (the divides and modulos, mulhw's high word, mfocrf and
// mtocrf, mtxer while XER has reserved bits) and the wide ls_resv, each
// reported; power9 changes the rule back and leaves the pool alone.
TEST(Profile, TheShellSettingDisablesWhatIsNotDefined)
{
    const std::string script = "show profile\rset profile portable\rshow profile\rset generator wide\r"
                               "enable ls_resv\rset profile portable\rset profile power9\rshow profile\r"
                               "set profile pentium\r";
    program_result r = run_model({}, script);
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(reply(r.out, "show profile"), "profile power9\r\n");
    std::string expected;
    for (const char *name :
         {"mulhw", "mulhw_rc", "mulhwu", "mulhwu_rc", "mtxer", "mfocrf", "mtocrf", "divd", "divde",
          "divde_rc", "divdeu", "divdeu_rc", "divd_rc", "divdu", "divdu_rc", "divw", "divwe", "divwe_rc",
          "divweu", "divweu_rc", "divw_rc", "divwu", "divwu_rc", "modsd", "modsw", "modud", "moduw",
          "divdo", "divdeo", "divdeo_rc", "divdeuo", "divdeuo_rc", "divdo_rc", "divduo", "divduo_rc",
          "divwo", "divweo", "divweo_rc", "divweuo", "divweuo_rc", "divwo_rc", "divwuo", "divwuo_rc",
          "ls_resv"})
        expected += std::string("Disabling ") + name + "\r\n";
    EXPECT_EQ(reply(r.out, "set profile portable"), expected);
    std::string after = r.out.substr(r.out.find("set profile portable") + 1);
    EXPECT_EQ(reply(after, "show profile"), "profile portable\r\n");
    std::string wide = after.substr(after.find("enable ls_resv"));
    EXPECT_EQ(reply(wide, "set profile portable"), "Disabling ls_resv\r\n");
    EXPECT_EQ(reply(wide, "set profile power9"), "");
    EXPECT_EQ(reply(wide, "show profile"), "profile power9\r\n");
    EXPECT_NE(reply(wide, "set profile pentium").find("Help:"), std::string::npos);
}

// Batch mode: --generator wide before the three arguments; the image runner
// reproduces the FILE.out of the same run, for counts up to the largest.
TEST(WideBatch, ImagesReproduceTheirOutFile)
{
    temp_dir dir;
    for (uint64_t seed = 0; seed < 120; seed++) {
        uint64_t count = seed < 4 ? seed : (seed * 7919) % (MAX_INSNS + 1);
        if (seed == 119)
            count = MAX_INSNS;
        program_result b = run_model({"--generator", "wide", dir.file("t"), std::to_string(seed),
                                      std::to_string(count)});
        ASSERT_TRUE(b.exited(0)) << seed << " " << count << ": " << b.err;
        program_result s = run_sim({dir.file("t.bin")});
        EXPECT_TRUE(s.exited(0)) << seed << " " << count << ": " << s.err;
        EXPECT_EQ(s.out, read_file(dir.file("t.out"))) << seed << " " << count;
    }
}

// The same seed gives another image in each generator, and the shell's
// checksum of the wide test case is the one of the wide image's registers.
TEST(WideBatch, OptionSelectsTheDrawAndTheShellAgrees)
{
    temp_dir dir;
    ASSERT_TRUE(run_model({dir.file("c"), "42", "500"}).exited(0));
    ASSERT_TRUE(run_model({"--generator", "classic", dir.file("k"), "42", "500"}).exited(0));
    ASSERT_TRUE(run_model({"--generator", "wide", dir.file("w"), "42", "500"}).exited(0));
    EXPECT_EQ(read_file(dir.file("c.bin")), read_file(dir.file("k.bin")));
    EXPECT_EQ(read_file(dir.file("c.out")), read_file(dir.file("k.out")));
    EXPECT_NE(read_file(dir.file("c.bin")), read_file(dir.file("w.bin")));

    // The shell's dump of the wide test case holds the registers of w.out.
    program_result r = run_model({}, "set generator wide\rset registers 1\rtest 42 500\r");
    ASSERT_TRUE(r.exited(0));
    std::vector<std::string> out = console_lines(read_file(dir.file("w.out")));
    std::string dump = reply(r.out.substr(r.out.find("set registers 1")), "test 42 500");
    std::vector<std::string> lines = console_lines(dump);
    ASSERT_GE(lines.size(), 36u) << dump;
    ASSERT_GE(out.size(), 36u);
    for (unsigned n = 0; n < 36; n++) {
        if (n == 31)
            continue; // GPR31 is folded into GPR0
        std::string expected = out[n].substr(out[n].find(' ') + 1);
        for (char &ch : expected)
            ch = static_cast<char>(tolower(ch));
        EXPECT_EQ(lines[n].substr(lines[n].find(' ') + 1), expected) << n;
    }
}

TEST(WideBatch, UnknownGeneratorIsRefused)
{
    temp_dir dir;
    program_result r = run_model({"--generator", "deep", dir.file("t"), "1", "10"});
    EXPECT_TRUE(r.exited(4));
    EXPECT_NE(r.err.find("tarnwheel: unknown generator deep (classic or wide)"), std::string::npos) << r.err;
    bool bin = true, out = true;
    read_file(dir.file("t.bin"), &bin);
    read_file(dir.file("t.out"), &out);
    EXPECT_FALSE(bin || out);
    // Five arguments that are not the option: the shell, as before.
    program_result s = run_model({"a", "b", "c", "d", "e"}, "show generator\r");
    EXPECT_TRUE(s.exited(0));
    EXPECT_EQ(reply(s.out, "show generator"), "generator classic\r\n");
}

// "disable NAME" for every template QEMU departs on.
std::string narrow_pool()
{
    return "set generator wide\r" + qemu_disable_script();
}

class WideModelVsQemu : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(TARNWHEEL_EMULATOR).empty())
            GTEST_SKIP() << "QEMU is the second opinion only where it runs the POWER build";
    }
};

// With the pool narrowed to what QEMU executes as POWER9 does, every line
// is the same: checksums, dumps with the window, the listing of every word.
TEST_F(WideModelVsQemu, NarrowedPoolAgreesLineForLine)
{
    const std::string script = narrow_pool() + "test_many 0 1000 300\rtest_many 300 8192 12\r"
                               "set registers 1\rtest_many 400 300 40\rset registers 0\r"
                               "set insns 1\rtest_many 500 2000 2\r";
    program_result m = run_model({}, script);
    program_result q = run_program({}, script);
    ASSERT_TRUE(m.exited(0)) << m.err;
    ASSERT_TRUE(q.exited(0)) << q.err;
    std::vector<std::string> ml = console_lines(m.out), ql = console_lines(q.out);
    ASSERT_EQ(ml.size(), ql.size());
    size_t seeds = 0;
    for (size_t i = 0; i < ml.size(); i++) {
        if (ml[i].starts_with("timebase delta = ")) {
            EXPECT_EQ(ml[i].substr(ml[i].find(',')), ql[i].substr(ql[i].find(',')));
            continue;
        }
        EXPECT_EQ(ml[i], ql[i]) << "line " << i;
        static const std::regex checksum("^[0-9]+ [0-9a-f]{16}$");
        seeds += std::regex_match(ml[i], checksum);
    }
    EXPECT_EQ(m.out.find("exception"), std::string::npos);
    EXPECT_GT(seeds, 1000u);
}

// The reservation groups are the one wide template QEMU departs on: its
// reservations compare memory values.  Results differ only for seeds that
// draw one.
TEST_F(WideModelVsQemu, ReservationGroupsAreWhereTheyDiffer)
{
    std::string script = narrow_pool() + "enable ls_resv\rtest_many 0 300 200\r";
    program_result m = run_model({}, script);
    program_result q = run_program({}, script);
    ASSERT_TRUE(m.exited(0) && q.exited(0));
    std::vector<std::string> ml = console_lines(m.out), ql = console_lines(q.out);
    ASSERT_EQ(ml.size(), ql.size());
    insns = insns_at_start;
    wide_templates = wide_templates_at_start;
    for (const qemu_departure &d : qemu_departures)
        disable_insn(std::string(d.name).c_str(), generator_t::wide);
    enable_insn("ls_resv", generator_t::wide);
    fake_console::take();
    uint16_t resv_id = 0;
    for (size_t w = 0; w < NR_WIDE_TEMPLATES; w++)
        if (std::string(wide_templates[w].name) == "ls_resv")
            resv_id = static_cast<uint16_t>(TEMPLATE_WIDE_BASE + w);
    EXPECT_GT(lines_that_differ_hold(ml, ql, 300, resv_id), 0u);
    insns = insns_at_start;
    wide_templates = wide_templates_at_start;
}

} // namespace
