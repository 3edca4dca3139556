/*
 * Runs a command on an image as a child process and turns its end and its output into an outcome.
 * run_dut connects both output streams to pipes, drains them until they close or the deadline
 * passes, then reaps the child. dut_outcome takes that run and either parses registers from
 * standard output or writes a note on why there are none.
 */
#include "dut.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outfile.h"

extern char **environ;

namespace {

// The last `n` lines of s, each cut to `width` characters.
std::vector<std::string> last_lines(const std::string &s, size_t n, size_t width)
{
    std::vector<std::string> lines;
    size_t end = s.size();
    while (end > 0 && s[end - 1] == '\n')
        end--;
    // Walks backwards from the end, so only the wanted lines are searched. For "a\nb\n" with n =
    // 1, end drops to 3, the line feed found at 1 gives start = 2, and the line is "b".
    while (end > 0 && lines.size() < n) {
        size_t start = s.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = s.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > width)
            line = line.substr(0, width) + "...";
        lines.insert(lines.begin(), line);
        end = start > 0 ? start - 1 : 0;
    }
    return lines;
}

void close_pair(int (&p)[2])
{
    for (int &fd : p)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

} // namespace

std::vector<std::string> dut_arguments(const dut_command &cmd, const std::string &image)
{
    std::vector<std::string> args = cmd.argv;
    bool placed = false;
    // Only an argument that is exactly "{}" is replaced, each time it occurs; "--image={}" stays
    // as it is and does not count as placed.
    for (std::string &a : args)
        if (a == "{}") {
            a = image;
            placed = true;
        }
    if (!placed)
        args.push_back(image);
    return args;
}

dut_run run_dut(const dut_command &cmd, const std::string &image)
{
    dut_run run;
    std::vector<std::string> args = dut_arguments(cmd, image);
    std::vector<char *> argv;
    // These pointers lead into the strings of args, which must stay alive and unchanged until the
    // spawn.
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps the pipes' own descriptors out of the command; the copies made by
    // adddup2 lack the flag and stay open as its output.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        run.error = std::string("pipe: ") + strerror(errno);
        close_pair(out);
        close_pair(err);
        return run;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    // Group 0 makes the child the leader of a new group numbered by its pid, so kill(-pid) also
    // reaches the processes it started that stayed in the group.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent must give up its write ends: while it held them, read would never report the end
    // of the output.
    close(out[1]);
    close(err[1]);
    out[1] = err[1] = -1;
    // posix_spawnp returns the error number rather than setting errno; run.how is still
    // not_started here.
    if (rc != 0) {
        run.error = args[0] + ": " + strerror(rc);
        close_pair(out);
        close_pair(err);
        return run;
    }

    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                       std::chrono::duration<double>(cmd.timeout_seconds));
    bool timed_out = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    while (open_fds > 0) {
        int wait_ms = -1;
        if (cmd.timeout_seconds > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                kill(-pid, SIGKILL);
                break;
            }
            // The cast to milliseconds rounds down, so 5.7 ms left gives 5; adding 1 makes poll
            // wake after the deadline and not just short of it. The cap keeps the value within
            // int.
            wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
        }
        int n = poll(fds, 2, wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                close(fds[i].fd);
                // poll passes over a negative descriptor, so the other pipe can go on alone.
                fds[i].fd = -1;
                open_fds--;
                continue;
            }
            // Output beyond the limit is still read but dropped, or the command would block on a
            // full pipe. With 4194300 bytes kept, room is 4.
            size_t room = OUTPUT_LIMIT - std::min(OUTPUT_LIMIT, sinks[i]->size());
            sinks[i]->append(buf, std::min(room, static_cast<size_t>(got)));
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    // A command may close its output and go on running.
    int status = 0;
    for (;;) {
        // The wait may block once the group has been killed or if there is no timeout; otherwise
        // it must return at once so that the deadline is checked, about every 2 ms.
        pid_t w = waitpid(pid, &status, timed_out || cmd.timeout_seconds <= 0 ? 0 : WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR)
            break;
        if (timed_out)
            continue;
        if (w == 0 && clock::now() >= deadline) {
            timed_out = true;
            kill(-pid, SIGKILL);
            continue;
        }
        if (w == 0)
            usleep(2000);
    }
    // Tested first, because the status of a run killed at the deadline would read as an ordinary
    // SIGKILL.
    if (timed_out) {
        run.how = dut_run::end::timed_out;
    } else if (WIFEXITED(status)) {
        run.how = dut_run::end::exited;
        run.code = WEXITSTATUS(status);
    } else {
        run.how = dut_run::end::signalled;
        run.code = WTERMSIG(status);
    }
    return run;
}

void dut_outcome(const dut_run &run, outcome &out)
{
    out = outcome{};
    if (run.how == dut_run::end::exited && run.code == 0 && parse_outfile(run.out, out.regs)) {
        out.what = outcome::kind::registers;
        return;
    }
    out.what = outcome::kind::none;
    std::string why;
    switch (run.how) {
    case dut_run::end::exited:
        why = run.code ? "exit status " + std::to_string(run.code)
                       : std::string("the output is not a complete FILE.out");
        break;
    case dut_run::end::signalled:
        why = std::string("killed by ") + (strsignal(run.code) ? strsignal(run.code) : "a signal");
        break;
    case dut_run::end::timed_out:
        why = "timed out";
        break;
    case dut_run::end::not_started:
        why = run.error;
        break;
    }
    std::string note = why;
    for (const std::string &l : last_lines(run.out, 4, 100))
        note += "\nout: " + l;
    for (const std::string &l : last_lines(run.err, 4, 100))
        note += "\nerr: " + l;
    // The cause leads the note, so the quoted output is what gets lost first when the text exceeds
    // the note's size.
    snprintf(out.note.data(), out.note.size(), "%s", note.c_str());
}
