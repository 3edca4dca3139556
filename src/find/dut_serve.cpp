#include "find/dut_serve.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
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

// Writes all of `text` to the pipe `fd` with SIGPIPE held back, so that a
// DUT that is gone shows as EPIPE whatever the caller does with SIGPIPE.
bool write_request(int fd, const std::string &text)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending_before;
    sigpending(&pending_before);
    bool ok = true;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok && errno == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
        struct timespec zero {};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
    if (image_fd >= 0 && path != image_path && rename(image_path.c_str(), path.c_str()) != 0)
        drop_image();
    if (image_fd < 0) {
        image_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (image_fd < 0)
            return errno;
    }
    image_path = path;
    // Only the bytes that differ from the image before are written: most
    // of an image is the same zeros each time.
    const char *p = static_cast<const char *>(data);
    size_t from = 0, to = size;
    if (image_bytes.size() == size) {
        constexpr size_t block = 4096; // compared a block at a time
        auto same = [&](size_t at) {
            size_t n = std::min(block, size - at);
            return memcmp(p + at, image_bytes.data() + at, n) == 0;
        };
        while (from < size && same(from))
            from += block;
        while (to > from && same((to - 1) / block * block))
            to = (to - 1) / block * block;
    }
    image_bytes.assign(p, size);
    for (size_t done = from; done < to;) {
        ssize_t n = pwrite(image_fd, p + done, to - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            drop_image();
            return err;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

void dut_server::drop_image()
{
    if (image_fd < 0)
        return;
    close(image_fd);
    unlink(image_path.c_str());
    image_fd = -1;
    image_path.clear();
    image_bytes.clear();
}

bool dut_server::start(std::string &why)
{
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + strerror(errno);
        for (int *p : {in, out, err})
            for (int k = 0; k < 2; k++)
                close_fd(p[k]);
        return false;
    }
    pid_t child;
    int rc = spawn_dut(cmd.argv, in[0], out[1], err[1], child);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        why = cmd.argv[0] + ": " + strerror(rc);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return false;
    }
    pid = child;
    to_dut = in[1];
    from_dut = out[0];
    err_from_dut = err[0];
    fcntl(from_dut, F_SETFL, O_NONBLOCK);
    fcntl(err_from_dut, F_SETFL, O_NONBLOCK);
    watch.open(pid);
    nr_starts++;
    return true;
}

void dut_server::stop()
{
    close_fd(to_dut);
    if (pid > 0) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
    close_fd(from_dut);
    close_fd(err_from_dut);
    watch.close();
}

dut_run dut_server::ask(const std::string &path, void (*meanwhile)(void *), void *ctx)
{
    dut_run run;
    if (path.find('\n') != std::string::npos) {
        run.error = "the image's path " + path + " holds a line end, which a request cannot";
        return run;
    }
    if (pid > 0) {
        // What came after the last answer, or a DUT that ended since: the
        // next image gets a fresh one.
        std::string stale;
        bool open = read_now(from_dut, stale);
        if (!stale.empty() || !open || watch.ended())
            stop();
        else
            read_now(err_from_dut, stale); // standard error of the last image
    }
    if (pid <= 0 && !start(run.error))
        return run;

    auto failed = [&](const std::string &why) {
        run.how = dut_run::end::failed;
        run.error = why;
        stop();
        return run;
    };
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(cmd.timeout_seconds));
    if (!write_request(to_dut, path + "\n")) {
        // Gone before it read the request: why shows once it is reaped.
        close_fd(to_dut);
        kill(-pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        read_now(from_dut, run.out);
        read_now(err_from_dut, run.err);
        pid = -1;
        return failed("ended before it read the request: " + exit_text(status));
    }
    if (meanwhile)
        meanwhile(ctx); // the caller's work, done while the DUT runs the image

    std::string &buf = run.out;
    for (;;) {
        size_t end = 0;
        std::string why;
        switch (scan_answer(buf, path, end, why)) {
        case scan::partial:
            break;
        case scan::bad:
            return failed(why);
        case scan::registers:
        case scan::error:
            if (buf.size() > end)
                return failed("more output after the answer: '" +
                              shown(std::string_view(buf).substr(end, buf.find('\n', end) - end)) + "'");
            {
                size_t nl = buf.find('\n');
                std::string body = buf.substr(nl + 1);
                if (body.compare(0, 6, "error ") == 0) {
                    run.how = dut_run::end::failed;
                    run.error = shown(std::string_view(body).substr(6, body.size() - 7));
                    buf.clear(); // the note names it already
                    return run;
                }
                save_area_t regs;
                if (!parse_outfile(body, regs))
                    return failed("the answer is not a complete FILE.out");
                buf = body;
            }
            run.how = dut_run::end::exited;
            run.code = 0;
            return run;
        }
        int wait_ms = -1;
        if (cmd.timeout_seconds > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0) {
                run.how = dut_run::end::timed_out;
                stop();
                return run;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
        }
        pollfd fds[3] = {{from_dut, POLLIN, 0}, {err_from_dut, POLLIN, 0}, {watch.fd, POLLIN, 0}};
        int n = poll(fds, 3, wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(std::string("poll: ") + strerror(errno));
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!read_now(err_from_dut, run.err))
                close_fd(err_from_dut);
            keep_tail(run.err);
        }
        // At the end of its standard output a DUT has no answer to give:
        // its end (or the timeout) says how it went.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !read_now(from_dut, buf))
            close_fd(from_dut);
        if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && watch.ended()) {
            // Ended: what it wrote before it did may still be the answer.
            if (from_dut >= 0)
                read_now(from_dut, buf);
            if (scan_answer(buf, path, end, why) == scan::partial) {
                int status = 0;
                close_fd(to_dut);
                kill(-pid, SIGKILL);
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                pid = -1;
                if (err_from_dut >= 0)
                    read_now(err_from_dut, run.err);
                keep_tail(run.err);
                return failed("ended before its answer: " + exit_text(status));
            }
        }
    }
}
