// tarnwheel-tracecheck end to end: tarnwheel-sim's traces agree with the
// model; a trace edited as a wrong core would write it is stopped at the
// edited line with its retired index, the two lines and the field; bad
// input names its line and column; and a core with a planted store fault
// is named at the store in one run, where tarnwheel-bisect names the later
// load that reads the bytes.
#include <algorithm>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

program_result tracecheck(const std::vector<std::string> &args, const std::string &input = "")
{
    return run_command(TARNWHEEL_TRACECHECK_PROGRAM, args, input);
}

// Writes the batch pair DIR/NAME.bin and .out, and returns the image's path.
std::string batch_image(const temp_dir &dir, const std::string &name, const std::string &gen,
                        uint64_t seed, uint64_t count)
{
    program_result r = run_command(TARNWHEEL_MODEL_PROGRAM, {"--generator", gen, dir.file(name),
                                                             std::to_string(seed), std::to_string(count)});
    EXPECT_TRUE(r.exited(0)) << r.err;
    return dir.file(name + ".bin");
}

std::string sim_trace(const std::string &image)
{
    program_result r = run_command(TARNWHEEL_SIM_PROGRAM, {"--trace", image});
    EXPECT_TRUE(r.exited(0)) << r.err;
    return r.out;
}

// The instruction lines of a trace, without the register dump after them.
std::vector<std::string> insn_lines(const std::string &trace)
{
    std::vector<std::string> out;
    for (const std::string &l : lines_of(trace))
        if (l.size() > 17 && l[16] == ' ' && l.rfind("GPR", 0) != 0)
            out.push_back(l);
    return out;
}

std::string joined(const std::vector<std::string> &lines) { return join(lines, "\n"); }

// The index of the first line from `from` on whose outputs hold `what`.
size_t line_with(const std::vector<std::string> &lines, size_t from, const std::string &what)
{
    for (size_t i = from; i < lines.size(); i++) {
        size_t gt = lines[i].find(" > ");
        if (gt != std::string::npos && lines[i].find(what, gt) != std::string::npos)
            return i;
    }
    ADD_FAILURE() << "no line with " << what;
    return 0;
}

// tarnwheel-sim --trace output, the register dump included, is a trace
// that agrees, in both forms of the model (image, seed) and both draws, and
// read from a file or as it comes from a pipe.
TEST(TraceCheck, SimTracesAgree)
{
    temp_dir dir;
    const struct {
        const char *gen;
        uint64_t seed, count;
    } cases[] = {{"classic", 42, 300}, {"classic", 5, 0}, {"wide", 7, 200}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.gen) + " " + std::to_string(c.seed));
        std::string image = batch_image(dir, "t", c.gen, c.seed, c.count);
        std::string trace = sim_trace(image);
        write_file(dir.file("t.trace"), trace);
        const std::string agree = "agree: " + std::to_string(insn_lines(trace).size() - 1) +
                                  " instructions retired, the trace ends at the final trap\n";
        const std::vector<std::vector<std::string>> forms = {
            {image, dir.file("t.trace")},
            {"--generator", c.gen, std::to_string(c.seed), std::to_string(c.count), dir.file("t.trace")},
        };
        for (const auto &args : forms) {
            program_result r = tracecheck(args);
            EXPECT_TRUE(r.exited(0)) << r.out << r.err;
            EXPECT_EQ(r.out, agree);
        }
        program_result r = tracecheck({"--from-stdin", image}, trace);
        EXPECT_TRUE(r.exited(0)) << r.out << r.err;
        EXPECT_EQ(r.out, agree);
        // A core's tracer need not list the final trap, which does not retire.
        std::vector<std::string> lines = insn_lines(trace);
        lines.pop_back();
        r = tracecheck({"--from-stdin", image}, joined(lines));
        EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    }
}

// The pool changes of the seed form are the campaign's: the image a
// campaign writes with --disable and --enable is the model tracecheck
// draws with the same options, and not the one of the pool at start.
TEST(TraceCheck, PoolChangesAreTheCampaigns)
{
    temp_dir dir;
    std::string campaign = TARNWHEEL_MODEL_PROGRAM;
    campaign = campaign.substr(0, campaign.rfind('/')) + "/tarnwheel-campaign";
    program_result c = run_command(campaign, {"--seeds", "9:1", "--insns", "200", "--jobs", "1", "--disable", "add*",
                                              "--enable", "setb", "--images", dir.file("img"), "--images-all",
                                              "--out", dir.file("run.txt")});
    ASSERT_TRUE(c.exited(0)) << c.err;
    write_file(dir.file("t.trace"), sim_trace(dir.file("img/9.bin")));
    program_result r = tracecheck({"--disable", "add*", "--enable", "setb", "9", "200", dir.file("t.trace")});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    r = tracecheck({"9", "200", dir.file("t.trace")});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    r = tracecheck({"--disable", "nosuchtemplate", "9", "200", dir.file("t.trace")});
    EXPECT_TRUE(r.exited(2)) << r.out << r.err;
    EXPECT_NE(r.err.find("the pattern names no template"), std::string::npos) << r.err;
}

