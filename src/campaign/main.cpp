// tarnwheel-campaign: runs a range of seeds on the reference, with every
// core, into one results file that can be resumed, sharded and merged.
//
// The parent process hands chunks of seeds to worker processes, each with
// its own test memory at the fixed address, and writes their lines in seed
// order, whole lines at a time.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "backend.h"
#include "campaign/images.h"
#include "campaign/results.h"
#include "diverge.h"
#include "dut.h" // the processor under test (model build) and its --timeout
#include "coverage.h"
#include "generate.h"
#include "helpers.h"
#include "image.h"
#include "outfile.h"
#include "revision.h"
#include "runner.h"
#include "signals.h"
#include "staged_file.h"

using namespace campaign;

namespace {

constexpr const char *PROGRAM = "tarnwheel-campaign";

// Exit status.
constexpr int EXIT_OK = 0;
constexpr int EXIT_DIFFERENCES = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FILE = 3;
constexpr int EXIT_WORKER = 4;
// Interrupted: 128 + the signal's number, as a shell reports it.

#ifdef TARNWHEEL_CAMPAIGN_MODEL
constexpr bool MODEL_BUILD = true;
#else
constexpr bool MODEL_BUILD = false;
#endif

// The reference as the header names it: the model, or the host with the
// processor the kernel reports ("host power9"; plain "host" where it
// reports none, as under an emulator).
std::string reference_name()
{
    if (MODEL_BUILD)
        return "model";
    const char *platform = reinterpret_cast<const char *>(getauxval(AT_PLATFORM));
    return platform && *platform ? std::string("host ") + platform : "host";
}

// ---- Command line -------------------------------------------------------

struct options {
    bool have_seeds = false;
    uint64_t first = 0, count = 0;
    bool have_insns = false;
    uint64_t nr_insns = 0;
    uint64_t jobs = 0; // 0: the number of online processors
    std::vector<std::pair<bool, std::string>> pool_changes; // enable?, pattern
    std::string out;
    bool have_shard = false;
    shard_t shard;
    bool compare = false;
    std::vector<std::string> dut;
    bool locate = false;
    bool have_timeout = false;
    double timeout = 60; // seconds for one run of the --dut COMMAND
    std::string images;
    bool images_all = false;
    bool merge = false;
    bool have_generator = false;
    generator_t generator = generator_t::classic;
    std::string coverage; // the report's file, or empty
    std::vector<std::string> files;
    bool help = false, version = false;
};

// An option's handler: returns an error text, or an empty text.
using apply_fn = std::string (*)(options &, const char *value);

struct option_spec {
    const char *name;
    const char *arg;  // nullptr for a flag
    bool rest;        // takes every remaining argument
    apply_fn apply;
    const char *help;
};

std::string need_number(const char *value, uint64_t &out, const char *what)
{
    if (!parse_u64(value, out))
        return std::string("malformed ") + what + " '" + value + "' (a decimal number)";
    return "";
}

// An argument of the --dut COMMAND, which the results header names on one
// line: a line end or any other control character cannot go there.
std::string check_dut_argument(const std::string &arg, size_t index)
{
    for (unsigned char c : arg)
        if (c < 0x20 || c == 0x7f) {
            char code[8];
            snprintf(code, sizeof code, "0x%02x", c);
            return "word " + std::to_string(index + 1) + " of the --dut COMMAND holds the control character " +
                   code + ", which the results header cannot hold";
        }
    return "";
}

const option_spec option_table[] = {
    {"--seeds", "FIRST:COUNT", false,
     [](options &o, const char *v) -> std::string {
         o.have_seeds = true;
         if (!parse_seeds(v, o.first, o.count))
             return std::string("malformed --seeds '") + v + "' (FIRST:COUNT, both decimal)";
         // The generator takes 32-bit seeds: a larger one would silently
         // repeat the test case of its low 32 bits.
         constexpr uint64_t last_seed = UINT32_MAX;
         if (o.first > last_seed || (o.count > 0 && o.count - 1 > last_seed - o.first))
             return std::string("--seeds ") + v + " goes beyond seed " + std::to_string(last_seed) +
                    " (the generator takes 32-bit seeds)";
         return "";
     },
     "the seeds FIRST, FIRST+1, ..., COUNT of them, all at most 4294967295"},
    {"--insns", "N", false,
     [](options &o, const char *v) -> std::string {
         o.have_insns = true;
         std::string e = need_number(v, o.nr_insns, "--insns");
         if (e.empty() && o.nr_insns > MAX_INSNS)
             e = "--insns " + std::string(v) + " is above the largest count, " +
                 std::to_string(MAX_INSNS);
         return e;
     },
     "templates per test case (0 to 8192)"},
    {"--jobs", "J", false,
     [](options &o, const char *v) -> std::string {
         std::string e = need_number(v, o.jobs, "--jobs");
         if (e.empty() && (o.jobs == 0 || o.jobs > 4096))
             e = "--jobs " + std::string(v) + " is not between 1 and 4096";
         return e;
     },
     "worker processes (default: the online processors)"},
    {"--enable", "PATTERN", false,
     [](options &o, const char *v) -> std::string {
         o.pool_changes.emplace_back(true, v);
         return "";
     },
     "switch templates on, as the shell's enable"},
    {"--disable", "PATTERN", false,
     [](options &o, const char *v) -> std::string {
         o.pool_changes.emplace_back(false, v);
         return "";
     },
     "switch templates off, as the shell's disable"},
    {"--out", "FILE", false,
     [](options &o, const char *v) -> std::string {
         o.out = v;
         return o.out.empty() ? "--out needs a file name" : "";
     },
     "write the results to FILE, continuing it if it holds this campaign"},
    {"--shard", "I/K", false,
     [](options &o, const char *v) -> std::string {
         o.have_shard = true;
         if (!parse_shard(v, o.shard))
             return std::string("malformed --shard '") + v + "' (I/K with 0 <= I < K)";
         return "";
     },
     "run only the seeds whose offset is I modulo K"},
    {"--compare", nullptr, false,
     [](options &o, const char *) -> std::string {
         o.compare = true;
         return "";
     },
     "also run each test case on the model and mark the seeds that differ (POWER build)"},
    {"--dut", "COMMAND...", true, nullptr,
     "run each image through COMMAND and compare with the model (model build); its words hold no control characters"},
    {"--timeout", "SECONDS", false,
     [](options &o, const char *v) -> std::string {
         o.have_timeout = true;
         if (!parse_timeout(v, &o.timeout))
             return std::string("malformed --timeout '") + v + "' (seconds above 0)";
         return "";
     },
     "a run of the --dut COMMAND longer than this gives no result (60)"},
    {"--locate", nullptr, false,
     [](options &o, const char *) -> std::string {
         o.locate = true;
         return "";
     },
     "locate each difference, into FILE.diverged"},
    {"--images", "DIR", false,
     [](options &o, const char *v) -> std::string {
         o.images = v;
         return o.images.empty() ? "--images needs a directory" : "";
     },
     "write the images of the differing seeds to DIR"},
    {"--images-all", nullptr, false,
     [](options &o, const char *) -> std::string {
         o.images_all = true;
         return "";
     },
     "with --images: the images of every seed"},
    {"--generator", "NAME", false,
     [](options &o, const char *v) -> std::string {
         o.have_generator = true;
         if (!parse_generator(v, &o.generator))
             return std::string("unknown generator '") + v + "' (classic or wide)";
         return "";
     },
     "draw the test cases with the classic (default) or the wide generator"},
    {"--coverage", "FILE", false,
     [](options &o, const char *v) -> std::string {
         o.coverage = v;
         return o.coverage.empty() ? "--coverage needs a file name" : "";
     },
     "record what the seeds run exercised: FILE (a table) and FILE.html (a heat map); model build"},
    {"--merge", nullptr, false,
     [](options &o, const char *) -> std::string {
         o.merge = true;
         return "";
     },
     "merge the shard files FILE... into one results file"},
    {"--help", nullptr, false,
     [](options &o, const char *) -> std::string {
         o.help = true;
         return "";
     },
     "print this help"},
    {"--version", nullptr, false,
     [](options &o, const char *) -> std::string {
         o.version = true;
         return "";
     },
     "print the source revision"},
};

[[noreturn]] void fail(int status, const std::string &why)
{
    fprintf(stderr, "%s: %s\n", PROGRAM, why.c_str());
    exit(status);
}

void print_help()
{
    printf("Usage: %s --seeds FIRST:COUNT --insns N [OPTION]...\n"
           "       %s --merge FILE... [--out FILE]\n"
           "Runs the seeds on the %s and writes one result line per seed, in seed order.\n\n",
           PROGRAM, PROGRAM, MODEL_BUILD ? "built-in model" : "host processor");
    for (const option_spec &o : option_table) {
        std::string left = std::string(o.name) + (o.arg ? std::string(" ") + o.arg : "");
        printf("  %-24s %s\n", left.c_str(), o.help);
    }
}

options parse_command_line(int argc, char **argv)
{
    options o;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (arg.substr(0, 2) != "--") {
            o.files.push_back(argv[i]);
            continue;
        }
        std::string name(arg), value;
        bool inline_value = false;
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inline_value = true;
        }
        const option_spec *spec = nullptr;
        for (const option_spec &s : option_table)
            if (name == s.name)
                spec = &s;
        if (!spec)
            fail(EXIT_USAGE, "unknown option " + name + " (see --help)");
        if (spec->rest) {
            if (inline_value)
                o.dut.push_back(value);
            for (i++; i < argc; i++)
                o.dut.push_back(argv[i]);
            if (o.dut.empty())
                fail(EXIT_USAGE, name + " needs a command");
            for (size_t k = 0; k < o.dut.size(); k++)
                if (std::string e = check_dut_argument(o.dut[k], k); !e.empty())
                    fail(EXIT_USAGE, e);
            break;
        }
        if (spec->arg && !inline_value) {
            if (i + 1 >= argc)
                fail(EXIT_USAGE, name + " needs " + spec->arg);
            value = argv[++i];
        } else if (!spec->arg && inline_value) {
            fail(EXIT_USAGE, name + " takes no value");
        }
        std::string e = spec->apply(o, value.c_str());
        if (!e.empty())
            fail(EXIT_USAGE, e);
    }
    return o;
}

