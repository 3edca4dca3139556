// libtarnwheel as its users link it: the header compiles as C89 (and as
// C++), the C example of the README compiles and runs against the shared
// and the static library, Python reaches it through ctypes, a Verilator
// testbench through DPI-C, and models made in several threads at once are
// the models made one at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "gen/generate.h"
#include "tarnwheel/cosim.h"

namespace {

const std::string source_dir = TARNWHEEL_SOURCE_DIR;
// Both the link line and the run path of the programs built below use this directory, so it must
// hold the shared and the static library.
const std::string lib_dir = TARNWHEEL_COSIM_LIB_DIR; // the release build's libraries

// False for a path that ends in NOTFOUND and for an empty one: "" passes the first test, and
// *program, its terminating zero, then fails the second.
bool found(const char *program) { return !std::string(program).ends_with("NOTFOUND") && *program; }

// Writes under the fixed stem "t" in dir, so a second call with the same dir would use the same
// file names. A failed run is recorded but the path still comes back, as ASSERT cannot be used in
// a function that returns a value; the caller then fails on the image.
std::string batch_image(const temp_dir &dir, uint64_t seed, uint64_t count)
{
    program_result r = run_command(TARNWHEEL_MODEL_PROGRAM, {dir.file("t"), std::to_string(seed),
                                                             std::to_string(count)});
    EXPECT_TRUE(r.exited(0)) << r.err;
    return dir.file("t.bin");
}

// The ```c block after the README's "libtarnwheel example" mark.
std::string readme_example()
{
    std::string readme = read_file(source_dir + "/README.md");
    // The mark and the fence are searched for as one string, so the block must follow the mark on
    // the very next line; other C blocks in the README are passed over.
    size_t start = readme.find("<!-- libtarnwheel example -->\n```c\n");
    if (start == std::string::npos)
        return "";
    // Moves from the mark to the code: 5 is the length of the fence line with its newline.
    start = readme.find("```c\n", start) + 5;
    size_t end = readme.find("\n```\n", start);
    // The newline that ends the last code line is also the first character of the closing pattern;
    // the + 1 keeps it in the example.
    return end == std::string::npos ? "" : readme.substr(start, end - start + 1);
}

TEST(Cosim, HeaderIsCleanC89AndCxx)
{
    if (!found(TARNWHEEL_CC))
        GTEST_SKIP() << "no C compiler (gcc): the C89 check of cosim.h is skipped";
    temp_dir dir;
    // Compiled with -c and never linked or run, so what main returns does not matter. The call
    // only makes the compiler use a declaration from the header.
    write_file(dir.file("h.c"), "#include <tarnwheel/cosim.h>\nint main(void) { return tw_version() == 0; }\n");
    program_result r = run_command(TARNWHEEL_CC, {"-std=c89", "-pedantic", "-Wall", "-Wextra", "-Werror",
                                                  "-I", source_dir + "/include", "-c", dir.file("h.c"),
                                                  "-o", dir.file("h.o")});
    EXPECT_TRUE(r.exited(0)) << r.err;
    write_file(dir.file("h.cpp"), "#include <tarnwheel/cosim.h>\nint main() { return tw_version() == nullptr; }\n");
    // The same C driver is told the language with -x c++, which must come before the source file,
    // as it applies to the inputs after it.
    r = run_command(TARNWHEEL_CC, {"-x", "c++", "-std=c++11", "-pedantic", "-Wall", "-Wextra", "-Werror",
                                   "-I", source_dir + "/include", "-c", dir.file("h.cpp"), "-o", dir.file("h2.o")});
    EXPECT_TRUE(r.exited(0)) << r.err;
}

// The README's example, built against both libraries: without a planted
// value the records agree to the final trap; with one the text names it.
TEST(Cosim, ReadmeExampleRuns)
{
    if (!found(TARNWHEEL_CC))
        GTEST_SKIP() << "no C compiler (gcc): the README's C example is not built";
    temp_dir dir;
    const std::string example = readme_example();
    ASSERT_NE(example, "") << "no ```c block in README.md";
    write_file(dir.file("check.c"), example);
    const std::string image = batch_image(dir, 42, 500);
    // The shared link needs the rpath so that the program finds the library at run time without
    // any environment setting. The static link must name the C++ runtime and the thread library
    // itself, as a C driver does not add the former.
    const std::vector<std::vector<std::string>> links = {
        {"-L", lib_dir, "-ltarnwheel", "-Wl,-rpath," + lib_dir},
        {lib_dir + "/libtarnwheel.a", "-lstdc++", "-lpthread"},
    };
    for (const auto &link : links) {
        SCOPED_TRACE(link[0]);
        std::vector<std::string> args = {"-std=c89", "-pedantic", "-Wall", "-Wextra", "-Werror", "-I",
                                         source_dir + "/include", dir.file("check.c"), "-o", dir.file("check")};
        // The libraries go after check.c: the linker takes from an archive only what earlier
        // inputs have left undefined.
        args.insert(args.end(), link.begin(), link.end());
        program_result r = run_command(TARNWHEEL_CC, args);
        ASSERT_TRUE(r.exited(0)) << r.err;
        r = run_command(dir.file("check"), {image});
        EXPECT_TRUE(r.exited(0)) << r.out << r.err;
        // The dot does not match a newline, so the agree line must come directly after the version
        // line and end the output. The pattern also pins version 1.0, so a new version number
        // needs a change here.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("^libtarnwheel 1\\.0 .*\nagree: [0-9]+ instructions\n$")))
            << r.out;
        r = run_command(dir.file("check"), {image, "300"});
        EXPECT_TRUE(r.exited(1)) << r.out << r.err;
        // The planted value need not be reported at 300 exactly: the pattern takes any index from
        // 300 to 399. It must be the last line of the output, and exit status 1 tells this run
        // from the agreeing one.
        EXPECT_TRUE(std::regex_search(
            r.out, std::regex("\nretired 3[0-9][0-9]: [0-9a-f]{16} [0-9a-f]{8} [a-z].*: r[0-9]+ core=[0-9a-f]{16} "
                              "model=[0-9a-f]{16}\n$")))
            << r.out;
    }
}

TEST(Cosim, PythonCtypes)
{
    if (!found(TARNWHEEL_PYTHON))
        GTEST_SKIP() << "no python3: the ctypes test is skipped (tools/install-deps installs it as root)";
    temp_dir dir;
    const std::string image = batch_image(dir, 42, 1000);
    program_result t = run_command(TARNWHEEL_SIM_PROGRAM, {"--trace", image});
    ASSERT_TRUE(t.exited(0));
    write_file(dir.file("t.trace"), t.out);
    // The last two arguments repeat the seed and count given to batch_image above; change them
    // together.
    program_result r = run_command(TARNWHEEL_PYTHON, {source_dir + "/tests/cosim/ctypes_test.py",
                                                      lib_dir + "/libtarnwheel.so.1", image,
                                                      dir.file("t.trace"), "42", "1000"});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^retired [0-9]+: .*core=.*model=")));
}

// A SystemVerilog replay of a commit log as the core, checked in lockstep
// through DPI-C: the whole log agrees, and a planted wrong value is named
// with its retired index.
TEST(Cosim, VerilatorDpiTestbench)
{
    if (!found(TARNWHEEL_VERILATOR))
        GTEST_SKIP() << "no verilator: the DPI-C testbench is skipped (tools/install-deps installs it as root)";
    temp_dir dir;
    const std::string image = batch_image(dir, 42, 1000);
    program_result t = run_command(TARNWHEEL_SIM_PROGRAM, {"--trace", image});
    ASSERT_TRUE(t.exited(0));
    write_file(dir.file("t.trace"), t.out);
    // The awk script turns the trace into one line per retired instruction with fixed columns: the
    // address in 0 to 15, the word in 17 to 24 and, at 26, a character that is '0' where no
    // register is written. The code below relies on these positions.
    program_result a = run_command("/usr/bin/awk", {"-f", source_dir + "/tests/cosim/trace_records.awk",
                                                    dir.file("t.trace")});
    ASSERT_TRUE(a.exited(0)) << a.err;
    write_file(dir.file("records"), a.out);
    // What follows -LDFLAGS is one argument to Verilator, so all linker options stand in a single
    // string. The program's name, Vtb, comes from the top module, tb.
    program_result v = run_command(TARNWHEEL_VERILATOR,
                                   {"--binary", "-j", "2", "-Wno-fatal", "--Mdir", dir.file("obj"), "--top-module",
                                    "tb", source_dir + "/tests/cosim/tb.sv", source_dir + "/tests/cosim/core_replay.sv",
                                    "-LDFLAGS", "-L" + lib_dir + " -ltarnwheel -Wl,-rpath," + lib_dir});
    ASSERT_TRUE(v.exited(0)) << v.out << v.err;
    const std::string tb = dir.file("obj/Vtb");
    program_result r = run_command(tb, {"+image=" + image, "+records=" + dir.file("records")});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    // Comparing the count as well as the word AGREE catches a replay that stops early without a
    // mismatch.
    const size_t retired = lines_of(a.out).size();
    EXPECT_NE(r.out.find("AGREE " + std::to_string(retired) + " instructions\n"), std::string::npos) << r.out;
    // The planted value: the first record from the middle on that writes a register.
    std::vector<std::string> recs = lines_of(a.out);
    // Starting at the middle makes the testbench agree on a long run of records before it meets
    // the wrong one. Records without a register write are skipped, as they have no value to spoil.
    size_t plant = recs.size() / 2;
    while (plant < recs.size() && recs[plant][26] == '0')
        plant++;
    ASSERT_LT(plant, recs.size());
    r = run_command(tb, {"+image=" + image, "+records=" + dir.file("records"), "+plant=" + std::to_string(plant)});
    // The testbench exits with 0 for the planted mismatch too, so only the text tells the two
    // outcomes apart.
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nMISMATCH retired " + std::to_string(plant) + ": " +
                                                    recs[plant].substr(0, 16) + " " + recs[plant].substr(17, 8) +
                                                    " .*: r?[0-9a-z]+ core=[0-9a-f]+ model=[0-9a-f]+\n")))
        << r.out;
}

