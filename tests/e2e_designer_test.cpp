// What a processor designer does with a divergence report: the lines that
// get the same case again (index, draw, version, rerun commands, the gdb
// breakpoint, the trace window), checked by running them; the images in
// the forms a simulator loads, checked with the real tools (readelf,
// objdump, gdb-multiarch, Icarus Verilog's $readmemh); COMMAND
// placeholders; the campaign's summary of its reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "e2e.h"
#include "e2e_fixture.h"
#include "report_parse.h"

namespace {

const std::string WRONG_SIM = TARNWHEEL_WRONG_SIM;

program_result bisect(const std::vector<std::string> &args)
{
    return run_command(TARNWHEEL_BISECT_PROGRAM, args);
}

program_result sim(const std::vector<std::string> &args)
{
    return run_command(TARNWHEEL_SIM_PROGRAM, args);
}

bool have(const char *program)
{
    return run_command("/bin/sh", {"-c", std::string("command -v ") + program}).exited(0);
}

// The lines of `text` that begin with `head`, without it.
std::vector<std::string> lines_starting(const std::string &text, const std::string &head)
{
    std::vector<std::string> found;
    for (const std::string &l : lines_of(text))
        if (l.starts_with(head))
            found.push_back(l.substr(head.size()));
    return found;
}

// The words of a command line as the report writes it (single quotes only).
std::vector<std::string> shell_split(const std::string &line)
{
    std::vector<std::string> words;
    std::string w;
    bool in_word = false, quoted = false;
    for (char c : line) {
        if (quoted) {
            if (c == '\'')
                quoted = false;
            else
                w += c;
        } else if (c == '\'') {
            quoted = in_word = true;
        } else if (c == ' ') {
            if (in_word)
                words.push_back(w);
            w.clear();
            in_word = false;
        } else {
            w += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(w);
    return words;
}

// Runs a rerun line: its first word names a tool of this build.
program_result rerun(const std::string &line)
{
    std::vector<std::string> words = shell_split(line);
    const std::string tool = words.at(0);
    words.erase(words.begin());
    if (tool == "tarnwheel-bisect")
        return bisect(words);
    EXPECT_EQ(tool, "tarnwheel-sim");
    return sim(words);
}

std::string revision()
{
    std::string v = bisect({"--version"}).out; // "tarnwheel-bisect REVISION\n"
    return v.substr(v.find(' ') + 1, v.size() - v.find(' ') - 2);
}

std::vector<std::string> qemu_runner() { return emulated(TARNWHEEL_EMULATOR, {TARNWHEEL_IMAGE_RUNNER}); }

class Designer : public scratch_in_tmpdir {};

// The report's new lines, after the old ones: the index is the line of the
// instruction in the whole trace, each rerun line run again gives the same
// report and the trace from the template, the window is the trace's lines
// before and at the index; for both draws, with and without pool changes,
// on the planted fault and under QEMU.
TEST_F(Designer, TheReportTellsHowToGetTheCaseAgain)
{
    struct Case {
        const char *what;
        std::vector<std::string> draw; // --generator and pool options
        const char *pool_line;
        uint64_t seed, count;
        bool qemu;
    };
    const Case cases[] = {
        {"classic", {}, "as at start", 42, 1000, false},
        {"wide, ls_near off", {"--generator", "wide", "--disable", "ls_near"}, "--disable ls_near", 4, 2000, false},
        {"wide", {"--generator", "wide"}, "as at start", 5, 2000, false},
        {"qemu: divide by zero", {"--disable", "*", "--enable", "divd"}, "--disable '*' --enable divd", 3, 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.qemu && std::string(TARNWHEEL_EMULATOR).empty())
            continue; // a POWER host departs from nothing
        const bool wide = !c.draw.empty() && c.draw[1] == "wide";
        std::vector<std::string> args = c.draw;
        for (const std::string &a : std::vector<std::string>{"--window", "3", std::to_string(c.seed),
                                                             std::to_string(c.count), "--"})
            args.push_back(a);
        std::vector<std::string> command = c.qemu ? qemu_runner() : std::vector<std::string>{WRONG_SIM, "wrong"};
        args.insert(args.end(), command.begin(), command.end());
        program_result r = bisect(args);
        ASSERT_TRUE(r.exited(1)) << r.status << r.err << r.out;
        report rep(r.out);
        ASSERT_GT(rep.k, 0u) << r.out;

        // The old lines first, the new ones after them, in this order.
        std::vector<std::string> heads;
        for (const std::string &l : lines_of(r.out))
            heads.push_back(l.substr(0, l.find(':')));
        const std::vector<std::string> tail = {"index", "generator", "pool", "version", "rerun", "rerun",
                                               "gdb", "window", "window", "window", "window"};
        ASSERT_GE(heads.size(), tail.size());
        EXPECT_EQ(std::vector<std::string>(heads.end() - tail.size(), heads.end()), tail) << r.out;
        EXPECT_EQ(std::count(heads.begin(), heads.end(), "index"), 1);

        EXPECT_EQ(lines_starting(r.out, "generator: "), std::vector<std::string>{wide ? "wide" : "classic"});
        EXPECT_EQ(lines_starting(r.out, "pool: "), std::vector<std::string>{c.pool_line});
        EXPECT_EQ(lines_starting(r.out, "version: "), std::vector<std::string>{revision()});
        char gdb[96];
        snprintf(gdb, sizeof gdb, "break *0x%llx (tarnwheel_templates+0x%llx)",
                 static_cast<unsigned long long>(rep.addr),
                 static_cast<unsigned long long>(rep.addr - (0x10000 + 4 * 190)));
        EXPECT_EQ(lines_starting(r.out, "gdb: "), std::vector<std::string>{gdb});

        // The bisect line is the command given, and gives the same report.
        std::vector<std::string> reruns = lines_starting(r.out, "rerun: ");
        ASSERT_EQ(reruns.size(), 2u);
        EXPECT_EQ(shell_split(reruns[0]), [&] {
            std::vector<std::string> a = {"tarnwheel-bisect"};
            a.insert(a.end(), args.begin(), args.end());
            return a;
        }());
        program_result again = rerun(reruns[0]);
        EXPECT_TRUE(again.exited(1)) << again.err;
        EXPECT_EQ(again.out, r.out);

        // The sim line traces from the template: its first line is the
        // template's first word, and it is the tail of the whole trace from
        // the line the index names.
        program_result from = rerun(reruns[1]);
        ASSERT_TRUE(from.exited(0)) << from.err;
        std::vector<std::string> whole_args = shell_split(reruns[1]);
        whole_args.erase(whole_args.begin());
        whole_args.erase(whole_args.end() - 2, whole_args.end()); // --trace-from K
        whole_args.push_back("--trace");
        program_result whole = sim(whole_args);
        ASSERT_TRUE(whole.exited(0)) << whole.err;
        std::vector<std::string> trace = lines_of(whole.out);
        const uint64_t index = std::stoull(lines_starting(r.out, "index: ").at(0));
        ASSERT_GE(trace.size(), index);
        char addr[17];
        snprintf(addr, sizeof addr, "%016llx", static_cast<unsigned long long>(rep.addr));
        EXPECT_TRUE(trace[index - 1].starts_with(addr)) << trace[index - 1];
        EXPECT_TRUE(from.out.starts_with(std::string(addr))) << from.out.substr(0, 100);
        EXPECT_EQ(from.out, whole.out.substr(whole.out.find("\n" + std::string(addr)) + 1));

        // The window: the three lines before the index and its own.
        ASSERT_GE(index, 4u);
        EXPECT_EQ(lines_starting(r.out, "window: "),
                  std::vector<std::string>(trace.begin() + static_cast<long>(index) - 4,
                                           trace.begin() + static_cast<long>(index)));
    }
}

// The shell's "set compare 1" under QEMU and the POWER campaign's
// --locate: the same lines but the bisect line (the host is no COMMAND),
// the index the model's trace confirms.
TEST_F(Designer, TheShellAndThePowerCampaignReportAlike)
{
    if (std::string(TARNWHEEL_EMULATOR).empty())
        GTEST_SKIP() << "a POWER host departs from nothing";
    program_result r = run_program({}, "set compare 1\rdisable *\renable divd\rtest 3 200\r");
    ASSERT_TRUE(r.exited(0)) << r.err;
    std::string out = std::regex_replace(r.out, std::regex("\r"), "");
    EXPECT_EQ(lines_starting(out, "pool: "), std::vector<std::string>{"--disable '*' --enable divd"});
    EXPECT_EQ(lines_starting(out, "generator: "), std::vector<std::string>{"classic"});
    EXPECT_EQ(lines_starting(out, "window: ").size(), 0u);
    std::vector<std::string> reruns = lines_starting(out, "rerun: ");
    ASSERT_EQ(reruns.size(), 1u) << out;
    EXPECT_TRUE(reruns[0].starts_with("tarnwheel-sim --disable '*' --enable divd --seed 3 --insns ")) << reruns[0];
    std::vector<std::string> words = shell_split(reruns[0]);
    words.erase(words.begin());
    words.erase(words.end() - 2, words.end());
    words.push_back("--trace");
    program_result trace = sim(words);
    ASSERT_TRUE(trace.exited(0)) << trace.err;
    std::vector<std::string> lines = lines_of(trace.out);
    const uint64_t index = std::stoull(lines_starting(out, "index: ").at(0));
    ASSERT_LE(index, lines.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\ntemplate: ([0-9a-f]{16}) ([0-9a-f]{8}) divd ")));
    EXPECT_TRUE(lines[index - 1].starts_with(std::string(m[1]) + " " + std::string(m[2]))) << lines[index - 1];
    EXPECT_EQ(lines_starting(out, "gdb: ").size(), 1u);

    temp_dir dir;
    program_result c = run_command(TARNWHEEL_EMULATOR, {TARNWHEEL_CAMPAIGN, "--seeds", "3:1", "--insns", "200",
                                                        "--disable", "*", "--enable", "divd", "--compare",
                                                        "--locate", "--window", "1", "--out", dir.file("r")});
    EXPECT_TRUE(c.exited(1)) << c.err;
    const std::string diverged = read_file(dir.file("r.diverged"));
    EXPECT_EQ(lines_starting(diverged, "rerun: "), reruns);
    EXPECT_EQ(lines_starting(diverged, "index: "), lines_starting(out, "index: "));
    EXPECT_EQ(lines_starting(diverged, "window: "),
              std::vector<std::string>(lines.begin() + static_cast<long>(index) - 2,
                                       lines.begin() + static_cast<long>(index)));
    EXPECT_EQ(read_file(dir.file("r.summary")),
              "# tarnwheel-campaign summary: 1 differing seeds, 1 located\n"
              "template 1 divd first seed 3\ninstruction 1 divd first seed 3\n");
}

// tarnwheel-sim --trace-from on an image of the wide draw: with its seed
// (and the draw's options) it finds template K; an image of another seed is
// refused.
TEST_F(Designer, TraceFromOnAWideImage)
{
    temp_dir dir;
    ASSERT_TRUE(run_command(TARNWHEEL_MODEL_PROGRAM, {"--generator", "wide", dir.file("w"), "5", "100"}).exited(0));
    program_result whole = sim({"--trace", dir.file("w.bin")});
    ASSERT_TRUE(whole.exited(0));
    for (uint64_t k : {1u, 2u, 33u, 100u}) {
        SCOPED_TRACE(k);
        program_result drawn = sim({"--generator", "wide", "--seed", "5", "--insns", "100", "--trace-from",
                                    std::to_string(k)});
        program_result from = sim({"--generator", "wide", "--seed", "5", "--trace-from", std::to_string(k),
                                   dir.file("w.bin")});
        ASSERT_TRUE(from.exited(0)) << from.err;
        EXPECT_EQ(from.out, drawn.out);
        ASSERT_GT(from.out.size(), 16u);
        size_t at = whole.out.find("\n" + from.out.substr(0, 16));
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(from.out, whole.out.substr(at + 1));
        EXPECT_LT(from.out.size(), whole.out.size());
    }
    program_result other = sim({"--generator", "wide", "--seed", "6", "--trace-from", "3", dir.file("w.bin")});
    EXPECT_TRUE(other.exited(1));
    EXPECT_EQ(other.err, "tarnwheel-sim: " + dir.file("w.bin") +
                             ": no template 3 of the wide test case of seed 6 (and this pool) in this image\n");
    program_result beyond = sim({"--generator", "wide", "--seed", "5", "--trace-from", "101", dir.file("w.bin")});
    EXPECT_TRUE(beyond.exited(1));
    // The drawn form is the batch image's.
    EXPECT_EQ(sim({"--generator", "wide", "--seed", "5", "--insns", "100"}).out, read_file(dir.file("w.out")));
}

// The words of an image file, 64 or 32 bits each, little-endian, from
// address 0.
std::vector<std::string> image_words(const std::string &bytes, unsigned width)
{
    std::vector<std::string> words;
    const size_t n = width / 8;
    for (size_t i = 0; i + n <= bytes.size(); i += n) {
        uint64_t w = 0;
        for (size_t b = 0; b < n; b++)
            w |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i + b])) << (8 * b);
        char text[17];
        snprintf(text, sizeof text, width == 64 ? "%016llx" : "%08llx", static_cast<unsigned long long>(w));
        words.push_back(text);
    }
    return words;
}

// A hex file loaded by Icarus Verilog's $readmemh into a memory of its
// width, every word printed back in order.
std::vector<std::string> readmemh_words(const temp_dir &dir, const std::string &hex, unsigned width)
{
    const size_t words = 131072 / (width / 8);
    const std::string tb = dir.file("tb.v"), exe = dir.file("tb.vvp");
    write_file(tb, "module tb;\n  reg [" + std::to_string(width - 1) + ":0] mem [0:" + std::to_string(words - 1) +
                       "];\n  integer i;\n  initial begin\n    $readmemh(\"" + hex +
                       "\", mem);\n    for (i = 0; i < " + std::to_string(words) +
                       "; i = i + 1) $display(\"%h\", mem[i]);\n    $finish;\n  end\nendmodule\n");
    EXPECT_TRUE(run_command("iverilog", {"-o", exe, tb}).exited(0));
    program_result r = run_command("vvp", {"-n", exe});
    EXPECT_TRUE(r.exited(0)) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string &l) { return l.empty() || l.find(':') != std::string::npos; }),
                lines.end());
    unlink(tb.c_str());
    unlink(exe.c_str());
    return lines;
}

