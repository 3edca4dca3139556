/*
 * Runs an external command on image files as the processor under test and turns its exit and
 * output into an outcome. One run goes in three steps: the image and the other files the command
 * names are written, the command is spawned and read until it ends or its time is up (or a served
 * process is asked), and then the files are dropped and the output is parsed. Between the last
 * two, processes the run left behind are killed and reaped. The pace of past runs, the spared
 * children, the SIGCHLD pipe and several static image buffers are shared without locks, so runs
 * through these buffers must not overlap.
 */
#include "find/dut.h"
#include "find/placeholders.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <string_view>
#include <unistd.h>

#include "base/check.h"
#include "files/outfile.h"
#include "files/staged_file.h"
#include "find/dut_serve.h"

extern char **environ;

namespace {

// The last `n` lines of s, each cut to `width` characters.
std::vector<std::string> last_lines(const std::string &s, size_t n, size_t width)
{
    std::vector<std::string> lines;
    size_t end = s.size();
    while (end > 0 && s[end - 1] == '\n')
        end--;
    // Works backwards: each pass takes the text after the newline before end, then moves end onto
    // that newline. For "a\nb\n" end starts at 3; the first pass takes "b" and sets end to 1, the
    // second takes "a" and sets end to 0, which stops the loop. Blank lines inside the text count
    // towards n, those at its end do not.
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

// Ends that are already -1 are skipped, so this serves a pipe that was not made as well as one
// whose write end is closed.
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
    // The image is BASE.bin; the other files a placeholder names lie beside it.
    std::string base = image;
    // "dir/k7.bin" gives the base "dir/k7"; a name without the suffix is its own base.
    if (base.ends_with(".bin"))
        base.resize(base.size() - 4);
    return expand_placeholders(cmd.argv, base);
}

// Joins the words so that a POSIX shell splits them into the same words again. A word of letters,
// digits and a few harmless signs stands as it is, another goes in single quotes.
std::string shell_words(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &w : words) {
        if (!text.empty())
            text += ' ';
        // An empty word starts as not plain: unquoted it would vanish from the line, so it is
        // written as ''.
        bool plain = !w.empty();
        for (char ch : w)
            plain = plain && (isalnum(static_cast<unsigned char>(ch)) || strchr("_./=:,+-@%^", ch));
        if (plain) {
            text += w;
            continue;
        }
        // Nothing is special inside single quotes but the quote itself, so each one closes the
        // quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        text += '\'';
        for (char ch : w)
            text += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        text += '\'';
    }
    return text;
}

// Starts the command as the leader of a new process group and returns 0 or the error number
// itself, not -1 with errno. A negative in_fd gives it an empty standard input. The caller keeps
// its own descriptors and must close them, and must reap pid.
int spawn_dut(const std::vector<std::string> &args, int in_fd, int out_fd, int err_fd, pid_t &pid)
{
    std::vector<std::string> words = args;
    std::vector<char *> argv;
    for (std::string &a : words)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_fd < 0)
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&fa, in_fd, STDIN_FILENO);
    // File actions run in the order they are added, so the three streams are in place before
    // everything above them is closed.
    posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err_fd, STDERR_FILENO);
    // Nothing of the caller's but the three streams: not a results file,
    // not a pipe to a worker's parent.
    posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a group numbered like the child's own pid. The kill(-pid, ...) calls in
    // run_dut and end_timed_out_group depend on it to reach what the command has started.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked or ignored signal would stay so across exec. With an empty mask and default
    // actions the command can be ended by the SIGTERM that a timeout sends, whatever the caller
    // has blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc;
}

dut_run run_dut(const dut_command &cmd, const std::string &image)
{
    return run_dut(cmd, image, cmd.timeout_seconds);
}

