// Served DUTs (--dut-serve): one process answers every image of a worker or
// of a bisection.  A DUT that breaks the protocol costs the seed it was
// asked for and a restart, nothing else; a DUT that keeps it gives the
// results and reports of the run per image byte for byte; the reference
// side (tarnwheel-sim --serve), the image runner under QEMU and the
// README's example all keep it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"
#include "e2e_fixture.h"
#include "find/dut.h"
#include "gen/generate.h"
#include "gen/stubs.h"
#include "run/image.h"

namespace {

const std::string CAMPAIGN = TARNWHEEL_MODEL_CAMPAIGN;
const std::string SIM = TARNWHEEL_SIM_PROGRAM;
const std::string WRONG_SIM = TARNWHEEL_WRONG_SIM;

program_result campaign(const std::vector<std::string> &args) { return run_command(CAMPAIGN, args); }
program_result bisect(const std::vector<std::string> &args) { return run_command(TARNWHEEL_BISECT_PROGRAM, args); }

// A report, or a reports file, without the line that reruns it with
// tarnwheel-bisect (it names the COMMAND each side was given) and without
// the block sizes that line changes.
std::string without_bisect_rerun(const std::string &text)
{
    std::string kept;
    for (const std::string &l : lines_of(text)) {
        if (l.starts_with("rerun: tarnwheel-bisect "))
            continue;
        kept += (l.starts_with("## seed ") ? l.substr(0, l.find(" (")) : l) + "\n";
    }
    return kept;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A served DUT in the shell around a command that runs one image (COMMAND
// IMAGE prints FILE.out): the per-image processor served.
std::string served(const temp_dir &dir)
{
    return write_script(dir, "served.sh", R"(while IFS= read -r path; do
    printf '%s\n' "$path"
    "$@" "$path" || printf 'error exit status %s\n' $?
done
)");
}

// Where the scratch directories go; nothing may be left in it.
class Served : public scratch_in_tmpdir {
protected:
    void TearDown() override
    {
        std::string left;
        EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;
        scratch_in_tmpdir::TearDown();
    }
    temp_dir dir;
};

// A DUT that breaks the protocol once, on its third request (the third seed
// of the only worker: the first run, on the image without templates, is
// another process's): that seed alone gives no result, for the reason
// shown, and the DUT is started again for the next seed.  An error line is
// an answer: that seed has no result, and the DUT goes on.
TEST_F(Served, APlantedFaultCostsItsSeedAndARestart)
{
    const std::string planted = write_script(dir, "planted.sh", R"(mode=$1
shift
echo started >> @DIR@/starts
n=0 previous=none
while IFS= read -r path; do
    n=$((n + 1))
    answer=$(printf '%s\n' "$path" | "$@")
    if [ $n -eq 3 ] && [ ! -e @DIR@/done ]; then
        : > @DIR@/done
        case $mode in
        dies) printf '%s\nGPR0 0000000000000000\n' "$path"; exit 7 ;;
        wrong-image) answer="$previous${answer#"$path"}" ;;
        twice) printf '%s\n\n%s\n\n' "$answer" "$answer"; continue ;;
        hangs) exec @DIR@/sleeper 1000 ;;
        floods) printf '%s\n' "$path"; exec yes ;;
        banner) echo "a banner" ;;
        error) printf '%s\nerror the core is on fire\n' "$path"; continue ;;
        esac
    fi
    printf '%s\n\n' "$answer"
    previous=$path