// Traces edited as a wrong core writes them: each stops at its line, with
// the retired index, the two lines side by side and what differs.
TEST(TraceCheck, EditedTracesStopAtTheEditedLine)
{
    temp_dir dir;
    std::string image = batch_image(dir, "t", "classic", 42, 300);
    const std::vector<std::string> good = insn_lines(sim_trace(image));
    using edit_fn = std::function<size_t(std::vector<std::string> &)>; // returns the line edited
    const struct {
        const char *what;
        edit_fn edit;
        std::vector<std::string> options;
        const char *differs; // a pattern of the report's differs: line
    } cases[] = {
        {"a register value",
         [](std::vector<std::string> &l) {
             size_t i = line_with(l, 200, " r");
             size_t at = l[i].find("=", l[i].find(" > "));
             l[i][at + 1] = l[i][at + 1] == 'f' ? '0' : 'f';
             return i;
         },
         {}, "differs: r[0-9]+ dut=[0-9a-f]{16} model=[0-9a-f]{16} was="},
        {"stored bytes",
         [](std::vector<std::string> &l) {
             size_t i = line_with(l, 200, "mem[");
             size_t at = l[i].find("=", l[i].find("mem[", l[i].find(" > ")));
             l[i][at + 2] = l[i][at + 2] == '1' ? '0' : '1';
             return i;
         },
         {}, "differs: mem\\[[0-9a-f]{16}\\] dut=[0-9a-f]+ model=[0-9a-f]+ was="},
        {"a write left out",
         [](std::vector<std::string> &l) {
             size_t i = line_with(l, 200, " r");
             l[i] = l[i].substr(0, l[i].find(" > "));
             return i;
         },
         {}, "differs: r[0-9]+ dut="},
        {"a line left out",
         [](std::vector<std::string> &l) {
             l.erase(l.begin() + 250);
             return size_t{250};
         },
         {}, "differs: address dut=[0-9a-f]{16} model=[0-9a-f]{16}"},
        {"an XER left out, compared",
         [](std::vector<std::string> &l) {
             size_t i = line_with(l, 0, "xer=");
             std::string &s = l[i];
             size_t at = s.find(" xer=", s.find(" > "));
             s.erase(at, 21);
             return i;
         },
         {}, "differs: xer dut="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines = good;
        const size_t i = c.edit(lines);
        write_file(dir.file("edited"), joined(lines));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"42", "300", dir.file("edited")});
        program_result r = tracecheck(args);
        EXPECT_TRUE(r.exited(1)) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("^divergence: seed 42, count 300, ")))
            << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(c.differs))) << r.out;
        EXPECT_NE(r.out.find("retired: " + std::to_string(i) + " (line " + std::to_string(i + 1) +
                             " of " + dir.file("edited") + ")\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("trace dut:   " + lines[i] + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("trace model: "), std::string::npos) << r.out;
    }
}

// --from-stdin stops at the first difference while the simulator is still
// writing: here a log that never ends after its wrong line.
TEST(TraceCheck, FromStdinStopsAtTheFirstDifference)
{
    temp_dir dir;
    std::string image = batch_image(dir, "t", "classic", 42, 300);
    std::vector<std::string> lines = insn_lines(sim_trace(image));
    lines.resize(100);
    size_t i = line_with(lines, 50, " r");
    size_t at = lines[i].find("=", lines[i].find(" > "));
    lines[i][at + 1] = lines[i][at + 1] == 'f' ? '0' : 'f';
    write_file(dir.file("start"), joined(lines));
    program_result r = run_command("/bin/sh", {"-c", "(cat \"$1\"; yes 0000000000010000 60000000) | \"$2\" --from-stdin \"$3\"",
                                               "sh", dir.file("start"), TARNWHEEL_TRACECHECK_PROGRAM, image});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    EXPECT_NE(r.out.find("retired: " + std::to_string(i) + " (line " + std::to_string(i + 1) +
                         " of the standard input)\n"),
              std::string::npos)
        << r.out;
}