// Runs the command once and collects its output, exit and duration. A timeout of zero or less
// means no limit. When no pipe or process could be made, run.error says why and run.how keeps its
// initial value.
dut_run run_dut(const dut_command &cmd, const std::string &image, double timeout_seconds)
{
    dut_run run;
    std::vector<std::string> args = dut_arguments(cmd, image);
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        run.error = std::string("pipe: ") + strerror(errno);
        close_pair(out);
        close_pair(err);
        return run;
    }
    pid_t pid;
    int rc = spawn_dut(args, -1, out[1], err[1], pid);
    // The write ends must go from this process, or the pipes would not come to their end when the
    // command closes its own.
    close(out[1]);
    close(err[1]);
    out[1] = err[1] = -1;
    if (rc != 0) {
        run.error = args[0] + ": " + strerror(rc);
        close_pair(out);
        close_pair(err);
        return run;
    }

    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    auto deadline = started + std::chrono::duration_cast<clock::duration>(
                                  std::chrono::duration<double>(timeout_seconds));
    bool timed_out = false;
    // The end of the command shows on its pidfd (or the SIGCHLD pipe).
    child_watch watch;
    watch.open(pid);
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {watch.fd, POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    // Reads once from pipe i: the bytes read, 0 at its end (it is closed
    // then), -1 when there is nothing for now.
    auto take = [&](int i) -> ssize_t {
        char buf[65536];
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return -1;
        // A read error other than the two above counts as the end of the pipe. The -1 put in its
        // place makes poll pass over the entry from then on.
        if (got <= 0) {
            close(fds[i].fd);
            fds[i].fd = -1;
            return 0;
        }
        // Bytes beyond OUTPUT_LIMIT are read and thrown away rather than left in the pipe, since a
        // full pipe would block the command until its timeout.
        size_t room = OUTPUT_LIMIT - std::min(OUTPUT_LIMIT, sinks[i]->size());
        sinks[i]->append(buf, std::min(room, static_cast<size_t>(got)));
        return got;
    };
    // A wake-up on the SIGCHLD pipe can come from another child, so watch.ended() has to confirm
    // that this one has ended.
    auto ended = [&]() { return (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && watch.ended(); };
    for (;;) {
        int wait_ms = -1;
        if (timeout_seconds > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                break;
            }
            // The cast to milliseconds rounds down, so one is added: with 2.7 ms left poll waits 3
            // ms and does not wake just short of the deadline. The cap keeps the value in an int.
            wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
        }
        int n = poll(fds, 3, wait_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        for (int i = 0; i < 2; i++)
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                take(i);
        // The loop ends with the command and not with its pipes, because a process it left behind
        // may hold them open for as long as it lives.
        if (ended())
            break;
    }
    run.seconds = std::chrono::duration<double>(clock::now() - started).count();
    // A command out of time is asked to end first, so that it can clean up
    // (a simulator's files, its own children).
    if (timed_out) {
        // An entry is -1 here when its pipe has ended already. The grace time is at most the
        // timeout itself, so a limit of 0.5 s adds no more than 0.5 s of waiting.
        const int drain[2] = {fds[0].fd, fds[1].fd};
        end_timed_out_group(watch, std::min(DUT_GRACE_SECONDS, timeout_seconds), drain);
    }
    // The command has exited, or is stopped now: its process group goes,
    // whatever it left holding the pipes, and what is in them by now is
    // its output.  The command's zombie keeps the group's number taken
    // until it is reaped below.
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (int i = 0; i < 2; i++) {
        if (fds[i].fd < 0)
            continue;
        // A process outside the killed group can still hold the write end, and a blocking read
        // would then wait for it. Without blocking, take returns -1 once the pipe is empty.
        fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
        // A process of another session may write on: take a bounded amount.
        for (size_t drained = 0; fds[i].fd >= 0 && drained < 2 * OUTPUT_LIMIT;) {
            ssize_t got = take(i);
            if (got <= 0)
                break;
            drained += static_cast<size_t>(got);
        }
        if (fds[i].fd >= 0)
            close(fds[i].fd);
    }
    watch.close();
    // The timeout is judged before the status: a command that exits with 0 during its grace time
    // still counts as timed out.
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

// Sends SIGTERM to the group, waits until its leader ends or the grace time is over, then sends
// SIGKILL to what is left. It does not reap the leader, so the caller must still call waitpid.
// What it reads from the drain descriptors is discarded; without that reading, a command that
// prints while it cleans up could block on a full pipe.
void end_timed_out_group(child_watch &watch, double grace_seconds, std::span<const int> drain)
{
    const pid_t pid = watch.pid;
    kill(-pid, SIGTERM);
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(grace_seconds));
    // poll ignores entries with a negative descriptor, so fewer than two pipes, or ones that have
    // ended, need no special case.
    pollfd fds[3] = {{watch.fd, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    for (size_t i = 0; i < drain.size() && i < 2; i++)
        fds[i + 1].fd = drain[i];
    while (!watch.ended()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0)
            break;
        if (poll(fds, 3, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30))) < 0 &&
            errno != EINTR)
            break;
        for (int i = 1; i < 3; i++)
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                    fds[i].fd = -1; // at its end: the caller closes it
            }
    }
    // Sent even when the leader has ended by itself, since its children may live on in the group.
    // The unreaped leader keeps the group's number from being used again.
    kill(-pid, SIGKILL);
}

