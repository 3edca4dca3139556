// The image runner: memory images of batch mode run on the model, checked
// against the FILE.out of the same batch run, against QEMU, and by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "run/backend.h"
#include "e2e.h"
#include "fake_console.h"
#include "gen/generate.h"
#include "qemu_departures.h"

namespace {

program_result run_sim(const std::vector<std::string> &args)
{
    return run_command(TARNWHEEL_SIM_PROGRAM, args);
}

program_result run_model(const std::vector<std::string> &args, const std::string &input = "")
{
    return run_command(TARNWHEEL_MODEL_PROGRAM, args, input);
}

void put_word(std::string &image, size_t at, uint32_t w)
{
    for (int i = 0; i < 4; i++)
        image[at + i] = static_cast<char>(w >> (8 * i));
}

// The model build writes an image and its registers; the image runner must
// print exactly those registers.  Counts cover 0 to the largest.
TEST(Sim, ImagesOfTheModelBuildReproduceTheirOutFile)
{
    temp_dir dir;
    int compared = 0;
    for (uint64_t seed = 0; seed < 500; seed++) {
        uint64_t count = seed < 8 ? seed : (seed * 7919) % (MAX_INSNS + 1);
        if (seed == 499)
            count = MAX_INSNS;
        program_result b = run_model({dir.file("t"), std::to_string(seed), std::to_string(count)});
        program_result s = run_sim({dir.file("t.bin")});
        if (b.exited(3)) {
            // The model faulted in the host form: it must fault alike here.
            EXPECT_TRUE(s.exited(3)) << seed << " " << count << ": " << s.err;
            continue;
        }
        ASSERT_TRUE(b.exited(0)) << seed << " " << count << ": " << b.err;
        EXPECT_TRUE(s.exited(0)) << seed << " " << count << ": " << s.err;
        EXPECT_EQ(s.out, read_file(dir.file("t.out"))) << seed << " " << count;
        compared++;
    }
    EXPECT_GT(compared, 450);
}

// Two batch runs writing the same FILE at once: when both are done, the
// image and the registers are of one seed, both whole.
TEST(Batch, ConcurrentRunsLeaveAWholePair)
{
    temp_dir dir;
    const std::string seeds[2] = {"11", "12"};
    const std::string count = "8192";
    std::map<std::string, std::string> out_of_bin; // the pair of each seed
    for (const std::string &seed : seeds) {
        ASSERT_TRUE(run_model({dir.file(seed), seed, count}).exited(0));
        out_of_bin[read_file(dir.file(seed + ".bin"))] = read_file(dir.file(seed + ".out"));
    }
    ASSERT_EQ(out_of_bin.size(), 2u);
    int mixed = 0;
    for (int round = 0; round < 200; round++) {
        program_result r[2];
        std::thread other([&] { r[1] = run_model({dir.file("t"), seeds[1], count}); });
        r[0] = run_model({dir.file("t"), seeds[0], count});
        other.join();
        EXPECT_TRUE(r[0].exited(0) && r[1].exited(0)) << r[0].err << r[1].err;
        auto pair = out_of_bin.find(read_file(dir.file("t.bin")));
        if (pair == out_of_bin.end() || pair->second != read_file(dir.file("t.out")))
            mixed++;
    }
    EXPECT_EQ(mixed, 0) << "rounds that left a mixed or partial pair, of 200";
}

// Does the test case of this seed and count draw a template QEMU departs on?
bool has_departure(uint64_t seed, uint64_t count)
{
    for (const std::string &name : listed_names(seed, count))
        if (departs_under_qemu(name))
            return true;
    return false;
}

// Images of the POWER build, whose FILE.out QEMU produced: where QEMU ran the
// test case to the end and drew no template it departs on, the model agrees.
TEST(Sim, ImagesOfThePowerBuildAgreeWithQemu)
{
    if (std::string(TARNWHEEL_EMULATOR).empty())
        GTEST_SKIP() << "on a POWER host the reference is the processor itself";
    temp_dir dir;
    int compared = 0;
    for (uint64_t seed = 1; seed <= 300; seed++) {
        uint64_t count = 1 + seed % 12;
        program_result b = run_program({dir.file("t"), std::to_string(seed), std::to_string(count)});
        if (!b.exited(0) || has_departure(seed, count))
            continue;
        program_result s = run_sim({dir.file("t.bin")});
        EXPECT_TRUE(s.exited(0)) << seed << " " << count << ": " << s.err;
        EXPECT_EQ(s.out, read_file(dir.file("t.out"))) << seed << " " << count;
        compared++;
    }
    EXPECT_GT(compared, 50);
}

// A small image written by hand, its trace checked line by line.
TEST(Sim, TraceOfAHandWrittenImage)
{
    temp_dir dir;
    std::string image(0x20000, '\0');
    put_word(image, 0, 0x48010000); // b 0x10000
    const uint32_t code[] = {
        0x38600005, // addi r3,0,5
        0x3883fff9, // addi r4,r3,-7
        0x7ca32215, // add. r5,r3,r4
        0x3cc00001, // addis r6,0,1
        0x60c6c020, // ori r6,r6,0xc020
        0x90a60004, // stw r5,4(r6)
        0x7ca903a6, // mtspr 9,r5 (mtctr)
        0x7fe00008, // tw 31,r0,r0
    };
    for (size_t i = 0; i < std::size(code); i++)
        put_word(image, 0x10000 + 4 * i, code[i]);
    write_file(dir.file("t.bin"), image);
    program_result s = run_sim({"--trace", dir.file("t.bin")});
    EXPECT_TRUE(s.exited(0)) << s.err;
    std::string regs;
    for (unsigned n = 0; n <= 30; n++) {
        const char *v = n == 3   ? "0000000000000005"
                        : n == 4 ? "FFFFFFFFFFFFFFFE"
                        : n == 5 ? "0000000000000003"
                        : n == 6 ? "000000000001C020"
                                 : "0000000000000000";
        regs += "GPR" + std::to_string(n) + " " + v + "\n";
    }
    regs += "GPR31 \nCR 0000000040000000\nLR 0000000000000000\nCTR 0000000000000003\n"
            "XER 0000000000000000\n\n";
    EXPECT_EQ(s.out, "0000000000000000 48010000 b 0x10000\n"
                     "0000000000010000 38600005 addi r3,0,5 > r3=0000000000000005\n"
                     "0000000000010004 3883fff9 addi r4,r3,-7 < r3=0000000000000005"
                     " > r4=fffffffffffffffe\n"
                     "0000000000010008 7ca32215 add. r5,r3,r4 < r3=0000000000000005"
                     " r4=fffffffffffffffe xer=0000000000000000 > r5=0000000000000003 cr=40000000\n"
                     "000000000001000c 3cc00001 addis r6,0,1 > r6=0000000000010000\n"
                     "0000000000010010 60c6c020 ori r6,r6,49184 < r6=0000000000010000"
                     " > r6=000000000001c020\n"
                     "0000000000010014 90a60004 stw r5,4(r6) < r5=0000000000000003"
                     " r6=000000000001c020 > mem[000000000001c024]=03000000\n"
                     "0000000000010018 7ca903a6 mtspr 9,r5 < r5=0000000000000003"
                     " > ctr=0000000000000003\n"
                     "000000000001001c 7fe00008 tw 31,r0,r0\n" +
                         regs);
}

// The trace of a whole test case ends with the values the registers show.
TEST(Sim, TraceEndsWithThePrintedRegisters)
{
    temp_dir dir;
    program_result b = run_model({dir.file("t"), "77", "300"});
    ASSERT_TRUE(b.exited(0)) << b.err;
    program_result s = run_sim({"--trace", dir.file("t.bin")});
    ASSERT_TRUE(s.exited(0)) << s.err;
    std::map<std::string, uint64_t> last;
    std::istringstream lines(s.out);
    std::string line;
    size_t traced = 0;
    std::string printed;
    while (std::getline(lines, line)) {
        if (line.starts_with("GPR") || line.starts_with("CR ") || line.starts_with("LR ") ||
            line.starts_with("CTR ") || line.starts_with("XER ") || line.empty()) {
            printed += line + "\n";
            continue;
        }
        traced++;
        // The new values follow " > "; inputs before it are old ones.
        size_t outputs = line.find(" > ");
        std::istringstream fields(outputs == std::string::npos ? "" : line.substr(outputs + 3));
        std::string f;
        while (fields >> f) {
            size_t eq = f.find('=');
            if (eq == std::string::npos || f.starts_with("mem[") || f.starts_with("resv="))
                continue;
            last[f.substr(0, eq)] = std::stoull(f.substr(eq + 1), nullptr, 16);
        }
    }
    EXPECT_GT(traced, 300u);
    std::string expect;
    char buf[64];
    for (unsigned n = 0; n <= 30; n++) {
        snprintf(buf, sizeof buf, "GPR%u %016llX\n", n,
                 static_cast<unsigned long long>(last["r" + std::to_string(n)]));
        expect += buf;
    }
    expect += "GPR31 \n";
    for (const char *r : {"cr", "lr", "ctr", "xer"}) {
        std::string name = r;
        for (char &ch : name)
            ch = static_cast<char>(toupper(ch));
        snprintf(buf, sizeof buf, "%s %016llX\n", name.c_str(),
                 static_cast<unsigned long long>(last[r]));
        expect += buf;
    }
    EXPECT_EQ(printed, expect + "\n");
    EXPECT_EQ(printed, read_file(dir.file("t.out")));
}

// Loads show their address and the bytes read; a reservation shows when it
// is made, found and lost.
TEST(Sim, TraceOfLoadsAndReservations)
{
    temp_dir dir;
    std::string image(0x20000, '\0');
    put_word(image, 0, 0x48010000); // b 0x10000
    const uint32_t code[] = {
        0x3cc00001, // addis r6,0,1
        0x60c6c020, // ori r6,r6,0xc020
        0x38601234, // addi r3,0,0x1234
        0x90660000, // stw r3,0(r6)
        0x80860000, // lwz r4,0(r6)
        0x7ca03028, // lwarx r5,0,r6
        0x7ca0312d, // stwcx. r5,0,r6: succeeds
        0x7ca0312d, // stwcx. r5,0,r6: no reservation left
        0x7fe00008, // tw 31,r0,r0
    };
    for (size_t i = 0; i < std::size(code); i++)
        put_word(image, 0x10000 + 4 * i, code[i]);
    write_file(dir.file("t.bin"), image);
    program_result s = run_sim({"--trace", dir.file("t.bin")});
    ASSERT_TRUE(s.exited(0)) << s.err;
    std::vector<std::string> lines;
    std::istringstream in(s.out);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[5], "0000000000010010 80860000 lwz r4,0(r6) < r6=000000000001c020"
                        " mem[000000000001c020]=34120000 > r4=0000000000001234");
    EXPECT_EQ(lines[6], "0000000000010014 7ca03028 lwarx r5,0,r6,0 < r6=000000000001c020"
                        " mem[000000000001c020]=34120000 > r5=0000000000001234"
                        " resv=000000000001c020+4");
    EXPECT_EQ(lines[7], "0000000000010018 7ca0312d stwcx. r5,0,r6 < r5=0000000000001234"
                        " r6=000000000001c020 xer=0000000000000000 resv=000000000001c020+4"
                        " > cr=20000000 mem[000000000001c020]=34120000 resv=lost");
    EXPECT_EQ(lines[8], "000000000001001c 7ca0312d stwcx. r5,0,r6 < r5=0000000000001234"
                        " r6=000000000001c020 xer=0000000000000000 resv=none > cr=00000000");
}

