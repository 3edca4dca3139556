#include "campaign/workers.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/backend.h"
#include "campaign/files.h"
#include "campaign/program.h"
#include "campaign/progress.h"
#include "campaign/scratch.h"
#include "find/dut.h"
#include "files/staged_file.h"
#include "shell/runner.h"
#include "base/signals.h"

namespace campaign {

volatile sig_atomic_t interrupted = 0;
bool subreaper = false;

namespace {

extern "C" void on_interrupt(int sig) { interrupted = sig; }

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

pid_t worker_parent = 0;

// A worker ends with the processor under test's run it has going and what
// that left (it is their subreaper); one whose parent is gone also takes
// the scratch directory, which no one else is left to remove.
[[noreturn]] void worker_exit(int status)
{
    remove_staged_files_now(); // an image cut short by the end
    kill_children();
    if (getppid() != worker_parent && scratch_path[0])
        remove_flat_dir(scratch_path);
    _exit(status);
}

// An ending signal that reaches a worker first (one sent to the whole
// process group, as scancel and timeout send it) is the campaign's
// interruption: the worker's status tells the parent which signal it was.
extern "C" void on_worker_end(int sig) { worker_exit(128 + sig); }

// The ending signal a worker's end stands for (it caught one, or one ended
// it before its handlers were in place), or 0: any other end of a worker
// is a failure.
int ending_signal_of(int status)
{
    int sig = WIFSIGNALED(status) ? WTERMSIG(status)
              : WIFEXITED(status) && WEXITSTATUS(status) > 128 ? WEXITSTATUS(status) - 128
                                                               : 0;
    return std::find(ending_signals.begin(), ending_signals.end(), sig) != ending_signals.end() ? sig : 0;
}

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
        std::string error;
        if (!run_seeds(plan, rq.first, rq.count, text, reports, error)) {
            text = error;
            reports.clear();
            rp.failed = 1;
        }
        rp.line_bytes = text.size();
        rp.report_bytes = reports.size();
        if (!write_all(res_fd, reinterpret_cast<const char *>(&rp), sizeof rp) ||
            !write_all(res_fd, text.data(), text.size()) ||
            !write_all(res_fd, reports.data(), reports.size()))
            worker_exit(0);
    }
}

// Seeds per request: a chunk of some milliseconds, so that replies are few
// and an interruption is answered quickly.
uint64_t chunk_size(uint64_t nr_insns, uint64_t remaining, uint64_t jobs)
{
    uint64_t c = std::clamp<uint64_t>(200000 / (nr_insns + 100), 1, 1024);
    uint64_t fair = remaining / (4 * jobs) + 1; // every worker gets several
    return std::min(c, fair);
}

} // namespace

void catch_interrupts() { handle_ending_signals(on_interrupt); }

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

std::vector<worker> start_workers(const run_plan &plan, uint64_t jobs, const std::vector<int> &files,
                                  coverage_tables &cov)
{
    std::vector<worker> workers;
    for (uint64_t i = 0; i < jobs; i++)
        workers.push_back(start_worker(plan, workers, files, cov.count ? &cov.tables[i] : nullptr));
    return workers;
}

// How long the workers have to end on SIGTERM before they are killed.
constexpr auto STOP_GRACE = std::chrono::seconds(2);