namespace {
dut_pace pace_seen;
} // namespace

dut_pace current_dut_pace()
{
    return pace_seen;
}

// Of the paces noted, the one with the most seconds stays, so one quick run does not shorten later
// timeouts. A pace without steps is dropped, because dut_timeout divides by them.
void note_dut_pace(dut_pace p)
{
    if (p.steps && (!pace_seen.steps || p.seconds > pace_seen.seconds))
        pace_seen = p;
}

// Scales the time of the noted run by the number of steps, with the configured timeout as the
// lower bound. If 1000 steps took 0.2 s, an image of 50000 steps gets 10 s times
// DUT_TIMEOUT_FACTOR, or the configured time if that is longer. Until a pace is noted the
// configured time applies.
double dut_timeout(const dut_command &cmd, uint64_t steps)
{
    if (!cmd.scaled_timeout)
        return cmd.timeout_seconds;
    if (!pace_seen.steps)
        return cmd.timeout_seconds;
    double scaled = DUT_TIMEOUT_FACTOR * pace_seen.seconds * static_cast<double>(steps) /
                    static_cast<double>(pace_seen.steps);
    return std::max(cmd.timeout_seconds, scaled);
}

// Counts the instructions the model runs for the image, up to IMAGE_STEP_LIMIT. The run works on a
// copy, so the caller's image stays as it was written. The copy is static, so two calls must not
// overlap.
uint64_t image_steps(const image_t &img)
{
    static image_t copy;
    copy = img;
    model::cpu c = image_cpu(copy);
    model::run(c, IMAGE_STEP_LIMIT, ~0ull);
    return c.count;
}

// ---- Processes a command leaves behind -----------------------------------

namespace {

// A directory entry as getdents64 returns it.
struct raw_dirent {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    // The name goes on past this array up to its terminating zero. Entries differ in length, so
    // the walk in each_entry steps by reclen and not by the size of this record.
    char name[1];
};

// Calls f(name) for each entry of the directory `path`; false if it cannot
// be opened.  Only system calls: usable in a signal handler.
template <class F>
bool each_entry(const char *path, F f)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    alignas(8) char buf[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            const raw_dirent *d = reinterpret_cast<const raw_dirent *>(buf + off);
            f(d->name);
            off += d->reclen;
        }
    }
    close(fd);
    return true;
}

// Fails for an empty name, for one with anything but digits, such as "self" or "..", and for zero.
// That is how the walks over /proc pass over entries that are not processes. The bound is tested
// before each further digit, so an overlong number is refused.
bool parse_pid(const char *s, pid_t &v)
{
    if (!*s)
        return false;
    long x = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9' || x > 1 << 28)
            return false;
        x = x * 10 + (*s - '0');
    }
    v = static_cast<pid_t>(x);
    return x > 0;
}

// Appends the text `s` to the string at `p` of `size` bytes.
void append(char *p, size_t size, const char *s)
{
    // The buffer must hold a terminated string already. Text that does not fit is cut, with the
    // last byte kept for the terminator.
    size_t n = strlen(p);
    while (*s && n + 1 < size)
        p[n++] = *s++;
    p[n] = 0;
}