// --trace-from K prints the tail of the whole trace that starts at template
// K.  By the prefix property, template K begins where the test case of count
// K-1 has its exit code: two words before its final trap.
TEST(Sim, TraceFromATemplate)
{
    temp_dir dir;
    const uint64_t seed = 77, count = 300;
    ASSERT_TRUE(run_model({dir.file("t"), std::to_string(seed), std::to_string(count)}).exited(0));
    program_result whole = run_sim({"--trace", dir.file("t.bin")});
    ASSERT_TRUE(whole.exited(0)) << whole.err;
    for (uint64_t k : {1u, 2u, 32u, 33u, 34u, 299u, 300u}) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(run_model({dir.file("p"), std::to_string(seed), std::to_string(k - 1)}).exited(0));
        std::string prefix = read_file(dir.file("p.bin"));
        uint64_t trap = 0;
        for (uint64_t a = 0x1c000 - 4; a >= 0x10000 && !trap; a -= 4)
            if (prefix.compare(a, 4, std::string("\x08\x00\xe0\x7f", 4)) == 0)
                trap = a;
        char start[17];
        snprintf(start, sizeof start, "%016llx", static_cast<unsigned long long>(trap - 8));
        program_result from = run_sim({"--trace-from", std::to_string(k), dir.file("t.bin")});
        ASSERT_TRUE(from.exited(0)) << from.err;
        EXPECT_TRUE(from.out.starts_with(start)) << from.out.substr(0, 80);
        size_t at = whole.out.find("\n" + std::string(start));
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(from.out, whole.out.substr(at + 1));
    }
    // The wide draw's templates are not marked in the image.
    ASSERT_TRUE(run_model({"--generator", "wide", dir.file("w"), "5", "100"}).exited(0));
    program_result wide = run_sim({"--trace-from", "3", dir.file("w.bin")});
    EXPECT_TRUE(wide.exited(1));
    EXPECT_EQ(wide.err, "tarnwheel-sim: " + dir.file("w.bin") +
                            ": --trace-from needs an image of the classic draw\n");
    EXPECT_EQ(wide.out, "");
    program_result beyond = run_sim({"--trace-from", "301", dir.file("t.bin")});
    EXPECT_TRUE(beyond.exited(1));
    EXPECT_EQ(beyond.err, "tarnwheel-sim: " + dir.file("t.bin") + ": no template 301 in this image\n");
    EXPECT_EQ(beyond.out, "");
}