// tw_check's mismatch record, field by field: a core's records made from
// the model's own, then changed as a wrong core or a terse tracer would.
TEST(Cosim, CheckNamesTheField)
{
    char err[256] = "";
    // Two models of the same seed: core is run to its end once to collect the records, while ref
    // is reset and checked against them case by case.
    tw_model *ref = tw_model_from_seed(42, 1000, "classic", nullptr, err, sizeof err);
    tw_model *core = tw_model_from_seed(42, 1000, "classic", nullptr, err, sizeof err);
    ASSERT_NE(ref, nullptr) << err;
    ASSERT_NE(core, nullptr) << err;
    // The model's records up to the end.
    std::vector<tw_retire> recs;
    tw_retire r;
    // Stops at the first status other than TW_RETIRED. An element's position in recs is thus its
    // retired index, counted from 0, which the cases below use.
    while (tw_step(core, &r) == TW_RETIRED)
        recs.push_back(r);
    ASSERT_GT(recs.size(), 1000u);
    // Gives the first matching index. With no match it records a failure and gives 0, a valid
    // index since recs is known not to be empty, so the later cases can still run.
    auto find = [&](auto pred) {
        for (size_t i = 0; i < recs.size(); i++)
            if (pred(recs[i]))
                return i;
        ADD_FAILURE() << "no such record";
        return size_t{0};
    };
    auto has_reg = [](const tw_retire &x, unsigned lo, unsigned hi) {
        for (unsigned i = 0; i < x.nregs; i++)
            if (x.regs[i].reg >= lo && x.regs[i].reg <= hi)
                return true;
        return false;
    };
    const size_t cr_at = find([&](const tw_retire &x) { return has_reg(x, TW_REG_CR0, TW_REG_CR0 + 7); });
    // Exactly one memory entry, so that setting nmem to 0 leaves out the whole store.
    const size_t mem_at = find([](const tw_retire &x) { return x.nmem == 1; });
    const size_t resv_at = find([](const tw_retire &x) { return x.resv == TW_RESV_MADE; });
    // The only register written is a GPR, so regs[0] is that GPR in the cases that spoil it, and
    // no second difference can hide the result.
    const size_t gpr_at = find([&](const tw_retire &x) { return x.nregs == 1 && x.regs[0].reg < 32; });
    // Removes the registers lo to hi in place and keeps the order of the rest. With r3, CR0 and r4
    // written, dropping the CR fields moves r4 to place 1 and sets nregs to 2.
    auto drop = [](tw_retire &x, unsigned lo, unsigned hi) {
        unsigned n = 0;
        for (unsigned i = 0; i < x.nregs; i++)
            if (x.regs[i].reg < lo || x.regs[i].reg > hi)
                x.regs[n++] = x.regs[i];
        x.nregs = n;
    };
    auto first_cr = [](const tw_retire &x) {
        for (unsigned i = 0; i < x.nregs; i++)
            if (x.regs[i].reg >= TW_REG_CR0)
                return i;
        return 0u;
    };
    // Each case edits a copy of record at, and compare is the mask it is checked under. The pairs
    // with the same edit and one bit taken out of the mask show that the bit alone decides whether
    // the difference counts.
    const struct {
        const char *what;
        size_t at;
        std::function<void(tw_retire &)> change;
        unsigned compare;
        int status, field;
    } cases[] = {
        {"as the model gives it", cr_at, [](tw_retire &) {}, TW_CMP_ALL, TW_RETIRED, TW_DIFF_NONE},
        {"the whole CR in place of its fields", cr_at,
         [&](tw_retire &x) {
             drop(x, TW_REG_CR0, TW_REG_CR0 + 7);
             // The 0 holds the place until the real value is known; the last entry of regs is
             // overwritten with it below.
             tw_retire_add_reg(&x, TW_REG_CR, 0);
             unsigned long cr = 0;
             // The CR after it: the model's before, with the record's fields.
             tw_model *m = tw_model_from_seed(42, 1000, "classic", nullptr, nullptr, 0);
             // The bound is inclusive: for cr_at 5 this takes six steps, so the CR read includes
             // what that instruction wrote. A separate model is used because ref already stands
             // before the instruction and must not move.
             for (size_t i = 0; i <= cr_at; i++)
                 tw_step(m, nullptr);
             cr = tw_read_register(m, TW_REG_CR);
             tw_model_free(m);
             x.regs[x.nregs - 1].value = cr;
         },
         TW_CMP_ALL, TW_RETIRED, TW_DIFF_NONE},
        {"a wrong CR field", cr_at, [&](tw_retire &x) { x.regs[first_cr(x)].value ^= 1; }, TW_CMP_ALL,
         TW_MISMATCH, TW_DIFF_REG},
        {"the CR left out", cr_at, [&](tw_retire &x) { drop(x, TW_REG_CR0, TW_REG_CR0 + 7); }, TW_CMP_ALL,
         TW_MISMATCH, TW_DIFF_MISSING},
        {"the CR left out, not compared", cr_at, [&](tw_retire &x) { drop(x, TW_REG_CR0, TW_REG_CR0 + 7); },
         TW_CMP_ALL & ~TW_CMP_CR, TW_RETIRED, TW_DIFF_NONE},
        {"wrong bytes stored", mem_at, [](tw_retire &x) { x.mem[0].bytes[0] ^= 0x40; }, TW_CMP_ALL, TW_MISMATCH,
         TW_DIFF_MEM},
        {"the store left out", mem_at, [](tw_retire &x) { x.nmem = 0; }, TW_CMP_ALL, TW_MISMATCH, TW_DIFF_MEM},
        {"the store left out, not compared", mem_at, [](tw_retire &x) { x.nmem = 0; }, TW_CMP_ALL & ~TW_CMP_MEM,
         TW_RETIRED, TW_DIFF_NONE},
        {"no reservation", resv_at, [](tw_retire &x) { tw_retire_set_resv(&x, TW_RESV_KEPT, 0, 0); }, TW_CMP_ALL,
         TW_MISMATCH, TW_DIFF_RESV},
        {"another address", gpr_at, [](tw_retire &x) { x.addr += 4; }, TW_CMP_ALL, TW_MISMATCH, TW_DIFF_ADDR},
        {"another word", gpr_at, [](tw_retire &x) { x.word ^= 1u << 21; }, TW_CMP_ALL, TW_MISMATCH, TW_DIFF_WORD},
        {"a wrong GPR", gpr_at, [](tw_retire &x) { x.regs[0].value += 1; }, TW_CMP_ALL, TW_MISMATCH, TW_DIFF_REG},
        {"a wrong GPR, not compared", gpr_at, [](tw_retire &x) { x.regs[0].value += 1; },
         TW_CMP_ALL & ~TW_CMP_GPR, TW_RETIRED, TW_DIFF_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from the first instruction and sets its own mask, so neither the
        // position nor the mask of the case before has an effect.
        tw_model_reset(ref);
        tw_set_compare(ref, c.compare);
        for (size_t i = 0; i < c.at; i++)
            ASSERT_EQ(tw_step(ref, nullptr), TW_RETIRED);
        // A copy, so recs keeps the model's own values for the comparisons below and for the later
        // cases.
        tw_retire x = recs[c.at];
        c.change(x);
        tw_mismatch mm;
        EXPECT_EQ(tw_check(ref, &x, &mm), c.status) << tw_mismatch_text(ref);
        // The mismatch record is expected to be filled in on agreement too, with TW_DIFF_NONE and
        // the instruction's index, address and word.
        EXPECT_EQ(mm.field, c.field) << tw_mismatch_text(ref);
        EXPECT_EQ(mm.index, c.at);
        // Address and word are the model's, not the core's: in the case "another address" x.addr
        // is 4 higher, yet the unchanged address is expected here.
        EXPECT_EQ(mm.insn_addr, recs[c.at].addr);
        EXPECT_EQ(mm.insn_word, recs[c.at].word);
        const std::string text = tw_mismatch_text(ref);
        if (c.status == TW_RETIRED) {
            EXPECT_EQ(text, "");
        } else {
            char head[64];
            snprintf(head, sizeof head, "retired %zu: %016lx %08lx ", c.at, recs[c.at].addr, recs[c.at].word);
            EXPECT_EQ(text.rfind(head, 0), 0u) << text;
            EXPECT_NE(text.find(" core="), std::string::npos) << text;
            EXPECT_NE(text.find(" model="), std::string::npos) << text;
        }
        // Only the wrong GPR gets here: the record at gpr_at writes no CR field, so it cannot be
        // the one at cr_at.
        if (c.field == TW_DIFF_REG && c.at == gpr_at) {
            EXPECT_EQ(mm.reg, recs[c.at].regs[0].reg);
            EXPECT_EQ(mm.core_value, recs[c.at].regs[0].value + 1);
            EXPECT_EQ(mm.model_value, recs[c.at].regs[0].value);
        }
        // tw_check moves the model on by one instruction after a mismatch as well as after
        // agreement, so a caller must not step it again for the same record.
        EXPECT_EQ(tw_retired(ref), c.at + 1);
    }
    // At the final trap every record is one too many.
    tw_model_reset(ref);
    tw_set_compare(ref, TW_CMP_ALL);
    for (const tw_retire &x : recs)
        ASSERT_EQ(tw_check(ref, &x, nullptr), TW_RETIRED) << tw_mismatch_text(ref);
    tw_mismatch mm;
    // The extra record is the first one of the run, so its address would differ as well; the end
    // is what must be reported.
    EXPECT_EQ(tw_check(ref, &recs[0], &mm), TW_MISMATCH);
    EXPECT_EQ(mm.field, TW_DIFF_END);
    EXPECT_EQ(mm.index, recs.size());
    // The failed check leaves the model at its end, and a null model gives an error status rather
    // than a crash.
    EXPECT_EQ(tw_step(ref, nullptr), TW_END);
    EXPECT_EQ(tw_check(nullptr, &recs[0], nullptr), TW_ERROR);
    tw_model_free(ref);
    tw_model_free(core);
}

// Models of seeds made and run in threads at once give what the same
// models give one at a time, and the process's own pool is left alone.
TEST(Cosim, ModelsInThreads)
{
    // Generators and pools differ between the cases, so a pool or generator setting shared by the
    // threads would show as a wrong final state.
    const struct {
        uint64_t seed;
        const char *gen, *pool;
    } cases[] = {{1, "classic", nullptr}, {2, "wide", "-add* +setb"}, {3, "classic", "-* +divd"},
                 {4, "wide", nullptr}, {5, "classic", "+*"}, {6, "wide", "-b*"}};
    constexpr size_t N = sizeof cases / sizeof cases[0];
    // Appends every register number up to TW_REG_PC and then the retired count, so out must be
    // empty on entry. ASSERT is allowed here because the lambda returns nothing.
    auto final_state = [](const auto &c, std::vector<unsigned long> &out) {
        char err[256] = "";
        tw_model *m = tw_model_from_seed(c.seed, 400, c.gen, c.pool, err, sizeof err);
        ASSERT_NE(m, nullptr) << err;
        while (tw_step(m, nullptr) == TW_RETIRED) {
        }
        for (unsigned reg = 0; reg <= TW_REG_PC; reg++)
            out.push_back(tw_read_register(m, reg));
        out.push_back(tw_retired(m));
        tw_model_free(m);
    };
    std::vector<unsigned long> alone[N], together[N];
    // The reference results are complete before the first thread starts.
    for (size_t i = 0; i < N; i++)
        final_state(cases[i], alone[i]);
    // Threads interleave differently from run to run; four rounds give an interference more
    // chances to show.
    for (int round = 0; round < 4; round++) {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < N; i++) {
            together[i].clear();
            // The index is captured by value, as the loop changes i while the thread runs. The
            // vectors are captured by reference, and each thread writes only its own element, so
            // no lock is needed.
            threads.emplace_back([&, i] { final_state(cases[i], together[i]); });
        }
        // All threads must be joined before the results are read, and before the vector goes,
        // since destroying a joinable thread ends the process.
        for (std::thread &t : threads)
            t.join();
        for (size_t i = 0; i < N; i++)
            EXPECT_EQ(together[i], alone[i]) << "seed " << cases[i].seed;
    }
    // Compares the global tables with their starting copies, so a test in this process that
    // switches templates must restore them, or this fails for a reason unrelated to threads.
    for (size_t i = 0; i < insns.size(); i++)
        EXPECT_EQ(insns[i].enabled, insns_at_start[i].enabled) << insns[i].name;
    for (size_t i = 0; i < wide_templates.size(); i++)
        EXPECT_EQ(wide_templates[i].enabled, wide_templates_at_start[i].enabled) << i;
}

} // namespace