// Appends v, which must not be negative, in decimal. The digits come out lowest first and are then
// reversed: 407 gives 7, 0, 4. The do loop runs once for zero, so that gives "0". It uses no
// stdio, since list_children also runs in signal handlers through end_by_signal.
void append(char *p, size_t size, long v)
{
    char digits[24];
    int n = 0;
    do
        digits[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) > 0);
    char text[24];
    for (int i = 0; i < n; i++)
        text[i] = digits[n - 1 - i];
    text[n] = 0;
    append(p, size, text);
}

constexpr size_t MAX_SPARED = 256;
// The children that were there when spare_children was last called; kill_children leaves them
// alone. Children beyond MAX_SPARED are not recorded.
pid_t spared[MAX_SPARED];
size_t nr_spared = 0;

bool is_spared(pid_t pid)
{
    for (size_t i = 0; i < nr_spared; i++)
        if (spared[i] == pid)
            return true;
    return false;
}

} // namespace

// As a subreaper this process becomes the parent of descendants whose own parent has died. Without
// it they would go to init or another ancestor, and list_children would not find what a command
// left behind.
bool become_subreaper() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

// Each call replaces the list, and children started later are not in it. It belongs before the
// first run, or a process left by a command would be spared too.
void spare_children() { nr_spared = list_children(spared, MAX_SPARED); }

// Writes at most max pids of direct children and returns how many. It makes only system calls and
// restores errno, because end_by_signal reaches it from a handler.
size_t list_children(pid_t *out, size_t max)
{
    int saved = errno;
    size_t n = 0;
    bool whole = true;
    // Each thread's list of children, where the kernel keeps one.
    bool listed = each_entry("/proc/self/task", [&](const char *name) {
        pid_t tid;
        if (!parse_pid(name, tid))
            return;
        char path[64] = "/proc/self/task/";
        append(path, sizeof path, tid);
        append(path, sizeof path, "/children");
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            whole = false;
            return;
        }
        char buf[4096];
        // The number and the flag outlive one read, so a pid split between two buffers is joined:
        // "12" and then "34 " give 1234. A last number with no space after it is added behind the
        // loop.
        long cur = 0;
        bool in = false;
        for (;;) {
            ssize_t got = read(fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            for (ssize_t i = 0; i < got; i++) {
                if (buf[i] >= '0' && buf[i] <= '9') {
                    cur = cur * 10 + (buf[i] - '0');
                    in = true;
                } else if (in) {
                    if (n < max)
                        out[n++] = static_cast<pid_t>(cur);
                    cur = 0;
                    in = false;
                }
            }
        }
        if (in && n < max)
            out[n++] = static_cast<pid_t>(cur);
        close(fd);
    });
    // One thread's list that could not be opened makes the whole result incomplete, so the count
    // goes back to 0 and /proc is searched instead. Keeping the partial list would enter some
    // children twice.
    if (!listed || !whole) {
        // Otherwise every process whose parent is this one.
        n = 0;
        const pid_t self = getpid();
        each_entry("/proc", [&](const char *name) {
            pid_t pid;
            if (!parse_pid(name, pid))
                return;
            char path[64] = "/proc/";
            append(path, sizeof path, pid);
            append(path, sizeof path, "/stat");
            int fd = open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            char buf[1024];
            ssize_t got = read(fd, buf, sizeof buf - 1);
            close(fd);
            if (got <= 0)
                return;
            buf[got] = 0;
            // pid (comm) state ppid ...: the name may hold anything.
            char *p = strrchr(buf, ')');
            // After the last ')' come a space, one state letter and a space, so the parent's
            // number starts at p + 4: "812 (a) b) S 77" gives 77.
            if (!p || p[1] != ' ' || !p[2] || p[3] != ' ')
                return;
            long ppid = 0;
            for (p += 4; *p >= '0' && *p <= '9'; p++)
                ppid = ppid * 10 + (*p - '0');
            if (ppid == self && n < max)
                out[n++] = pid;
        });
    }
    errno = saved;
    return n;
}

void kill_children() { kill_children_except({}); }