done
)");
    const std::vector<std::string> range = {"--seeds", "0:6", "--insns", "50", "--jobs", "1"};
    program_result plain = campaign(range);
    ASSERT_TRUE(plain.exited(0)) << plain.err;
    const std::vector<std::string> plain_lines = result_lines(plain.out);
    ASSERT_EQ(plain_lines.size(), 6u);

    struct Case {
        const char *mode;
        const char *why; // what the mark of the third seed begins with
        int starts;      // of the DUT: the first run's, the worker's, its restart
    };
    const Case cases[] = {
        {"dies", "ended before its answer: exit status 7", 3},
        {"wrong-image", "the answer is not for this image: it begins with '" , 3},
        {"twice", "more output after the answer: '", 3},
        {"hangs", "timed out", 3},
        {"floods", "more than 4194304 bytes of output without an answer", 3},
        {"banner", "the answer is not for this image: it begins with 'a banner'", 3},
        {"error", "the core is on fire", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        unlink(dir.file("done").c_str());
        unlink(dir.file("starts").c_str());
        const std::string out = dir.file(std::string(c.mode) + ".txt");
        program_result r = campaign(range + std::vector<std::string>{"--timeout", "1", "--out", out,
                                                                     "--dut-serve", "sh", planted,
                                                                     c.mode, SIM, "--serve"});
        EXPECT_TRUE(r.exited(1)) << r.status << r.err;
        std::vector<std::string> lines = result_lines(read_file(out));
        ASSERT_EQ(lines.size(), plain_lines.size());
        for (size_t i = 0; i < lines.size(); i++) {
            if (i != 2) {
                EXPECT_EQ(lines[i], plain_lines[i]);
                continue;
            }
            const std::string mark = plain_lines[i] + " # differs: dut no result (" + c.why;
            EXPECT_TRUE(lines[i].starts_with(mark)) << lines[i] << "\nnot\n" << mark;
        }
        EXPECT_EQ(lines_of(read_file(dir.file("starts"))).size(), static_cast<size_t>(c.starts));
        std::string left;
        EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;
        unlink(out.c_str());
    }
}

// The same faults with the requests of the next seeds already waiting in
// the DUT's standard input when it breaks (the planted DUT breaks on the
// first such request from its fifteenth on, and once): the seed it was
// answering alone gives no result, and the requests
// behind it go to the restarted DUT, whose answers are those of the run
// without a fault.  An answer repeated a while later is still the answer
// repeated, not the next request's answer for the wrong image.  A DUT that ends after an answer with requests waiting
// (one that serves a few images and exits) costs no seed at all.
TEST_F(Served, AFaultWithRequestsInFlightCostsItsSeedAlone)
{
    // Bash: `read -t 0` tells whether a request is waiting.  The reference
    // side runs as a coprocess, so that a request costs no start.
    const std::string planted = write_script(dir, "in-flight.sh", R"(mode=$1
shift
echo started >> @DIR@/starts
coproc SIM { "$@"; }
ask() {
    printf '%s\n' "$1" >&"${SIM[1]}"
    answer=
    while IFS= read -r line <&"${SIM[0]}"; do
        answer+="$line"$'\n'
        case $line in '' | 'error '*) break ;; esac
    done
}
n=0
while IFS= read -r path; do
    n=$((n + 1))
    ask "$path"
    if [ $n -ge 15 ] && [ ! -e @DIR@/done ] && read -t 0; then
        : > @DIR@/done
        case $mode in
        dies) printf '%s\nGPR0 0000000000000000\n' "$path"; exit 7 ;;
        skips) IFS= read -r next; ask "$next" ;;
        twice) printf '%s' "$answer"; @DIR@/sleeper 0.2; printf '%s' "$answer"; continue ;;
        hangs) exec @DIR@/sleeper 1000 ;;
        floods) printf '%s\n' "$path"; exec yes ;;
        error) printf '%s\nerror the core is on fire\n' "$path"; continue ;;
        quits) printf '%s' "$answer"; exit 0 ;;
        esac
    fi
    printf '%s' "$answer"
