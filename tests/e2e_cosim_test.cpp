// libtarnwheel as its users link it: the header compiles as C89 (and as
// C++), the C example of the README compiles and runs against the shared
// and the static library, Python reaches it through ctypes, a Verilator
// testbench through DPI-C, and models made in several threads at once are
// the models made one at a time.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "gen/generate.h"
#include "tarnwheel/cosim.h"

namespace {

const std::string source_dir = TARNWHEEL_SOURCE_DIR;
const std::string lib_dir = TARNWHEEL_COSIM_LIB_DIR; // the release build's libraries

bool found(const char *program) { return !std::string(program).ends_with("NOTFOUND") && *program; }

std::string batch_image(const temp_dir &dir, uint64_t seed, uint64_t count)
{
    program_result r = run_command(TARNWHEEL_MODEL_PROGRAM, {dir.file("t"), std::to_string(seed),
                                                             std::to_string(count)});
    EXPECT_TRUE(r.exited(0)) << r.err;
    return dir.file("t.bin");
}

// The first ```c block of the README.
std::string readme_example()
{
    std::string readme = read_file(source_dir + "/README.md");
    size_t start = readme.find("\n```c\n");
    if (start == std::string::npos)
        return "";
    start += 6;
    size_t end = readme.find("\n```\n", start);
    return end == std::string::npos ? "" : readme.substr(start, end - start + 1);
}

TEST(Cosim, HeaderIsCleanC89AndCxx)
{
    if (!found(TARNWHEEL_CC))
        GTEST_SKIP() << "no C compiler (gcc): the C89 check of cosim.h is skipped";
    temp_dir dir;
    write_file(dir.file("h.c"), "#include <tarnwheel/cosim.h>\nint main(void) { return tw_version() == 0; }\n");
    program_result r = run_command(TARNWHEEL_CC, {"-std=c89", "-pedantic", "-Wall", "-Wextra", "-Werror",
                                                  "-I", source_dir + "/include", "-c", dir.file("h.c"),
                                                  "-o", dir.file("h.o")});
    EXPECT_TRUE(r.exited(0)) << r.err;
    write_file(dir.file("h.cpp"), "#include <tarnwheel/cosim.h>\nint main() { return tw_version() == nullptr; }\n");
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
    const std::vector<std::vector<std::string>> links = {
        {"-L", lib_dir, "-ltarnwheel", "-Wl,-rpath," + lib_dir},
        {lib_dir + "/libtarnwheel.a", "-lstdc++", "-lpthread"},
    };
    for (const auto &link : links) {
        SCOPED_TRACE(link[0]);
        std::vector<std::string> args = {"-std=c89", "-pedantic", "-Wall", "-Wextra", "-Werror", "-I",
                                         source_dir + "/include", dir.file("check.c"), "-o", dir.file("check")};
        args.insert(args.end(), link.begin(), link.end());
        program_result r = run_command(TARNWHEEL_CC, args);
        ASSERT_TRUE(r.exited(0)) << r.err;
        r = run_command(dir.file("check"), {image});
        EXPECT_TRUE(r.exited(0)) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("^libtarnwheel 1\\.0 .*\nagree: [0-9]+ instructions\n$")))
            << r.out;
        r = run_command(dir.file("check"), {image, "300"});
        EXPECT_TRUE(r.exited(1)) << r.out << r.err;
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
    program_result a = run_command("/usr/bin/awk", {"-f", source_dir + "/tests/cosim/trace_records.awk",
                                                    dir.file("t.trace")});
    ASSERT_TRUE(a.exited(0)) << a.err;
    write_file(dir.file("records"), a.out);
    program_result v = run_command(TARNWHEEL_VERILATOR,
                                   {"--binary", "-j", "2", "-Wno-fatal", "--Mdir", dir.file("obj"), "--top-module",
                                    "tb", source_dir + "/tests/cosim/tb.sv", source_dir + "/tests/cosim/core_replay.sv",
                                    "-LDFLAGS", "-L" + lib_dir + " -ltarnwheel -Wl,-rpath," + lib_dir});
    ASSERT_TRUE(v.exited(0)) << v.out << v.err;
    const std::string tb = dir.file("obj/Vtb");
    program_result r = run_command(tb, {"+image=" + image, "+records=" + dir.file("records")});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    const size_t retired = lines_of(a.out).size();
    EXPECT_NE(r.out.find("AGREE " + std::to_string(retired) + " instructions\n"), std::string::npos) << r.out;
    // The planted value: the first record from the middle on that writes a register.
    std::vector<std::string> recs = lines_of(a.out);
    size_t plant = recs.size() / 2;
    while (plant < recs.size() && recs[plant][26] == '0')
        plant++;
    ASSERT_LT(plant, recs.size());
    r = run_command(tb, {"+image=" + image, "+records=" + dir.file("records"), "+plant=" + std::to_string(plant)});
    EXPECT_TRUE(r.exited(0)) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nMISMATCH retired " + std::to_string(plant) + ": " +
                                                    recs[plant].substr(0, 16) + " " + recs[plant].substr(17, 8) +
                                                    " .*: r?[0-9a-z]+ core=[0-9a-f]+ model=[0-9a-f]+\n")))
        << r.out;
}

// Models of seeds made and run in threads at once give what the same
// models give one at a time, and the process's own pool is left alone.
TEST(Cosim, ModelsInThreads)
{
    const struct {
        uint64_t seed;
        const char *gen, *pool;
    } cases[] = {{1, "classic", nullptr}, {2, "wide", "-add* +setb"}, {3, "classic", "-* +divd"},
                 {4, "wide", nullptr}, {5, "classic", "+*"}, {6, "wide", "-b*"}};
    constexpr size_t N = sizeof cases / sizeof cases[0];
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
    for (size_t i = 0; i < N; i++)
        final_state(cases[i], alone[i]);
    for (int round = 0; round < 4; round++) {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < N; i++) {
            together[i].clear();
            threads.emplace_back([&, i] { final_state(cases[i], together[i]); });
        }
        for (std::thread &t : threads)
            t.join();
        for (size_t i = 0; i < N; i++)
            EXPECT_EQ(together[i], alone[i]) << "seed " << cases[i].seed;
    }
    for (size_t i = 0; i < insns.size(); i++)
        EXPECT_EQ(insns[i].enabled, insns_at_start[i].enabled) << insns[i].name;
    for (size_t i = 0; i < wide_templates.size(); i++)
        EXPECT_EQ(wide_templates[i].enabled, wide_templates_at_start[i].enabled) << i;
}

} // namespace