// Kills and reaps every child that is neither spared nor in keep. When a child dies, its own
// children may pass to this process, so the list is read again until a round finds nothing to
// kill, for at most 100 rounds. Statuses are thrown away here, so a caller that needs one must
// wait for that child first.
void kill_children_except(std::span<const pid_t> keep)
{
    int saved = errno;
    for (int round = 0; round < 100; round++) {
        pid_t kids[512];
        size_t n = list_children(kids, sizeof kids / sizeof kids[0]), k = 0;
        for (size_t i = 0; i < n; i++) {
            bool kept = is_spared(kids[i]);
            for (pid_t p : keep)
                kept |= p == kids[i];
            if (!kept)
                kids[k++] = kids[i];
        }
        if (k == 0)
            break;
        for (size_t i = 0; i < k; i++) {
            // The first call reaches the child's group if it leads one and fails harmlessly if
            // not; the second reaches the child in either case.
            kill(-kids[i], SIGKILL);
            kill(kids[i], SIGKILL);
        }
        // A killed child stays a zombie, and in the list, until it is waited for, so without this
        // step the next round would find it again.
        for (size_t i = 0; i < k; i++)
            while (waitpid(kids[i], nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    errno = saved;
}

// Returns -1 where the system call is not known or fails; child_watch::open then falls back to the
// SIGCHLD pipe.
int open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

namespace {

// The SIGCHLD self-pipe of child_watch: made, with its handler, at the
// first watch that needs it.
int chld_pipe[2] = {-1, -1};

// The write end does not block, so the handler cannot hang when nobody reads the pipe. errno is
// put back for the code it interrupted.
extern "C" void on_child_end(int)
{
    int saved = errno;
    char b = 0;
    ssize_t ignored = write(chld_pipe[1], &b, 1); // a full pipe has a wake-up already
    (void)ignored;
    errno = saved;
}

} // namespace

// After this call fd can be polled for the end of the child. A pidfd belongs to this watch alone,
// while the SIGCHLD pipe is shared by all watches that use it and any child's end wakes it. A
// readable fd is therefore a hint, and ended() gives the answer.
void child_watch::open(pid_t child, bool pidfd)
{
    pid = child;
    fd = pidfd ? open_pidfd(child) : -1;
    is_pidfd = fd >= 0;
    if (is_pidfd)
        return;
    if (chld_pipe[0] < 0) {
        TW_CHECK(pipe2(chld_pipe, O_CLOEXEC | O_NONBLOCK) == 0);
        struct sigaction sa {};
        sa.sa_handler = on_child_end;
        sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigfillset(&sa.sa_mask);
        sigaction(SIGCHLD, &sa, nullptr);
    }
    fd = chld_pipe[0];
    // The child may have ended before the handler was there: the first poll
    // returns at once and ended() looks.
    on_child_end(SIGCHLD);
}

// Tells whether the child has ended, without waiting. WNOWAIT leaves it a zombie, so its pid and
// group number stay taken and the caller's waitpid still gets the status.
bool child_watch::ended()
{
    // The pipe is emptied before the look at the child. A child that ends after the emptying
    // writes a new byte and wakes the next poll; in the other order that byte could be swallowed
    // and the wake-up lost.
    if (!is_pidfd && fd >= 0) {
        char buf[64];
        while (read(fd, buf, sizeof buf) > 0) {
        }
    }
    // While the child still runs waitid also returns 0, but leaves si_pid zero, hence the
    // comparison with pid.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Closes a pidfd only; the SIGCHLD pipe stays open for later watches.
void child_watch::close()
{
    if (is_pidfd && fd >= 0)
        ::close(fd);
    fd = -1;
    is_pidfd = false;
}

// Removes the entries and then the directory itself. Subdirectories are not entered, and one
// inside makes rmdir fail. The passes are repeated up to three times, since entries may appear or
// be missed while the directory is being read.
void remove_flat_dir(const char *dir)
{
    int saved = errno;
    for (int round = 0; round < 3; round++) {
        int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            break;
        each_entry(dir, [&](const char *name) {
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
                unlinkat(fd, name, 0);
        });
        close(fd);
        if (rmdir(dir) == 0 || errno == ENOENT)
            break;
    }
    errno = saved;
}

namespace {

// Removes the scratch directories DIR/PREFIX.XXXXXX of this user whose lock
// no process holds.  The lock is held while they are removed, so a run that
// is making a directory of the same name meanwhile sees it go (make_scratch_dir).
void remove_stale_scratch(const std::string &dir, const std::string &prefix)
{
    const std::string lead = prefix + ".";
    each_entry(dir.c_str(), [&](const char *name) {
        // Six characters must follow the dot, as mkdtemp fills them in: with the prefix "tw",
        // "tw.a1B2c3" matches and "tw.old" does not.
        std::string_view n(name);
        if (n.size() != lead.size() + 6 || n.substr(0, lead.size()) != lead)
            return;
        std::string path = dir + "/" + name;
        // O_NOFOLLOW refuses a symbolic link of a matching name, so the clean-up does not empty a
        // directory elsewhere.
        int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st;
        // A live run holds the lock, so LOCK_NB fails at once and its directory stays. The kernel
        // gives up a dead run's lock with its descriptors, which is what marks a directory as
        // stale.
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0)
            remove_flat_dir(path.c_str());
        close(fd);
    });
}

} // namespace

// Makes a locked directory and returns its descriptor, or -1 with errno. The caller must keep the
// descriptor open as long as it uses the directory, because closing it drops the lock and lets
// another run remove everything.
int make_scratch_dir(const char *prefix, std::string &path, std::span<char> for_handlers)
{
    const char *tmp = getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    remove_stale_scratch(dir, prefix);
    // No handler may run between the making of the directory and the copy of its path into
    // for_handlers, or it would end the process without removing it.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    // EEXIST is what the caller sees when each of the 100 attempts lost its new directory to
    // another run's clean-up.
    int fd = -1, err = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        path = dir + "/" + prefix + ".XXXXXX";
        if (!mkdtemp(path.data()) || (fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
            err = errno;
            break;
        }
        // Another run's clean-up may have taken the new directory for a
        // stale one before the lock was on it: then it is gone, or going.
        struct stat held, named;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 ||
            stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            close(fd);
            fd = -1;
        }
    }
    // Emptied first, so that after a failure, or with a path too long for the buffer,
    // end_by_signal finds an empty string and removes nothing.
    if (!for_handlers.empty())
        for_handlers[0] = '\0';
    if (fd >= 0 && path.size() < for_handlers.size())
        memcpy(for_handlers.data(), path.c_str(), path.size() + 1);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0)
        errno = err;
    return fd;
}

// The children go first, so that they do not write new files into the directory while it is
// emptied. _exit runs no exit handlers, as fits a signal handler. The status follows the shell's
// custom: signal 15 gives 143.
void end_by_signal(int sig, const char *dir)
{
    kill_children();
    if (dir[0])
        remove_flat_dir(dir);
    _exit(128 + sig);
}

// Gives registers only for exit status 0 with output that parse_outfile accepts. Everything else
// becomes kind none, with the reason on the first line of the note and up to four last lines of
// each stream after it. The note is cut to its buffer.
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
    case dut_run::end::failed:
        why = run.error;
        break;
    }
    std::string note = why;
    for (const std::string &l : last_lines(run.out, 4, 100))
        note += "\nout: " + l;
    for (const std::string &l : last_lines(run.err, 4, 100))
        note += "\nerr: " + l;
    snprintf(out.note.data(), out.note.size(), "%s", note.c_str());
}

