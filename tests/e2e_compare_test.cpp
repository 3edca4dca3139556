// The POWER program with "set compare 1" under qemu-ppc64le: QEMU is a real
// processor under test, and where it departs from POWER9 the report must
// name the right template, with the right inputs and both results.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "e2e.h"
#include "gen/generate.h"
#include "run/image.h"
#include "qemu_departures.h"
#include "report_parse.h"

namespace {

std::string crlf_to_lf(const std::string &s)
{
    std::string t;
    for (char c : s)
        if (c != '\r')
            t += c;
    return t;
}

// Runs the POWER program on a script, with CR line ends as typed.
std::string run_script(const std::vector<std::string> &lines)
{
    std::string in;
    for (const std::string &l : lines)
        in += l + "\r";
    program_result r = run_program({}, in);
    EXPECT_TRUE(r.exited(0)) << r.status << r.err;
    return crlf_to_lf(r.out);
}

// The reports in a transcript, each from its "divergence:" line to the
// line before the next prompt or seed line.
std::vector<report> reports_in(const std::string &out)
{
    std::vector<report> reps;
    size_t at = 0;
    while ((at = out.find("divergence: ", at)) != std::string::npos) {
        size_t end = at;
        while (true) {
            size_t eol = out.find('\n', end);
            if (eol == std::string::npos) {
                end = out.size();
                break;
            }
            end = eol + 1;
            if (end >= out.size() || !(out.compare(end, 6, "templa") == 0 ||
                                       out.compare(end, 6, "group:") == 0 ||
                                       out.compare(end, 6, "reads:") == 0 ||
                                       out.compare(end, 8, "differs:") == 0 ||
                                       out.compare(end, 5, "host:") == 0 ||
                                       out.compare(end, 6, "model:") == 0 ||
                                       // what gets the case again
                                       out.compare(end, 6, "index:") == 0 ||
                                       out.compare(end, 10, "generator:") == 0 ||
                                       out.compare(end, 5, "pool:") == 0 ||
                                       out.compare(end, 8, "version:") == 0 ||
                                       out.compare(end, 6, "rerun:") == 0 ||
                                       out.compare(end, 4, "gdb:") == 0 ||
                                       out.compare(end, 7, "window:") == 0))
                break;
        }
        reps.emplace_back(out.substr(at, end - at));
        at = end;
    }
    return reps;
}

// The pool of the shell lines ("disable NAME", "enable NAME"), in this
// process.
void apply_pool(const std::vector<std::string> &pool)
{
    insns = insns_at_start;
    for (const std::string &p : pool) {
        if (p.starts_with("disable "))
            disable_insn(p.substr(8).c_str());
        else if (p.starts_with("enable "))
            enable_insn(p.substr(7).c_str());
    }
}

// The address of the last word of template k (1 for the first) by the
// prefix property: the host form of count k ends 72 words after it.
uint64_t instruction_address(uint64_t seed, uint64_t k, const std::vector<std::string> &pool)
{
    apply_pool(pool);
    static std::array<uint32_t, MAX_TESTCASE_WORDS> code;
    save_area_t save{};
    uint32_t *end = generate_testcase(code.data(), MEMPAGE_BASE + 32, save.data(), seed, k, false,
                                      false, nullptr);
    constexpr size_t TAIL = epilog1.size() + LOAD_IMM_WORDS + 31 + epilog2.size();
    insns = insns_at_start;
    return TESTCASE_BASE + 4 * (static_cast<uint64_t>(end - code.data()) - TAIL) - 4;
}

// The inputs that the image runner's trace shows at an address, for the
// image of count k: what follows " <" up to " >".
std::string traced_inputs(uint64_t seed, uint64_t k, uint64_t addr,
                          const std::vector<std::string> &pool)
{
    temp_dir dir;
    static image_t img;
    apply_pool(pool);
    build_image(img, seed, k);
    insns = insns_at_start;
    std::string path = dir.file("t.bin");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return "no file";
    fwrite(img.data(), 1, img.size(), f);
    fclose(f);
    program_result t = run_command(TARNWHEEL_SIM_PROGRAM, {"--trace-from", std::to_string(k), path});
    char start[18];
    snprintf(start, sizeof start, "%016llx ", static_cast<unsigned long long>(addr));
    size_t at = t.out.find(start);
    if (at == std::string::npos)
        return "not traced";
    std::string line = t.out.substr(at, t.out.find('\n', at) - at);
    size_t in = line.find(" <"), out = line.find(" >");
    if (in == std::string::npos)
        return "";
    return line.substr(in + 2, out == std::string::npos ? std::string::npos : out - in - 2);
}

class CompareUnderQemu : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(TARNWHEEL_EMULATOR).empty())
            GTEST_SKIP() << "QEMU is the processor under test only where it runs the POWER build";
    }
};