// Where the trace and the model part at the ends, and what a trace without
// the fields it leaves out gives with --ignore.
TEST(TraceCheck, EndsAndLeftOutFields)
{
    temp_dir dir;
    std::string image = batch_image(dir, "t", "classic", 42, 300);
    const std::vector<std::string> good = insn_lines(sim_trace(image));
    std::vector<std::string> no_xer = good;
    for (std::string &l : no_xer) {
        size_t gt = l.find(" > ");
        for (size_t at; gt != std::string::npos && (at = l.find(" xer=", gt)) != std::string::npos;)
            l.erase(at, 21);
    }
    std::vector<std::string> extra = good;
    extra.push_back(good[300]);
    const struct {
        const char *what;
        std::string trace;
        std::vector<std::string> options;
        int status;
        const char *report; // a pattern of the report
    } cases[] = {
        {"no instruction", "", {}, 1, "^divergence: the trace holds no instruction .*nothing was compared\n$"},
        {"only comments", "# a banner\n\n", {}, 1, "holds no instruction"},
        {"cut short", joined(std::vector<std::string>(good.begin(), good.begin() + 400)), {}, 1,
         "differs: the trace ends here; the model goes on\nretired: 400 .*\ntrace dut:   \\(none\\)\n"},
        {"a line after the final trap", joined(extra), {}, 1,
         "differs: the model ends here \\(the final trap\\)"},
        {"no XER, compared", joined(no_xer), {}, 1, "differs: xer dut="},
        {"no XER, --ignore xer", joined(no_xer), {"--ignore", "xer"}, 0,
         "^agree: [0-9]+ instructions retired, the trace ends at the final trap\nnot compared: xer \\(--ignore\\)\n$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--from-stdin", image});
        program_result r = tracecheck(args, c.trace);
        EXPECT_TRUE(r.exited(c.status)) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(c.report))) << r.out;
    }
}

// An image whose test case faults: its trace ends before the fault, which
// is no pass; a core that retires the faulting word differs there.
TEST(TraceCheck, FaultingTestCase)
{
    temp_dir dir;
    std::string image = batch_image(dir, "t", "classic", 42, 300);
    std::vector<std::string> lines = insn_lines(sim_trace(image));
    // Word 0 is no instruction: at the address of the 200th line.
    const uint64_t addr = std::stoull(lines[200].substr(0, 16), nullptr, 16);
    std::string bytes = read_file(image);
    for (int i = 0; i < 4; i++)
        bytes[addr + i] = 0;
    write_file(dir.file("f.bin"), bytes);
    program_result sim = run_command(TARNWHEEL_SIM_PROGRAM, {"--trace", dir.file("f.bin")});
    ASSERT_TRUE(sim.exited(3)) << sim.err;
    program_result r = tracecheck({"--from-stdin", dir.file("f.bin")}, sim.out);
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    EXPECT_NE(r.out.find("differs: the trace ends here, where the model stops (illegal instruction): the test "
                         "case does not reach its final trap\nretired: 200 "),
              std::string::npos)
        << r.out;
    std::vector<std::string> on = insn_lines(sim.out);
    on.push_back(lines[200].substr(0, 17) + "00000000 .long 0x0");
    r = tracecheck({"--from-stdin", dir.file("f.bin")}, joined(on));
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    EXPECT_NE(r.out.find("differs: the model stops here (illegal instruction); the dut retired it\nretired: 200 "),
              std::string::npos)
        << r.out;
}

