// The interactive shell end to end: a script of bytes on standard input,
// every byte the program writes compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <regex>
#include <string>
#include <vector>

#include "run/backend.h"
#include "e2e.h"
#include "gen/generate.h"
#include "base/jenkins.h"

namespace {

const std::string HELP = "Help:\r\n"
                         "\t\thelp\r\n"
                         "\t\tversion\r\n"
                         "\t\tset  [variable] [value]\r\n"
                         "\t\tshow [variable] [value]\r\n"
                         "\t\ttest [seed] [nr_insns]\r\n"
                         "\t\ttest_many [first_seed] [nr_insns] [nr_tests]\r\n"
                         "\t\tenable [insn]\r\n"
                         "\t\tdisable [insn]\r\n"
                         "\t\tmemtest [start_addr] [end_addr]\r\n";

std::string hex16(uint64_t v)
{
    char b[17];
    snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

uint64_t jenkins(const save_area_t &st) { return jenkins_checksum(st); }

uint64_t xor_of(const save_area_t &st)
{
    uint64_t x = 0;
    for (uint64_t v : st)
        x ^= v;
    return x;
}

std::string checksum_line(uint64_t seed, uint64_t sum)
{
    return std::to_string(seed) + " " + hex16(sum) + "\r\n";
}

std::string dump(const save_area_t &st, const std::array<uint64_t, 8> &window = {})
{
    std::string s;
    for (unsigned n = 0; n <= 30; n++)
        s += std::to_string(n) + " " + hex16(st[n]) + "\r\n";
    s += "31 \r\n";
    const char *names[] = {"CR", "LR", "CTR", "XER"};
    for (unsigned n = 32; n < 36; n++)
        s += std::string(names[n - 32]) + " " + hex16(st[n]) + "\r\n";
    s += "Memory @ 000000000001c000";
    for (unsigned i = 0; i < 8; i++)
        s += (i % 4 == 0 ? "\r\n" : " ") + hex16(window[i]);
    return s + "\r\n\r\n";
}

// One exchange: the line typed (echoed as typed) and what it prints.
struct Step {
    std::string line;
    std::string reply;
};

// Runs the lines through the shell and returns what it wrote, and checks it
// against the prompt, the echo and the replies.
void expect_session(const std::vector<Step> &steps)
{
    std::string input, expect = PROMPT;
    for (const Step &s : steps) {
        input += s.line + "\r";
        expect += s.line + "\r\n" + s.reply + PROMPT;
    }
    program_result r = run_program({}, input);
    EXPECT_TRUE(r.exited(0)) << r.status << " " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expect);
}

TEST(Shell, HelpAndWrongTokenCounts)
{
    expect_session({
        {"help", HELP},
        {"help me now", HELP},
        {"version 1", HELP},
        {"test 1", HELP},
        {"test 1 2 3", HELP},
        {"test_many 1 2", HELP},
        {"set registers", HELP},
        {"show", HELP},
        {"show registers 1", HELP},
        {"read", HELP},
        {"memtest 10000", HELP},
        {"enable", HELP},
        {"disable", HELP},
    });
}

TEST(Shell, UnknownWordsPrintNothing)
{
    expect_session({{"HELP", ""}, {"tes", ""}, {"testmany", ""}, {"x y z", ""}});
}

TEST(Shell, Version)
{
    program_result r = run_program({}, "version\r");
    EXPECT_TRUE(r.exited(0));
    const std::string prompt = "\033\\[32mtarnwheel >\033\\[0m ";
    std::regex re(prompt + "version\r\nVersion: " +
                  "([0-9a-f]{7,}(-dirty)?|unknown \\(not built from a git checkout\\))\r\n" +
                  prompt);
    EXPECT_TRUE(std::regex_match(r.out, re)) << r.out;

    // The text names the revision of the sources the program was built from.
    std::string cmd = "git -C " + std::string(TARNWHEEL_SOURCE_DIR) + " rev-parse --short HEAD 2>/dev/null";
    FILE *git = popen(cmd.c_str(), "r");
    char rev[64] = "";
    if (git && fgets(rev, sizeof rev, git)) {
        std::string head(rev, strcspn(rev, "\n"));
        EXPECT_NE(r.out.find("Version: " + head), std::string::npos) << r.out << " vs " << head;
    }
    if (git)
        pclose(git);
}

TEST(Shell, Settings)
{
    expect_session({
        {"show checksum", "checksum jenkins\r\n"},
        {"show registers", "registers 0\r\n"},
        {"show insns", "insns 0\r\n"},
        {"show nothing", ""},
        {"set registers 2", ""},
        {"show registers", "registers 0\r\n"},
        {"set registers 1", ""},
        {"show registers", "registers 1\r\n"},
        {"set insns 1", ""},
        {"show insns", "insns 1\r\n"},
        {"set checksum XOR", HELP},
        {"show checksum", "checksum jenkins\r\n"},
        {"set checksum xor", ""},
        {"show checksum", "checksum xor\r\n"},
        {"set checksum jenkins", ""},
        {"show checksum", "checksum jenkins\r\n"},
        {"set nothing 1", ""},
    });
}

TEST(Shell, EnableDisableReports)
{
    expect_session({
        {"enable tw", "Enabling tw\r\n"},
        {"enable tw", ""},
        {"disable tw extra tokens", "Disabling tw\r\n"},
        {"disable isel", std::string("Disabling isel\r\n") + "Disabling isel\r\n" +
                             "Disabling isel\r\n" + "Disabling isel\r\n" + "Disabling isel\r\n"},
        {"disable lbz", ""},
        {"enable ADD", ""},
    });
}

// Test cases of no random instructions end with the set-up values, so the
// checksums are known: the whole road from the command to the line.
TEST(Shell, ChecksumsOfEmptyTestCases)
{
    expect_session({
        {"test 1 0", checksum_line(1, jenkins(setup_state(1)))},
        {"test 0 0", checksum_line(0, jenkins(setup_state(0xffffffff)))},
        {"test 12ab 0", checksum_line(1311, jenkins(setup_state(1311)))},
        {"test -1 0", checksum_line(2531, jenkins(setup_state(2531)))},
        {"test 18446744073709551616 0", checksum_line(0, jenkins(setup_state(0)))},
        {"set checksum xor", ""},
        {"test 1 0", checksum_line(1, xor_of(setup_state(1)))},
        {"test 4242 0", checksum_line(4242, xor_of(setup_state(4242)))},
    });
}

TEST(Shell, JenkinsChecksumHasEightLeadingZeros)
{
    program_result r = run_program({}, "test 99 0\r");
    std::regex re(".*\r\n99 00000000[0-9a-f]{8}\r\n.*");
    EXPECT_TRUE(std::regex_match(r.out, re)) << r.out;
}

TEST(Shell, RegisterDump)
{
    // Seed 72, one template: lhzux r2,r1,r31 at offset -30 from the centre.
    std::array<uint64_t, 32> regs = setup_registers(72);
    regs[31] = MEMPAGE_BASE + 32;
    regs[1] = MEMPAGE_BASE + 32 - 30;
    regs[2] = 0;
    // Seed 71, one template: sthu r2,7(r1), the halfword at the centre + 7.
    std::array<uint64_t, 32> regs71 = setup_registers(71);
    uint64_t stored = regs71[2] & 0xffff;
    regs71[1] = MEMPAGE_BASE + 32 + 7;
    std::array<uint64_t, 8> window{};
    // Bytes 39 and 40 of the window: word 4 byte 7, word 5 byte 0.
    window[4] = (stored & 0xff) << 56;
    window[5] = stored >> 8;
    expect_session({
        {"set registers 1", ""},
        {"test 1 0", dump(setup_state(1))},
        {"test 72 1", dump(state_of(regs))},
        {"test 71 1", dump(state_of(regs71), window)},
    });
}

TEST(Shell, InstructionListing)
{
    expect_session({
        {"set insns 1", ""},
        {"test 72 1", "000000007c41fa6e lhzux\r\n" + checksum_line(72, [] {
             std::array<uint64_t, 32> regs = setup_registers(72);
             regs[31] = MEMPAGE_BASE + 32;
             regs[1] = MEMPAGE_BASE + 32 - 30;
             regs[2] = 0;
             return jenkins(state_of(regs));
         }())},
        {"test 1 0", checksum_line(1, jenkins(setup_state(1)))},
    });
}

TEST(Shell, TestManyTotals)
{
    program_result r = run_program({}, "test_many 5 0 3\r");
    std::regex re(".*test_many 5 0 3\r\n" + checksum_line(5, jenkins(setup_state(5))) +
                  checksum_line(6, jenkins(setup_state(6))) +
                  checksum_line(7, jenkins(setup_state(7))) +
                  "timebase delta = [0-9]+, # instructions = 786\r\n.*");
    EXPECT_TRUE(std::regex_match(r.out, re)) << r.out;

    expect_session({
        {"test_many 1 0 0", "timebase delta = 0, # instructions = 0\r\n"},
        {"test_many 1 8193 2",
         "Increase MAX_INSNS\r\nIncrease MAX_INSNS\r\ntimebase delta = 0, # instructions = 0\r\n"},
        {"test 1 8193", "Increase MAX_INSNS\r\n"},
    });

    r = run_program({}, "test_many 18446744073709551615 0 2\r");
    EXPECT_NE(r.out.find(checksum_line(18446744073709551615ull,
                                       jenkins(setup_state(0xffffffff))) +
                         checksum_line(0, jenkins(setup_state(0)))),
              std::string::npos)
        << r.out;
}

TEST(Shell, NoTemplateEnabled)
{
    program_result r = run_program({}, "disable *\rtest 1 2\rtest_many 1 5 2\rtest 1 0\r");
    std::string tail = "test 1 2\r\nNo instruction enabled\r\n" + PROMPT +
                       "test_many 1 5 2\r\nNo instruction enabled\r\nNo instruction enabled\r\n"
                       "timebase delta = 0, # instructions = 0\r\n" +
                       PROMPT + "test 1 0\r\n" + checksum_line(1, jenkins(setup_state(1))) + PROMPT;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_TRUE(r.exited(0));
}

TEST(Shell, MemoryCommands)
{
    const std::string progress = "Writing\r\nChecking\r\nDone\r\n";
    const std::string outside = "Address outside the test memory\r\n";
    expect_session({
        {"memtest 10000 10010", progress},
        {"read 10000", "c030000280200003\r\n"},
        {"read 10008", "b02c000360180001\r\n"},
        {"memtest 1c000 1c008", progress},
        {"read 1c000", "c030000280200003\r\n"},
        {"memtest 1C000 1C010", progress},
        {"read 1c008", "b02c000360180001\r\n"},
        {"memtest 10004 10010", progress},
        {"read 1000c", "b02c000360180001\r\n"},
        {"memtest 20000 10000", progress},
        {"memtest 1fff8 20000", progress},
        {"read 1fff8", "c030000280200003\r\n"},
        {"memtest 1fff8 1fffc", progress},
        {"memtest 1fff9 20000", outside},
        {"memtest fff8 10000", outside},
        {"memtest 10000 20008", outside},
        {"memtest ffffffffffffff00 ffffffffffffffff", outside},
        {"read 0x1c000", outside},
        {"read 0", outside},
        {"read fff8", outside},
        {"read 1fff9", outside},
        {"read ffffffffffffffff", outside},
    });
}

// A session whose standard input the test controls: the program's output
// and its state are watched while the test decides what to send.
class input_session {
public:
    // `in` becomes the program's standard input (the session keeps it open).
    explicit input_session(int in) : in_(in)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> cmd;
            if (std::string(TARNWHEEL_EMULATOR) != "")
                cmd.push_back(TARNWHEEL_EMULATOR);
            cmd.push_back(TARNWHEEL_PROGRAM);
            exec_command(cmd);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~input_session()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
        close(out_);
    }