void stop_workers(std::vector<worker> &workers)
{
    // SIGTERM first: a worker's handler removes the temporary file it is
    // writing (an image of --images cut short) and ends what it runs,
    // which SIGKILL would leave behind.  A worker still there after the
    // grace is killed.  Its end shows on its pidfd or, without one, as the
    // end of its reply pipe, whose writes are dropped meanwhile.
    for (worker &w : workers) {
        close(w.cmd_fd);
        if (w.pid > 0)
            kill(w.pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + STOP_GRACE;
    for (worker &w : workers) {
        const int fd = w.pidfd >= 0 ? w.pidfd : w.res_fd;
        bool ended = w.pid <= 0;
        while (!ended && fd >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            int n = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // out of time (or poll failed): SIGKILL
            if (fd == w.pidfd) {
                ended = true;
            } else {
                char drop[4096];
                ssize_t got = read(fd, drop, sizeof drop);
                ended = got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
            }
        }
        if (!ended)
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

void share_idle_jobs(run_plan &plan, uint64_t budget, uint64_t workers)
{
    plan.jobs = budget;
    if (!plan.locate || !plan.checks_dut() || budget < 2)
        return;
    void *p = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        fail(EXIT_WORKER, "cannot map the idle jobs' counter: " + errno_text());
    static_assert(std::atomic<uint64_t>::is_always_lock_free); // shared between processes
    plan.idle_jobs = new (p) std::atomic<uint64_t>(budget - std::min(budget, workers));
}

void coverage_tables::map(size_t n, uint64_t base)
{
    void *p = mmap(nullptr, n * sizeof(coverage::table), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        fail(EXIT_WORKER, "cannot map the coverage tables: " + errno_text());
    tables = static_cast<coverage::table *>(p);
    for (size_t i = 0; i < n; i++)
        new (&tables[i]) coverage::table();
    for (size_t i = 0; i < n; i++)
        tables[i].base = base;
    count = n;
}

coverage::table coverage_tables::sum() const
{
    coverage::table t;
    t.base = count ? tables[0].base : 0;
    for (size_t i = 0; i < count; i++)
        t.add(tables[i]);
    return t;
}

int run_workers(const run_plan &plan, std::vector<worker> &workers, uint64_t total, uint64_t jobs,
                uint64_t progress_interval, results_output &out, std::string &failure)
{
    using clock = progress_meter::clock;
    const uint64_t resumed = out.resumed();
    progress_meter progress(resumed, progress_interval);
    auto last_write = progress.start();
    uint64_t next_request = resumed; // the next line index to hand out
    uint64_t next_write = resumed;   // the next line index to write
    struct chunk {
        uint64_t count;
        std::string lines, reports;
    };
    std::map<uint64_t, chunk> arrived; // by the line index of its first seed
    int status = EXIT_OK;
    bool write_failed = false;

    auto flush_pending = [&]() {
        if (!out.flush(failure)) {
            write_failed = true;
            if (out.reader_gone())
                interrupted = SIGPIPE;
            else
                status = EXIT_FILE;
        }
        last_write = clock::now();
    };

    // A served DUT's seeds go out one at a time at first, then in requests
    // of about SERVED_REQUEST each, at the rate the worker's replies show:
    // a fast DUT's seeds are not each a round trip through this process.
    constexpr auto SERVED_REQUEST = std::chrono::milliseconds(10);
    std::vector<clock::time_point> last_reply(workers.size(), last_write);
    double served_seed_seconds = 0; // the last reply's time per seed; 0 before one
    auto timed = [&](worker &w, uint64_t count) {
        size_t i = static_cast<size_t>(&w - workers.data());
        auto now = clock::now();
        if (count)
            served_seed_seconds = std::chrono::duration<double>(now - last_reply[i]).count() / count;
        last_reply[i] = now;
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
            if (plan.dut_serve)
                timed(w, rp.count);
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
            out.take(it->second.lines, it->second.reports);
            next_write += it->second.count;
        }
    };

    // Seeds go out one worker after another, a request each before any gets
    // a second, so that a few seeds spread over the workers.  With a
    // processor under test a request is one seed: its run may be slow, and
    // what is finished is sent back, and kept on an interruption, seed by
    // seed.
    auto request_size = [&](uint64_t remaining) -> uint64_t {
        if (plan.checks_dut() && plan.dut_serve && served_seed_seconds > 0) {
            double fit = std::chrono::duration<double>(SERVED_REQUEST).count() / served_seed_seconds;
            uint64_t n = fit < 1 ? 1 : static_cast<uint64_t>(std::min(fit, 64.0));
            return std::min(n, remaining / (4 * jobs) + 1);
        }
        return plan.checks_dut() ? 1
                                 : std::min(remaining, chunk_size(plan.campaign.nr_insns, remaining, jobs));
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
        // A worker with nothing to do and no seed left to give it lends its
        // job to the others' locates.
        if (plan.idle_jobs && next_request >= total)
            for (worker &w : workers)
                if (w.pid > 0 && w.outstanding == 0 && !w.idle) {
                    w.idle = true;
                    plan.idle_jobs->fetch_add(1);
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
            if (status == EXIT_OK && !interrupted)
                interrupted = ending_signal_of(ws);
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
        if (out.pending_bytes() >= 65536 || now - last_write >= std::chrono::milliseconds(200))
            flush_pending();

        progress.tick(now, out.done(), total);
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
    if (interrupted != SIGPIPE) // the reader is gone: quietly
        progress.finish(out.done());
    return status;
}

#ifdef TARNWHEEL_CAMPAIGN_MODEL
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
        std::string why = check_empty_image(plan, seed0);
        // A pass is "+" and the pace the run measured (the workers'
        // default timeout is scaled by it); a worker that ends without a
        // byte is a failure of its own.
        dut_pace pace = current_dut_pace();
        // (Appended piece by piece: GCC 12 warns falsely of an overlap for
        // the chain of operator+ here.)
        std::string answer(why.empty() ? "+" : "-");
        if (why.empty()) {
            answer += std::to_string(pace.seconds);
            answer += ' ';
            answer += std::to_string(pace.steps);
        } else {
            answer += why;
        }
        write_all(p[1], answer.data(), answer.size());
        worker_exit(0);
    }
    close(p[1]);
    std::string answer;
    bool read_ok = read_all(p[0], answer);
    close(p[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The signal that stopped the worker stops the campaign as if it had
    // come here first.
    if (int sig = answer.empty() ? ending_signal_of(status) : 0)
        on_early_end(sig);
    if (!read_ok || answer.empty())
        return "the first run of the --dut COMMAND ended unexpectedly (" +
               (WIFSIGNALED(status) ? std::string("signal ") + strsignal(WTERMSIG(status))
                                    : "status " + std::to_string(WEXITSTATUS(status))) +
               ")";
    if (answer[0] == '+') {
        dut_pace pace;
        char *end;
        pace.seconds = strtod(answer.c_str() + 1, &end);
        pace.steps = strtoull(end, nullptr, 10);
        note_dut_pace(pace);
        return "";
    }
    return answer.substr(1);
}
#endif

} // namespace campaign
