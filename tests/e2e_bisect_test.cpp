// tarnwheel-bisect against processors under test that no one here wrote:
// QEMU running images through a small runner, and the model with one
// instruction made wrong (wrong_sim).  The report must name the template,
// its inputs and both answers; the reproducer must part the two the same
// way; bad input must fail cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"
#include "e2e_fixture.h"
#include "gen/generate.h"
#include "run/image.h"
#include "report_parse.h"

namespace {

// FILE.out text with the line of register `name` changed from `from` to
// `to` (empty when that line does not hold `from`).
std::string with_register_changed(const std::string &outfile, const std::string &name, uint64_t from,
                                  uint64_t to)
{
    char from_v[17], to_v[17];
    snprintf(from_v, sizeof from_v, "%016llX", static_cast<unsigned long long>(from));
    snprintf(to_v, sizeof to_v, "%016llX", static_cast<unsigned long long>(to));
    std::string line = name + " ";
    size_t at = outfile.find(line + from_v + "\n");
    if (at == std::string::npos)
        return "";
    std::string changed = outfile;
    changed.replace(at + line.size(), 16, to_v);
    return changed;
}

program_result bisect(const std::vector<std::string> &args)
{
    return run_command(TARNWHEEL_BISECT_PROGRAM, args);
}

size_t images_in(const std::string &dir)
{
    size_t n = 0;
    for (const std::string &f : names_in(dir))
        n += f.ends_with(".bin");
    return n;
}

uint64_t run_limit(uint64_t count)
{
    return static_cast<uint64_t>(std::ceil(std::log2(static_cast<double>(count)))) + 2;
}

void write_image(const std::string &path, uint64_t seed, uint64_t count,
                 generator_t gen = generator_t::classic)
{
    static image_t img;
    insns = insns_at_start;
    build_image(img, seed, count, gen);
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(img.data(), 1, img.size(), f);
    fclose(f);
}

std::vector<std::string> qemu_runner() { return emulated(TARNWHEEL_EMULATOR, {TARNWHEEL_IMAGE_RUNNER}); }

// Every run leaves its files in the temporary directory of the test, which
// must be empty again afterwards (unless --keep).
class Bisect : public scratch_in_tmpdir {};

// The model with a wrong subf, whichever way it goes wrong: the template is
// a subf, in at most ceil(log2(N))+2 runs, and the counts on either side of
// it agree and differ as the report says.
TEST_F(Bisect, TheWrongInstructionIsLocated)
{
    struct Case {
        const char *mode;
        uint64_t seed, count;
        const char *result; // the processor under test's line, if it gave no registers
    };
    const Case cases[] = {
        {"wrong", 42, 1000, nullptr},
        {"wrong", 3, 8192, nullptr}, // RT is r0: the report unfolds GPR0 XOR GPR31
        {"wrong", 10, 40, nullptr}, // RT is r31
        {"fault", 42, 1000, "dut: no result: exit status 3\n  | err: wrong_sim: machine check at "},
        {"hang", 9, 200, "dut: no result: timed out\n"},
        {"garbage", 11, 600, "dut: no result: the output is not a complete FILE.out\n  | out: GPR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.seed));
        temp_dir keep;
        program_result r = bisect({"--timeout", "0.5", "--keep", keep.path(), std::to_string(c.seed),
                                   std::to_string(c.count), "--", TARNWHEEL_WRONG_SIM, c.mode});
        ASSERT_TRUE(r.exited(1)) << r.status << r.err << r.out;
        report rep(r.out);
        EXPECT_TRUE(rep.name.starts_with("subf")) << r.out;
        EXPECT_EQ(rep.runs, images_in(keep.path()));
        EXPECT_LE(rep.runs, run_limit(c.count));
        if (c.result) {
            EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("model: ran to the end\n"), std::string::npos) << r.out;
        }
        if (std::string(c.mode) == "fault") {
            char at[17];
            snprintf(at, sizeof at, "%016llx", static_cast<unsigned long long>(rep.addr));
            EXPECT_NE(r.out.find(std::string("machine check at ") + at), std::string::npos);
        }
        if (std::string(c.mode) == "wrong") {
            // subf RT,RA,RB: RT = RB - RA; the wrong one flips bit 8.
            ASSERT_EQ(rep.differs.size(), 1u) << r.out;
            reg_diff d;
            ASSERT_TRUE(parse_diff(rep.differs[0], d)) << rep.differs[0];
            EXPECT_EQ(d.reg, "r" + std::to_string((rep.word >> 21) & 31));
            EXPECT_EQ(d.model, rep.reg(11) - rep.reg(16)) << r.out;
            EXPECT_EQ(d.dut, d.model ^ 0x100);
        }
        // Independently: count k-1 agrees, count k does not.
        for (uint64_t k : {rep.k - 1, rep.k}) {
            std::string img = keep.file("check.bin");
            write_image(img, c.seed, k);
            program_result sim = run_command(TARNWHEEL_SIM_PROGRAM, {img});
            program_result dut = run_command(TARNWHEEL_WRONG_SIM, {"wrong", img});
            EXPECT_EQ(sim.out == dut.out, k < rep.k) << k;
        }
    }
}

// The reproducer loads the state the report shows and runs the template:
// the model gives its .out, the wrong model differs from it in the one
// register, by the values of the report.
TEST_F(Bisect, TheReproducerPartsTheWrongModelTheSameWay)
{
    temp_dir out;
    std::string prefix = out.file("repro");
    program_result r =
        bisect({"--reproducer", prefix, "42", "1000", "--", TARNWHEEL_WRONG_SIM, "wrong", "{}"});
    ASSERT_TRUE(r.exited(1)) << r.err;
    EXPECT_NE(r.out.find("reproducer: " + prefix + ".bin " + prefix + ".out\n"), std::string::npos);
    report rep(r.out);
    ASSERT_EQ(rep.differs.size(), 1u);
    reg_diff d;
    ASSERT_TRUE(parse_diff(rep.differs[0], d));
    std::string expected = read_file(prefix + ".out");
    EXPECT_EQ(run_command(TARNWHEEL_SIM_PROGRAM, {prefix + ".bin"}).out, expected);
    program_result dut = run_command(TARNWHEEL_WRONG_SIM, {"wrong", prefix + ".bin"});
    ASSERT_TRUE(dut.exited(0));
    // Exactly the one line differs, with the two values of the report.
    EXPECT_EQ(dut.out, with_register_changed(expected, "GPR" + d.reg.substr(1), d.model, d.dut));
    // The reproducer is short: the set-up, the template and the end.
    program_result trace = run_command(TARNWHEEL_SIM_PROGRAM, {"--trace", prefix + ".bin"});
    EXPECT_LT(std::count(trace.out.begin(), trace.out.end(), '\n'), 250);
}

// The wide draw: a template is a group of words (the wrong subf may be one
// of them), the search and the reproducer work alike.
TEST_F(Bisect, TheWideDrawIsLocatedToo)
{
    for (uint64_t seed : {1u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        temp_dir keep;
        std::string prefix = keep.file("repro");
        program_result r = bisect({"--generator", "wide", "--keep", keep.path(), "--reproducer",
                                   prefix, std::to_string(seed), "2000", "--",
                                   TARNWHEEL_WRONG_SIM, "wrong"});
        ASSERT_TRUE(r.exited(1)) << r.status << r.err << r.out;
        report rep(r.out);
        EXPECT_LE(rep.runs, run_limit(2000));
        std::vector<uint32_t> words = rep.group.empty() ? std::vector<uint32_t>{rep.word} : rep.group;
        EXPECT_TRUE(std::any_of(words.begin(), words.end(),
                                [](uint32_t w) { return (w & 0xfc0003feu) == 0x7c000050u; }))
            << r.out;
        for (uint64_t k : {rep.k - 1, rep.k}) {
            std::string img = keep.file("check.bin");
            write_image(img, seed, k, generator_t::wide);
            program_result sim = run_command(TARNWHEEL_SIM_PROGRAM, {img});
            program_result dut = run_command(TARNWHEEL_WRONG_SIM, {"wrong", img});
            EXPECT_EQ(sim.out == dut.out, k < rep.k) << k;
        }
        std::string expected = read_file(prefix + ".out");
        ASSERT_NE(expected, "") << r.out;
        EXPECT_EQ(run_command(TARNWHEEL_SIM_PROGRAM, {prefix + ".bin"}).out, expected);
        EXPECT_NE(run_command(TARNWHEEL_WRONG_SIM, {"wrong", prefix + ".bin"}).out, expected);
    }
}

// A core whose stores into the window store a wrong byte (wrong_store_sim).
// Only registers are compared, so the search ends at a later load that
// reads the bytes; the model knows the store behind them, and its probe
// (the test case cut after the store's template, then loads of the bytes)
// differs on the core: the report names the store, the byte it got wrong
// and the load the search had named.  The reproducer ends in the probe's
// loads, so it parts the core from the model too.
TEST_F(Bisect, AWrongStoreIsNamedAtTheStoreByItsProbe)
{
    struct Case {
        uint64_t seed;
        uint64_t store; // the template the report names
        const char *store_name;
        uint64_t load; // the search's answer
        const char *load_name;
    };
    const Case cases[] = {
        {3, 257, "stdu", 993, "lhzx"},
        {5, 513, "sthx", 609, "lwbrx"},
        {24, 321, "std", 865, "lbarx"},
        {27, 1, "stwu", 225, "lha"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seed);
        temp_dir out;
        const std::string prefix = out.file("repro");
        program_result r = bisect({"--reproducer", prefix, std::to_string(c.seed), "1000", "--",
                                   TARNWHEEL_WRONG_STORE_SIM});
        ASSERT_TRUE(r.exited(1)) << r.status << r.err << r.out;
        report rep(r.out);
        EXPECT_EQ(rep.k, c.store) << r.out;
        EXPECT_EQ(rep.name, c.store_name) << r.out;
        // The byte the core stored with bit 0 flipped.
        ASSERT_EQ(rep.differs.size(), 1u) << r.out;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rep.differs[0], m,
                                     std::regex("mem\\[[0-9a-f]{16}\\] dut=([0-9a-f]{2}) model=([0-9a-f]{2}) was=[0-9a-f]{2}")))
            << r.out;
        EXPECT_EQ(std::stoul(m[1], nullptr, 16) ^ std::stoul(m[2], nullptr, 16), 1u) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\nprobe: found by a probe image: count " + std::to_string(c.store) +
                                                        " followed by loads of mem\\[[0-9a-f]{16}\\] \\([0-9]+ bytes?\\) differs; "
                                                        "the search named template " + std::to_string(c.load) +
                                                        ", [0-9a-f]{16} [0-9a-f]{8} " + c.load_name + " ")))
            << r.out;
        EXPECT_EQ(r.out.find("\nstored: "), std::string::npos) << r.out;
        const std::string expected = read_file(prefix + ".out");
        ASSERT_NE(expected, "") << r.out;
        EXPECT_EQ(run_command(TARNWHEEL_SIM_PROGRAM, {prefix + ".bin"}).out, expected);
        EXPECT_NE(run_command(TARNWHEEL_WRONG_STORE_SIM, {prefix + ".bin"}).out, expected);
    }
    // A correct core agrees, probes or not.
    program_result r = bisect({"3", "1000", "--", TARNWHEEL_WRONG_SIM, "right"});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
}