struct departure_case {
    const char *what;
    std::vector<std::string> pool; // shell lines
    std::vector<uint64_t> seeds;
    uint64_t count;
    // Checks one report against the semantics of the departure.
    std::function<void(const report &)> check;
};

uint64_t field(uint32_t w, unsigned shift) { return (w >> shift) & 31; }

// The register difference of a report, which must be the only one.
reg_diff only_register(const report &r)
{
    reg_diff d;
    EXPECT_EQ(r.differs.size(), 1u) << r.text;
    if (!r.differs.empty()) {
        EXPECT_TRUE(parse_diff(r.differs[0], d)) << r.text;
    }
    return d;
}

// (mtocrf with several field-mask bits departs too, but the classic draw
// gives its words bit 0 set, which QEMU rejects first: the wide draw's
// test below has it.)
TEST_F(CompareUnderQemu, EachDepartureIsPinpointed)
{
    const std::vector<std::string> only = {"disable *"};
    auto with = [&](std::initializer_list<const char *> names) {
        std::vector<std::string> p = only;
        for (const char *n : names)
            p.push_back(std::string("enable ") + n);
        return p;
    };
    const departure_case cases[] = {
        {"divd by zero or overflow: QEMU gives RA, POWER9 0", with({"divd"}), {0, 1, 2, 4}, 200,
         [](const report &r) {
             EXPECT_EQ(r.name, "divd");
             reg_diff d = only_register(r);
             uint64_t ra = r.reg(16), rb = r.reg(11);
             EXPECT_EQ(d.reg, "r" + std::to_string(field(r.word, 21)));
             EXPECT_TRUE(rb == 0 || (ra == 0x8000000000000000ull && rb == ~0ull)) << r.text;
             EXPECT_EQ(d.dut, ra);
             EXPECT_EQ(d.model, 0u);
         }},
        {"divwu by zero: QEMU gives RA's low word, POWER9 0", with({"divwu"}), {0, 1, 2}, 200,
         [](const report &r) {
             EXPECT_EQ(r.name, "divwu");
             reg_diff d = only_register(r);
             EXPECT_EQ(static_cast<uint32_t>(r.reg(11)), 0u) << r.text;
             EXPECT_EQ(d.dut, r.reg(16) & 0xffffffffu);
             EXPECT_EQ(d.model, 0u);
         }},
        {"mfocrf with several field-mask bits: QEMU leaves RT", with({"mfocrf", "cmpi"}),
         {2, 6, 7}, 300,
         [](const report &r) {
             EXPECT_EQ(r.name, "mfocrf");
             unsigned fxm = (r.word >> 12) & 0xff;
             EXPECT_NE(fxm & (fxm - 1), 0u) << "several bits, or none";
             reg_diff d = only_register(r);
             std::smatch m;
             ASSERT_TRUE(std::regex_search(r.text, m, std::regex("reads: cr=([0-9a-f]{8})\n")));
             EXPECT_EQ(d.model, std::stoull(m[1], nullptr, 16)); // the whole CR
             EXPECT_EQ(d.dut, d.was);                             // RT unchanged
         }},
        {"store-conditional: QEMU's reservation rule", with({"ori"}), {73, 77, 87}, 2000,
         [](const report &r) {
             EXPECT_TRUE(r.name.ends_with("cx.")) << r.text;
             EXPECT_NE(r.reads_line.find(" resv="), std::string::npos) << r.text;
             EXPECT_FALSE(r.differs.empty()) << r.text;
             for (const std::string &l : r.differs)
                 EXPECT_TRUE(l.starts_with("cr0 ") || l.starts_with("mem[")) << l;
         }},
        {"reserved bits: QEMU raises SIGILL", with({"neg"}), {0, 1, 2}, 300,
         [](const report &r) {
             EXPECT_EQ(r.name, "neg");
             EXPECT_NE(r.word & 0xf800, 0u);
             char line[64];
             snprintf(line, sizeof line, "host: SIGILL at %016llx %08x\n",
                      static_cast<unsigned long long>(r.addr), r.word);
             EXPECT_NE(r.text.find(line), std::string::npos) << r.text;
             EXPECT_NE(r.text.find("model: ran to the end\n"), std::string::npos) << r.text;
         }},
    };
    for (const departure_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> script = c.pool;
        script.push_back("set compare 1");
        for (uint64_t s : c.seeds)
            script.push_back("test " + std::to_string(s) + " " + std::to_string(c.count));
        std::string out = run_script(script);
        std::vector<report> reps = reports_in(out);
        ASSERT_EQ(reps.size(), c.seeds.size()) << out;
        for (size_t i = 0; i < reps.size(); i++) {
            const report &r = reps[i];
            SCOPED_TRACE(r.text);
            // The right template: the one whose address the prefix property
            // gives for its index, named as the listing names it.
            EXPECT_EQ(r.addr, instruction_address(c.seeds[i], r.k, c.pool));
            apply_pool(c.pool);
            std::vector<std::string> names = listed_names(c.seeds[i], r.k);
            insns = insns_at_start;
            ASSERT_EQ(names.size(), r.k);
            EXPECT_EQ(names.back(), r.name);
            // The right inputs: those the image runner traces at that point.
            EXPECT_EQ(r.reads_line, traced_inputs(c.seeds[i], r.k, r.addr, c.pool));
            c.check(r);
        }
    }
}