// Runs the image runner with standard output on /dev/full ("full") or
// closed ("closed"); returns its status and what it wrote on standard error.
program_result run_sim_with_stdout(const std::string &how, std::vector<std::string> args)
{
    int err[2];
    program_result r;
    if (pipe(err) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        if (how == "full") {
            int fd = open("/dev/full", O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(126);
            close(fd);
        } else {
            close(1);
        }
        args.insert(args.begin(), TARNWHEEL_SIM_PROGRAM);
        exec_command(args);
    }
    close(err[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0)
        r.err.append(buf, static_cast<size_t>(n));
    close(err[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

// Output that cannot be written is a failure with a message, never a
// result: with and without the trace, on a full device and a closed one.
TEST(Sim, OutputThatCannotBeWritten)
{
    temp_dir dir;
    ASSERT_TRUE(run_model({dir.file("t"), "3", "400"}).exited(0));
    const std::string image = dir.file("t.bin");
    struct output_case {
        const char *how;
        std::vector<std::string> args;
        const char *reason;
    };
    const output_case cases[] = {
        {"full", {image}, "No space left on device"},
        {"full", {"--trace", image}, "No space left on device"},
        {"closed", {image}, "Bad file descriptor"},
        {"closed", {"--trace", image}, "Bad file descriptor"},
    };
    for (const output_case &c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + c.args[0]);
        program_result r = run_sim_with_stdout(c.how, c.args);
        EXPECT_TRUE(r.exited(5)) << r.status;
        EXPECT_EQ(r.err, std::string("tarnwheel-sim: cannot write standard output: ") + c.reason +
                             "\n");
    }
}

TEST(Sim, BadImages)
{
    temp_dir dir;
    struct Case {
        const char *what;
        std::string bytes; // empty: no file at all
        std::vector<std::string> extra_args;
        int status;
        std::string err;
    };
    std::string loop(0x20000, '\0');
    put_word(loop, 0, 0x48000000); // b .
    std::string fetch_outside(0x20000, '\0');
    put_word(fetch_outside, 0, 0x48020000); // b 0x20000, just past the image
    const Case cases[] = {
        {"missing", "", {}, 2, ": No such file or directory\n"},
        {"short", std::string(100, '\0'), {}, 2, ": not a memory image: shorter than 131072 bytes\n"},
        {"long", std::string(0x20001, '\0'), {}, 2, ": not a memory image: longer than 131072 bytes\n"},
        {"zero", std::string(0x20000, '\0'), {}, 3,
         ": illegal instruction at 0000000000000000 (word 00000000) after 0 instructions\n"},
        {"loop", loop, {"--max-steps", "1000"}, 4,
         ": no end after 1000 instructions (at 0000000000000000)\n"},
        {"fetch", fetch_outside, {}, 3,
         ": instruction fetch outside memory at 0000000000020000 after 1 instructions\n"},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.what);
        if (!c.bytes.empty())
            write_file(path, c.bytes);
        std::vector<std::string> args = c.extra_args;
        args.push_back(path);
        program_result s = run_sim(args);
        EXPECT_TRUE(s.exited(c.status)) << c.what << " " << s.status << " " << s.err;
        EXPECT_EQ(s.err, "tarnwheel-sim: " + path + c.err) << c.what;
        EXPECT_EQ(s.out, "") << c.what;
    }
    // A path that cannot be read as a file.
    program_result d = run_sim({dir.path()});
    EXPECT_TRUE(d.exited(2)) << d.status;
    EXPECT_EQ(d.err, "tarnwheel-sim: " + dir.path() + ": Is a directory\n");

    // A fault of the command line: one line naming it, and the usage status
    // of every tool.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } usage_cases[] = {
        {{}, "no IMAGE (see --help)"},
        {{"--max-steps"}, "--max-steps needs N"},
        {{"--max-steps", "x", "f"}, "--max-steps wants a number of instructions, not 'x'"},
        {{"-v", "f"}, "unknown option -v (see --help)"},
        {{"a", "b"}, "unexpected argument 'b' (one IMAGE)"},
        {{"--trace-from", "0", "f"}, "--trace-from wants a template number from 1 up, not '0'"},
        {{"--trace-from", "-1", "f"}, "--trace-from wants a template number from 1 up, not '-1'"},
        {{"--trace-from"}, "--trace-from needs K"},
    };
    for (const auto &c : usage_cases) {
        program_result s = run_sim(c.args);
        EXPECT_TRUE(s.exited(2)) << s.status << " " << join(c.args);
        EXPECT_EQ(s.err, "tarnwheel-sim: " + c.err + "\n");
        EXPECT_EQ(s.out, "");
    }
}

} // namespace