done
)");
    const std::vector<std::string> range = {"--seeds", "0:40", "--insns", "50", "--jobs", "1"};
    program_result plain = campaign(range);
    ASSERT_TRUE(plain.exited(0)) << plain.err;
    const std::vector<std::string> plain_lines = result_lines(plain.out);
    ASSERT_EQ(plain_lines.size(), 40u);

    struct Case {
        const char *mode;
        const char *why; // what the mark of the seed begins with; none: no mark
        int starts;      // of the DUT: the first run's, the worker's, its restart
    };
    const Case cases[] = {
        {"dies", "ended before its answer: exit status 7", 3},
        {"skips", "the answer is not for this image: it begins with '", 3},
        {"twice", "more output after the answer: '", 3},
        {"hangs", "timed out", 3},
        {"floods", "more than 4194304 bytes of output without an answer", 3},
        {"error", "the core is on fire", 2},
        {"quits", nullptr, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        for (const char *f : {"done", "starts"})
            unlink(dir.file(f).c_str());
        const std::string out = dir.file(std::string(c.mode) + ".txt");
        program_result r = campaign(range + std::vector<std::string>{"--timeout", "1", "--out", out,
                                                                     "--dut-serve", "bash", planted,
                                                                     c.mode, SIM, "--serve"});
        EXPECT_TRUE(r.exited(c.why ? 1 : 0)) << r.status << r.err;
        EXPECT_EQ(access(dir.file("done").c_str(), F_OK), 0) << "no request was ever waiting";
        std::vector<std::string> lines = result_lines(read_file(out));
        ASSERT_EQ(lines.size(), plain_lines.size());
        size_t marked = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i] == plain_lines[i])
                continue;
            marked++;
            const std::string mark = plain_lines[i] + " # differs: dut no result (" + (c.why ? c.why : "");
            EXPECT_TRUE(c.why && lines[i].starts_with(mark)) << lines[i] << "\nnot\n" << mark;
        }
        EXPECT_EQ(marked, c.why ? 1u : 0u);
        EXPECT_EQ(lines_of(read_file(dir.file("starts"))).size(), static_cast<size_t>(c.starts));
        std::string left;
        EXPECT_TRUE(no_process_left(dir.path(), &left)) << left;
        unlink(out.c_str());
    }
}

// The same processor served or run per image: the same result lines, the
// same reports of where it parts ways, for both draws.  And the reference
// side served agrees with the model on every seed.
TEST_F(Served, ResultsAreThoseOfTheRunPerImage)
{
    const std::string script = served(dir);
    for (const char *gen : {"classic", "wide"}) {
        SCOPED_TRACE(gen);
        const std::vector<std::string> range = {"--seeds", "0:16", "--insns", "200", "--jobs", "2",
                                                "--generator", gen, "--locate"};
        const std::string per_image = dir.file("per-image"), serve = dir.file("serve");
        program_result a = campaign(range + std::vector<std::string>{"--out", per_image, "--dut",
                                                                     WRONG_SIM, "wrong"});
        program_result b = campaign(range + std::vector<std::string>{"--out", serve, "--dut-serve", "sh",
                                                                     script, WRONG_SIM, "wrong"});
        EXPECT_TRUE(a.exited(1)) << a.err;
        EXPECT_TRUE(b.exited(1)) << b.err;
        std::vector<std::string> lines = result_lines(read_file(per_image));
        EXPECT_EQ(result_lines(read_file(serve)), lines);
        EXPECT_GT(std::count_if(lines.begin(), lines.end(),
                                [](const std::string &l) { return l.find(" # differs: dut ") != l.npos; }),
                  3);
        EXPECT_EQ(without_bisect_rerun(read_file(serve + ".diverged")),
                  without_bisect_rerun(read_file(per_image + ".diverged")));
        EXPECT_NE(read_file(serve + ".diverged").find(" --dut-serve sh " + script + " "), std::string::npos);
        EXPECT_NE(read_file(serve).find("\n# compare dut --dut-serve sh " + script + " "), std::string::npos);

        const std::vector<std::string> plain_range = {"--seeds", "0:16", "--insns", "200", "--generator", gen};
        program_result plain = campaign(plain_range);
        program_result reference = campaign(plain_range + std::vector<std::string>{"--dut-serve", SIM, "--serve"});
        EXPECT_TRUE(reference.exited(0)) << reference.err;
        EXPECT_EQ(result_lines(reference.out), result_lines(plain.out));
        for (const std::string &f : {per_image, serve, per_image + ".diverged", serve + ".diverged"})
            unlink(f.c_str());
    }
}