// The wide draw: the same search.  Its bits are drawn independently of the
// template, so it reaches mtocrf with several field-mask bits and the
// reserved bits clear, which the classic draw does not.  (Its checkpoints
// fold every state into r31, so r0^r31 differs as well.)
TEST_F(CompareUnderQemu, TheWideDrawToo)
{
    const departure_case cases[] = {
        {"divd by zero or overflow", {"disable *", "enable divd"}, {0, 1, 2, 3}, 200,
         [](const report &r) {
             EXPECT_EQ(r.name, "divd");
             uint64_t ra = r.reg(16), rb = r.reg(11);
             EXPECT_TRUE(rb == 0 || (ra == 0x8000000000000000ull && rb == ~0ull));
             std::string rt = "r" + std::to_string(field(r.word, 21));
             bool seen = false;
             for (const std::string &l : r.differs) {
                 reg_diff d;
                 if (!parse_diff(l, d) || d.reg != rt)
                     continue;
                 seen = true;
                 EXPECT_EQ(d.dut, ra);
                 EXPECT_EQ(d.model, 0u);
             }
             EXPECT_TRUE(seen);
         }},
        {"mtocrf with several field-mask bits: QEMU writes no field",
         {"disable *", "enable mtocrf", "enable cmpi"}, {0, 1, 4}, 100,
         [](const report &r) {
             EXPECT_EQ(r.name, "mtocrf");
             EXPECT_EQ(r.word & 0x801, 0u) << "no reserved bit";
             unsigned fxm = (r.word >> 12) & 0xff;
             EXPECT_NE(fxm & (fxm - 1), 0u) << "several bits, or none";
             uint64_t rs = r.reg(21);
             size_t fields = 0;
             for (const std::string &l : r.differs) {
                 std::smatch m;
                 if (!std::regex_match(l, m, std::regex("cr(\\d) host=(\\w) model=(\\w) was=(\\w)")))
                     continue;
                 fields++;
                 unsigned f = std::stoul(m[1]);
                 EXPECT_TRUE(fxm & (0x80u >> f)) << l;
                 EXPECT_EQ(m[2], m[4]) << l; // QEMU left the field
                 EXPECT_EQ(std::stoul(m[3], nullptr, 16), (rs >> (28 - 4 * f)) & 0xf) << l;
             }
             EXPECT_GT(fields, 0u);
         }},
    };
    for (const departure_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> script = {"set generator wide", "set compare 1"};
        script.insert(script.end(), c.pool.begin(), c.pool.end());
        for (uint64_t s : c.seeds)
            script.push_back("test " + std::to_string(s) + " " + std::to_string(c.count));
        std::string out = run_script(script);
        std::vector<report> reps = reports_in(out);
        ASSERT_EQ(reps.size(), c.seeds.size()) << out;
        for (const report &r : reps) {
            SCOPED_TRACE(r.text);
            c.check(r);
        }
    }
}