// The reproducer in every form: PREFIX.hex in either width is
// tarnwheel-image's of PREFIX.bin, a real $readmemh loads the image's
// words from it, and PREFIX.elf holds the image with the template at
// tarnwheel_templates.
TEST_F(Designer, TheReproducerInEveryForm)
{
    if (!have("iverilog") || !have("vvp"))
        GTEST_SKIP() << "no Icarus Verilog";
    for (unsigned width : {64u, 32u}) {
        SCOPED_TRACE(width);
        temp_dir dir;
        const std::string p = dir.file("r");
        program_result r = bisect({"--reproducer", p, "--hex-width", std::to_string(width), "42", "1000", "--",
                                   WRONG_SIM, "wrong"});
        ASSERT_TRUE(r.exited(1)) << r.err;
        EXPECT_NE(r.out.find("reproducer: " + p + ".bin " + p + ".out\nreproducer: " + p + ".hex " + p +
                             ".elf\n"),
                  std::string::npos)
            << r.out;
        const std::string bin = read_file(p + ".bin");
        ASSERT_TRUE(run_command(TARNWHEEL_IMAGE_PROGRAM, {p + ".bin", "--hex", dir.file("x.hex"), "--hex-width",
                                                          std::to_string(width), "--elf", dir.file("x.elf")})
                        .exited(0));
        EXPECT_EQ(read_file(p + ".hex"), read_file(dir.file("x.hex")));
        EXPECT_EQ(lines_of(read_file(p + ".hex")).size(), 131072u / (width / 8));
        EXPECT_EQ(readmemh_words(dir, p + ".hex", width), image_words(bin, width));
        report rep(r.out);
        ASSERT_GT(rep.word, 0u);
        // The ELF holds the image; its tarnwheel_templates is the
        // reproducer's template, the word the report names.
        program_result syms = run_command("readelf", {"-s", p + ".elf"});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(syms.out, m, std::regex("([0-9a-f]{16}) +[0-9]+ NOTYPE +GLOBAL DEFAULT +2 tarnwheel_templates\n")))
            << syms.out;
        const uint64_t templ = std::stoull(m[1], nullptr, 16);
        EXPECT_EQ(image_words(bin, 32).at(templ / 4), [&] {
            char w[9];
            snprintf(w, sizeof w, "%08x", rep.word);
            return std::string(w);
        }());
    }
}