// tarnwheel-bisect prints the same report for a served processor as for
// the same processor run per image: the wrong model, and QEMU through the
// image runner.  The reference side served has nothing to find.
TEST_F(Served, BisectReportsAreThoseOfTheRunPerImage)
{
    const std::string script = served(dir);
    struct Case {
        const char *what;
        std::vector<std::string> pool, per_image, serve;
        uint64_t seed, count;
    };
    const std::vector<std::string> qemu = emulated(TARNWHEEL_EMULATOR, {TARNWHEEL_IMAGE_RUNNER});
    const std::vector<std::string> qemu_serve = qemu + std::vector<std::string>{"--serve"};
    std::vector<Case> cases = {
        {"wrong subf", {}, {WRONG_SIM, "wrong"}, {"sh", script, WRONG_SIM, "wrong"}, 42, 1000},
        {"wrong subf, wide", {"--generator", "wide"}, {WRONG_SIM, "wrong"}, {"sh", script, WRONG_SIM, "wrong"}, 7, 600},
    };
    if (std::string(TARNWHEEL_EMULATOR) != "") {
        cases.push_back({"QEMU's mfocrf", {}, qemu, qemu_serve, 42, 1000});
        cases.push_back({"QEMU's reserved bits", {"--disable", "*", "--enable", "neg"}, qemu, qemu_serve, 5, 300});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> head = c.pool + std::vector<std::string>{std::to_string(c.seed), std::to_string(c.count)};
        program_result a = bisect(head + std::vector<std::string>{"--"} + c.per_image);
        program_result b = bisect(head + std::vector<std::string>{"--dut-serve"} + c.serve);
        EXPECT_TRUE(a.exited(1)) << a.status << a.err << a.out;
        EXPECT_EQ(b.status, a.status) << b.err;
        if (std::string(c.what) == "QEMU's reserved bits") {
            // The runner's fault is its error line served, its standard
            // error run per image: the same report but for that note.
            size_t at = a.out.find("dut: no result: ");
            ASSERT_NE(at, std::string::npos) << a.out;
            EXPECT_EQ(b.out.substr(0, at), a.out.substr(0, at));
            EXPECT_NE(b.out.find("dut: no result: SIGILL at "), std::string::npos) << b.out;
            continue;
        }
        EXPECT_EQ(without_bisect_rerun(b.out), without_bisect_rerun(a.out));
        auto words = [](const std::vector<std::string> &v) { return join(v).substr(0, join(v).size() - 1); };
        EXPECT_NE(b.out.find("\nrerun: tarnwheel-bisect " + words(head) + " --dut-serve " + words(c.serve) + "\n"),
                  std::string::npos)
            << b.out;
    }
    program_result none = bisect({"42", "1000", "--dut-serve", SIM, "--serve"});
    EXPECT_TRUE(none.exited(0)) << none.err;
    EXPECT_EQ(none.out, "seed 42, count 1000: the processor under test agrees with the model, nothing to find\n");
}

// The README's example DUT, as the README prints it, with the model as its
// core: it keeps the protocol, so the campaign's lines are the model's.
TEST_F(Served, TheReadmeExampleKeepsTheProtocol)
{
    const std::vector<std::string> range = {"--seeds", "100:40", "--insns", "300", "--jobs", "2"};
    program_result plain = campaign(range);
    program_result example = campaign(range + std::vector<std::string>{"--dut-serve", TARNWHEEL_EXAMPLE_DUT});
    EXPECT_TRUE(example.exited(0)) << example.err;
    EXPECT_EQ(result_lines(example.out), result_lines(plain.out));
    program_result b = bisect({"9", "8192", "--dut-serve", TARNWHEEL_EXAMPLE_DUT});
    EXPECT_TRUE(b.exited(0)) << b.err << b.out;
}