    // Reads the output until it ends with `tail`; false after 20 s.
    bool read_until(const std::string &tail)
    {
        for (int waited = 0; !out.ends_with(tail) && waited < 20000;) {
            pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, 10) == 1) {
                char buf[4096];
                ssize_t n = read(out_, buf, sizeof buf);
                if (n <= 0)
                    return false;
                out.append(buf, static_cast<size_t>(n));
            } else {
                waited += 10;
            }
        }
        return out.ends_with(tail);
    }

    // Waits until the program sleeps (in its wait for input) or ends; true
    // if it sleeps.
    bool await_sleep()
    {
        const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
        for (int i = 0; i < 2000; i++) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                ended_ = true;
                return false;
            }
            std::string st = read_file(stat);
            size_t paren = st.rfind(')');
            if (paren != std::string::npos && paren + 2 < st.size() && st[paren + 2] == 'S')
                return true;
            usleep(10000);
        }
        return false;
    }

    // Reads the rest of the output and waits for the end.
    int finish()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        if (!ended_)
            waitpid(pid_, &status_, 0);
        ended_ = true;
        return status_;
    }

    std::string out;

private:
    int in_;
    int out_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
};

// A standard input opened non-blocking that has nothing yet: the shell
// waits for the input instead of taking "no data now" for its end.
TEST(Shell, NonBlockingInputIsWaitedFor)
{
    int in[2];
    // Close-on-exec, so that the program holds no write end of its input.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
    input_session s(in[0]);
    close(in[0]);
    ASSERT_TRUE(s.read_until(PROMPT)) << s.out;
    ASSERT_TRUE(s.await_sleep()) << "the program ended before its input came: " << s.out;
    ASSERT_EQ(write(in[1], "show insns\r", 11), 11);
    close(in[1]);
    int status = s.finish();
    EXPECT_EQ(s.out, PROMPT + "show insns\r\ninsns 0\r\n" + PROMPT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A read that fails is reported and ends the shell with status 2, unlike
// the end of the input (status 0, silent).
TEST(Shell, ReadErrorIsReported)
{
    temp_dir dir;
    int in = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(in, 0);
    input_session s(in);
    close(in);
    int status = s.finish();
    EXPECT_EQ(s.out, PROMPT + "tarnwheel: cannot read standard input: Is a directory\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

// Keys through the real program: Tab lists and completes command words,
// the up key recalls the last line.
TEST(Shell, CompletionAndHistory)
{
    program_result r = run_program({}, "te\tshow insns\r\033[A\r");
    EXPECT_TRUE(r.exited(0));
    // Two candidates: listed, and the common part completed without a
    // space, so the line reads "testshow insns", which is no command.
    EXPECT_EQ(r.out, PROMPT + "te" + "\r\ntest test_many \r\n" + PROMPT + "test" + "\033[K" +
                         "show insns" + "\r\n" + PROMPT + "\r\033[12Ctestshow insns\033[K" +
                         "\r\n" + PROMPT);
    r = run_program({}, "me\t10000 10008\r");
    EXPECT_EQ(r.out, PROMPT + "me" + "mtest \033[K" + "10000 10008\r\n" +
                         "Writing\r\nChecking\r\nDone\r\n" + PROMPT);
}

TEST(Shell, TooManyTokens)
{
    expect_session({
        {"1 2 3 4 5 6 7 8", "ERROR:too many tokens or invalid quoting\r\n"},
        {"help 2 3 4 5 6 7", HELP},
        {"'help'", HELP},
    });
}

// The input ends in the middle of a line: the program ends with status 0
// and never runs the unfinished line.
TEST(Shell, EndOfInput)
{
    program_result r = run_program({}, "show insns\rtest 1 0");
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, PROMPT + "show insns\r\ninsns 0\r\n" + PROMPT + "test 1 0");
    r = run_program({}, "");
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, PROMPT);
}

// A test case that faults is reported and the shell goes on.  Seed 1 with
// seven templates of the default pool reaches an mtcrf with a reserved bit
// set, which an emulator that rejects reserved bits refuses with SIGILL; a
// processor that ignores reserved bits (as the architecture requires) runs
// it, so these expectations hold under such an emulator only.
class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(TARNWHEEL_EMULATOR).empty())
            GTEST_SKIP() << "the faulting words are chosen for an emulator that rejects reserved bits";
    }
};