// Both hex files of one image through Verilator's $readmemh: a memory of
// 64-bit and one of 32-bit words, every word printed back.
TEST_F(Designer, TheHexFilesThroughVerilator)
{
    if (!have("verilator"))
        GTEST_SKIP() << "no Verilator";
    temp_dir dir;
    ASSERT_TRUE(run_command(TARNWHEEL_MODEL_PROGRAM, {dir.file("t"), "42", "1000"}).exited(0));
    const std::string bin = dir.file("t.bin");
    ASSERT_TRUE(run_command(TARNWHEEL_IMAGE_PROGRAM, {bin, "--hex", dir.file("t.hex")}).exited(0));
    ASSERT_TRUE(run_command(TARNWHEEL_IMAGE_PROGRAM, {bin, "--hex", dir.file("t.32.hex"), "--hex-width", "32"}).exited(0));
    write_file(dir.file("tb.v"),
               "module tb;\n"
               "  reg [63:0] m64 [0:16383];\n"
               "  reg [31:0] m32 [0:32767];\n"
               "  integer i;\n"
               "  initial begin\n"
               "    $readmemh(\"" + dir.file("t.hex") + "\", m64);\n"
               "    $readmemh(\"" + dir.file("t.32.hex") + "\", m32);\n"
               "    for (i = 0; i < 16384; i = i + 1) $display(\"%h\", m64[i]);\n"
               "    for (i = 0; i < 32768; i = i + 1) $display(\"%h\", m32[i]);\n"
               "    $finish;\n"
               "  end\n"
               "endmodule\n");
    program_result build = run_command("verilator", {"--binary", "-Wno-fatal", "-j", "1", "--Mdir", dir.file("obj"),
                                                      dir.file("tb.v")});
    ASSERT_TRUE(build.exited(0)) << build.err << build.out;
    program_result run = run_command(dir.file("obj/Vtb"), {});
    ASSERT_TRUE(run.exited(0)) << run.err;
    std::vector<std::string> want = image_words(read_file(bin), 64), w32 = image_words(read_file(bin), 32);
    want.insert(want.end(), w32.begin(), w32.end());
    std::vector<std::string> got = lines_of(run.out);
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const std::string &l) { return l.empty() || l.find_first_not_of("0123456789abcdef") != std::string::npos; }),
              got.end());
    EXPECT_EQ(got, want);
}

