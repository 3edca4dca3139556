// tarnwheel-campaign stopped at random moments by the signals that end
// programs (SIGKILL, SIGINT, SIGTERM, SIGHUP; sent to the campaign, or to
// its whole process group as `timeout` and `scancel` do) and continued by
// the same command, often at once, while what the stopped run left may
// still be there: whatever the moment and the signal, the files in the end
// are byte for byte those of one run that was never stopped, and no
// process, scratch directory or temporary file of a run is left.
//
// What is checked is fixed; when the signals come, and which comes when,
// is drawn from a seed that the test prints, so that a failure can be
// replayed (the moments are the same; what the campaign was doing at that
// moment depends on the machine):
//
//     TARNWHEEL_INTERRUPT_SEED=S     the seed (by default a new one each run)
//     TARNWHEEL_INTERRUPT_ROUNDS=N   signals per configuration (default 8:
//                                    each signal once to the campaign and
//                                    once to its group)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <random>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "e2e.h"

extern char **environ;

using namespace std::chrono_literals;

namespace {

using steady = std::chrono::steady_clock;

const std::string CAMPAIGN = TARNWHEEL_MODEL_CAMPAIGN;

// Stand-ins in a configuration's options for the paths of the test's own
// directory.
const std::string OUT = "@OUT";
const std::string IMAGES = "@IMAGES";

struct configuration {
    const char *name;
    std::vector<std::string> args; // the campaign's options; --dut COMMAND last
};

// Each takes well under a second on this machine when it is not stopped.
const configuration configurations[] = {
    {"Model", {"--seeds", "0:12000", "--insns", "2000", "--jobs", "2", "--out", OUT}},
    {"DutSim", {"--seeds", "0:40", "--insns", "100", "--jobs", "2", "--out", OUT, "--dut",
                TARNWHEEL_SIM_PROGRAM}},
    {"DutLocate", {"--seeds", "0:12", "--insns", "100", "--jobs", "2", "--out", OUT, "--locate",
                   "--dut", TARNWHEEL_WRONG_SIM, "wrong"}},
    {"WideDutLocate", {"--seeds", "0:10", "--insns", "100", "--jobs", "2", "--generator", "wide",
                       "--out", OUT, "--locate", "--dut", TARNWHEEL_WRONG_SIM, "wrong"}},
    {"Images", {"--seeds", "0:30", "--insns", "100", "--jobs", "2", "--out", OUT, "--images", IMAGES,
                "--dut", TARNWHEEL_WRONG_SIM, "wrong"}},
    // A served DUT, behind a shell whose command line names the test's
    // directory, so that one left behind is seen.
    {"DutServe", {"--seeds", "0:3000", "--insns", "100", "--jobs", "2", "--out", OUT, "--dut-serve", "sh",
                  "-c", "\"$0\" --serve; exit $?", TARNWHEEL_SIM_PROGRAM, OUT}},
};

// What GoogleTest prints of a case.
[[maybe_unused]] void PrintTo(const configuration &c, std::ostream *os)
{
    *os << c.name;
}

uint64_t env_number(const char *name, uint64_t fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    uint64_t n = strtoull(v, &end, 10);
    if (*end) {
        ADD_FAILURE() << name << "=" << v << " is not a number";
        return fallback;
    }
    return n;
}

uint64_t soak_seed()
{
    static const uint64_t seed = [] {
        std::random_device rd;
        uint64_t fresh = (static_cast<uint64_t>(rd()) << 32) ^ rd();
        return env_number("TARNWHEEL_INTERRUPT_SEED", fresh);
    }();
    return seed;
}

std::string signal_name(int sig)
{
    const char *abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string status_text(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by " + signal_name(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Whether the process has a handler for the signal now.
bool catches(pid_t pid, int sig)
{
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("\nSigCgt:");
    if (at == std::string::npos)
        return false;
    uint64_t mask = strtoull(status.c_str() + at + 8, nullptr, 16);
    return (mask >> (sig - 1)) & 1;
}

// The name of a file being written (renamed into place when complete).
bool is_temporary(const std::string &name)
{
    return name.compare(0, 11, ".tarnwheel-") == 0;
}

// Every file below `dir` (its path from there) whose name begins with
// `prefix`.
void find_named(const std::string &dir, const std::string &rel, const std::string &prefix,
                std::vector<std::string> &found)
{
    for (const std::string &n : sorted_names_in(dir)) {
        std::string path = dir + "/" + n;
        if (n.compare(0, prefix.size(), prefix) == 0)
            found.push_back(rel + n);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            find_named(path, rel + n + "/", prefix, found);
    }
}

void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string &n : sorted_names_in(path))
            remove_tree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A directory's files and their bytes.
std::map<std::string, std::string> files_in(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const std::string &n : sorted_names_in(dir))
        files[n] = read_file(dir + "/" + n);
    return files;
}

// Where two texts part, as a line of each.
std::string first_difference(const std::string &got, const std::string &want)
{
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    auto line_at = [](const std::string &s, size_t pos) {
        if (pos >= s.size())
            return std::string("(end)");
        size_t b = s.rfind('\n', pos ? pos - 1 : 0);
        b = b == std::string::npos || pos == 0 ? 0 : b + 1;
        size_t e = s.find('\n', pos);
        return "'" + s.substr(b, (e == std::string::npos ? s.size() : e) - b) + "'";
    };
    return std::to_string(got.size()) + " bytes instead of " + std::to_string(want.size()) +
           ", from byte " + std::to_string(at) + ": " + line_at(got, at) + " instead of " +
           line_at(want, at);
}

std::string last_line(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

struct stop_kind {
    int sig;
    bool group; // to the campaign's whole process group
};

std::string stop_text(const stop_kind &s)
{
    return signal_name(s.sig) + (s.group ? " to the process group" : " to the campaign");
}

// The processes of a run stopped by SIGKILL: they may take a moment to
// die, but not more.
constexpr auto DYING_GRACE = 2s;
// A run that has not ended this long after its signal is stuck.
constexpr auto STUCK = 30s;

class soak {
public:
    explicit soak(const configuration &c) : config_(c)
    {
        const std::string name = c.name;
        uint64_t h = 14695981039346656037ull; // FNV-1a of the name: a stream per configuration
        for (char ch : name)
            h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
        rng_.seed(soak_seed() ^ h);
        tmp_ = dir_.file("tmp");
        run_ = dir_.file("run");
        mkdir(tmp_.c_str(), 0777);
        mkdir(run_.c_str(), 0777);
        for (const std::string &a : c.args)
            args_.push_back(a == OUT ? run_ + "/r" : a == IMAGES ? run_ + "/img" : a);
        images_ = std::find(c.args.begin(), c.args.end(), IMAGES) != c.args.end();
        locates_ = std::find(c.args.begin(), c.args.end(), "--locate") != c.args.end();
    }

    void run(uint64_t rounds)
    {
        rounds_ = rounds;
        if (!make_reference())
            return;
        std::vector<stop_kind> kinds;
        for (bool group : {false, true})
            for (int sig : {SIGKILL, SIGINT, SIGTERM, SIGHUP})
                kinds.push_back({sig, group});
        std::vector<stop_kind> order;
        for (uint64_t r = 0; r < rounds; r++) {
            if (order.empty()) {
                order = kinds;
                std::shuffle(order.begin(), order.end(), rng_);
            }
            stop_kind s = order.back();
            order.pop_back();
            round_ = r + 1;
            interrupt_once(s);
        }
        finish();
        std::cout << config_.name << ": " << rounds << " signals, " << completions_
                  << " runs to the end compared; TARNWHEEL_INTERRUPT_SEED=" << soak_seed()
                  << " replays it\n";
        if (!failures_.empty()) {
            std::string all;
            for (const std::string &f : failures_)
                all += "  " + f + "\n";
            ADD_FAILURE() << config_.name << ": " << failures_.size()
                          << " failures (TARNWHEEL_INTERRUPT_SEED=" << soak_seed()
                          << " replays the signals):\n"
                          << all;
        }
    }

private:
    struct ended {
        int status = 0;
        bool stuck = false;
        bool caught_when_sent = false; // the campaign had a handler for the signal then
        bool had_handlers = false;     // it had one for SIGINT (it had set up its handlers)
        bool sent = false;
        std::string err;
    };

    const configuration &config_;
    temp_dir dir_;
    std::string tmp_, run_;
    std::vector<std::string> args_;
    bool images_ = false, locates_ = false;
    std::mt19937_64 rng_;
    double reference_seconds_ = 0;
    int reference_status_ = 0;
    std::string ref_out_, ref_diverged_;
    std::map<std::string, std::string> ref_images_;
    uint64_t rounds_ = 0, round_ = 0, completions_ = 0;
    std::vector<std::string> failures_;
    // Processes a run left: a SIGKILLed run's, which get a moment to die,
    // and those already counted as left behind, stopped after that moment.
    struct dying {
        process_entry process;
        steady::time_point until;
        uint64_t round;
        bool reported; // already counted as left behind
    };
    std::vector<dying> dying_;
    // The processes the last run left are looked for at once or, when the
    // next run starts at once, as soon as it has started.
    struct left_check {
        bool pending = false;
        bool killed = false; // by SIGKILL: its processes may take a moment to die
        uint64_t round = 0;
        std::string when;
    } left_check_;
    // Scratch directories that a SIGKILL left, and temporaries in the
    // images' directory that a run killed by a signal left (its workers die
    // with it); no later run may add to them.
    std::set<std::string> killed_scratch_, killed_temporaries_;

    std::string out() const { return run_ + "/r"; }

    std::string round_name(uint64_t round) const
    {
        return round == 0 ? "the uninterrupted run" : round <= rounds_ ? "round " + std::to_string(round)
                                                                        : "after the rounds";
    }

    // Each failure names the round it was seen in.
    void fail(const std::string &what) { failures_.push_back(round_name(round_) + ": " + what); }

    // Starts the campaign in a process group of its own, as a shell job or
    // a batch system's task has; spawned rather than forked so that it
    // starts as soon after the last run as it can.
    pid_t launch()
    {
        std::vector<std::string> cmd{CAMPAIGN};
        cmd.insert(cmd.end(), args_.begin(), args_.end());
        std::vector<char *> argv;
        for (std::string &a : cmd)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env{"TMPDIR=" + tmp_};
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "TMPDIR=", 7) != 0)
                env.emplace_back(*e);
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        const std::string err_file = dir_.file("err");
        posix_spawn_file_actions_addopen(&files, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = -1;
        int err = posix_spawn(&pid, argv[0], &files, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
        if (err != 0) {
            ADD_FAILURE() << "cannot start " << CAMPAIGN << ": " << strerror(err);
            return -1;
        }
        return pid;
    }

    // Runs the campaign once; with `stop`, sends it after `delay`.  Meanwhile
    // keeps an eye on what an earlier SIGKILL left.
    ended run_campaign(const stop_kind *stop, steady::duration delay)
    {
        ended e;
        pid_t pid = launch();
        const steady::time_point start = steady::now();
        if (pid < 0) {
            e.stuck = true;
            return e;
        }
        if (left_check_.pending)
            look_for_left(pid);
        steady::time_point give_up = start + STUCK + delay;
        for (;;) {
            steady::time_point now = steady::now();
            if (stop && !e.sent && now >= start + delay) {
                e.caught_when_sent = catches(pid, stop->sig);
                e.had_handlers = catches(pid, SIGINT);
                kill(stop->group ? -pid : pid, stop->sig);
                e.sent = true;
            }
            watch_dying(now);
            int status;
            pid_t got = waitpid(pid, &status, WNOHANG);
            if (got == pid) {
                e.status = status;
                break;
            }
            if (now >= give_up) {
                e.stuck = true;
                kill(-pid, SIGKILL);
                kill(pid, SIGKILL);
                waitpid(pid, &e.status, 0);
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        e.err = read_file(dir_.file("err"));
        return e;
    }

    // Of the processes a run left, those still there once their moment is
    // over are stopped, so that they do not disturb what follows; a
    // SIGKILLed run's count as left behind then.
    void watch_dying(steady::time_point now)
    {
        std::vector<dying> still;
        for (const dying &d : dying_) {
            std::string cmdline = read_file("/proc/" + std::to_string(d.process.pid) + "/cmdline");
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            while (!cmdline.empty() && cmdline.back() == ' ')
                cmdline.pop_back();
            if (cmdline != d.process.cmdline)
                continue;
            if (now < d.until) {
                still.push_back(d);
                continue;
            }
            if (!d.reported)
                failures_.push_back(round_name(d.round) + ": after SIGKILL: still running " +
                                    std::to_string(DYING_GRACE.count()) + " s later: " +
                                    d.process.cmdline);
            stop_process(d.process.pid);
        }
        dying_ = still;
    }

    bool is_dying(int pid) const
    {
        for (const dying &d : dying_)
            if (d.process.pid == pid)
                return true;
        return false;
    }

    static int parent_of(int pid)
    {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')'); // the name may hold blanks and brackets
        int ppid = 0;
        if (paren == std::string::npos || sscanf(stat.c_str() + paren + 1, " %*c %d", &ppid) != 1)
            return 0;
        return ppid;
    }

    // Whether the process is `root` or one of its descendants.
    static bool descends_from(int pid, int root)
    {
        for (int depth = 0; depth < 64 && pid > 1; depth++, pid = parent_of(pid))
            if (pid == root)
                return true;
        return false;
    }

    void stop_process(int pid)
    {
        if (getpgid(pid) == pid)
            kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }

    void wait_out_dying()
    {
        while (!dying_.empty()) {
            watch_dying(steady::now());
            std::this_thread::sleep_for(2ms);
        }
    }

    bool make_reference()
    {
        const steady::time_point start = steady::now();
        ended e = run_campaign(nullptr, {});
        reference_seconds_ = std::chrono::duration<double>(steady::now() - start).count();
        reference_status_ = e.status;
        if (e.stuck || !WIFEXITED(e.status) || WEXITSTATUS(e.status) > 1) {
            ADD_FAILURE() << config_.name << ": the uninterrupted run: " << status_text(e.status)
                          << ": " << e.err;
            return false;
        }
        ref_out_ = read_file(out());
        ref_diverged_ = read_file(out() + ".diverged");
        ref_images_ = files_in(run_ + "/img");
        EXPECT_EQ(ref_out_.substr(ref_out_.rfind("\n# totals") + 1, 9), "# totals ") << ref_out_;
        if (locates_) {
            EXPECT_FALSE(ref_diverged_.empty()) << config_.name << ": some seeds differ";
        }
        if (images_) {
            EXPECT_FALSE(ref_images_.empty()) << config_.name << ": some images are written";
        }
        check_left("not stopped", false, false, false);
        // The next runs begin with a fresh file.
        reset_files();
        return true;
    }

    void reset_files()
    {
        for (const std::string &n : sorted_names_in(run_))
            remove_tree(run_ + "/" + n);
    }

    // The processes of the run that ended last (the new run's, `running`,
    // left out): after SIGKILL they get a moment to die, otherwise they are
    // left behind (and stopped a moment later).
    void look_for_left(int running)
    {
        left_check &c = left_check_;
        c.pending = false;
        for (const process_entry &p : process_entries_matching(dir_.path())) {
            if (is_dying(p.pid) || (running > 0 && descends_from(p.pid, running)))
                continue;
            if (!c.killed)
                failures_.push_back(round_name(c.round) + ": " + c.when + ": left a process: " + p.cmdline);
            dying_.push_back({p, steady::now() + DYING_GRACE, c.round, !c.killed});
        }
    }

    // No scratch directory (each is made in TMPDIR) but those SIGKILL left.
    void check_scratch(const std::string &when, bool killed)
    {
        for (const std::string &n : sorted_names_in(tmp_)) {
            if (killed)
                killed_scratch_.insert(n);
            if (killed_scratch_.count(n))
                continue;
            fail(when + ": left " + n + " in TMPDIR");
            remove_tree(tmp_ + "/" + n);
        }
    }

    // What the run that just ended left (`killed`: by SIGKILL; `died`: by any
    // signal): scratch directories now, processes now or, with `at_once`,
    // once the next run has started.
    void check_left(const std::string &when, bool killed, bool died, bool at_once)
    {
        check_scratch(when, killed);
        if (died)
            for (const std::string &n : sorted_names_in(run_ + "/img"))
                if (is_temporary(n))
                    killed_temporaries_.insert(n);
        left_check_ = {true, killed, round_, when};
        if (!at_once)
            look_for_left(0);
    }

    // The files as a stopped run leaves them: the beginning of the
    // uninterrupted run's.
    void check_partial(const std::string &when, bool whole_lines)
    {
        std::string got = read_file(out());
        if (ref_out_.compare(0, got.size(), got) != 0)
            fail(when + ": " + out() + " is not the beginning of the uninterrupted run's: " +
                 first_difference(got, ref_out_.substr(0, got.size())));
        else if (whole_lines && !got.empty() && got.back() != '\n')
            fail(when + ": " + out() + " ends in the middle of a line");
        std::string reports = read_file(out() + ".diverged");
        if (ref_diverged_.compare(0, reports.size(), reports) != 0)
            fail(when + ": FILE.diverged is not the beginning of the uninterrupted run's: " +
                 first_difference(reports, ref_diverged_.substr(0, reports.size())));
        for (const auto &[name, bytes] : files_in(run_ + "/img")) {
            if (is_temporary(name)) {
                if (whole_lines && !killed_temporaries_.count(name)) // a caught signal removes its own
                    fail(when + ": left the temporary img/" + name);
                continue;
            }
            auto it = ref_images_.find(name);
            if (it == ref_images_.end())
                fail(when + ": img/" + name + " is not among the uninterrupted run's images");
            else if (it->second != bytes)
                fail(when + ": img/" + name + " differs from the uninterrupted run's");
        }
    }

    // A run that went to the end gave the uninterrupted run's files.
    void check_complete(const std::string &when)
    {
        completions_++;
        std::string got = read_file(out());
        if (got != ref_out_)
            fail(when + ": " + out() + " differs from the uninterrupted run's: " +
                 first_difference(got, ref_out_));
        std::string reports = read_file(out() + ".diverged");
        if (reports != ref_diverged_)
            fail(when + ": FILE.diverged differs from the uninterrupted run's: " +
                 first_difference(reports, ref_diverged_));
        std::map<std::string, std::string> images = files_in(run_ + "/img");
        for (const auto &[name, bytes] : images)
            if (!ref_images_.count(name))
                fail(when + ": img/" + name + " is left over or extra" +
                     (killed_temporaries_.count(name) ? " (a temporary of a killed run)" : ""));
            else if (ref_images_.at(name) != bytes)
                fail(when + ": img/" + name + " differs from the uninterrupted run's");
        for (const auto &[name, bytes] : ref_images_)
            if (!images.count(name))
                fail(when + ": img/" + name + " is missing");
    }

    // The run's end is the one the signal calls for, or the end of a run
    // that finished first.  Returns whether the files are complete.
    bool judge(const stop_kind &s, const ended &e, const std::string &when)
    {
        const std::string err = e.err.empty() ? "(nothing on standard error)" : last_line(e.err);
        if (e.stuck) {
            fail(when + ": had not ended " + std::to_string(STUCK.count()) + " s later; " + err);
            return false;
        }
        if (e.status == reference_status_)
            return true; // it finished before the signal came
        if (WIFEXITED(e.status) && e.err.find("in use by another run") != std::string::npos) {
            fail(when + ": the resume was refused: " + err);
            return false;
        }
        bool ok;
        if (s.sig == SIGKILL)
            ok = WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGKILL;
        else
            // A signal that came before the campaign set up its handlers
            // ends it by the default action.
            ok = (WIFEXITED(e.status) && WEXITSTATUS(e.status) == 128 + s.sig) ||
                 (!e.had_handlers && !e.caught_when_sent && WIFSIGNALED(e.status) &&
                  WTERMSIG(e.status) == s.sig);
        if (!ok)
            fail(when + ": " + status_text(e.status) + " (expected " +
                 (s.sig == SIGKILL ? "killed by SIGKILL" : "exit status " + std::to_string(128 + s.sig)) +
                 "); " + err);
        return false;
    }

    void interrupt_once(const stop_kind &s)
    {
        // One signal in four comes while the campaign starts (checks
        // COMMAND, reads and repairs the file, starts its workers); the
        // others at any moment of a whole run's time.
        const uint64_t whole = static_cast<uint64_t>(reference_seconds_ * 1.1e6) + 1;
        auto delay = std::chrono::microseconds(rng_() % 4 == 0 ? rng_() % 20000 : rng_() % whole);
        const bool fresh = sorted_names_in(run_).empty();
        std::ostringstream when;
        when << stop_text(s) << " after "
             << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() << " ms into a "
             << (fresh ? "fresh" : "partly done") << " file";

        // Half the time the next run starts at once, while what this one
        // left may still be there (dying, or holding the file's lock);
        // otherwise the files are looked at first.
        const bool at_once = rng_() % 2 == 0;
        ended e = run_campaign(&s, delay);
        const bool complete = judge(s, e, when.str());
        const bool killed = WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGKILL;
        check_left(when.str(), killed, WIFSIGNALED(e.status), at_once && !complete);
        if (complete) {
            check_complete(when.str() + " (it finished first)");
            reset_files();
        } else if (!at_once) {
            check_partial(when.str(), !killed);
        }
    }

    void finish()
    {
        round_ = rounds_ + 1;
        const std::string when = "the resume after the last signal";
        bool complete = false;
        for (int attempt = 0; attempt < 3 && !complete; attempt++) {
            ended e = run_campaign(nullptr, {});
            if (e.stuck)
                fail(when + ": had not ended " + std::to_string(STUCK.count()) + " s later");
            else if (e.status == reference_status_)
                complete = true;
            else
                fail(when + ": " + status_text(e.status) + "; " + last_line(e.err));
        }
        if (complete) {
            check_complete(when);
            // Once more, on the complete file: nothing changes.
            ended again = run_campaign(nullptr, {});
            if (again.status != reference_status_ || again.err.find("is complete") == std::string::npos)
                fail("a complete file run again: " + status_text(again.status) + "; " +
                     last_line(again.err));
            check_complete("a complete file run again");
            completions_--;
        }

        // Whatever SIGKILL left behind must be gone by now too.
        if (left_check_.pending)
            look_for_left(0);
        wait_out_dying();
        killed_scratch_.clear();
        check_left("in the end", false, false, false);
        std::vector<std::string> temporaries;
        find_named(dir_.path(), "", ".tarnwheel-", temporaries);
        for (const std::string &t : temporaries)
            fail("in the end: the temporary " + t + " is left");
        wait_out_dying(); // stops what was found left
    }
};

class CampaignInterrupted : public testing::TestWithParam<configuration> {};

TEST_P(CampaignInterrupted, ResumedFilesAreTheUninterruptedRunsAndNothingIsLeft)
{
    soak(GetParam()).run(env_number("TARNWHEEL_INTERRUPT_ROUNDS", 8));
}

INSTANTIATE_TEST_SUITE_P(Soak, CampaignInterrupted, testing::ValuesIn(configurations),
                         [](const testing::TestParamInfo<configuration> &i) { return i.param.name; });

} // namespace
