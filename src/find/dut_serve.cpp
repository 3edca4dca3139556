#include "find/dut_serve.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "files/outfile.h"

namespace {

// Standard error is kept to its last bytes: the note shows its last lines.
constexpr size_t ERR_KEPT = 65536;

// A line of the DUT's as a note shows it: at most 100 characters.
std::string shown(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line.size() > 100 ? std::string(line.substr(0, 100)) + "..." : std::string(line);
}

enum class scan { partial, registers, error, bad };

// Looks for the answer to the request `path` at the front of `buf`:
// partial while it is not whole yet; registers or error with its length in
// `end`; bad, why in `why`, when it is no answer.
scan scan_answer(const std::string &buf, const std::string &path, size_t &end, std::string &why)
{
    auto too_long = [&]() {
        if (buf.size() <= OUTPUT_LIMIT)
            return scan::partial;
        why = "more than " + std::to_string(OUTPUT_LIMIT) + " bytes of output without an answer";
        return scan::bad;
    };
    size_t nl = buf.find('\n');
    if (nl == std::string::npos)
        return too_long();
    std::string_view echo(buf.data(), nl);
    if (!echo.empty() && echo.back() == '\r')
        echo.remove_suffix(1);
    if (echo != path) {
        why = "the answer is not for this image: it begins with '" + shown(echo) + "'";
        return scan::bad;
    }
    size_t pos = nl + 1;
    if (buf.compare(pos, 6, "error ") == 0) {
        size_t e = buf.find('\n', pos);
        if (e == std::string::npos)
            return too_long();
        end = e + 1;
        return scan::error;
    }
    // The FILE.out block ends with its empty line.
    while (pos < buf.size()) {
        size_t e = buf.find('\n', pos);
        if (e == std::string::npos)
            break;
        if (e == pos || (e == pos + 1 && buf[pos] == '\r')) {
            end = e + 1;
            return scan::registers;
        }
        pos = e + 1;
    }
    return too_long();
}

// Reads what there is now from a non-blocking descriptor into `into`: false
// at its end or on an error other than "nothing now".
bool read_now(int fd, std::string &into)
{
    char buf[65536];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0) {
            into.append(buf, static_cast<size_t>(got));
            if (static_cast<size_t>(got) < sizeof buf)
                return true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && errno == EAGAIN;
    }
}

void keep_tail(std::string &s)
{
    if (s.size() > ERR_KEPT)
        s.erase(0, s.size() - ERR_KEPT);
}

// Runs `f` with SIGPIPE held back, so that a write to a DUT that is gone
// shows as EPIPE whatever the caller does with SIGPIPE.
template <typename F> bool without_sigpipe(F f)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending_before;
    sigpending(&pending_before);
    bool ok = f();
    int err = errno;
    if (!ok && err == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
        struct timespec zero {};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return ok;
}

std::string exit_text(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    const char *name = WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : nullptr;
    return std::string("killed by ") + (name ? name : "a signal");
}

void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