// ---- Files --------------------------------------------------------------

bool read_all(int fd, std::string &text)
{
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<size_t>(n));
    }
}

bool write_all(int fd, const char *p, size_t len)
{
    while (len) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool read_exact(int fd, void *p, size_t len)
{
    char *c = static_cast<char *>(p);
    while (len) {
        ssize_t n = read(fd, c, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        c += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::string errno_text() { return strerror(errno); }

// Files appear whole or not at all, as batch mode's do: written under a
// temporary name beside `name`, renamed into place when complete.
bool write_named(const std::string &name, std::string_view data, std::string &error)
{
    int err = write_staged(name.c_str(), data.data(), data.size());
    if (err)
        error = "cannot write " + name + ": " + strerror(err);
    return err == 0;
}

// Opens `name` with `flags`, refusing what is not a regular file: a FIFO
// waits for a writer and a device may never end.  Returns the descriptor
// (close-on-exec, blocking), -1 with errno set when open fails, or
// NOT_REGULAR.
constexpr int NOT_REGULAR = -2;
int open_regular(const std::string &name, int flags)
{
    int fd = open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return NOT_REGULAR;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int run_merge(const options &o)
{
    if (o.files.empty())
        fail(EXIT_USAGE, "--merge needs the shard files");
    if (o.have_seeds || o.have_insns || o.have_shard || !o.pool_changes.empty() || o.compare ||
        !o.dut.empty() || o.locate || !o.images.empty() || o.images_all || o.jobs ||
        o.have_generator || !o.coverage.empty() || o.have_timeout)
        fail(EXIT_USAGE, "--merge takes only the files and --out");

    // OUT is replaced whole at the end.  A campaign writing it holds its
    // lock, and so does the merge until OUT is in place.
    int lock_fd = -1;
    if (!o.out.empty()) {
        lock_fd = open_regular(o.out, O_RDONLY);
        if (lock_fd == NOT_REGULAR)
            fail(EXIT_FILE, o.out + " is not a regular file");
        // One that cannot be opened at all cannot be locked either: it is
        // replaced as before (a campaign writing it must be another user's).
        if (lock_fd < 0 && errno != ENOENT && errno != EACCES)
            fail(EXIT_FILE, "cannot open " + o.out + ": " + errno_text());
        if (lock_fd >= 0 && flock(lock_fd, LOCK_EX | LOCK_NB) != 0)
            fail(EXIT_FILE, o.out + " is in use by another run");
    }
    // Every shard is open at once: as many descriptors as the system lets
    // this process have.
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::vector<int> fds;
    for (const std::string &name : o.files) {
        int fd = open_regular(name, O_RDONLY);
        if (fd == NOT_REGULAR)
            fail(EXIT_FILE, name + " is not a regular file");
        if (fd < 0)
            fail(EXIT_FILE, "cannot read " + name + ": " + errno_text());
        fds.push_back(fd);
    }
    auto open_shard = [&](size_t i, std::string &error) -> std::unique_ptr<results_reader> {
        if (lseek(fds[i], 0, SEEK_SET) < 0) {
            error = "cannot read " + o.files[i] + ": " + errno_text();
            return nullptr;
        }
        return std::make_unique<results_reader>(fds[i]);
    };
    totals_t totals;
    std::string error;
    if (o.out.empty()) {
        auto to_stdout = [](std::string_view text, std::string &why) {
            if (write_all(STDOUT_FILENO, text.data(), text.size()))
                return true;
            why = "cannot write the standard output: " + errno_text();
            return false;
        };
        if (!merge_shards(o.files, open_shard, to_stdout, nullptr, totals, error))
            fail(EXIT_FILE, error);
        return totals.differences ? EXIT_DIFFERENCES : EXIT_OK;
    }

    staged_file staged;
    if (int err = staged_create(staged, o.out.c_str()))
        fail(EXIT_FILE, "cannot write " + o.out + ": " + strerror(err));
    long written = 0;
    auto to_staged = [&](std::string_view text, std::string &why) {
        if (int err = write_all_at(staged.fd, text.data(), text.size(), written)) {
            why = "cannot write " + o.out + ": " + strerror(err);
            return false;
        }
        written += static_cast<long>(text.size());
        return true;
    };
    std::vector<uint64_t> differing;
    if (!merge_shards(o.files, open_shard, to_staged, &differing, totals, error)) {
        staged_discard(staged);
        fail(EXIT_FILE, error);
    }
    // The shards' reports, if they were located, into OUT.diverged, which is
    // in place before OUT is.
    std::vector<std::string> report_names, report_texts;
    bool located = false;
    for (const std::string &name : o.files) {
        report_names.push_back(name + ".diverged");
        report_texts.emplace_back();
        int fd = open_regular(report_names.back(), O_RDONLY);
        if (fd == -1 && errno == ENOENT)
            continue;
        if (fd < 0 || !read_all(fd, report_texts.back())) {
            error = fd == NOT_REGULAR ? report_names.back() + " is not a regular file"
                                      : "cannot read " + report_names.back() + ": " + errno_text();
            staged_discard(staged);
            fail(EXIT_FILE, error);
        }
        close(fd);
        located = true;
    }
    std::string reports;
    if (located && (!merge_reports(differing, report_names, report_texts, reports, error) ||
                    !write_named(o.out + ".diverged", reports, error))) {
        staged_discard(staged);
        fail(EXIT_FILE, error);
    }
    if (int err = staged_commit(staged))
        fail(EXIT_FILE, "cannot write " + o.out + ": " + strerror(err));
    if (lock_fd >= 0)
        close(lock_fd);
    return totals.differences ? EXIT_DIFFERENCES : EXIT_OK;
}

// ---- Signals ------------------------------------------------------------

volatile sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int sig) { interrupted = sig; }

// The scratch directory's path for the signal handlers (make_scratch).
char scratch_path[4096];

// Before the results file is taken, an ending signal ends the campaign at
// once, with whatever the processor under test is running and its scratch
// directory.
extern "C" void on_early_end(int sig)
{
    kill_children();
    if (scratch_path[0])
        remove_flat_dir(scratch_path);
    _exit(128 + sig);
}

// From the first result on, every ending signal the campaign can catch
// stops it as Ctrl-C does: the finished lines are written, whole, and the
// workers and what they run are stopped.  A write to a worker that died
// fails (EPIPE) rather than ending the campaign; the worker's end is seen
// by its exit.
void catch_interrupts() { handle_ending_signals(on_interrupt); }

// ---- Workers ------------------------------------------------------------

struct request {
    uint64_t first; // the shard's line index of the first seed
    uint64_t count;
};

// A reply: the chunk's result lines, then the reports of its differing
// seeds.  A failed chunk carries a one-line reason as its lines.
struct reply {
    uint64_t first;
    uint64_t count;
    uint64_t line_bytes;
    uint64_t report_bytes;
    int32_t failed;
    int32_t pad;
};

struct run_plan {
    campaign_t campaign;
    shard_t shard;
    std::string images; // the directory, or empty
    bool images_all = false;
    bool compare = false; // the host against the model
#ifdef TARNWHEEL_CAMPAIGN_MODEL
    dut_command dut;      // the processor under test against the model, if argv is set
#endif
    bool locate = false;
    std::string scratch; // a directory for the images the processor under test runs
    bool checks_dut() const
    {
#ifdef TARNWHEEL_CAMPAIGN_MODEL
        return !dut.argv.empty();
#else
        return false;
#endif
    }
    generator_t generator = generator_t::classic;
    coverage::table *coverage = nullptr; // this worker's, shared with the parent; or none
};

// The console bytes of one test's line, without its "\r\n".
std::string result_line(uint64_t seed, const test_result &r)
{
    char buf[256];
    size_t len = format_result(seed, r, buf);
    std::string_view line(buf, len);
    if (len + 1 >= sizeof buf || line.size() < 2 || line.substr(line.size() - 2) != "\r\n" ||
        line.find('\n') != line.size() - 1) {
        fprintf(stderr, "%s: seed %llu did not give one result line\n", PROGRAM,
                static_cast<unsigned long long>(seed));
        _exit(EXIT_WORKER);
    }
    return std::string(line.substr(0, line.size() - 2));
}

// The batch pair, the $readmemh file and the ELF file of one seed:
// DIR/SEED.bin, .out, .hex and .elf.  No .out when the reference faulted,
// as in batch mode.
bool write_images(const run_plan &plan, uint64_t seed, const test_result &r, std::string &error)
{
    static image_t img;
    build_image(img, seed, plan.campaign.nr_insns, plan.generator);
    std::string_view image(reinterpret_cast<const char *>(img.data()), img.size());

    std::string base = plan.images + "/" + std::to_string(seed);
    if (!write_named(base + ".bin", image, error) ||
        !write_named(base + ".hex", readmemh_text(img), error) ||
        !write_named(base + ".elf", elf_file(img), error))
        return false;

    std::string out_name = base + ".out";
    if (r.fault.signal) {
        if (unlink(out_name.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + out_name + ": " + errno_text();
            return false;
        }
        return true;
    }
    std::array<char, OUTFILE_TEXT_SIZE> text;
    size_t len = format_outfile(r.gprs, text);
    return write_named(out_name, std::string_view(text.data(), len), error);
}

// ---- The processor under test -------------------------------------------

// A result as the text after the mark: the line the shell prints for it
// without its seed, or why there is none.
std::string outcome_text(uint64_t seed, const outcome &o)
{
    if (o.what == outcome::kind::none) {
        std::string note(o.note.data());
        for (char &c : note)
            if (c == '\n' || c == '\r' || c == '\t')
                c = ' ';
        while (!note.empty() && note.back() == ' ')
            note.pop_back();
        if (note.size() > 160)
            note = note.substr(0, 157) + "...";
        return "no result (" + note + ")";
    }
    test_result r;
    r.gprs = o.regs;
    if (o.what == outcome::kind::fault)
        r.fault = o.fault;
    std::string line = result_line(seed, r);
    return line.substr(line.find(' ') + 1);
}

#ifdef TARNWHEEL_CAMPAIGN_MODEL
struct dut_context {
    const run_plan *plan;
    uint64_t seed;
    std::string error; // set when COMMAND could not be run at all
};

// The processor under test on the image of `count` templates of the seed.
bool run_dut_count(void *ctx, uint64_t count, outcome &out)
{
    dut_context &c = *static_cast<dut_context *>(ctx);
    static image_t img;
    build_image(img, c.seed, count, c.plan->generator);
    std::string path = c.plan->scratch + "/" + std::to_string(getpid()) + "-" +
                       std::to_string(c.seed) + "-" + std::to_string(count) + ".bin";
    std::string error;
    if (!write_named(path, std::string_view(reinterpret_cast<const char *>(img.data()), img.size()),
                     error)) {
        c.error = error;
        snprintf(out.note.data(), out.note.size(), "%s", error.c_str());
        return false;
    }
    dut_run r = run_dut(c.plan->dut, path);
    kill_children(); // what the run left behind
    unlink(path.c_str());
    if (r.how == dut_run::end::not_started) {
        c.error = "cannot run the --dut COMMAND: " + r.error;
        snprintf(out.note.data(), out.note.size(), "%s", c.error.c_str());
        return false;
    }
    dut_outcome(r, out);
    return true;
}
#endif

// Compares the processor under test with the reference on one seed.  True
// when they differ: `mark` is then the text after the line's mark and
// `report` (with --locate) where the two part ways.  `fatal` is set when the
// processor under test cannot be run at all.
bool check_seed(const run_plan &plan, uint64_t seed, const test_result &r, std::string &mark,
                std::string &report, std::string &fatal)
{
    (void)fatal; // only a command can fail to run
    static outcome tested, model;
    static divergence d;
    static char text[8192];
    const uint64_t n = plan.campaign.nr_insns;
    find_status st = find_status::agree;
    if (plan.compare) {
        host_outcome(r.gprs.data(), r.fault, tested);
        model_outcome(seed, n, model, plan.generator);
        if (outcomes_agree(tested, model))
            return false;
        mark = "model " + outcome_text(seed, model);
        if (!plan.locate)
            return true;
        uint64_t s = seed;
        st = find_divergence(seed, n, run_on_host, &s, &tested, d, plan.generator);
        if (st == find_status::diverged)
            st = confirm_divergence(d, run_on_host, &s);
        format_divergence(d, "host", text);
    }
#ifdef TARNWHEEL_CAMPAIGN_MODEL
    if (!plan.dut.argv.empty()) {
        dut_context ctx{&plan, seed, ""};
        if (!run_dut_count(&ctx, n, tested)) {
            fatal = ctx.error;
            return false;
        }
        model_outcome(seed, n, model, plan.generator);
        if (outcomes_agree(tested, model))
            return false;
        mark = "dut " + outcome_text(seed, tested);
        if (!plan.locate)
            return true;
        st = find_divergence(seed, n, run_dut_count, &ctx, &tested, d, plan.generator);
        if (st == find_status::diverged)
            st = confirm_divergence(d, run_dut_count, &ctx);
        if (!ctx.error.empty()) {
            fatal = ctx.error;
            return false;
        }
        format_divergence(d, "dut", text);
    }
#endif
    switch (st) {
    case find_status::agree:
        report = "seed " + std::to_string(seed) + ": the two agreed when it ran again: not located\n";
        break;
    case find_status::error:
        report = "seed " + std::to_string(seed) + ": not located: " + d.tested.note.data() + "\n";
        break;
    default:
        report = text;
        break;
    }
    return true;
}

pid_t worker_parent = 0;

// A worker ends with the processor under test's run it has going and what
// that left (it is their subreaper); one whose parent is gone also takes
// the scratch directory, which no one else is left to remove.
[[noreturn]] void worker_exit(int status)
{
    kill_children();
    if (getppid() != worker_parent && scratch_path[0])
        remove_flat_dir(scratch_path);
    _exit(status);
}

extern "C" void on_worker_end(int) { worker_exit(0); }

// The set-up of a process forked from the campaign to run test cases and
// the processor under test: the parent stops it itself (a terminal's
// Ctrl-C is the parent's to handle), and any other ending signal, or the
// parent's death (which even SIGKILL of the parent gives), ends it with
// what it runs.
void become_worker(const run_plan &plan)
{
    handle_ending_signals(on_worker_end); // a parent that is gone shows as EPIPE
    signal(SIGINT, SIG_IGN);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != worker_parent)
        worker_exit(0);
    // What the processor under test starts and leaves comes to the worker,
    // which kills it after each run.
    if (plan.checks_dut())
        become_subreaper();
}

[[noreturn]] void worker_main(int cmd_fd, int res_fd, const run_plan &plan)
{
    become_worker(plan);

    insns_ptr = init_testcase(MAX_TESTCASE_WORDS);
    mem_ptr = init_memory();

    std::string text, reports;
    for (;;) {
        request rq;
        if (!read_exact(cmd_fd, &rq, sizeof rq))
            worker_exit(0);
        text.clear();
        reports.clear();
        reply rp{rq.first, rq.count, 0, 0, 0, 0};
        for (uint64_t j = rq.first; j < rq.first + rq.count; j++) {
            uint64_t seed = shard_seed(plan.campaign, plan.shard, j);
            test_result r;
            if (!run_test(seed, plan.campaign.nr_insns, nullptr, r))
                _exit(EXIT_WORKER); // refused counts were refused before the start
            text += result_line(seed, r);
            std::string mark, report, error;
            bool differs = (plan.compare || plan.checks_dut()) && check_seed(plan, seed, r, mark, report, error);
            if (!error.empty()) {
                text = error;
                reports.clear();
                rp.failed = 1;
                break;
            }
            if (differs) {
                text += DIFFERS_MARK;
                text += mark;
                if (plan.locate)
                    reports += report_block(seed, report);
            }
            text += '\n';
            if (plan.coverage)
                coverage::record_testcase(*plan.coverage, seed, plan.campaign.nr_insns, plan.generator);
            if (!plan.images.empty() && (plan.images_all || differs) &&
                !write_images(plan, seed, r, error)) {
                text = error;
                reports.clear();
                rp.failed = 1;
                break;
            }
        }
        rp.line_bytes = text.size();
        rp.report_bytes = reports.size();
        if (!write_all(res_fd, reinterpret_cast<const char *>(&rp), sizeof rp) ||
            !write_all(res_fd, text.data(), text.size()) ||
            !write_all(res_fd, reports.data(), reports.size()))
            worker_exit(0);
    }
}

struct worker {
    pid_t pid = -1;
    int cmd_fd = -1, res_fd = -1;
    int pidfd = -1; // polls readable when the worker has ended; -1 without
    unsigned outstanding = 0;
    std::string in; // what it sent that is not yet a whole reply
};

// Starts a worker.  It keeps none of the parent's files but its own two
// pipes: not the results file, whose lock then goes with the parent alone,
// and not the other workers' pipes.
worker start_worker(run_plan plan, const std::vector<worker> &others, const std::vector<int> &files,
                    coverage::table *cov)
{
    plan.coverage = cov;
    int cmd[2], res[2];
    if (pipe2(cmd, O_CLOEXEC) != 0 || pipe2(res, O_CLOEXEC) != 0)
        fail(EXIT_WORKER, "cannot make a pipe: " + errno_text());
    fflush(nullptr);
    worker_parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        fail(EXIT_WORKER, "cannot start a worker: " + errno_text());
    if (pid == 0) {
        for (int fd : files)
            if (fd > STDERR_FILENO)
                close(fd);
        close(cmd[1]);
        close(res[0]);
        for (const worker &w : others) {
            close(w.cmd_fd);
            close(w.res_fd);
            close(w.pidfd);
        }
        // Nor the standard output, which may be the results.
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
        worker_main(cmd[0], res[1], plan);
    }
    close(cmd[0]);
    close(res[1]);
    fcntl(res[0], F_SETFL, O_NONBLOCK);
    return worker{pid, cmd[1], res[0], open_pidfd(pid), 0, {}};
}

bool subreaper = false;

// Stops the workers, then what is left of the processor under test's runs
// they had going: the campaign is their subreaper, so they are its children
// now.  Children the campaign had before it started are left alone.
void stop_workers(std::vector<worker> &workers)
{
    for (worker &w : workers) {
        close(w.cmd_fd);
        if (w.pid > 0)
            kill(w.pid, SIGKILL);
    }
    for (worker &w : workers) {
        while (w.pid > 0 && waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close(w.res_fd);
        close(w.pidfd);
    }
    workers.clear();
    if (subreaper)
        kill_children();
}

// ---- Progress -----------------------------------------------------------

std::string duration_text(double s)
{
    char buf[64];
    uint64_t t = static_cast<uint64_t>(s + 0.5);
    if (t >= 3600)
        snprintf(buf, sizeof buf, "%lluh%02llum", static_cast<unsigned long long>(t / 3600),
                 static_cast<unsigned long long>(t / 60 % 60));
    else if (t >= 60)
        snprintf(buf, sizeof buf, "%llum%02llus", static_cast<unsigned long long>(t / 60),
                 static_cast<unsigned long long>(t % 60));
    else
        snprintf(buf, sizeof buf, "%llus", static_cast<unsigned long long>(t));
    return buf;
}

// ---- The campaign -------------------------------------------------------

// The scratch directory of the processor under test's images, removed with
// what is left in it when the campaign ends: by the campaign, by its
// workers when the campaign is gone, and after a SIGKILL that left it
// between the two by the next run that makes one (make_scratch_dir).
std::string scratch_dir;
pid_t scratch_owner = 0;

void remove_scratch()
{
    if (!scratch_dir.empty() && getpid() == scratch_owner)
        remove_flat_dir(scratch_dir.c_str());
}

[[maybe_unused]] void make_scratch(run_plan &plan)
{
    std::string path;
    if (make_scratch_dir("tarnwheel-campaign", path) < 0)
        fail(EXIT_FILE, "cannot make a directory " + path + ": " + errno_text());
    scratch_dir = plan.scratch = path;
    scratch_owner = getpid();
    if (path.size() < sizeof scratch_path)
        memcpy(scratch_path, path.c_str(), path.size() + 1);
    atexit(remove_scratch);
}

// The rows each switch turns are not reported; the campaign records the
// pool they leave.
void apply_pool(const options &o)
{
    for (const auto &[enable, pattern] : o.pool_changes) {
        if (!insn_pattern_selects(pattern.c_str(), o.generator))
            fail(EXIT_USAGE, "unknown template pattern '" + pattern + "' (" +
                                 (enable ? "--enable" : "--disable") + ")");
        switch_templates(pattern.c_str(), enable, o.generator);
    }
}

std::vector<std::string> enabled_names(generator_t gen)
{
    std::vector<std::string> names;
    for (const insn &row : insns)
        if (row.enabled)
            names.emplace_back(row.name);
    if (gen == generator_t::wide)
        for (const wide_template &row : wide_templates)
            if (row.enabled)
                names.emplace_back(row.name);
    return names;
}

// The coverage tables of the workers: shared memory, one table each, summed
// by the parent when every seed is done.
struct coverage_tables {
    coverage::table *tables = nullptr;
    size_t count = 0;

    void map(size_t n)
    {
        void *p = mmap(nullptr, n * sizeof(coverage::table), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            fail(EXIT_WORKER, "cannot map the coverage tables: " + errno_text());
        tables = static_cast<coverage::table *>(p);
        for (size_t i = 0; i < n; i++)
            new (&tables[i]) coverage::table();
        count = n;
    }
    coverage::table sum() const
    {
        coverage::table t;
        for (size_t i = 0; i < count; i++)
            t.add(tables[i]);
        return t;
    }
};

void write_coverage(const options &o, const coverage::table &t)
{
    std::string error;
    if (!write_named(o.coverage, coverage::text_report(t, o.generator), error) ||
        !write_named(o.coverage + ".html",
                     coverage::html_report(t, o.generator,
                                           std::string("tarnwheel coverage: ") +
                                               generator_name(o.generator) + ", " +
                                               std::to_string(t.tests) + " tests of " +
                                               std::to_string(o.nr_insns) + " templates"),
                     error))
        fail(EXIT_FILE, error);
    fprintf(stderr, "%s: %s\n", PROGRAM, coverage::summary_line(t, o.generator).c_str());
}

// Seeds per request: a chunk of some milliseconds, so that replies are few
// and an interruption is answered quickly.
uint64_t chunk_size(uint64_t nr_insns, uint64_t remaining, uint64_t jobs)
{
    uint64_t c = std::clamp<uint64_t>(200000 / (nr_insns + 100), 1, 1024);
    uint64_t fair = remaining / (4 * jobs) + 1; // every worker gets several
    return std::min(c, fair);
}

// Checks every file the run is to write, before the first seed runs, so
// that one that cannot be written is not found only at the end: the
// coverage reports, and the images directory (made if need be, and cleared
// of the temporary files of runs that were killed while writing into it).
// The results file and its reports are opened before the first seed too.
void check_outputs(const options &o, uint64_t first_seed, const struct timespec &started)
{
    if (!o.coverage.empty())
        for (const std::string &name : {o.coverage, o.coverage + ".html"})
            if (int err = staged_probe(name.c_str()))
                fail(EXIT_FILE, "cannot write " + name + ": " + strerror(err));
    if (!o.images.empty()) {
        if (mkdir(o.images.c_str(), 0777) != 0 && errno != EEXIST)
            fail(EXIT_FILE, "cannot make " + o.images + ": " + errno_text());
        if (access(o.images.c_str(), W_OK | X_OK) != 0)
            fail(EXIT_FILE, "cannot write into " + o.images + ": " + errno_text());
        std::string first = o.images + "/" + std::to_string(first_seed) + ".bin";
        if (int err = staged_probe(first.c_str()))
            fail(EXIT_FILE, "cannot write into " + o.images + ": " + strerror(err));
        remove_stale_staged(o.images.c_str(), started);
    }
    if (o.locate) {
        struct stat st;
        std::string reports = o.out + ".diverged";
        if (lstat(reports.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            fail(EXIT_FILE, "cannot open " + reports + ": " + strerror(EISDIR));
    }
}

// Opens and locks the results file --out FILE and finds where the run
// continues it.  False when FILE is complete, after saying so: the run has
// nothing to do.  A complete FILE that cannot be written (a read-only mount,
// no write permission) is still found complete.
bool open_results(const options &o, const std::string &header, int &out_fd, resume_point &rp)
{
    out_fd = open_regular(o.out, O_RDWR | O_CREAT);
    int open_errno = errno;
    bool read_only = false;
    if (out_fd == -1 && (open_errno == EROFS || open_errno == EACCES)) {
        out_fd = open_regular(o.out, O_RDONLY);
        read_only = out_fd >= 0;
        if (out_fd == -1)
            errno = open_errno;
    }
    if (out_fd == NOT_REGULAR)
        fail(EXIT_FILE, o.out + " is not a regular file");
    if (out_fd < 0)
        fail(EXIT_FILE, "cannot open " + o.out + ": " + errno_text());
    if (flock(out_fd, LOCK_EX | LOCK_NB) != 0)
        fail(EXIT_FILE, o.out + " is in use by another run");
    // The reports so far, read where they are (not made here).
    int old_reports = -1;
    const std::string reports_name = o.out + ".diverged";
    if (o.locate) {
        old_reports = open_regular(reports_name, O_RDONLY);
        if (old_reports == NOT_REGULAR)
            fail(EXIT_FILE, reports_name + " is not a regular file");
        if (old_reports < 0 && errno != ENOENT)
            fail(EXIT_FILE, "cannot open " + reports_name + ": " + errno_text());
    }
    std::string why;
    resume_status st = read_resume_point(out_fd, header, o.locate, old_reports, rp, why);
    if (old_reports >= 0)
        close(old_reports);
    switch (st) {
    case resume_status::unreadable:
        fail(EXIT_FILE, "cannot read " + o.out + ": " + why);
    case resume_status::malformed:
        fail(EXIT_FILE, o.out + ": " + why + "; not a results file of this campaign, left as it is");
    case resume_status::other:
        fail(EXIT_FILE, o.out + " holds another campaign (its header differs); left as it is");
    case resume_status::complete:
        if (!o.coverage.empty())
            fail(EXIT_USAGE, o.out + " is complete: no seed is left to run, so --coverage "
                                     "would record nothing (it covers the seeds a run executes)");
        fprintf(stderr, "%s: %s is complete: %llu seeds\n", PROGRAM, o.out.c_str(),
                static_cast<unsigned long long>(rp.done.tests));
        return false;
    case resume_status::fresh:
    case resume_status::resume:
        break;
    }
    if (read_only)
        fail(EXIT_FILE, "cannot open " + o.out + ": " + strerror(open_errno));
    return true;
}

#ifdef TARNWHEEL_CAMPAIGN_MODEL
// A COMMAND that cannot run an image without templates cannot run any:
// that is an error of the whole campaign, not a difference.  The run is a
// worker's, so that it ends with the campaign even when SIGKILL ends the
// campaign.  Returns why the campaign cannot go on, or an empty text.
std::string first_dut_check(const run_plan &plan, uint64_t seed0)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return "cannot make a pipe: " + errno_text();
    fflush(nullptr);
    worker_parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        return "cannot start a worker: " + errno_text();
    if (pid == 0) {
        close(p[0]);
        become_worker(plan);
        static outcome tested, model;
        dut_context ctx{&plan, seed0, ""};
        std::string why;
        if (!run_dut_count(&ctx, 0, tested)) {
            why = ctx.error;
        } else {
            model_outcome(seed0, 0, model, plan.generator);
            if (!outcomes_agree(tested, model))
                why = "the --dut COMMAND fails already on the image of seed " +
                      std::to_string(seed0) + " without templates: " + outcome_text(seed0, tested);
        }
        // An empty answer is a pass; a worker that ends without a byte is a
        // failure of its own.
        why = (why.empty() ? "+" : "-") + why;
        write_all(p[1], why.data(), why.size());
        worker_exit(0);
    }
    close(p[1]);
    std::string answer;
    bool read_ok = read_all(p[0], answer);
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!read_ok || answer.empty())
        return "the first run of the --dut COMMAND ended unexpectedly (" +
               (WIFSIGNALED(status) ? std::string("signal ") + strsignal(WTERMSIG(status))
                                    : "status " + std::to_string(WEXITSTATUS(status))) +
               ")";
    return answer.substr(1);
}
#endif

int run_campaign(const options &o)
{
    struct timespec started;
    clock_gettime(CLOCK_REALTIME, &started);
    // The children this process has from before it started (a shell can
    // hand on its own through exec) are not the campaign's to stop.
    spare_children();
    if (!o.have_seeds)
        fail(EXIT_USAGE, "--seeds FIRST:COUNT is required");
    if (!o.have_insns)
        fail(EXIT_USAGE, "--insns N is required");
    if (!o.files.empty())
        fail(EXIT_USAGE, "unexpected argument '" + o.files[0] + "' (files go with --merge)");
    if (o.compare && MODEL_BUILD)
        fail(EXIT_USAGE, "--compare needs the POWER build: the model build has no host processor "
                         "to compare with the model (use --dut COMMAND)");
    if (!o.dut.empty() && !MODEL_BUILD)
        fail(EXIT_USAGE, "--dut needs the model build: it compares COMMAND's results with the "
                         "model's");
    const bool checks = o.compare || !o.dut.empty();
    if (o.locate && !checks)
        fail(EXIT_USAGE, std::string("--locate needs ") + (MODEL_BUILD ? "--dut COMMAND" : "--compare"));
    if (o.locate && o.out.empty())
        fail(EXIT_USAGE, "--locate needs --out FILE: the reports go to FILE.diverged");
    if (o.have_timeout && o.dut.empty())
        fail(EXIT_USAGE, "--timeout is for --dut COMMAND");
    if (o.images_all && o.images.empty())
        fail(EXIT_USAGE, "--images-all needs --images DIR");
    if (!o.images.empty() && !o.images_all && !checks)
        fail(EXIT_USAGE, std::string("--images DIR writes the differing seeds' images, which need ") +
                             (MODEL_BUILD ? "--dut COMMAND" : "--compare") +
                             "; add --images-all for every seed's");
    if (!o.coverage.empty() && !MODEL_BUILD)
        fail(EXIT_USAGE, "--coverage needs the model build: it runs each test case on the model "
                         "an instruction at a time");
    setting::generator = o.generator;
    apply_pool(o);
    if (const char *why = refusal(o.nr_insns)) {
        std::string w(why);
        fail(EXIT_USAGE, w.substr(0, w.find('\r')) + " (--insns " + std::to_string(o.nr_insns) +
                             " with this pool)");
    }

    run_plan plan;
    plan.campaign.version = version_text;
    plan.campaign.reference = reference_name();
    plan.campaign.nr_insns = o.nr_insns;
    plan.campaign.first = o.first;
    plan.campaign.count = o.count;
    plan.campaign.pool = enabled_names(o.generator);
    plan.campaign.generator = o.generator == generator_t::wide ? "wide" : "";
    plan.generator = o.generator;
    plan.shard = o.shard;
    plan.images = o.images;
    plan.images_all = o.images_all;
    plan.compare = o.compare;
    plan.locate = o.locate;
#ifdef TARNWHEEL_CAMPAIGN_MODEL
    plan.dut.argv = o.dut;
    plan.dut.timeout_seconds = o.timeout;
#endif
    if (o.compare)
        plan.campaign.compare = "model";
    if (!o.dut.empty()) {
        plan.campaign.compare = "dut";
        for (const std::string &a : o.dut)
            plan.campaign.compare += " " + a;
    }
    const std::string header = header_text(plan.campaign, plan.shard);
    const uint64_t total = shard_size(o.count, o.shard);
    check_outputs(o, shard_seed(plan.campaign, plan.shard, 0), started);

#ifdef TARNWHEEL_CAMPAIGN_MODEL
    if (plan.checks_dut()) {
        // A COMMAND that cannot run an image without templates cannot run
        // any: that is an error of the whole campaign, not a difference.
        handle_ending_signals(on_early_end);
        make_scratch(plan);
        subreaper = become_subreaper();
        std::string why = first_dut_check(plan, shard_seed(plan.campaign, plan.shard, 0));
        if (!why.empty())
            fail(EXIT_FILE, why);
    }
#endif

    // The results file: new, or continued after its last complete line.
    int out_fd = STDOUT_FILENO;
    const std::string out_name = o.out.empty() ? "the standard output" : o.out;
    totals_t done;
    // With --locate, FILE.diverged holds a report for each differing seed.
    int reports_fd = -1;
    const std::string reports_name = o.out + ".diverged";
    uint64_t reports_keep = 0;
    if (!o.out.empty()) {
        resume_point rp;
        if (!open_results(o, header, out_fd, rp))
            return rp.done.differences ? EXIT_DIFFERENCES : EXIT_OK; // complete
        done = rp.done;
        reports_keep = rp.reports_keep;
        // Opened once FILE is known to be this campaign's, so that a
        // refusal makes no file.
        if (o.locate) {
            reports_fd = open_regular(reports_name, O_RDWR | O_CREAT);
            if (reports_fd == NOT_REGULAR)
                fail(EXIT_FILE, reports_name + " is not a regular file");
            if (reports_fd < 0)
                fail(EXIT_FILE, "cannot open " + reports_name + ": " + errno_text());
        }
        struct stat st;
        if (fstat(out_fd, &st) != 0)
            fail(EXIT_FILE, "cannot read " + o.out + ": " + errno_text());
        if (rp.keep < static_cast<uint64_t>(st.st_size) &&
            ftruncate(out_fd, static_cast<off_t>(rp.keep)) != 0)
            fail(EXIT_FILE, "cannot repair " + o.out + ": " + errno_text());
        if (lseek(out_fd, static_cast<off_t>(rp.keep), SEEK_SET) < 0)
            fail(EXIT_FILE, "cannot seek in " + o.out + ": " + errno_text());
        if (rp.keep == 0 && !write_all(out_fd, header.data(), header.size()))
            fail(EXIT_FILE, "cannot write " + o.out + ": " + errno_text());
    } else if (!write_all(out_fd, header.data(), header.size())) {
        fail(EXIT_FILE, "cannot write the standard output: " + errno_text());
    }

    if (o.locate && (ftruncate(reports_fd, static_cast<off_t>(reports_keep)) != 0 ||
                     lseek(reports_fd, static_cast<off_t>(reports_keep), SEEK_SET) < 0))
        fail(EXIT_FILE, "cannot repair " + reports_name + ": " + errno_text());

    catch_interrupts();
    const bool progress = isatty(STDERR_FILENO);
    const uint64_t resumed = done.tests;
    uint64_t jobs = o.jobs ? o.jobs : static_cast<uint64_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    jobs = std::max<uint64_t>(1, std::min(jobs, total - resumed));

    std::vector<worker> workers;
    coverage_tables cov;
    if (!o.coverage.empty())
        cov.map(jobs);
    std::vector<int> parent_files = {out_fd, reports_fd};
    if (resumed < total)
        for (uint64_t i = 0; i < jobs; i++)
            workers.push_back(start_worker(plan, workers, parent_files,
                                           cov.count ? &cov.tables[i] : nullptr));

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto last_progress = start - std::chrono::seconds(1);
    auto last_write = start;
    uint64_t next_request = resumed; // the next line index to hand out
    uint64_t next_write = resumed;   // the next line index to write
    struct chunk {
        uint64_t count;
        std::string lines, reports;
    };
    std::map<uint64_t, chunk> arrived; // by the line index of its first seed
    std::string pending, pending_reports; // in order, not yet written
    totals_t pending_counted;             // pending's lines
    totals_t written = done;              // what the file holds
    int status = EXIT_OK;
    bool write_failed = false;
    std::string failure;

    // The reports go first: a line of a differing seed is never written
    // before its report.
    auto flush_pending = [&]() {
        if (!pending_reports.empty() &&
            !write_all(reports_fd, pending_reports.data(), pending_reports.size())) {
            failure = "cannot write " + reports_name + ": " + errno_text();
            status = EXIT_FILE;
            write_failed = true;
        } else if (!pending.empty() && !write_all(out_fd, pending.data(), pending.size())) {
            failure = "cannot write " + out_name + ": " + errno_text();
            status = EXIT_FILE;
            write_failed = true;
        } else {
            written += pending_counted;
        }
        pending.clear();
        pending_reports.clear();
        pending_counted = totals_t{};
        last_write = clock::now();
    };

    // The whole replies at the front of what a worker sent.
    auto take_replies = [&](worker &w) {
        size_t pos = 0;
        while (status == EXIT_OK && w.in.size() - pos >= sizeof(reply)) {
            reply rp;
            memcpy(&rp, w.in.data() + pos, sizeof rp);
            size_t body = pos + sizeof rp;
            if (w.in.size() - body < rp.line_bytes ||
                w.in.size() - body - rp.line_bytes < rp.report_bytes)
                break;
            std::string text = w.in.substr(body, rp.line_bytes);
            std::string reports = w.in.substr(body + rp.line_bytes, rp.report_bytes);
            pos = body + rp.line_bytes + rp.report_bytes;
            if (rp.failed) {
                failure = text;
                status = EXIT_FILE;
                break;
            }
            w.outstanding--;
            arrived.emplace(rp.first, chunk{rp.count, std::move(text), std::move(reports)});
        }
        w.in.erase(0, pos);
    };
    // Reads what a worker has sent so far; false at the end of its pipe.
    auto read_replies = [&](worker &w) {
        char buf[65536];
        for (;;) {
            ssize_t n = read(w.res_fd, buf, sizeof buf);
            if (n > 0) {
                w.in.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            take_replies(w);
            return n < 0 && errno == EAGAIN;
        }
    };
    // Whatever is now in order goes out, in whole lines.
    auto take_in_order = [&]() {
        for (auto it = arrived.begin(); it != arrived.end() && it->first == next_write;
             it = arrived.erase(it)) {
            const std::string &text = it->second.lines;
            pending += text;
            pending_reports += it->second.reports;
            next_write += it->second.count;
            for (size_t pos = 0; pos < text.size();) {
                size_t nl = text.find('\n', pos);
                line_info info;
                parse_result_line(std::string_view(text).substr(pos, nl - pos), info);
                done.count(info);
                pending_counted.count(info);
                pos = nl + 1;
            }
        }
    };

    // Seeds go out one worker after another, a request each before any gets
    // a second, so that a few seeds spread over the workers.  With a
    // processor under test a request is one seed: its run may be slow, and
    // what is finished is sent back, and kept on an interruption, seed by
    // seed.
    auto request_size = [&](uint64_t remaining) {
        return plan.checks_dut() ? 1 : std::min(remaining, chunk_size(o.nr_insns, remaining, jobs));
    };
    while (next_write < total && status == EXIT_OK && !interrupted) {
        for (unsigned depth = 1; depth <= 2; depth++)
            for (worker &w : workers)
                while (w.pid > 0 && w.outstanding < depth && next_request < total) {
                    request rq{next_request, request_size(total - next_request)};
                    if (!write_all(w.cmd_fd, reinterpret_cast<const char *>(&rq), sizeof rq))
                        break;
                    next_request += rq.count;
                    w.outstanding++;
                }

        // Each worker's replies and its end: a worker that died is seen by
        // its exit, whoever else may hold its pipe.
        std::vector<pollfd> fds;
        for (const worker &w : workers) {
            fds.push_back({w.res_fd, POLLIN, 0});
            fds.push_back({w.pidfd, POLLIN, 0});
        }
        int n = poll(fds.data(), fds.size(), 250);
        if (n < 0 && errno != EINTR) {
            failure = "poll: " + errno_text();
            status = EXIT_WORKER;
        }
        for (size_t i = 0; n > 0 && i < workers.size() && status == EXIT_OK; i++) {
            worker &w = workers[i];
            bool open = true;
            if (fds[2 * i].revents & (POLLIN | POLLHUP | POLLERR))
                open = read_replies(w);
            if (!open) {
                close(w.res_fd);
                w.res_fd = -1;
            }
            bool gone = fds[2 * i + 1].revents & (POLLIN | POLLHUP | POLLERR);
            if (!open && w.pidfd < 0)
                gone = true; // no pidfd: the end of the pipe stands for it
            if (!gone)
                continue;
            int ws = 0;
            while (waitpid(w.pid, &ws, 0) < 0 && errno == EINTR) {
            }
            w.pid = -1;
            read_replies(w);
            if (status != EXIT_OK || interrupted)
                break;
            failure = "a worker ended unexpectedly (" +
                      (WIFSIGNALED(ws) ? std::string("signal ") + strsignal(WTERMSIG(ws))
                                       : "status " + std::to_string(WEXITSTATUS(ws))) +
                      ")";
            status = EXIT_WORKER;
        }
        take_in_order();
        auto now = clock::now();
        if (pending.size() >= 65536 || now - last_write >= std::chrono::milliseconds(200))
            flush_pending();

        if (progress && now - last_progress >= std::chrono::milliseconds(250)) {
            last_progress = now;
            double secs = std::chrono::duration<double>(now - start).count();
            double rate = secs > 0 ? static_cast<double>(done.tests - resumed) / secs : 0;
            std::string left = rate > 0 ? duration_text(static_cast<double>(total - done.tests) / rate)
                                        : "?";
            fprintf(stderr, "\r%llu/%llu seeds, %.0f tests/s, %llu differences, %s left\033[K",
                    static_cast<unsigned long long>(done.tests),
                    static_cast<unsigned long long>(total), rate,
                    static_cast<unsigned long long>(done.differences), left.c_str());
        }
    }
    // Interrupted: the seeds that are finished by now are kept too.
    if (interrupted && status == EXIT_OK) {
        for (worker &w : workers)
            if (w.res_fd >= 0)
                read_replies(w);
        take_in_order();
    }
    if (!write_failed)
        flush_pending();
    stop_workers(workers);

    double secs = std::chrono::duration<double>(clock::now() - start).count();
    if (progress)
        fprintf(stderr, "\r\033[K%llu seeds in %.1f s, %.0f tests/s\n",
                static_cast<unsigned long long>(done.tests - resumed), secs,
                secs > 0 ? static_cast<double>(done.tests - resumed) / secs : 0.0);
    if (status != EXIT_OK)
        fail(status, failure + "; " + out_name + " holds " + std::to_string(written.tests) +
                         " of " + std::to_string(total) + " seeds");
    if (interrupted) {
        fprintf(stderr, "%s: interrupted: %s holds %llu of %llu seeds%s\n", PROGRAM,
                out_name.c_str(), static_cast<unsigned long long>(written.tests),
                static_cast<unsigned long long>(total),
                o.out.empty() ? "" : "; the same command continues it");
        return 128 + interrupted;
    }
    if (!o.coverage.empty())
        write_coverage(o, cov.sum());
    std::string totals = totals_line(plan.campaign, done);
    if (!write_all(out_fd, totals.data(), totals.size()))
        fail(EXIT_FILE, "cannot write " + out_name + ": " + errno_text());
    if (out_fd != STDOUT_FILENO && close(out_fd) != 0)
        fail(EXIT_FILE, "cannot write " + out_name + ": " + errno_text());
    return done.differences ? EXIT_DIFFERENCES : EXIT_OK;
}

} // namespace

int main(int argc, char **argv)
{
    options o = parse_command_line(argc, argv);
    if (o.help) {
        print_help();
        return EXIT_OK;
    }
    if (o.version) {
        printf("%s %s\n", PROGRAM, version_text);
        return EXIT_OK;
    }
    return o.merge ? run_merge(o) : run_campaign(o);
}