// In the wide draw the report names a group by its first word; probes that
// cut the group after each word (the words after it made nops, the final
// checkpoint after them) name the first word after which the two differ:
// here the store that the core gets wrong, the third word of its group in
// seeds 28 and 30.  Its byte shows only in memory, so the reproducer ends
// in the checkpoint, which folds the window into the registers: it parts
// the core from the model as the test case does.
TEST_F(Bisect, AWideGroupIsNarrowedToItsWrongWord)
{
    struct Case {
        uint64_t seed, k;
        size_t word, words; // the word named (1 for the first) and the group's words
        const char *name;
    };
    const Case cases[] = {
        {28, 12, 3, 7, "std"},
        {30, 13, 3, 7, "std"},
        {5, 22, 5, 7, "sthx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seed);
        temp_dir out;
        const std::string prefix = out.file("repro");
        program_result r = bisect({"--generator", "wide", "--reproducer", prefix, std::to_string(c.seed), "1000",
                                   "--", TARNWHEEL_WRONG_STORE_SIM});
        ASSERT_TRUE(r.exited(1)) << r.status << r.err << r.out;
        report rep(r.out);
        EXPECT_EQ(rep.k, c.k) << r.out;
        EXPECT_EQ(rep.name, "ls_near") << r.out; // the group's first word, as before
        ASSERT_GE(rep.group.size(), c.word);
        char word[16];
        snprintf(word, sizeof word, "%08x", rep.group[c.word - 1]);
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\nword: [0-9a-f]{16} " + std::string(word) + " " + c.name + " " +
                                                        c.name + " [^\n]*, word " + std::to_string(c.word) +
                                                        " of the group's " + std::to_string(c.words) +
                                                        ": the first after which the two differ \\(" +
                                                        std::to_string(c.word + 2) + " probes\\)\n")))
            << r.out;
        const std::string expected = read_file(prefix + ".out");
        ASSERT_NE(expected, "") << r.out;
        EXPECT_EQ(run_command(TARNWHEEL_SIM_PROGRAM, {prefix + ".bin"}).out, expected);
        EXPECT_NE(run_command(TARNWHEEL_WRONG_STORE_SIM, {prefix + ".bin"}).out, expected);
    }
}