// The ELF file through the real tools: readelf sees the sections, the
// symbols (the null ones with empty names), the entry point and a segment
// with the image's bytes; objdump disassembles the templates; gdb-multiarch
// resolves the symbols and shows the listing's words.
TEST_F(Designer, TheElfFileThroughReadelfObjdumpAndGdb)
{
    temp_dir dir;
    ASSERT_TRUE(run_command(TARNWHEEL_MODEL_PROGRAM, {dir.file("t"), "42", "100"}).exited(0));
    ASSERT_TRUE(run_command(TARNWHEEL_IMAGE_PROGRAM, {dir.file("t.bin"), "--elf", dir.file("t.elf")}).exited(0));
    const std::string elf = dir.file("t.elf");
    program_result all = run_command("readelf", {"-a", "-W", elf});
    ASSERT_TRUE(all.exited(0)) << all.err;
    EXPECT_EQ(all.err, "");
    EXPECT_NE(all.out.find("Entry point address:               0x100\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("Machine:                           PowerPC64\n"), std::string::npos);
    EXPECT_NE(all.out.find("Flags:                             0x2, abiv2\n"), std::string::npos);
    // Section 0 and symbol 0 have the empty name: readelf shows nothing
    // where a name that is not empty would stand (an ^A, say).
    EXPECT_TRUE(std::regex_search(all.out, std::regex(R"(\[ 0\] +NULL +0000000000000000 000000 000000 00 +0 +0 +0\n)")))
        << all.out;
    EXPECT_TRUE(std::regex_search(all.out, std::regex(R"(\n +0: 0000000000000000 +0 NOTYPE +LOCAL +DEFAULT +UND *\n)")))
        << all.out;
    EXPECT_EQ(all.out.find('\x01'), std::string::npos);
    EXPECT_EQ(all.out.find("^A"), std::string::npos);
    std::vector<std::string> sections;
    for (const std::string &l : lines_of(all.out)) {
        std::smatch m;
        if (std::regex_search(l, m, std::regex(R"(^ +\[ ?[0-9]+\] (\S+) +(PROGBITS|SYMTAB|STRTAB))")))
            sections.push_back(m[1]);
    }
    EXPECT_EQ(sections, (std::vector<std::string>{".vectors", ".text", ".data", ".symtab", ".strtab", ".shstrtab"}));
    for (const char *s : {" GLOBAL DEFAULT    1 _start\n", " GLOBAL DEFAULT    2 tarnwheel_testcase\n",
                          " GLOBAL DEFAULT    2 tarnwheel_templates\n", " GLOBAL DEFAULT    2 tarnwheel_trap\n",
                          " GLOBAL DEFAULT    3 tarnwheel_window\n"})
        EXPECT_NE(all.out.find(s), std::string::npos) << s;
    EXPECT_TRUE(std::regex_search(all.out, std::regex(R"(LOAD +0x010000 0x0000000000000000 0x0000000000000000 0x020000 0x020000 RWE 0x10000)")))
        << all.out;

    // The template words as objdump shows them, from tarnwheel_templates on.
    const std::string image = read_file(dir.file("t.bin"));
    const std::vector<std::string> words = image_words(image, 32);
    const uint64_t templ = 0x10000 + 4 * 190;
    program_result dump = run_command(TARNWHEEL_OBJDUMP, {"-d", elf});
    ASSERT_TRUE(dump.exited(0)) << dump.err;
    EXPECT_NE(dump.out.find("00000000000102f8 <tarnwheel_templates>:\n"), std::string::npos) << dump.out.substr(0, 2000);
    EXPECT_NE(dump.out.find("<_start>:\n"), std::string::npos);

    if (!have("gdb-multiarch"))
        GTEST_SKIP() << "no gdb-multiarch";
    program_result gdb = run_command("gdb-multiarch", {"-batch", "-nx", "-ex", "info symbol 0x102fc", "-ex",
                                                        "x/4xw tarnwheel_templates", "-ex", "x/4i tarnwheel_templates",
                                                        "-ex", "info address tarnwheel_trap", elf});
    ASSERT_TRUE(gdb.exited(0)) << gdb.err;
    EXPECT_NE(gdb.out.find("tarnwheel_templates + 4 in section .text\n"), std::string::npos) << gdb.out;
    std::string xw;
    for (size_t i = 0; i < 4; i++)
        xw += " 0x" + words.at(templ / 4 + i);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(gdb.out, m, std::regex("0x102f8 <tarnwheel_templates>:\\s+(0x[0-9a-f]+)\\s+(0x[0-9a-f]+)\\s+(0x[0-9a-f]+)\\s+(0x[0-9a-f]+)\n")))
        << gdb.out;
    EXPECT_EQ(" " + std::string(m[1]) + " " + std::string(m[2]) + " " + std::string(m[3]) + " " + std::string(m[4]), xw);
    // x/4i: four instructions from the symbol on, the first named by it.
    EXPECT_TRUE(std::regex_search(gdb.out, std::regex("0x102f8 <tarnwheel_templates>:\t\\S+.*\n.*0x102fc <tarnwheel_templates\\+4>:\t\\S+.*\n.*0x10300 <tarnwheel_templates\\+8>:\t.*\n.*0x10304 <tarnwheel_templates\\+12>:\t")))
        << gdb.out;
    EXPECT_NE(gdb.out.find("Symbol \"tarnwheel_trap\" is at 0x"), std::string::npos) << gdb.out;
}

// tarnwheel-image: one writer with the campaign's images, and clean
// refusals.
TEST_F(Designer, TheImageConverter)
{
    temp_dir dir;
    program_result c = run_command(TARNWHEEL_MODEL_CAMPAIGN, {"--seeds", "7:1", "--insns", "50", "--images",
                                                              dir.file("img"), "--images-all", "--out", dir.file("r")});
    ASSERT_TRUE(c.exited(0)) << c.err;
    const std::string bin = dir.file("img/7.bin");
    ASSERT_TRUE(run_command(TARNWHEEL_IMAGE_PROGRAM, {bin, "--hex", dir.file("a.hex"), "--elf", dir.file("a.elf")})
                    .exited(0));
    EXPECT_EQ(read_file(dir.file("a.hex")), read_file(dir.file("img/7.hex")));
    EXPECT_EQ(read_file(dir.file("a.elf")), read_file(dir.file("img/7.elf")));
    ASSERT_TRUE(run_command(TARNWHEEL_IMAGE_PROGRAM, {bin, "--hex-width", "32", "--hex", dir.file("b.hex")}).exited(0));
    EXPECT_EQ(lines_of(read_file(dir.file("b.hex"))), image_words(read_file(bin), 32));
    // The campaign's --hex-width 32: the same text.
    program_result c32 = run_command(TARNWHEEL_MODEL_CAMPAIGN, {"--seeds", "7:1", "--insns", "50", "--images",
                                                                dir.file("img32"), "--images-all", "--hex-width", "32"});
    ASSERT_TRUE(c32.exited(0)) << c32.err;
    EXPECT_EQ(read_file(dir.file("img32/7.hex")), read_file(dir.file("b.hex")));
    EXPECT_EQ(read_file(dir.file("img32/7.bin")), read_file(bin));
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--seeds", "7:1", "--insns", "50", "--hex-width", "32"},
          std::vector<std::string>{"--seeds", "7:1", "--insns", "50", "--images", dir.file("img32"), "--images-all",
                                   "--hex-width", "16"}})
        EXPECT_TRUE(run_command(TARNWHEEL_MODEL_CAMPAIGN, bad).exited(2));

    write_file(dir.file("short.bin"), std::string(100, '\0'));
    write_file(dir.file("zero.bin"), std::string(131072, '\0'));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // its first line
    };
    const Case cases[] = {
        {{bin}, 2, "tarnwheel-image: nothing to write: give --hex FILE or --elf FILE\n"},
        {{"--hex", dir.file("x")}, 2, "tarnwheel-image: one IMAGE is wanted\n"},
        {{bin, "--hex-width", "16", "--hex", dir.file("x")}, 2, "tarnwheel-image: --hex-width wants 32 or 64, not '16'\n"},
        {{bin, "--frob"}, 2, "tarnwheel-image: unknown option --frob\n"},
        {{dir.file("none.bin"), "--hex", dir.file("x")}, 2,
         "tarnwheel-image: " + dir.file("none.bin") + ": No such file or directory\n"},
        {{dir.file("short.bin"), "--hex", dir.file("x")}, 2,
         "tarnwheel-image: " + dir.file("short.bin") + ": not a memory image: shorter than 131072 bytes\n"},
        {{dir.file("zero.bin"), "--elf", dir.file("x")}, 2,
         "tarnwheel-image: " + dir.file("zero.bin") + ": no final trap in the code area: no ELF file\n"},
        {{bin, "--hex", dir.file("nodir/x")}, 3,
         "tarnwheel-image: cannot write " + dir.file("nodir/x") + ": No such file or directory\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.err);
        program_result r = run_command(TARNWHEEL_IMAGE_PROGRAM, k.args);
        EXPECT_TRUE(r.exited(k.status)) << r.status << r.err;
        EXPECT_EQ(r.err, k.err); // one line, as in every tool
        bool exists = true;
        read_file(dir.file("x"), &exists);
        EXPECT_FALSE(exists);
    }
    program_result help = run_command(TARNWHEEL_IMAGE_PROGRAM, {"--help"});
    EXPECT_TRUE(help.exited(0));
    EXPECT_TRUE(help.out.starts_with("usage: tarnwheel-image IMAGE")) << help.out;
}