int dut_server::put_image(const std::string &path, const void *data, size_t size)
{
    // The file that has this name already, else one no request names now,
    // else a new one.
    size_t k = images.size();
    for (size_t i = 0; i < images.size() && k == images.size(); i++)
        if (images[i].path == path)
            k = i;
    if (k < images.size() && images[k].busy) {
        fprintf(stderr, "dut_server: the image %s is written while a request names it\n", path.c_str());
        abort();
    }
    for (size_t i = 0; i < images.size() && k == images.size(); i++)
        if (!images[i].busy)
            k = i;
    if (k == images.size())
        images.emplace_back();
    image_file &f = images[k];
    auto drop = [&]() {
        if (f.fd >= 0) {
            close(f.fd);
            unlink(f.path.c_str());
        }
        f = image_file{};
    };
    if (f.fd >= 0 && path != f.path && rename(f.path.c_str(), path.c_str()) != 0)
        drop();
    if (f.fd < 0) {
        f.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (f.fd < 0) {
            int err = errno;
            f = image_file{};
            return err;
        }
    }
    f.path = path;
    // Only the bytes that differ from the image before are written: most
    // of an image is the same zeros each time.
    const char *p = static_cast<const char *>(data);
    size_t from = 0, to = size;
    if (f.bytes.size() == size) {
        constexpr size_t block = 4096; // compared a block at a time
        auto same = [&](size_t at) {
            size_t n = std::min(block, size - at);
            return memcmp(p + at, f.bytes.data() + at, n) == 0;
        };
        while (from < size && same(from))
            from += block;
        while (to > from && same((to - 1) / block * block))
            to = (to - 1) / block * block;
    }
    if (f.bytes.size() == size)
        std::copy(p + from, p + to, f.bytes.begin() + static_cast<std::ptrdiff_t>(from));
    else
        f.bytes.assign(p, size);
    for (size_t done_bytes = from; done_bytes < to;) {
        ssize_t n = pwrite(f.fd, p + done_bytes, to - done_bytes, static_cast<off_t>(done_bytes));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            drop();
            return err;
        }
        done_bytes += static_cast<size_t>(n);
    }
    return 0;
}

void dut_server::drop_image()
{
    for (image_file &f : images)
        if (f.fd >= 0) {
            close(f.fd);
            unlink(f.path.c_str());
        }
    images.clear();
    for (request &r : queue)
        r.slot = -1;
}