// Bad input: status 2, one line naming the line and the column.
TEST(TraceCheck, BadInputNamesLineAndColumn)
{
    temp_dir dir;
    std::string image = batch_image(dir, "t", "classic", 42, 10);
    const std::vector<std::string> good = insn_lines(sim_trace(image));
    const std::string first = good[0];
    const struct {
        const char *what;
        std::string trace;
        const char *message;
    } cases[] = {
        {"not an instruction line", "hello\n", "line 1, column 1: not an instruction line"},
        {"a word that is not hexadecimal", first + "\n0000000000010000 6000zz00\n",
         "line 2, column 18: an instruction word that is not 1 to 8 hexadecimal digits"},
        {"no word", "0000000000010000\n", "line 1, column 17: no instruction word after the address"},
        {"r32", "0000000000000000 48010000 b 0x10000 > r32=0\n",
         "line 1, column 39: a register other than r0 to r31"},
        {"an odd number of digits", "0000000000000000 48010000 > mem[10]=123\n",
         "line 1, column 29: memory bytes that are not 1 to 8 bytes"},
        {"an unknown output", "0000000000000000 48010000 > pc=10\n",
         "line 1, column 29: an output that is not"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        program_result r = tracecheck({"--from-stdin", image}, c.trace);
        EXPECT_TRUE(r.exited(2)) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("tarnwheel-tracecheck: the standard input: " + std::string(c.message)),
                  std::string::npos)
            << r.err;
    }
    const std::vector<std::vector<std::string>> bad_args = {
        {}, {image}, {"--ignore", "pc", image, "x"}, {"--generator", "wide", image, "x"},
        {"99999999999", "10", "x"}, {"1", "8193", "x"}, {"--from-stdin", image, "x", "y"},
    };
    for (const auto &args : bad_args) {
        program_result r = tracecheck(args);
        EXPECT_TRUE(r.exited(2)) << join(args) << r.err;
        EXPECT_TRUE(r.err.starts_with("tarnwheel-tracecheck: ")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err; // one line, as in every tool
    }
    program_result r = tracecheck({dir.file("missing.bin"), dir.file("none")});
    EXPECT_TRUE(r.exited(2)) << r.err;
}

// The proof: a core whose stores store a wrong byte.  Its own trace names
// the first store, with its retired index, in one run; bisection, which
// only sees the final registers, names the load that later reads the
// bytes, after many runs.
TEST(TraceCheck, StoreFaultIsNamedAtTheStore)
{
    temp_dir dir;
    const uint64_t seed = 3, count = 1000;
    std::string image = batch_image(dir, "t", "classic", seed, count);
    program_result core = run_command(TARNWHEEL_WRONG_STORE_SIM, {"--trace", image});
    ASSERT_TRUE(core.exited(0)) << core.err;
    write_file(dir.file("core.trace"), core.out);
    program_result r = tracecheck({std::to_string(seed), std::to_string(count), dir.file("core.trace")});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^divergence: seed 3, count 1000, template ([0-9]+) \\(1 runs\\)\n"
                                                       "template: [0-9a-f]{16} [0-9a-f]{8} (st[a-z]*) ")))
        << r.out;
    const uint64_t store_template = std::stoull(m[1]);
    const std::string store = m[2];
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\ndiffers: mem\\[[0-9a-f]{16}\\] dut=[0-9a-f]+ model=")))
        << r.out;
    // The first store of the test case, as the correct model's trace shows it.
    const std::vector<std::string> model_lines = insn_lines(sim_trace(image));
    size_t first_store = line_with(model_lines, 0, "mem[");
    EXPECT_NE(r.out.find("retired: " + std::to_string(first_store) + " (line " +
                         std::to_string(first_store + 1) + " of "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("trace model: " + model_lines[first_store] + "\n"), std::string::npos) << r.out;

    // Bisection's search ends at the later load that reads the bytes; the
    // probe of the store behind them names that store (the last store to
    // the bytes, which need not be the first wrong one).
    program_result b = run_command(TARNWHEEL_BISECT_PROGRAM,
                                   {std::to_string(seed), std::to_string(count), "--", TARNWHEEL_WRONG_STORE_SIM});
    EXPECT_TRUE(b.exited(1)) << b.out << b.err;
    ASSERT_TRUE(std::regex_search(b.out, m, std::regex("^divergence: seed 3, count 1000, template ([0-9]+) \\(([0-9]+) runs\\)\n"
                                                       "template: [0-9a-f]{16} [0-9a-f]{8} (st[a-z]*) ")))
        << b.out;
    const uint64_t named = std::stoull(m[1]);
    EXPECT_GE(named, store_template) << "bisect names " << m[3] << ", tracecheck " << store;
    EXPECT_GT(std::stoull(m[2]), 1u);
    ASSERT_TRUE(std::regex_search(b.out, m, std::regex("\nprobe: found by a probe image: count " + std::to_string(named) +
                                                       " followed by loads of mem\\[[0-9a-f]{16}\\] \\([0-9]+ bytes?\\) "
                                                       "differs; the search named template ([0-9]+), [0-9a-f]{16} [0-9a-f]{8} l[a-z]* ")))
        << b.out;
    EXPECT_GT(std::stoull(m[1]), named);

    // In the wide draw the checkpoints' signature shows the bytes at the
    // next checkpoint, so bisection finds the group of the store: the
    // template tracecheck numbers the same way, its name the store's row.
    image = batch_image(dir, "w", "wide", 1, count);
    core = run_command(TARNWHEEL_WRONG_STORE_SIM, {"--trace", image});
    ASSERT_TRUE(core.exited(0)) << core.err;
    // With carriage returns, as a tracer on another system may write them.
    std::string crlf;
    for (const std::string &l : lines_of(core.out))
        crlf += l + "\r\n";
    write_file(dir.file("wide.trace"), crlf);
    r = tracecheck({"--generator", "wide", "1", std::to_string(count), dir.file("wide.trace")});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^divergence: seed 1, count 1000, template ([0-9]+) \\(1 runs\\)\n"
                                                       "template: [0-9a-f]{16} [0-9a-f]{8} st[a-z]* ")))
        << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    const std::string wide_template = m[1];
    b = run_command(TARNWHEEL_BISECT_PROGRAM,
                    {"--generator", "wide", "1", std::to_string(count), "--", TARNWHEEL_WRONG_STORE_SIM});
    EXPECT_TRUE(b.exited(1)) << b.out << b.err;
    EXPECT_TRUE(std::regex_search(b.out, std::regex("^divergence: seed 1, count 1000, template " + wide_template +
                                                    " \\([0-9]+ runs\\)\ntemplate: [0-9a-f]{16} [0-9a-f]{8} ls_near ")))
        << b.out;
}