// tarnwheel-sim --serve answers each request as tarnwheel-sim IMAGE runs
// it: the registers it prints, or an error line with the text it prints on
// standard error (after "tarnwheel-sim: PATH: " where it names the path).
TEST_F(Served, TheSimAnswersEachRequestAsItRunsTheImage)
{
    static image_t img;
    build_image(img, 42, 300);
    const std::string good = dir.file("good.bin"), faults = dir.file("faults.bin"),
                      shorter = dir.file("short.bin"), missing = dir.file("missing.bin");
    write_file(good, std::string(reinterpret_cast<const char *>(img.data()), img.size()));
    put_image_word(img, TESTCASE_BASE + 4 * FIRST_TEMPLATE_WORD, 0); // an illegal word
    write_file(faults, std::string(reinterpret_cast<const char *>(img.data()), img.size()));
    write_file(shorter, "short");
    std::string requests, expected;
    for (const std::string &path : {good, faults, shorter, missing, good}) {
        requests += path + "\n";
        program_result one = run_command(SIM, {path});
        expected += path + "\n";
        if (one.exited(0)) {
            expected += one.out;
            continue;
        }
        const std::string lead = "tarnwheel-sim: " + path + ": ";
        ASSERT_TRUE(one.err.starts_with(lead)) << one.err;
        expected += "error " + (path == faults ? one.err.substr(lead.size()) : one.err.substr(15));
    }
    program_result served = run_command(SIM, {"--serve"}, requests);
    EXPECT_TRUE(served.exited(0)) << served.err;
    EXPECT_EQ(served.out, expected);
    EXPECT_NE(expected.find("error illegal instruction at "), std::string::npos) << expected;
}

// A wait for a child that has no pidfd blocks on the SIGCHLD pipe: it
// polls readable once the child has ended, and not while it runs.
TEST(ChildWatch, WithoutAPidfdTheEndShowsOnThePipe)
{
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char b;
        close(go[1]);
        ssize_t ignored = read(go[0], &b, 1);
        (void)ignored;
        _exit(0);
    }
    close(go[0]);
    child_watch w;
    w.open(pid, false);
    ASSERT_FALSE(w.is_pidfd);
    EXPECT_FALSE(w.ended());
    pollfd p = {w.fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "readable while the child runs";
    close(go[1]); // the child ends
    for (;;) {
        p.revents = 0;
        int n = poll(&p, 1, 10000); // a bound, not a measure: the end shows at once
        if (n < 0 && errno == EINTR)
            continue; // the SIGCHLD handler ran
        ASSERT_EQ(n, 1);
        if (w.ended())
            break;
    }
    int status;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    w.close();
}

} // namespace

// A served COMMAND starts once, before any image exists, so a word that
// names a file of one run could only be passed on literally: both tools
// refuse it on the command line, and start nothing.
TEST(ServedCommand, ANameOfAnImageIsRefused)
{
    const std::string sim = TARNWHEEL_SIM_PROGRAM;
    for (const char *word : {"{}", "{bin}", "+image={hex}", "{elf}"}) {
        SCOPED_TRACE(word);
        program_result c = campaign({"--seeds", "0:2", "--insns", "10", "--dut-serve", sim, "--serve", word});
        EXPECT_TRUE(c.exited(2)) << c.status << c.err;
        EXPECT_EQ(c.out, "");
        EXPECT_NE(c.err.find("a --dut-serve COMMAND starts once and names no image"), std::string::npos) << c.err;
        program_result b = bisect({"1", "10", "--dut-serve", sim, "--serve", word});
        EXPECT_TRUE(b.exited(2)) << b.status << b.err;
        EXPECT_NE(b.err.find("a --dut-serve COMMAND starts once and names no image"), std::string::npos) << b.err;
        EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 1) << b.err;
    }
}