// The probes' answers that a report rests on run once more, as the
// search's do: a probe that answers otherwise the second time makes the
// processor under test not deterministic (status 6, no template).  The
// flaky core changes a register on one run, counted from 1: run 18 is the
// second run of seed 3's store probe (12 runs of the search, 4 to check,
// the probe), with r3, which holds the probe's loaded byte; in the wide
// seed 4 (13 and 4 runs, then the probes of four stores), runs 22 to 25
// cut the group after words 1 to 4, 26 and 27 run those of words 4 and 3
// again.
TEST_F(Bisect, AProbeThatDoesNotHoldIsNotDeterministic)
{
    struct Case {
        std::vector<std::string> draw;
        const char *when, *sim;
        std::vector<std::string> sim_args;
        const char *line;
    };
    const Case cases[] = {
        {{"3", "1000"}, "runs:18+reg:3", TARNWHEEL_WRONG_STORE_SIM, {},
         "divergence: seed 3, count 1000: the processor under test is not deterministic\n"
         "the probe of count 257 followed by loads of mem[000000000001c020] (1 byte) differed from the model, "
         "and another way when it ran again\n"},
        {{"--generator", "wide", "4", "2000"}, "runs:23", TARNWHEEL_WRONG_SIM, {"wrong"},
         "divergence: seed 4, count 2000: the processor under test is not deterministic\n"
         "the probe of count 125 with template 125 cut after its word 2 differed from the model, "
         "and agreed when it ran again\n"},
        {{"--generator", "wide", "4", "2000"}, "runs:27", TARNWHEEL_WRONG_SIM, {"wrong"},
         "divergence: seed 4, count 2000: the processor under test is not deterministic\n"
         "the probe of count 125 with template 125 cut after its word 3 agreed with the model, "
         "and differed when it ran again\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.when);
        temp_dir state;
        std::vector<std::string> args = {"--reproducer", state.file("repro")};
        args.insert(args.end(), c.draw.begin(), c.draw.end());
        args.insert(args.end(), {"--", TARNWHEEL_FLAKY_DUT, state.file("counter"), c.when, c.sim});
        args.insert(args.end(), c.sim_args.begin(), c.sim_args.end());
        program_result r = bisect(args);
        EXPECT_TRUE(r.exited(6)) << r.status << r.err << r.out;
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(names_in(state.path()), std::vector<std::string>{"counter"}) << "no reproducer";
    }
}

// QEMU, a processor that no one here wrote, where it departs from POWER9:
// the template, its inputs, both results; and the reproducer parts them the
// same way.
TEST_F(Bisect, QemuDeparturesAreLocated)
{
    if (std::string(TARNWHEEL_EMULATOR).empty())
        GTEST_SKIP() << "the image runner runs on this POWER host itself, which departs from nothing";
    struct Case {
        const char *what;
        std::vector<std::string> pool;
        uint64_t seed, count;
    };
    const Case cases[] = {
        {"mfocrf with several field-mask bits", {}, 42, 1000},
        {"divide by zero", {"--disable", "*", "--enable", "divd"}, 3, 200},
        {"reserved bits", {"--disable", "*", "--enable", "neg"}, 5, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir out;
        std::string prefix = out.file("repro");
        std::vector<std::string> args = c.pool;
        for (std::string a : {std::string("--reproducer"), prefix, std::to_string(c.seed),
                              std::to_string(c.count), std::string("--")})
            args.push_back(a);
        for (const std::string &a : qemu_runner())
            args.push_back(a);
        program_result r = bisect(args);
        ASSERT_TRUE(r.exited(1)) << r.status << r.err << r.out;
        report rep(r.out);
        EXPECT_LE(rep.runs, run_limit(c.count));
        unsigned rt = (rep.word >> 21) & 31;
        std::string expected = read_file(prefix + ".out");
        std::vector<std::string> run_repro = qemu_runner();
        run_repro.erase(run_repro.begin());
        run_repro.push_back(prefix + ".bin");
        program_result dut = run_command(qemu_runner()[0], run_repro);
        if (c.what == std::string("reserved bits")) {
            EXPECT_EQ(rep.name, "neg") << r.out;
            EXPECT_NE(rep.word & 0xf800, 0u);
            char line[64];
            snprintf(line, sizeof line, "err: SIGILL at %016llx word %08x",
                     static_cast<unsigned long long>(rep.addr), rep.word);
            EXPECT_NE(r.out.find(std::string("dut: no result: exit status 3\n  | ") + line),
                      std::string::npos)
                << r.out;
            // The reproducer: the model completes it, QEMU rejects the word.
            EXPECT_NE(expected, "");
            EXPECT_TRUE(dut.exited(3));
            char word[16];
            snprintf(word, sizeof word, " word %08x\n", rep.word);
            EXPECT_TRUE(dut.err.starts_with("SIGILL at ") && dut.err.ends_with(word)) << dut.err;
            continue;
        }
        ASSERT_EQ(rep.differs.size(), 1u) << r.out;
        reg_diff d;
        ASSERT_TRUE(parse_diff(rep.differs[0], d)) << rep.differs[0];
        EXPECT_EQ(d.reg, "r" + std::to_string(rt));
        if (c.what == std::string("divide by zero")) {
            EXPECT_TRUE(rep.name.starts_with("divd")) << r.out;
            uint64_t ra = rep.reg(16), rb = rep.reg(11);
            EXPECT_TRUE(rb == 0 || (ra == 0x8000000000000000ull && rb == ~0ull)) << r.out;
            EXPECT_EQ(d.model, 0u);
            EXPECT_EQ(d.dut, ra);
        } else {
            EXPECT_EQ(rep.name, "mfocrf") << r.out;
            unsigned fxm = (rep.word >> 12) & 0xff;
            EXPECT_NE(fxm & (fxm - 1), 0u) << "several bits, or none";
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, std::regex("reads: cr=([0-9a-f]{8})\n")));
            EXPECT_EQ(d.model, std::stoull(m[1], nullptr, 16)); // the whole CR
            EXPECT_EQ(d.dut, d.was);                             // RT unchanged
        }
        // The reproducer parts the two the same way.
        ASSERT_TRUE(dut.exited(0)) << dut.err;
        EXPECT_EQ(dut.out, with_register_changed(expected, "GPR" + std::to_string(rt), d.model, d.dut));
    }
}