// A store that writes a wrong byte into the window shows, in the wide
// draw, only in the signature (GPR0 XOR GPR31) at the checkpoint after its
// group, which no word of the group writes: bisection still names that
// group, and does not take the core for one that is not deterministic.
TEST(TraceCheck, AWrongStoreInTheWideDrawIsLocatedByBisection)
{
    for (const char *seed : {"5", "37", "39"}) {
        SCOPED_TRACE(seed);
        program_result b = run_command(TARNWHEEL_BISECT_PROGRAM,
                                       {"--generator", "wide", seed, "1000", "--", TARNWHEEL_WRONG_STORE_SIM});
        EXPECT_TRUE(b.exited(1)) << b.out << b.err;
        EXPECT_TRUE(std::regex_search(b.out, std::regex(std::string("^divergence: seed ") + seed +
                                                        ", count 1000, template [0-9]+ \\([0-9]+ runs\\)\n")))
            << b.out;
    }
}

} // namespace

namespace {

// A wrong subf: the trace names the first subf the test case runs (in one
// run); bisection names a subf too, the same one or a later one whose
// result reached the end.
TEST(TraceCheck, WrongSubfIsNamedAtTheFirstSubf)
{
    temp_dir dir;
    const uint64_t seed = 1, count = 1000;
    std::string image = batch_image(dir, "t", "classic", seed, count);
    program_result core = run_command(TARNWHEEL_WRONG_STORE_SIM, {"--trace", "--subf", image});
    ASSERT_TRUE(core.exited(0)) << core.err;
    write_file(dir.file("core.trace"), core.out);
    program_result r = tracecheck({std::to_string(seed), std::to_string(count), dir.file("core.trace")});
    EXPECT_TRUE(r.exited(1)) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^divergence: seed 1, count 1000, template ([0-9]+) \\(1 runs\\)\n"
                                                       "template: [0-9a-f]{16} [0-9a-f]{8} subf")))
        << r.out;
    const uint64_t first = std::stoull(m[1]);
    const std::vector<std::string> model_lines = insn_lines(sim_trace(image));
    size_t i = 0;
    const std::regex subf("^[0-9a-f]{16} [0-9a-f]{8} subfo?\\.? ");
    while (i < model_lines.size() && !std::regex_search(model_lines[i], subf))
        i++;
    ASSERT_LT(i, model_lines.size());
    EXPECT_NE(r.out.find("retired: " + std::to_string(i) + " "), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\ndiffers: r[0-9]+ dut=[0-9a-f]{16} model=")));

    program_result b = run_command(TARNWHEEL_BISECT_PROGRAM, {std::to_string(seed), std::to_string(count), "--",
                                                              TARNWHEEL_WRONG_STORE_SIM, "--subf"});
    EXPECT_TRUE(b.exited(1)) << b.out << b.err;
    ASSERT_TRUE(std::regex_search(b.out, m, std::regex("^divergence: seed 1, count 1000, template ([0-9]+) \\(([0-9]+) runs\\)\n"
                                                       "template: [0-9a-f]{16} [0-9a-f]{8} subf")))
        << b.out;
    EXPECT_GE(std::stoull(m[1]), first);
}

} // namespace