namespace {

// Records the failure in the runner and in the note, and returns false so that callers can return
// its result directly.
bool count_run_failed(dut_count_runner &c, const std::string &why, bool file, outcome &out)
{
    c.error = why;
    c.file_error = file;
    snprintf(out.note.data(), out.note.size(), "%s", why.c_str());
    return false;
}

// Writes the image in img as p.base + ".bin" (and the forms of it that
// COMMAND names; `expected_of` gives the model's result for it when a
// placeholder needs it), as begin_count_run does.
bool begin_image_run(dut_count_runner &c, count_run &p, const image_t &img,
                     const std::function<void(outcome &)> &expected_of, outcome &out)
{
    auto failed = [&](const std::string &why, bool file) { return count_run_failed(c, why, file, out); };
    p.image = p.base + ".bin";
    if (c.keep)
        c.files.push_back(p.image);
    // A served DUT's image is one file renamed and written over: a file
    // that is kept is written whole as ever.
    int written = p.serve && !c.keep && !p.whole ? p.serve->put_image(p.image, img.data(), img.size())
                                     : write_staged(p.image.c_str(), img.data(), img.size());
    if (written != 0)
        return failed(c.write_failed + p.image + ": " + strerror(written), true);
    // The other forms of the image that COMMAND names (a served DUT's
    // command is started once and names none: its requests carry the image).
    const image_placeholders named = p.serve ? image_placeholders{} : placeholders_in(c.cmd->argv);
    // The model's result is worked out only when one of these forms is named, as it costs a run of
    // the model.
    if (named.hex || named.hex32 || named.elf || named.out) {
        static outcome expected;
        expected_of(expected);
        // A model that faulted has no registers to write, so the writer gets a null pointer.
        const bool has_regs = expected.what == outcome::kind::registers;
        std::string error = write_placeholder_files(named, p.base, img, has_regs ? &expected.regs : nullptr,
                                                    p.extra);
        if (c.keep)
            c.files.insert(c.files.end(), p.extra.begin(), p.extra.end());
        // p.extra is used after a failure too: the files listed there are removed along with the
        // image, unless files are kept.
        if (!error.empty()) {
            if (!c.keep)
                for (const std::string &f : p.extra)
                    unlink(f.c_str());
            unlink(p.image.c_str());
            return failed(c.write_failed + error, true);
        }
    }
    p.timeout = c.cmd->timeout_seconds;
    if (!p.serve) {
        // Counting steps runs the model over the whole image, so it is done only when the timeout
        // is to be scaled.
        p.steps = c.cmd->scaled_timeout ? image_steps(img) : 0;
        p.timeout = dut_timeout(*c.cmd, p.steps);
    }
    return true;
}

} // namespace