TEST_F(Bisect, NothingToFind)
{
    temp_dir keep;
    program_result r =
        bisect({"--keep", keep.path(), "42", "1000", "--", TARNWHEEL_WRONG_SIM, "right"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    EXPECT_EQ(r.out, "seed 42, count 1000: the processor under test agrees with the model, "
                     "nothing to find\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(keep.path()).size(), 2u); // count-1000.bin and its output
}

TEST_F(Bisect, Help)
{
    program_result r = bisect({"--help"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_TRUE(r.out.starts_with("usage: tarnwheel-bisect [options] SEED NR_INSNS -- COMMAND [ARG...]\n"));
    for (const char *opt : {"--timeout", "--keep", "--reproducer", "--generator", "--disable", "--enable"})
        EXPECT_NE(r.out.find(std::string("  ") + opt), std::string::npos) << opt;
    EXPECT_EQ(r.err, "");
}

// One clear line, a status that is not 0, no files left behind.
TEST_F(Bisect, BadInput)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // its first line
    };
    const Case cases[] = {
        {{"1", "100", "--", "/nonexistent/processor"},
         3,
         "tarnwheel-bisect: cannot run /nonexistent/processor: No such file or directory\n"},
        {{"1", "100", "--", "false"}, 3,
         "tarnwheel-bisect: COMMAND fails already on the image of count 0\n"},
        {{"1", "100", "--", "true"}, 3,
         "tarnwheel-bisect: COMMAND fails already on the image of count 0\n"},
        {{"4294967296", "10", "--", "true"},
         2,
         "tarnwheel-bisect: SEED must be a number from 0 to 4294967295, not '4294967296'\n"},
        {{"-1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: SEED must be a number from 0 to 4294967295, not '-1'\n"},
        {{" 1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: SEED must be a number from 0 to 4294967295, not ' 1'\n"},
        {{" -18446744073709551615", "10", "--", "true"}, 2,
         "tarnwheel-bisect: SEED must be a number from 0 to 4294967295, not ' -18446744073709551615'\n"},
        {{"+1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: SEED must be a number from 0 to 4294967295, not '+1'\n"},
        {{"1", " 10", "--", "true"}, 2,
         "tarnwheel-bisect: NR_INSNS must be a number from 0 to 8192, not ' 10'\n"},
        {{"1", "10 ", "--", "true"}, 2,
         "tarnwheel-bisect: NR_INSNS must be a number from 0 to 8192, not '10 '\n"},
        {{"--reproducer", "", "1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: --reproducer wants a file name prefix, not ''\n"},
        {{"--keep", "", "1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: --keep wants a directory, not ''\n"},
        {{"--timeout", "", "1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: --timeout wants a number of seconds above 0, not ''\n"},
        {{"1", "8193", "--", "true"}, 2,
         "tarnwheel-bisect: NR_INSNS must be a number from 0 to 8192, not '8193'\n"},
        {{"1", "ten", "--", "true"}, 2,
         "tarnwheel-bisect: NR_INSNS must be a number from 0 to 8192, not 'ten'\n"},
        {{"1", "10"}, 2, "tarnwheel-bisect: no COMMAND after --\n"},
        {{"1", "10", "--"}, 2, "tarnwheel-bisect: no COMMAND after --\n"},
        {{"1", "--", "true"}, 2, "tarnwheel-bisect: SEED and NR_INSNS are wanted before --\n"},
        {{"--timeout", "0", "1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: --timeout wants a number of seconds above 0, not '0'\n"},
        {{"--frobnicate", "1", "10", "--", "true"}, 2, "tarnwheel-bisect: unknown option --frobnicate\n"},
        {{"--generator", "narrow", "1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: --generator wants classic or wide, not 'narrow'\n"},
        {{"--disable", "*", "1", "10", "--", "true"}, 2, "tarnwheel-bisect: no instruction enabled\n"},
        {{"--jobs", "0", "1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: --jobs wants a number from 1 to 32, not '0'\n"},
        {{"--jobs", "33", "1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: --jobs wants a number from 1 to 32, not '33'\n"},
        {{"--jobs", "two", "1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: --jobs wants a number from 1 to 32, not 'two'\n"},
        {{"--jobs", "", "1", "10", "--", "true"}, 2,
         "tarnwheel-bisect: --jobs wants a number from 1 to 32, not ''\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        program_result r = bisect(c.args);
        EXPECT_TRUE(r.exited(c.status)) << r.status << " " << r.err;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
        if (c.status == 2) {
            EXPECT_EQ(r.err, c.err) << "a fault of the command line is one line";
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
    }
}

// A deterministic processor keeps its report as it was, byte for byte,
// though the counts it rests on now run again; the lines that tell how to
// get the case again follow it.
TEST_F(Bisect, TheReportOfADeterministicProcessorIsUnchanged)
{
    struct Case {
        std::vector<std::string> args;
        std::string report;
        std::string rerun; // the lines after it, but for the version
    };
    std::string version = bisect({"--version"}).out;
    version = "version: " + version.substr(version.find(' ') + 1);
    const std::string dut = std::string(" -- ") + TARNWHEEL_WRONG_SIM + " wrong\n";
    const Case cases[] = {
        {{"42", "1000"},
         "divergence: seed 42, count 1000, template 311 (12 runs)\n"
         "template: 000000000001094c 7e6a3051 subf_rc subf. r19,r10,r6\n"
         "reads: r6=fffffffffffe3fc3 r10=fffe1780c2273289 xer=0000000020040000\n"
         "differs: r19 dut=0001e87f3dd70c3a model=0001e87f3dd70d3a was=0000000000000000\n",
         "index: 593\ngenerator: classic\npool: as at start\n@rerun: tarnwheel-bisect 42 1000" + dut +
             "rerun: tarnwheel-sim --seed 42 --insns 311 --trace-from 311\n"
             "gdb: break *0x1094c (tarnwheel_templates+0x654)\n"},
        {{"3", "8192"},
         "divergence: seed 3, count 8192, template 7903 (15 runs)\n"
         "template: 000000000001a290 7c105850 subf subf r0,r16,r11\n"
         "reads: r11=0000000000000000 r16=0000000000000000\n"
         "differs: r0 dut=0000000000000100 model=0000000000000000 was=0000000000000000\n",
         "index: 10391\ngenerator: classic\npool: as at start\n@rerun: tarnwheel-bisect 3 8192" + dut +
             "rerun: tarnwheel-sim --seed 3 --insns 7903 --trace-from 7903\n"
             "gdb: break *0x1a290 (tarnwheel_templates+0x9f98)\n"},
        {{"--generator", "wide", "4", "2000"},
         "divergence: seed 4, count 2000, template 125 (13 runs)\n"
         "template: 00000000000108d0 3d600001 ls_near addis r11,0,1\n"
         "group: 00000000000108d0 3d600001 616bc020 7d539a14 7f267050 3820fff9 7e2b082a 7eef49d2 "
         "3ce00001 60e7401b 8da77ffe 7dd63038 39c0fff9 7c2b7528 7f1ccb78 aaab0004\n"
         "reads: r6=000000000000290c r9=00000000f8000f81 r14=0000000000000000 r15=00000000000003fe "
         "r19=0000000000000000 r24=0000000000000200 mem[000000000001c019]=00faff000000e13f "
         "mem[000000000001c019]=00 mem[000000000001c024]=0000\n"
         "differs: r0^r31 dut=84592799f1177c62 model=12a34826fd820937 was=d560c41ccb0cc983\n"
         "differs: r25 dut=ffffffffffffd7f4 model=ffffffffffffd6f4 was=a5a5a5a5a5a5a5a5\n"
         "differs: r28 dut=ffffffffffffd7f4 model=ffffffffffffd6f4 was=fffffffffffffc00\n"
         // The group loads bytes that earlier templates stored last, whose
         // probes agree; and the word of the group that is wrong.
         "stored: template 90, 0000000000010830 7fb1756d stbcx. stbcx. r29,r17,r14, the last store to "
         "mem[000000000001c01f] (1 byte), which the group loads: it may be the cause\n"
         "probe: count 90 followed by loads of those bytes agrees with the model\n"
         "stored: template 90, 0000000000010828 7cb2316e stwux stwux r5,r18,r6, the last store to "
         "mem[000000000001c020] (1 byte), which the group loads: it may be the cause\n"
         "probe: count 90 followed by loads of those bytes agrees with the model\n"
         "stored: template 60, 0000000000010760 95560002 stwu stwu r10,2(r22), the last store to "
         "mem[000000000001c024] (2 bytes), which the group loads: it may be the cause\n"
         "probe: count 60 followed by loads of those bytes agrees with the model\n"
         "stored: template 34, 0000000000010684 7ce795ad sthcx. sthcx. r7,r7,r18, the last store to "
         "mem[000000000001c01a] (2 bytes), which the group loads: it may be the cause\n"
         "probe: count 34 followed by loads of those bytes agrees with the model\n"
         "word: 00000000000108dc 7f267050 ls_near subf r25,r6,r14, word 4 of the group's 15: the first "
         "after which the two differ (6 probes)\n",
         "index: 874\ngenerator: wide\npool: as at start\n@rerun: tarnwheel-bisect --generator wide 4 2000" + dut +
             "rerun: tarnwheel-sim --generator wide --seed 4 --insns 125 --trace-from 125\n"
             "gdb: break *0x108d0 (tarnwheel_templates+0x5d8)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        std::vector<std::string> args = c.args;
        for (const char *a : {"--", TARNWHEEL_WRONG_SIM, "wrong"})
            args.push_back(a);
        program_result r = bisect(args);
        EXPECT_TRUE(r.exited(1)) << r.status << r.err;
        std::string rest = c.rerun;
        rest.replace(rest.find('@'), 1, version);
        EXPECT_EQ(r.out, c.report + rest);
        EXPECT_EQ(r.err, "");
    }
}

// A processor under test that is wrong only at times (tests/flaky_dut.sh
// changes GPR5 on the runs or from the count it is told): the search would
// end at some template, but one of the answers it rests on does not hold
// when that count runs again, or only GPR5 differs at a template that does
// not write it.  The report says so, with its own status, and names no
// template.
TEST_F(Bisect, AProcessorThatIsNotDeterministicIsNotLocated)
{
    const std::string head = "divergence: seed 7, count 200: the processor under test is not deterministic\n";
    struct Case {
        const char *when; // flaky_dut.sh's WHEN
        std::string why;
    };
    // The search runs counts 200, 0, 100, ... (10 runs), then 0, k-1, k and
    // 200 again.
    const Case cases[] = {
        {"runs:1", "count 200 differed from the model, and agreed when it ran again\n"},
        {"runs:1,3", "count 100 differed from the model, and agreed when it ran again\n"},
        {"runs:1,11", "count 0 agreed with the model, and differed when it ran again\n"},
        {"runs:1,12", "count 199 agreed with the model, and differed when it ran again\n"},
        {"from:100+runs:13", "count 100 differed from the model, and another way when it ran again\n"},
        {"from:100+runs:14", "count 200 differed from the model, and another way when it ran again\n"},
        {"from:100",
         "count 100 differs and count 99 agrees, but template 100 (xor_rc xor. r1,r3,r6) writes no "
         "register that differs\n"
         "differs: r5 dut=0123456789abcdef model=0000000000000000 was=0000000000000000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.when);
        temp_dir state;
        program_result r = bisect({"--reproducer", state.file("repro"), "7", "200", "--", TARNWHEEL_FLAKY_DUT,
                                   state.file("counter"), c.when, TARNWHEEL_WRONG_SIM, "right"});
        EXPECT_TRUE(r.exited(6)) << r.status << r.err << r.out;
        EXPECT_EQ(r.out, head + c.why);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names_in(state.path()), std::vector<std::string>{"counter"}) << "no reproducer";
    }
    // From a template that writes GPR5, the same processor is located.
    temp_dir state;
    program_result r = bisect({"7", "200", "--", TARNWHEEL_FLAKY_DUT, state.file("counter"), "from:35",
                               TARNWHEEL_WRONG_SIM, "right"});
    EXPECT_TRUE(r.exited(1)) << r.status << r.err << r.out;
    EXPECT_TRUE(r.out.starts_with("divergence: seed 7, count 200, template 35 (")) << r.out;
    EXPECT_NE(r.out.find(" addeo r5,r30,r4\n"), std::string::npos) << r.out;
}

// A report that cannot be written is an error of its own: one line, status
// 5, whatever the search found, and no file left behind.
TEST_F(Bisect, AStandardOutputThatCannotBeWrittenIsAnError)
{
    temp_dir out;
    const std::vector<std::vector<std::string>> cases = {
        {"42", "1000", "--", TARNWHEEL_WRONG_SIM, "wrong"},
        {"--reproducer", out.file("repro"), "42", "1000", "--", TARNWHEEL_WRONG_SIM, "wrong"},
        {"42", "1000", "--", TARNWHEEL_WRONG_SIM, "right"},
        {"--help"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" > /dev/full", TARNWHEEL_BISECT_PROGRAM};
        sh.insert(sh.end(), args.begin(), args.end());
        program_result r = run_command("/bin/sh", sh);
        EXPECT_TRUE(r.exited(5)) << r.status << r.err;
        EXPECT_EQ(r.err, "tarnwheel-bisect: cannot write the standard output: No space left on device\n");
    }

    // A reader that is gone (`... | head -0`) is the same kind of error, not
    // a SIGPIPE that would leave the temporary directory behind.
    temp_dir tmp;
    program_result r = run_command("/bin/bash", {"-c", "TMPDIR=\"$1\" \"$0\" 42 1000 -- \"$2\" wrong | true; "
                                                 "exit ${PIPESTATUS[0]}",
                                                 TARNWHEEL_BISECT_PROGRAM, tmp.path(), TARNWHEEL_WRONG_SIM});
    EXPECT_TRUE(r.exited(5)) << r.status << r.err;
    EXPECT_EQ(r.err, "tarnwheel-bisect: cannot write the standard output: Broken pipe\n");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
}

// The files it writes replace what is at their names, a symlink too, as
// the campaign's --images do; they never write through it.
TEST_F(Bisect, FilesReplaceSymlinksRatherThanFollowThem)
{
    temp_dir dir;
    const std::string prefix = dir.file("repro");
    const std::string keep = dir.file("keep");
    ASSERT_EQ(mkdir(keep.c_str(), 0777), 0);
    const std::vector<std::string> links = {prefix + ".bin", prefix + ".out", keep + "/count-0.bin",
                                            keep + "/count-1000.out", keep + "/count-500.bin"};
    for (size_t i = 0; i < links.size(); i++) {
        const std::string victim = dir.file("victim-" + std::to_string(i));
        FILE *f = fopen(victim.c_str(), "w");
        fputs("precious\n", f);
        fclose(f);
        ASSERT_EQ(symlink(victim.c_str(), links[i].c_str()), 0) << links[i];
    }
    program_result r = bisect({"--keep", keep, "--reproducer", prefix, "42", "1000", "--",
                               TARNWHEEL_WRONG_SIM, "wrong"});
    EXPECT_TRUE(r.exited(1)) << r.status << r.err;
    for (size_t i = 0; i < links.size(); i++) {
        SCOPED_TRACE(links[i]);
        EXPECT_EQ(read_file(dir.file("victim-" + std::to_string(i))), "precious\n");
        struct stat st;
        EXPECT_TRUE(lstat(links[i].c_str(), &st) == 0 && S_ISREG(st.st_mode));
    }
    // Nothing but the files themselves: no temporary names left.
    for (const std::string &f : names_in(keep))
        EXPECT_TRUE(f.starts_with("count-")) << f;
}

// A correct core that is not a POWER9 (wrong_sim "other") parts ways with
// the default draw and agrees with the portable one, in both draws; an
// unknown profile is a fault of the command line.
TEST_F(Bisect, TheProfileChoosesWhatIsDrawn)
{
    for (const char *gen : {"classic", "wide"}) {
        SCOPED_TRACE(gen);
        program_result d = bisect({"--generator", gen, "4", "1000", "--", TARNWHEEL_WRONG_SIM, "other"});
        EXPECT_TRUE(d.exited(1)) << d.status << d.err << d.out;
        program_result p = bisect({"--generator", gen, "--profile", "portable", "4", "1000", "--",
                                   TARNWHEEL_WRONG_SIM, "other"});
        EXPECT_TRUE(p.exited(0)) << p.status << p.err << p.out;
        EXPECT_EQ(p.out, "seed 4, count 1000: the processor under test agrees with the model, nothing to find\n");
    }
    // A report of the portable profile says so, and its rerun lines draw
    // the same test case: the profile also changes how the classic draw's
    // store-conditionals are drawn, which the pool's words do not say.
    program_result w = bisect({"--profile", "portable", "42", "1000", "--", TARNWHEEL_WRONG_SIM, "wrong"});
    EXPECT_TRUE(w.exited(1)) << w.status << w.err << w.out;
    EXPECT_NE(w.out.find("\ngenerator: classic\nprofile: portable\npool: "), std::string::npos) << w.out;
    size_t at = w.out.find("\nrerun: tarnwheel-bisect --profile portable ");
    EXPECT_NE(at, std::string::npos) << w.out;
    at = w.out.find("\nrerun: tarnwheel-sim --profile portable ");
    ASSERT_NE(at, std::string::npos) << w.out;
    std::string line = w.out.substr(at + 22, w.out.find('\n', at + 1) - at - 22);
    std::vector<std::string> words;
    for (size_t from = 0; from < line.size();) {
        size_t blank = std::min(line.find(' ', from), line.size());
        words.push_back(line.substr(from, blank - from));
        from = blank + 1;
    }
    for (std::string &word : words)
        if (word == "'*'")
            word = "*";
    program_result again = run_command(TARNWHEEL_SIM_PROGRAM, words);
    EXPECT_TRUE(again.exited(0)) << line << again.err;
    const std::string addr = w.out.substr(w.out.find("\ntemplate: ") + 11, 16);
    EXPECT_TRUE(again.out.starts_with(addr)) << line << "\n" << again.out.substr(0, 200);

    program_result bad = bisect({"--profile", "pentium", "4", "10", "--", "true"});
    EXPECT_TRUE(bad.exited(2));
    EXPECT_TRUE(bad.err.starts_with("tarnwheel-bisect: --profile wants power9 or portable, not 'pentium'\n"))
        << bad.err;
}

// A run out of time is asked to end (SIGTERM to its process group) and
// given a grace period before it is killed: an adapter that cleans up on
// SIGTERM does, and one that ignores it still ends.  Each run times out, so
// the search stops at count 0 (status 3).
TEST_F(Bisect, ATimedOutCommandMayCleanUpBeforeItIsKilled)
{
    struct Case {
        const char *name, *body;
        const char *cleaned; // what the cleanups left in the file `cleaned`
    };
    const Case cases[] = {
        {"cleans",
         "trap 'rm -f @DIR@/busy.$$; echo cleaned >> @DIR@/cleaned; exit 143' TERM\n"
         ": > @DIR@/busy.$$\n"
         "@DIR@/sleeper 1000 &\n"
         "wait\n",
         "cleaned\ncleaned\n"},
        {"ignores", "trap '' TERM\nexec @DIR@/sleeper 1000\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        write_file(dir.file("cleaned"), "");
        const std::string script = write_script(dir, c.name, c.body);
        program_result r = bisect({"--timeout", "0.5", "5", "20", "--", script});
        EXPECT_TRUE(r.exited(3)) << r.status << r.err << r.out;
        EXPECT_NE(r.err.find("dut: no result: timed out"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(dir.file("cleaned")), c.cleaned);
        EXPECT_EQ(sorted_names_in(dir.path()),
                  (std::vector<std::string>{"cleaned", c.name, "sleeper"}));
        std::string left;
        EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;
    }
}

// --jobs J: rounds of up to J runs at once, the report byte for byte the
// one of the runs one at a time (whether the processor gives registers, a
// fault's exit status or half an output; wide or classic), and how the
// rounds went on standard error: over 8192 templates J = 4 takes at most 7
// rounds, where J = 1 takes 15.
TEST_F(Bisect, JobsGiveTheReportOfRunsOneAtATime)
{
    struct Case {
        std::vector<std::string> args;
        const char *mode;
        std::vector<const char *> jobs;
        uint64_t most_rounds_of_4;
    };
    const Case cases[] = {
        {{"3", "8192"}, "wrong", {"1", "2", "4"}, 7},
        {{"--generator", "wide", "4", "2000"}, "wrong", {"4"}, 7},
        {{"42", "1000"}, "fault", {"3"}, 6},
        {{"11", "600"}, "garbage", {"4"}, 6},
    };
    const std::regex rounds("tarnwheel-bisect: ([0-9]+) runs in ([0-9]+) rounds of up to ([0-9]+) at once, "
                            "then ([0-9]+) again in ([0-9]+) rounds?\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.mode);
        std::vector<std::string> args = c.args;
        for (const char *a : {"--", TARNWHEEL_WRONG_SIM, c.mode})
            args.push_back(a);
        program_result one = bisect(args);
        ASSERT_TRUE(one.exited(1)) << one.status << one.err;
        EXPECT_EQ(one.err, "");
        for (const char *jobs : c.jobs) {
            SCOPED_TRACE(jobs);
            std::vector<std::string> with_jobs = {"--jobs", jobs};
            with_jobs.insert(with_jobs.end(), args.begin(), args.end());
            program_result r = bisect(with_jobs);
            EXPECT_TRUE(r.exited(1)) << r.status << r.err;
            EXPECT_EQ(r.out, one.out);
            if (std::string(jobs) == "1") {
                EXPECT_EQ(r.err, "");
                continue;
            }
            std::smatch m;
            ASSERT_TRUE(std::regex_match(r.err, m, rounds)) << r.err;
            EXPECT_EQ(std::stoul(m[3]), std::stoul(jobs)) << r.err;
            EXPECT_EQ(std::stoul(m[4]), 4u) << r.err;
            EXPECT_EQ(std::stoul(m[5]), (4 + std::stoul(jobs) - 1) / std::stoul(jobs)) << r.err;
            if (std::string(jobs) == "4") {
                EXPECT_LE(std::stoul(m[2]), c.most_rounds_of_4) << r.err;
            }
        }
    }
}

// The runs of a round are at once: a processor whose first four runs each
// wait until the fourth has started is located with --jobs 4 (one at a
// time, the first would wait in vain).  Served, each job has a served
// process of its own.  What the runs leave (a daemon, a background child)
// is gone at the end.
TEST_F(Bisect, JobsRunAtOnce)
{
    temp_dir dir;
    const std::string wrong = std::string(TARNWHEEL_WRONG_SIM) + " wrong";
    const std::string at_once = write_script(
        dir, "at-once",
        "n=1\n"
        "while ! mkdir @DIR@/run.$n 2> /dev/null; do n=$((n + 1)); done\n"
        "tries=0\n"
        "while [ $n -le 4 ] && [ ! -d @DIR@/run.4 ]; do\n"
        "    tries=$((tries + 1))\n"
        "    if [ $tries -gt 600 ]; then echo \"run $n: not four at once\" >&2; exit 9; fi\n"
        "    sleep 0.05\n"
        "done\n"
        "setsid @DIR@/sleeper 1000 &\n"
        "@DIR@/sleeper 1000 &\n"
        "exec " + wrong + " \"$1\"\n");
    program_result one = bisect({"3", "8192", "--", TARNWHEEL_WRONG_SIM, "wrong"});
    ASSERT_TRUE(one.exited(1)) << one.err;
    const std::string head = one.out.substr(0, one.out.find("\nindex: "));
    program_result r = bisect({"--jobs", "4", "3", "8192", "--", at_once});
    EXPECT_TRUE(r.exited(1)) << r.status << r.err << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find("\nindex: ")), head);
    EXPECT_NE(r.err.find(" of up to 4 at once, "), std::string::npos) << r.err;
    std::string left;
    EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;

    // Served: four processes, each started once, the same report.
    const std::string served = write_served_script(dir, "served", wrong);
    program_result one_served = bisect({"3", "8192", "--dut-serve", served});
    ASSERT_TRUE(one_served.exited(1)) << one_served.err;
    for (const std::string &f : names_in(dir.path()))
        if (f.starts_with("served."))
            unlink(dir.file(f).c_str());
    program_result s = bisect({"--jobs", "4", "3", "8192", "--dut-serve", served});
    EXPECT_TRUE(s.exited(1)) << s.status << s.err;
    EXPECT_EQ(s.out, one_served.out);
    size_t started = 0;
    for (const std::string &f : names_in(dir.path()))
        started += f.starts_with("served.");
    EXPECT_EQ(started, 4u);
    EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;
}

// A processor that is not deterministic by count (tests/flaky_dut.sh: a
// count wrong only the first time it runs, or GPR5 wrong from a template
// that does not write it) gets the report of one run at a time with
// --jobs: the search takes the same answers, and the check judges them in
// the same order.
TEST_F(Bisect, JobsJudgeAProcessorThatIsNotDeterministicAsOneAtATime)
{
    for (const char *when : {"first:200", "first:200,100", "from:100"}) {
        SCOPED_TRACE(when);
        std::string out[2];
        for (int i = 0; i < 2; i++) {
            temp_dir state;
            std::vector<std::string> args = {"7", "200", "--", TARNWHEEL_FLAKY_DUT, state.file("counter"), when,
                                             TARNWHEEL_WRONG_SIM, "right"};
            if (i)
                args.insert(args.begin(), {"--jobs", "4"});
            program_result r = bisect(args);
            EXPECT_TRUE(r.exited(6)) << r.status << r.err << r.out;
            out[i] = r.out;
        }
        EXPECT_TRUE(out[0].starts_with("divergence: seed 7, count 200: the processor under test is not "
                                       "deterministic\n"))
            << out[0];
        EXPECT_EQ(out[1], out[0]);
    }
}

// A command that cannot run is the error it is one at a time, whichever
// run of the round meets it; so is a command that fails on every image.  A
// served process that dies on the images where the processor faults gives
// no result for them, as one at a time, and is started again; the others
// serve on, and nothing is left at the end.
TEST_F(Bisect, JobsMeetErrorsAsOneAtATime)
{
    temp_dir dir;
    const std::string dies = write_script(dir, "dies",
                                          "while IFS= read -r path; do\n"
                                          "    printf '%s\\n' \"$path\"\n"
                                          "    " + std::string(TARNWHEEL_WRONG_SIM) + " fault \"$path\" || exit 7\n"
                                          "done\n");
    program_result one = bisect({"42", "1000", "--dut-serve", dies});
    ASSERT_TRUE(one.exited(1)) << one.status << one.err;
    ASSERT_NE(one.out.find("dut: no result: ended before its answer: exit status 7\n"), std::string::npos)
        << one.out;
    program_result four = bisect({"--jobs", "4", "42", "1000", "--dut-serve", dies});
    EXPECT_TRUE(four.exited(1)) << four.status << four.err;
    // The same but for the name of the temporary directory, in the path that
    // the DUT's output line echoes.
    const std::regex scratch("tarnwheel-bisect\\.[A-Za-z0-9]{6}/");
    EXPECT_EQ(std::regex_replace(four.out, scratch, ""), std::regex_replace(one.out, scratch, ""));
    std::string left;
    EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;

    const std::vector<std::vector<std::string>> cases = {
        {"1", "100", "--", "/nonexistent/processor"},
        {"1", "100", "--", "false"},
        {"1", "100", "--dut-serve", "/nonexistent/processor"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args.back());
        one = bisect(args);
        std::vector<std::string> with_jobs = {"--jobs", "4"};
        with_jobs.insert(with_jobs.end(), args.begin(), args.end());
        program_result r = bisect(with_jobs);
        EXPECT_TRUE(r.exited(3)) << r.status << r.err;
        EXPECT_EQ(r.status, one.status);
        EXPECT_EQ(r.err, one.err);
        EXPECT_EQ(r.out, one.out);
    }
}

// COMMAND's processes go with each run and with the program: what it leaves
// (a daemon in a session of its own, a background child) is killed when the
// run ends, and an ending signal while it runs kills it and its leftovers,
// removes the temporary directory and ends with 128 + the signal.
TEST_F(Bisect, NoProcessOfCommandOutlivesItsRunOrAnEndingSignal)
{
    temp_dir dir;
    const std::string right = "exec " + std::string(TARNWHEEL_SIM_PROGRAM) + " \"$1\"\n";
    const std::string leaves = write_script(dir, "leaves", "setsid @DIR@/sleeper 1000 &\n"
                                                           "@DIR@/sleeper 1000 &\n"
                                                           "@DIR@/sleeper 0 &\n" + right);
    program_result r = bisect({"5", "20", "--", leaves});
    EXPECT_TRUE(r.exited(0)) << r.err;
    std::string left;
    EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;

    // A run that hangs, with a daemon beside it.
    const std::string hangs = write_script(dir, "hangs", "setsid @DIR@/sleeper 1000 &\n"
                                                         "exec @DIR@/sleeper 1000\n");
    struct signal_case {
        int sig;
        bool group; // Ctrl-C reaches the whole process group
    } cases[] = {{SIGINT, true}, {SIGTERM, false}, {SIGHUP, false},
                 {SIGQUIT, false}, {SIGUSR1, false}, {SIGALRM, false}};
    for (const signal_case &c : cases) {
        background_program p = start_background({TARNWHEEL_BISECT_PROGRAM, "5", "20", "--", hangs},
                                                tmp.path());
        // Both sleepers of a hanging run are there.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto hanging = [&]() {
            size_t n = 0;
            for (const std::string &pid : names_in("/proc"))
                n += read_file("/proc/" + pid + "/cmdline").find(dir.file("sleeper")) != std::string::npos;
            return n;
        };
        while (hanging() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(c.group ? -p.pid : p.pid, c.sig);
        std::string err;
        int status = finish_background(p, &err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig)
            << strsignal(c.sig) << ": " << status << " " << err;
        EXPECT_TRUE(no_process_left(dir.path(), &left)) << strsignal(c.sig) << ":\n" << left;
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{}) << strsignal(c.sig);
    }
}

} // namespace