bool dut_server::start(std::string &why)
{
    int in[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + strerror(errno);
        for (int *p : {in, out_pipe, err_pipe})
            for (int k = 0; k < 2; k++)
                close_fd(p[k]);
        return false;
    }
    pid_t child;
    int rc = spawn_dut(cmd.argv, in[0], out_pipe[1], err_pipe[1], child);
    close(in[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        why = cmd.argv[0] + ": " + strerror(rc);
        close(in[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return false;
    }
    pid = child;
    to_dut = in[1];
    from_dut = out_pipe[0];
    err_from_dut = err_pipe[0];
    // Requests are written as the pipe takes them, and answers read as they
    // come, so that neither side blocks on a full pipe while the other
    // waits for it.
    fcntl(to_dut, F_SETFL, O_NONBLOCK);
    fcntl(from_dut, F_SETFL, O_NONBLOCK);
    fcntl(err_from_dut, F_SETFL, O_NONBLOCK);
    watch.open(pid);
    nr_starts++;
    answers_of_process = 0;
    return true;
}

int dut_server::reap()
{
    int status = 0;
    close_fd(to_dut);
    if (pid > 0) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
    return status;
}

void dut_server::stop()
{
    reap();
    close_fd(from_dut);
    close_fd(err_from_dut);
    watch.close();
    for (request &r : queue) {
        r.given = false;
        r.written = 0;
        r.whole = {};
    }
    out.clear();
    err.clear();
}

void dut_server::halt()
{
    stop();
    nr_stops++; // the caller kills what it left behind (dut.h)
}

void dut_server::give_all()
{
    if (queue.empty() || queue.back().given)
        return;
    if (pid <= 0) {
        std::string why;
        if (!start(why)) {
            for (request &r : queue) {
                dut_run run;
                run.error = why;
                free_image(r);
                done.emplace(r.ticket, std::move(run));
            }
            queue.clear();
            return;
        }
    }
    for (request &r : queue)
        if (!r.given) {
            r.given = true;
            r.written = 0;
            r.since = clock::now();
        }
}

bool dut_server::write_requests()
{
    if (to_dut < 0)
        return false;
    if (!unwritten())
        return true;
    return without_sigpipe([&]() {
        for (request &r : queue) {
            if (!r.given)
                break;
            while (r.written < r.line.size()) {
                ssize_t n = write(to_dut, r.line.data() + r.written, r.line.size() - r.written);
                if (n > 0) {
                    r.written += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EAGAIN)
                    return true; // the rest when the pipe has room
                close_fd(to_dut);
                return false;
            }
        }
        return true;
    });
}

bool dut_server::unwritten() const
{
    return to_dut >= 0 && !queue.empty() && queue.back().given && queue.back().written < queue.back().line.size();
}

void dut_server::free_image(const request &r)
{
    if (r.slot >= 0 && static_cast<size_t>(r.slot) < images.size())
        images[static_cast<size_t>(r.slot)].busy = false;
}

void dut_server::answered(dut_run run, size_t end)
{
    request r = std::move(queue.front());
    queue.pop_front();
    free_image(r);
    out.erase(0, end);
    run.err = std::move(err);
    err.clear();
    answers_of_process++;
    // The next request's time counts from here (or from when this answer
    // was whole): the DUT turns to it now.
    if (!queue.empty() && queue.front().given)
        queue.front().since = std::max(queue.front().since, r.whole != clock::time_point{} ? r.whole : clock::now());
    done.emplace(r.ticket, std::move(run));
}

void dut_server::failed(dut_run run)
{
    request r = std::move(queue.front());
    queue.pop_front();
    free_image(r);
    if (run.how != dut_run::end::timed_out)
        run.how = dut_run::end::failed;
    run.out = std::move(out);
    run.err = std::move(err);
    keep_tail(run.err);
    halt();
    done.emplace(r.ticket, std::move(run));
}

uint64_t dut_server::send(const std::string &path)
{
    const uint64_t ticket = next_ticket++;
    if (path.find('\n') != std::string::npos) {
        dut_run run;
        run.error = "the image's path " + path + " holds a line end, which a request cannot";
        done.emplace(ticket, std::move(run));
        return ticket;
    }
    if (queue.empty() && pid > 0) {
        // What came after the last answer, or a DUT that ended since: the
        // next image gets a fresh one.
        std::string stale;
        bool open = read_now(from_dut, stale);
        if (!out.empty() || !stale.empty() || !open || watch.ended())
            halt();
        else
            read_now(err_from_dut, stale); // standard error of the last image
        err.clear();
    }
    int slot = -1;
    for (size_t i = 0; i < images.size() && slot < 0; i++)
        if (images[i].path == path && !images[i].busy)
            slot = static_cast<int>(i);
    if (slot >= 0)
        images[static_cast<size_t>(slot)].busy = true;
    request r;
    r.ticket = ticket;
    r.line = path + "\n";
    r.slot = slot;
    queue.push_back(std::move(r));
    give_all();
    if (!hold)
        write_requests(); // a DUT that is gone shows where its answer is waited for
    return ticket;
}

dut_run dut_server::ask(const std::string &path) { return take(send(path)); }

dut_run dut_server::take(uint64_t ticket)
{
    for (;;) {
        auto it = done.find(ticket);
        if (it != done.end()) {
            dut_run run = std::move(it->second);
            done.erase(it);
            return run;
        }
        if (queue.empty() || queue.front().ticket > ticket) {
            fprintf(stderr, "dut_server: ticket %llu was taken twice or never sent\n",
                    static_cast<unsigned long long>(ticket));
            abort();
        }
        wait_front();
    }
}

void dut_server::wait_front()
{
    give_all();
    if (queue.empty())
        return; // the DUT could not be started: every request has its answer
    request &front = queue.front();
    const std::string path = front.line.substr(0, front.line.size() - 1);
    bool gone = false; // the DUT can write no more
    // A DUT that ends before any of the front request's answer after it
    // answered others (one that serves a few images and exits) has not
    // failed on it: the request goes to a new process.  A new process that
    // ends so has.
    auto ended = [&](const char *what) {
        int status = reap();
        // What it wrote before it ended.
        if (from_dut >= 0)
            read_now(from_dut, out);
        if (err_from_dut >= 0)
            read_now(err_from_dut, err);
        keep_tail(err);
        if (out.empty() && answers_of_process > 0) {
            halt();
            return;
        }
        dut_run run;
        run.error = std::string(what) + exit_text(status);
        failed(std::move(run));
    };
    for (;;) {
        if (!write_requests() && front.written < front.line.size()) {
            // Gone before it read the request: why shows once it is reaped.
            ended("ended before it read the request: ");
            return;
        }
        size_t end = 0;
        std::string why;
        switch (scan_answer(out, path, end, why)) {
        case scan::partial:
            break;
        case scan::bad: {
            dut_run run;
            run.error = why;
            failed(std::move(run));
            return;
        }
        case scan::registers:
        case scan::error: {
            // What follows an answer tells the answer repeated (its
            // bytes again) from the next request's answer, which may name
            // the wrong image: while the DUT may still write, the answer
            // waits for the first line after it, and when that line is this
            // request's path again, for as much as the answer was.
            const bool next_given = queue.size() > 1 && queue[1].given;
            const bool more = next_given && !gone && from_dut >= 0;
            std::string_view answer = std::string_view(out).substr(0, end);
            std::string_view rest = std::string_view(out).substr(end);
            size_t nl = rest.find('\n');
            bool undecided = false, repeated = !rest.empty() && !next_given;
            if (next_given && nl == std::string_view::npos) {
                undecided = more && rest.size() <= OUTPUT_LIMIT;
            } else if (next_given) {
                std::string_view first = rest.substr(0, nl);
                if (!first.empty() && first.back() == '\r')
                    first.remove_suffix(1);
                if (first == path && rest.size() < answer.size())
                    undecided = more && answer.starts_with(rest);
                else if (first == path)
                    repeated = rest.starts_with(answer);
            }
            if (repeated) {
                dut_run run;
                run.error = "more output after the answer: '" + shown(rest.substr(0, nl)) + "'";
                failed(std::move(run));
                return;
            }
            if (undecided) {
                // The next request's time counts from here.
                if (front.whole == clock::time_point{}) {
                    front.whole = clock::now();
                    queue[1].since = std::max(queue[1].since, front.whole);
                }
                break;
            }
            dut_run run;
            size_t echo_end = out.find('\n');
            std::string_view body = std::string_view(out).substr(echo_end + 1, end - echo_end - 1);
            if (body.starts_with("error ")) {
                run.how = dut_run::end::failed;
                run.error = shown(body.substr(6, body.size() - 7));
                answered(std::move(run), end); // the note names it already
                return;
            }
            save_area_t regs;
            if (!parse_outfile(std::string(body), regs)) {
                run.error = "the answer is not a complete FILE.out";
                failed(std::move(run));
                return;
            }
            run.out = body;
            run.how = dut_run::end::exited;
            run.code = 0;
            answered(std::move(run), end);
            return;
        }
        }
        int wait_ms = -1;
        if (cmd.timeout_seconds > 0) {
            // A whole answer waits no longer than the next one may take:
            // then it is taken as it is.
            const bool whole = front.whole != clock::time_point{};
            auto deadline = (whole ? queue[1].since : front.since) +
                            std::chrono::duration_cast<clock::duration>(
                                std::chrono::duration<double>(cmd.timeout_seconds));
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0 && whole) {
                gone = true;
                continue;
            }
            if (left.count() <= 0) {
                dut_run run;
                run.how = dut_run::end::timed_out;
                failed(std::move(run));
                return;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
        }
        pollfd fds[4] = {{from_dut, POLLIN, 0},
                         {err_from_dut, POLLIN, 0},
                         {watch.fd, POLLIN, 0},
                         {unwritten() ? to_dut : -1, POLLOUT, 0}};
        int n = poll(fds, 4, wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            dut_run run;
            run.error = std::string("poll: ") + strerror(errno);
            failed(std::move(run));
            return;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!read_now(err_from_dut, err))
                close_fd(err_from_dut);
            keep_tail(err);
        }
        // At the end of its standard output a DUT has no answer to give:
        // its end (or the timeout) says how it went.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !read_now(from_dut, out))
            close_fd(from_dut);
        if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && watch.ended()) {
            // Ended: what it wrote before it did may still be the answer.
            gone = true;
            if (from_dut >= 0)
                read_now(from_dut, out);
            if (scan_answer(out, path, end, why) == scan::partial) {
                ended("ended before its answer: ");
                return;
            }
        }
    }
}