// Prepares the run of p.count. When the runner holds the test case of that very count already
// built, both the image and the model's result come from it instead of being generated again. The
// image buffer is static, so preparations must not overlap.
bool begin_count_run(dut_count_runner &c, count_run &p, outcome &out)
{
    const uint64_t count = p.count;
    p.base = c.dir + "/" + c.prefix + std::to_string(count);
    static image_t img;
    if (c.full && c.full->count == count)
        put_testcase_image(img, *c.full);
    else
        build_image(img, c.seed, count, c.gen);
    return begin_image_run(c, p, img,
                           [&](outcome &e) {
                               if (c.full && c.full->count == count)
                                   model_outcome(*c.full, e);
                               else
                                   model_outcome(c.seed, count, e, c.gen);
                           },
                           out);
}

void do_count_run(const dut_count_runner &c, count_run &p)
{
    if (p.serve)
        p.r = p.serve->ask(p.image);
    else
        p.r = run_dut(*c.cmd, p.image, p.timeout);
}

void drop_count_run(const dut_count_runner &c, const count_run &p)
{
    if (c.keep)
        return;
    // A served process's image stays in place, because put_image renames and overwrites that one
    // file for the next request. One written whole is removed like any other.
    if (!p.serve || p.whole)
        unlink(p.image.c_str());
    for (const std::string &f : p.extra)
        unlink(f.c_str());
}

// Returns false only when the command was not started or a kept output could not be written, which
// stops the search. A crash, a bad exit status or a timeout is an answer of kind none and returns
// true. The files are dropped first, so the early returns leave none behind.
bool end_count_run(dut_count_runner &c, count_run &p, outcome &out)
{
    auto failed = [&](const std::string &why, bool file) { return count_run_failed(c, why, file, out); };
    const dut_run &r = p.r;
    drop_count_run(c, p);
    if (r.how == dut_run::end::not_started)
        return failed(c.not_started + r.error, false);
    if (c.keep) {
        const std::string output = p.base + ".out";
        c.files.push_back(output);
        if (int err = write_staged(output.c_str(), r.out.data(), r.out.size()))
            return failed(c.write_failed + output + ": " + strerror(err), true);
    }
    // Only a run of count 0 that exited by itself sets the pace; a killed run's time would tell
    // when it was stopped, not how fast it is.
    if (p.of_count && p.count == 0 && r.how == dut_run::end::exited)
        note_dut_pace({r.seconds, p.steps});
    dut_outcome(r, out);
    return true;
}