// Where host and model agree, compare prints exactly what it prints without
// it; test_many adds the count of seeds that differed.  (The pool is ori
// alone, with the load/store templates, which cannot be switched off.)
TEST_F(CompareUnderQemu, AgreementPrintsTodaysLines)
{
    // A pool that QEMU runs as POWER9 does, but for reservations.
    std::vector<std::string> plain = {"disable *", "enable ori"}, compared = plain;
    // Seeds 73 to 87 hold three whose reservations QEMU treats otherwise.
    plain.push_back("test_many 73 2000 15");
    compared.push_back("set compare 1");
    compared.push_back("test_many 73 2000 15");
    // The host's time base is the one thing that changes from run to run.
    const std::regex time("timebase delta = \\d+");
    std::string a = std::regex_replace(run_script(plain), time, "timebase delta = T");
    std::string b = std::regex_replace(run_script(compared), time, "timebase delta = T");
    std::vector<report> reps = reports_in(b);
    EXPECT_EQ(reps.size(), 3u);
    // Without the reports (all of them about reservations) the lines are the
    // same, and the last line counts the seeds.
    std::string stripped = b;
    for (const report &r : reps) {
        size_t at = stripped.find(r.text);
        ASSERT_NE(at, std::string::npos);
        stripped.erase(at, r.text.size());
        EXPECT_TRUE(r.name.ends_with("cx.")) << r.text;
    }
    std::string tail = "differing seeds = " + std::to_string(reps.size()) + "\n";
    size_t prompt = a.rfind(PROMPT);
    ASSERT_NE(prompt, std::string::npos);
    std::string expect = a.substr(0, prompt) + tail + a.substr(prompt);
    // The script has one line more (set compare 1): its prompt.
    size_t set_line = stripped.find(PROMPT + "set compare 1\n");
    ASSERT_NE(set_line, std::string::npos);
    stripped.erase(set_line, PROMPT.size() + std::string("set compare 1\n").size());
    EXPECT_EQ(stripped, expect);
}

// The model build has no processor to compare with.
TEST(Compare, TheModelBuildNeedsAPowerHost)
{
    program_result r = run_command(TARNWHEEL_MODEL_PROGRAM, {},
                                   "show compare\rset compare 1\rshow compare\rtest 1 10\r");
    ASSERT_TRUE(r.exited(0));
    std::string out = crlf_to_lf(r.out);
    std::string expect = PROMPT + "show compare\ncompare 0\n" + PROMPT +
                         "set compare 1\nset compare 1 needs a POWER host: this program runs test "
                         "cases on the model\n" +
                         PROMPT + "show compare\ncompare 0\n";
    ASSERT_TRUE(out.starts_with(expect)) << out;
    // The test runs as without the setting.
    EXPECT_EQ(out.substr(expect.size()),
              crlf_to_lf(run_command(TARNWHEEL_MODEL_PROGRAM, {}, "test 1 10\r").out));
}

} // namespace