const std::string SEED1_SIGILL = "1 exception SIGILL at 0000000000010328 000000007fa95920\r\n";

uint64_t seed72_checksum()
{
    std::array<uint64_t, 32> regs = setup_registers(72);
    regs[31] = MEMPAGE_BASE + 32;
    regs[1] = MEMPAGE_BASE + 32 - 30;
    regs[2] = 0;
    return jenkins(state_of(regs));
}

TEST_F(Faults, ReportedAndTheShellGoesOn)
{
    expect_session({
        {"test 1 7", SEED1_SIGILL},
        {"test 1 0", checksum_line(1, jenkins(setup_state(1)))},
        {"test 72 1", checksum_line(72, seed72_checksum())},
        {"test 1 7", SEED1_SIGILL},
        {"set registers 1", ""},
        {"test 1 7", SEED1_SIGILL},
        {"test 1 0", dump(setup_state(1))},
        {"set registers 0", ""},
        {"test 72 1", checksum_line(72, seed72_checksum())},
    });
}

TEST_F(Faults, TrapTemplateTraps)
{
    program_result r = run_program({}, "disable *\renable twi\rtest 1 3\rtest 1 0\r");
    EXPECT_TRUE(r.exited(0));
    std::string tail = "test 1 3\r\n1 exception SIGTRAP at 0000000000010318 000000000f27c49c\r\n" +
                       PROMPT + "test 1 0\r\n" + checksum_line(1, jenkins(setup_state(1))) + PROMPT;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// A series with faults in it reports every seed and ends with the totals:
// the instruction total counts every generated word, faulting tests too.
TEST_F(Faults, SeriesGoesOn)
{
    program_result r = run_program({}, "test_many 1 7 6\r");
    EXPECT_TRUE(r.exited(0));
    std::regex re(".*test_many 1 7 6\r\n" + SEED1_SIGILL +
                  "2 [^\r]+\r\n3 [^\r]+\r\n4 [^\r]+\r\n5 [^\r]+\r\n6 [^\r]+\r\n"
                  "timebase delta = [1-9][0-9]*, # instructions = ([0-9]+)\r\n.*");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, re)) << r.out;
    static std::array<uint32_t, 2048> code;
    save_area_t save{};
    uint64_t bytes = 0;
    for (uint64_t seed = 1; seed <= 6; seed++)
        generate_testcase(code.data(), 0x1c020, save.data(), seed, 7, false, false, &bytes);
    EXPECT_EQ(m[1].str(), std::to_string(bytes / 4));
    EXPECT_NE(r.out.find(" exception "), std::string::npos);
}

} // namespace