// A count run before any pace was known had only the configured timeout, which may be too short
// for it. Count 0 is run to learn the pace, and the count runs again if its scaled timeout is
// longer: with 5 s configured and 12 s scaled it gets a second run. Otherwise the timed-out answer
// in out stands. The second run starts with the pace known, so this does not repeat.
bool rerun_timed_out_early(dut_count_runner &c, const count_run &p, bool pace_known, outcome &out)
{
    if (p.r.how != dut_run::end::timed_out || !c.cmd->scaled_timeout || p.serve || !p.of_count ||
        p.count == 0 || pace_known)
        return true;
    if (!current_dut_pace().steps && !c.have_zero) {
        // The answer is kept in c.zero, so that the search's own request for count 0 need not run
        // it again.
        if (!run_dut_count(&c, 0, c.zero))
            return false;
        c.have_zero = true;
    }
    if (dut_timeout(*c.cmd, p.steps) > p.timeout)
        return run_dut_count(&c, p.count, out);
    return true;
}

namespace {

// What a run left behind is killed: all of it after a command's run or a
// served DUT that was stopped; what a served DUT stopped since `stops`
// left, when it runs again.
void after_run(const dut_count_runner &c, unsigned stops)
{
    if (!c.serve || !c.serve->running())
        kill_children(); // what the run left behind, or the DUT that was stopped
    else if (c.serve->stops() != stops)
        kill_children_except(std::array<pid_t, 1>{c.serve->process()});
}

} // namespace

// Sends one count to the served process without waiting; c.serve must be set. The runner remembers
// a single count and ticket, so take_dut_count must collect the answer before the next send.
bool send_dut_count(dut_count_runner &c, uint64_t count, outcome &out)
{
    count_run p;
    p.count = count;
    p.serve = c.serve;
    if (!begin_count_run(c, p, out))
        return false;
    c.asked = count;
    c.ticket = c.serve->send(p.image);
    return true;
}

bool take_dut_count(dut_count_runner &c, outcome &out)
{
    count_run p;
    p.count = c.asked;
    p.serve = c.serve;
    // The names are built again exactly as begin_count_run built them, so that end_count_run
    // treats the same files.
    p.base = c.dir + "/" + c.prefix + std::to_string(c.asked);
    p.image = p.base + ".bin";
    const unsigned stops = c.serve->stops();
    p.r = c.serve->take(c.ticket);
    after_run(c, stops);
    return end_count_run(c, p, out);
}

// Runs an image that is no test case of a count, with name in place of the number in its file
// names. Since of_count is false, it sets no pace and is not run again after a timeout.
bool run_dut_image(void *ctx, const char *name, const image_t &img, outcome &out)
{
    dut_count_runner &c = *static_cast<dut_count_runner *>(ctx);
    count_run p;
    p.of_count = false;
    p.serve = c.serve;
    p.base = c.dir + "/" + c.prefix + name;
    if (!begin_image_run(c, p, img, [&](outcome &e) { model_outcome(img, e); }, out))
        return false;
    // Read before the run: after_run compares it with the later value to see whether the served
    // process was stopped meanwhile and left processes behind.
    const unsigned stops = c.serve ? c.serve->stops() : 0;
    do_count_run(c, p);
    after_run(c, stops);
    return end_count_run(c, p, out);
}

bool run_dut_count(void *ctx, uint64_t count, outcome &out)
{
    dut_count_runner &c = *static_cast<dut_count_runner *>(ctx);
    // The stored answer is handed out once. A later request for count 0 runs the command afresh,
    // as a check that repeats a count needs.
    if (count == 0 && c.have_zero) {
        c.have_zero = false;
        out = c.zero;
        return true;
    }
    // Read before begin_count_run picks the timeout, so it tells whether that timeout could have
    // been scaled.
    const bool pace_known = current_dut_pace().steps != 0;
    count_run p;
    p.count = count;
    p.serve = c.serve;
    if (!begin_count_run(c, p, out))
        return false;
    const unsigned stops = c.serve ? c.serve->stops() : 0;
    do_count_run(c, p);
    after_run(c, stops);
    if (!end_count_run(c, p, out))
        return false;
    return rerun_timed_out_early(c, p, pace_known, out);
}
