#include "find/dut_jobs.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/check.h"
#include "find/dut_serve.h"

struct dut_jobs::state {
    // A job beyond the first: its thread, and its served DUT.
    struct helper {
        std::thread thread;
        std::unique_ptr<dut_server> server;
        count_run *run = nullptr; // the run to do now, under the lock
    };
    std::mutex lock;
    std::condition_variable go, done;
    bool quit = false;
    const dut_count_runner *runner = nullptr; // the round's
    std::vector<std::unique_ptr<helper>> helpers;

    void helper_main(helper &h)
    {
        // The program's signal handlers run on its own thread.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            go.wait(held, [&] { return quit || h.run; });
            if (!h.run)
                return;
            count_run *p = h.run;
            const dut_count_runner *c = runner;
            held.unlock();
            do_count_run(*c, *p);
            held.lock();
            h.run = nullptr;
            done.notify_all();
        }
    }
};

namespace {

// Whether the end of a child shows on a descriptor of its own: without, the
// ends of several at once share the SIGCHLD pipe, which one wait would
// drain for all.
bool pidfds_work()
{
    static int works = -1;
    if (works < 0) {
        int fd = open_pidfd(getpid());
        works = fd >= 0;
        if (fd >= 0)
            close(fd);
    }
    return works == 1;
}

} // namespace

dut_jobs::dut_jobs() : s(std::make_unique<state>()) {}

dut_jobs::~dut_jobs() { stop(); }

void dut_jobs::stop()
{
    {
        std::lock_guard<std::mutex> held(s->lock);
        s->quit = true;
    }
    s->go.notify_all();
    for (auto &h : s->helpers) {
        if (h->thread.joinable())
            h->thread.join();
        if (h->server)
            h->server->stop();
    }
    s->helpers.clear();
    s->quit = false;
}

bool run_dut_counts(void *ctx, std::span<const uint64_t> counts, outcome *outs, size_t &ran)
{
    dut_jobs &j = *static_cast<dut_jobs *>(ctx);
    dut_jobs::state &s = *j.s;
    dut_count_runner &c = *j.runner;
    TW_CHECK(!counts.empty() && j.jobs >= 1);
    size_t extra = std::min({counts.size(), j.jobs, MAX_PROBES}) - 1;
    if (!pidfds_work())
        extra = 0;
    if (extra && j.borrow)
        extra = std::min(extra, j.borrow(j.budget, extra));
    const size_t m = 1 + extra;
    auto give_back = [&]() {
        if (extra && j.give_back)
            j.give_back(j.budget, extra);
        extra = 0;
    };
    while (s.helpers.size() < m - 1) {
        auto h = std::make_unique<dut_jobs::state::helper>();
        if (c.serve) {
            h->server = std::make_unique<dut_server>();
            h->server->cmd = c.serve->cmd;
        }
        dut_jobs::state::helper *raw = h.get();
        s.helpers.push_back(std::move(h));
        raw->thread = std::thread([&s, raw] { s.helper_main(*raw); });
    }
    s.runner = &c;
    const bool pace_known = current_dut_pace().steps != 0;

    // The files of every run first (the image is built here, on this thread).
    std::array<count_run, MAX_PROBES> runs;
    std::array<bool, MAX_PROBES> begun{};
    for (size_t i = 0; i < m; i++) {
        count_run &p = runs[i];
        p.count = counts[i];
        if (p.count == 0 && c.have_zero) { // count 0's answer, run early for the pace
            c.have_zero = false;
            outs[i] = c.zero;
            continue;
        }
        p.serve = !c.serve ? nullptr : i == 0 ? c.serve : s.helpers[i - 1]->server.get();
        // Several served DUTs would rename their files over each other's.
        p.whole = m > 1;
        if (!begin_count_run(c, p, outs[i])) {
            for (size_t k = 0; k < i; k++)
                if (begun[k])
                    drop_count_run(c, runs[k]);
            give_back();
            ran = i;
            return false;
        }
        begun[i] = true;
    }

    // Then the runs, at once.
    {
        std::lock_guard<std::mutex> held(s.lock);
        for (size_t i = 1; i < m; i++)
            if (begun[i])
                s.helpers[i - 1]->run = &runs[i];
    }
    s.go.notify_all();
    if (begun[0])
        do_count_run(c, runs[0]);
    {
        std::unique_lock<std::mutex> held(s.lock);
        s.done.wait(held, [&] {
            for (size_t i = 1; i < m; i++)
                if (s.helpers[i - 1]->run)
                    return false;
            return true;
        });
    }
    give_back();
    j.widest = std::max(j.widest, m);

    // What the runs left behind goes; served DUTs that still serve stay.
    if (!c.serve) {
        kill_children();
    } else {
        bool stopped = false;
        for (size_t i = 0; i < m; i++)
            stopped |= begun[i] && !runs[i].serve->running();
        std::vector<pid_t> serving;
        for (size_t i = 0; i <= s.helpers.size(); i++)
            if (dut_server *d = i == 0 ? c.serve : s.helpers[i - 1]->server.get(); d->running())
                serving.push_back(d->process());
        if (stopped)
            kill_children_except(serving);
    }

    // The answers, in order; the first run that failed is the error.
    size_t failed = m;
    std::string error;
    bool file_error = false;
    for (size_t i = 0; i < m; i++)
        if (begun[i] && !end_count_run(c, runs[i], outs[i]) && failed == m) {
            failed = i;
            error = c.error;
            file_error = c.file_error;
        }
    if (failed < m) {
        c.error = error;
        c.file_error = file_error;
        ran = failed;
        return false;
    }
    for (size_t i = 0; i < m; i++)
        if (begun[i] && !rerun_timed_out_early(c, runs[i], pace_known, outs[i])) {
            ran = i;
            return false;
        }
    ran = m;
    return true;
}