// COMMAND placeholders: the files named are written for each run (and
// only those), in the forms tarnwheel-image and tarnwheel-sim give, inside
// a word too; bisect and the campaign locate the same template as with the
// image's path appended, and nothing is left behind.
TEST_F(Designer, CommandPlaceholders)
{
    temp_dir dir;
    // Checks every file against the tools, then runs the wrong model on
    // the image; a file that is not as it should be makes the run fail.
    const std::string dut = write_script(dir, "dut.sh",
        "set -e\n"
        "bin=$1 hex=${2#+hex=} hex32=$3 elf=$4 out=$5\n"
        "t=$(mktemp -d)\n"
        "'" + std::string(TARNWHEEL_IMAGE_PROGRAM) + "' \"$bin\" --hex $t/h --elf $t/e\n"
        "'" + std::string(TARNWHEEL_IMAGE_PROGRAM) + "' \"$bin\" --hex $t/h32 --hex-width 32\n"
        "'" + std::string(TARNWHEEL_SIM_PROGRAM) + "' \"$bin\" > $t/o\n"
        "cmp -s $t/h \"$hex\" && cmp -s $t/h32 \"$hex32\" && cmp -s $t/e \"$elf\" && cmp -s $t/o \"$out\" "
        "|| { echo \"a placeholder's file is wrong\" >&2; rm -r $t; exit 9; }\n"
        "rm -r $t\n"
        "exec '" + WRONG_SIM + "' wrong \"$bin\"\n");
    const std::vector<std::string> placeholders = {dut, "{bin}", "+hex={hex}", "{hex32}", "{elf}", "{out}"};
    std::vector<std::string> args = {"--keep", dir.file("keep"), "42", "1000", "--"};
    args.insert(args.end(), placeholders.begin(), placeholders.end());
    program_result r = bisect(args);
    ASSERT_TRUE(r.exited(1)) << r.status << r.err << r.out;
    program_result plain = bisect({"42", "1000", "--", WRONG_SIM, "wrong"});
    // The same report but for the rerun line, which names the command.
    auto without_bisect_line = [](const std::string &t) {
        return std::regex_replace(t, std::regex("rerun: tarnwheel-bisect [^\n]*\n"), "");
    };
    EXPECT_EQ(without_bisect_line(r.out), without_bisect_line(plain.out));
    EXPECT_NE(r.out.find(" -- " + dut + " '{bin}' '+hex={hex}' '{hex32}' '{elf}' '{out}'\n"), std::string::npos)
        << r.out;
    // --keep has every file of every run: the image, its forms, the
    // model's registers and COMMAND's output.
    std::vector<std::string> kept = sorted_names_in(dir.file("keep"));
    for (const char *suffix : {".bin", ".hex", ".32.hex", ".elf", ".model.out", ".out"})
        EXPECT_TRUE(std::find(kept.begin(), kept.end(), std::string("count-1000") + suffix) != kept.end())
            << suffix;

    // Only the files named: {hex32} alone writes the image and the 32-bit
    // text, and the image's path is not appended.
    const std::string one = write_script(dir, "one.sh",
        "ls \"$(dirname \"$1\")\" | sed 's/^count-[0-9]*//' | sort -u | tr '\\n' ' ' >> '" + dir.file("one") + "'\n"
        "echo >> '" + dir.file("one") + "'\n"
        "case $# in 1) ;; *) exit 9;; esac\n"
        "exec '" + WRONG_SIM + "' wrong \"${1%.32.hex}.bin\"\n");
    program_result only = bisect({"42", "100", "--", one, "{hex32}"});
    EXPECT_TRUE(only.exited(0) || only.exited(1)) << only.status << only.err;
    for (const std::string &l : lines_of(read_file(dir.file("one"))))
        EXPECT_EQ(l, ".32.hex .bin ");

    // The campaign: the same marks as with the path appended, reports
    // alike but for the bisect line (COMMAND checks that its ELF file and
    // the model's registers are there).
    std::vector<std::string> camp = {"--seeds", "0:6", "--insns", "100", "--jobs", "2", "--locate", "--out"};
    std::vector<std::string> a1 = camp, a2 = camp;
    a1.push_back(dir.file("p"));
    a1.insert(a1.end(), {"--dut", "/bin/sh", "-c", "test -s \"$2\" && test -s \"$3\" && exec \"$0\" wrong \"$1\"",
                         WRONG_SIM, "{bin}", "{elf}", "{out}"});
    a2.insert(a2.end(), {dir.file("q"), "--dut", WRONG_SIM, "wrong"});
    program_result c1 = run_command(TARNWHEEL_MODEL_CAMPAIGN, a1), c2 = run_command(TARNWHEEL_MODEL_CAMPAIGN, a2);
    EXPECT_TRUE(c1.exited(1)) << c1.err;
    EXPECT_TRUE(c2.exited(1)) << c2.err;
    EXPECT_EQ(result_lines(read_file(dir.file("p"))), [&] {
        std::vector<std::string> l = result_lines(read_file(dir.file("q")));
        return l;
    }());
    auto reports = [&](const std::string &f) {
        return std::regex_replace(without_bisect_line(read_file(f)), std::regex("## seed ([0-9]+) \\([0-9]+ bytes\\)"),
                                  "## seed $1");
    };
    EXPECT_EQ(reports(dir.file("p.diverged")), reports(dir.file("q.diverged")));
}

// The campaign's summary: FILE.summary at the end of a located run, the
// same text from --summary FILE, and from a merge of located shards; the
// groups and counts are those of the reports' template: lines.
TEST_F(Designer, TheCampaignSummary)
{
    temp_dir dir;
    const std::string out = dir.file("r");
    program_result r = run_command(TARNWHEEL_MODEL_CAMPAIGN,
                                   {"--seeds", "0:24", "--insns", "100", "--jobs", "3", "--locate", "--window", "2",
                                    "--out", out, "--dut", WRONG_SIM, "wrong"});
    ASSERT_TRUE(r.exited(1)) << r.err;
    const std::string diverged = read_file(out + ".diverged");
    // Each report has its window and a bisect line with the --dut COMMAND.
    std::vector<std::string> seeds = lines_starting(diverged, "## seed ");
    ASSERT_GT(seeds.size(), 3u);
    EXPECT_EQ(lines_starting(diverged, "window: ").size(), 3 * seeds.size());
    EXPECT_EQ(lines_starting(diverged, "rerun: tarnwheel-bisect --window 2 ").size(), seeds.size());

    // The groups, counted from the reports themselves.
    std::map<std::string, std::pair<uint64_t, uint64_t>> by_template, by_insn; // count, first seed
    uint64_t seed = 0;
    for (const std::string &l : lines_of(diverged)) {
        std::smatch m;
        if (std::regex_match(l, m, std::regex("## seed ([0-9]+) .*")))
            seed = std::stoull(m[1]);
        if (std::regex_match(l, m, std::regex("template: \\S+ \\S+ (\\S+) (\\S+) .*"))) {
            for (auto [map, key] : {std::pair{&by_template, std::string(m[1])}, std::pair{&by_insn, std::string(m[2])}}) {
                auto &g = (*map)[key];
                if (g.first++ == 0)
                    g.second = seed;
            }
        }
    }
    const std::string summary = read_file(out + ".summary");
    std::vector<std::string> lines = lines_of(summary);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "# tarnwheel-campaign summary: " + std::to_string(seeds.size()) + " differing seeds, " +
                            std::to_string(seeds.size()) + " located");
    for (auto [kind, map] : {std::pair{"template", &by_template}, std::pair{"instruction", &by_insn}}) {
        std::vector<std::string> got = lines_starting(summary, std::string(kind) + " ");
        ASSERT_EQ(got.size(), map->size()) << summary;
        uint64_t last = ~0ull;
        for (const std::string &g : got) {
            std::istringstream f(g);
            uint64_t count, first;
            std::string name, w1, w2;
            f >> count >> name >> w1 >> w2 >> first;
            EXPECT_EQ(map->at(name), std::make_pair(count, first)) << g;
            EXPECT_LE(count, last) << "the largest group first";
            last = count;
        }
    }
    program_result s = run_command(TARNWHEEL_MODEL_CAMPAIGN, {"--summary", out});
    EXPECT_TRUE(s.exited(0)) << s.err;
    EXPECT_EQ(s.out, summary);

    // Merged shards: the merged file's summary is the whole run's.
    std::vector<std::string> merge = {"--merge"};
    for (int i = 0; i < 2; i++) {
        std::string f = dir.file("s" + std::to_string(i));
        ASSERT_TRUE(run_command(TARNWHEEL_MODEL_CAMPAIGN,
                                {"--seeds", "0:24", "--insns", "100", "--shard", std::to_string(i) + "/2", "--locate",
                                 "--window", "2", "--out", f, "--dut", WRONG_SIM, "wrong"})
                        .exited(1));
        merge.push_back(f);
    }
    merge.insert(merge.end(), {"--out", dir.file("m")});
    ASSERT_TRUE(run_command(TARNWHEEL_MODEL_CAMPAIGN, merge).exited(1));
    EXPECT_EQ(read_file(dir.file("m.summary")), summary);

    // Refusals: another option, no file, a reports file that is not whole.
    EXPECT_TRUE(run_command(TARNWHEEL_MODEL_CAMPAIGN, {"--summary"}).exited(2));
    EXPECT_TRUE(run_command(TARNWHEEL_MODEL_CAMPAIGN, {"--summary", out, "--jobs", "2"}).exited(2));
    write_file(dir.file("torn.diverged"), diverged.substr(0, diverged.size() - 1));
    program_result torn = run_command(TARNWHEEL_MODEL_CAMPAIGN, {"--summary", dir.file("torn")});
    EXPECT_TRUE(torn.exited(3));
    EXPECT_TRUE(torn.err.find("torn.diverged: not a whole reports file") != std::string::npos) << torn.err;
    EXPECT_TRUE(run_command(TARNWHEEL_MODEL_CAMPAIGN, {"--seeds", "0:2", "--insns", "10", "--window", "2"}).exited(2));
}

} // namespace
