// The shell on a pseudo-terminal: the real program (under its emulator where
// the host is not POWER) with the slave side as its standard streams, watched
// from the master side.  The terminal attributes are read on the slave while
// the program runs, so the test sees when it switches the terminal and what
// it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

#include "e2e.h"
#include "base/jenkins.h"

using namespace std::chrono_literals;

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bound on every wait for the program: start-up under the emulator takes a
// few hundred milliseconds, much more on a loaded machine.
constexpr milliseconds LONG_WAIT = 20s;

// The signals whose handling these tests look at.  Those that end the
// program by default must leave the terminal as found.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGQUIT,   SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSYS};
constexpr int SIGNALS_UNDER_TEST[] = {SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGUSR1,
                                      SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                      SIGXFSZ, SIGPWR,  SIGSYS,  SIGTSTP, SIGCONT};

const char *const NO_SWITCH = "the terminal stayed in the mode it was found in; output: ";

std::string shown(const std::string &s)
{
    std::string r;
    for (unsigned char c : s) {
        if (c == '\\')
            r += "\\\\";
        else if (c >= 32 && c < 127)
            r += static_cast<char>(c);
        else {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            r += b;
        }
    }
    return r;
}

// Differences between two attribute records in the four mode fields and the
// control characters, empty when they agree.
std::string attr_diff(const termios &got, const termios &want)
{
    std::string d;
    char b[96];
    auto field = [&](const char *name, tcflag_t g, tcflag_t w) {
        if (g != w) {
            snprintf(b, sizeof b, "%s %#o, want %#o; ", name, g, w);
            d += b;
        }
    };
    field("c_iflag", got.c_iflag, want.c_iflag);
    field("c_oflag", got.c_oflag, want.c_oflag);
    field("c_cflag", got.c_cflag, want.c_cflag);
    field("c_lflag", got.c_lflag, want.c_lflag);
    for (size_t i = 0; i < NCCS; i++)
        if (got.c_cc[i] != want.c_cc[i]) {
            snprintf(b, sizeof b, "c_cc[%zu] %d, want %d; ", i, got.c_cc[i], want.c_cc[i]);
            d += b;
        }
    return d;
}

// Where `got` first departs from `want`, with some context; empty when
// they are equal.  Keeps the report of a long output readable.
std::string mismatch(const std::string &got, const std::string &want)
{
    if (got == want)
        return "";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    const size_t from = at < 40 ? 0 : at - 40;
    return "at byte " + std::to_string(at) + ": got \"" + shown(got.substr(from, 80)) +
           "\", want \"" + shown(want.substr(from, 80)) + "\"";
}

uint64_t jenkins(const save_area_t &st) { return jenkins_checksum(st); }

// What `test_many 0 0 count` prints before its totals: test cases without
// random instructions end with the set-up values of their seed.
std::string empty_checksum_lines(unsigned count)
{
    std::string s;
    for (unsigned seed = 0; seed < count; seed++) {
        char b[48];
        snprintf(b, sizeof b, "%u %016llx\r\n", seed,
                 static_cast<unsigned long long>(jenkins(setup_state(seed))));
        s += b;
    }
    return s;
}

// One run of the program on a fresh pseudo-terminal.  The test keeps the
// slave open as well, to read its attributes at any time, also after the
// program has ended.  The destructor kills the program if it still runs.
// How the program is started on the terminal.  `own_session`: as the
// leader of a session of its own.  `job_control`: as a job of a shell does,
// in a process group of its own in the foreground, below a small
// stand-in for the shell that leads the session and passes on what waitpid
// tells it, so that the stop signals take effect as they do under a shell
// (the kernel ignores them for a group with no parent in its session).
enum class start_as { own_session, job_control };

class pty_session {
public:
    explicit pty_session(start_as how = start_as::own_session)
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << strerror(errno);
            return;
        }
        // The attributes the program finds: the kernel's defaults with output
        // processing off, so that the master reads exactly the bytes the
        // program writes, and a few settings off the defaults, so that a
        // program that "restores" some standard mode instead of what it
        // found is caught.
        termios t;
        tcgetattr(slave_, &t);
        t.c_oflag &= ~OPOST;
        t.c_iflag |= IUTF8;
        t.c_lflag &= ~ECHOCTL;
        t.c_cc[VERASE] = 8;
        t.c_cc[VKILL] = 25;
        tcsetattr(slave_, TCSANOW, &t);
        tcgetattr(slave_, &found_);

        std::vector<std::string> cmd;
        if (std::string(TARNWHEEL_EMULATOR) != "")
            cmd.push_back(TARNWHEEL_EMULATOR);
        cmd.push_back(TARNWHEEL_PROGRAM);

        int report[2] = {-1, -1};
        if (how == start_as::job_control && pipe(report) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return;
        }
        pid_t child = fork();
        if (child < 0) {
            ADD_FAILURE() << "fork: " << strerror(errno);
            return;
        }
        if (child == 0) {
            // A new session with the pty as its controlling terminal, so that
            // the interrupt key signals the program.  The signals under test
            // get their default actions back: a test runner started in the
            // background by a shell would pass SIGINT on ignored.  No core
            // files from the signals that would write one.
            close(master_);
            if (login_tty(slave_) != 0)
                _exit(126);
            for (int sig : SIGNALS_UNDER_TEST)
                signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (how == start_as::job_control)
                run_as_job(cmd, report);
            exec_command(cmd);
        }
        if (how == start_as::own_session) {
            pid_ = child;
            return;
        }
        shell_ = child;
        close(report[1]);
        report_ = report[0];
        // The stand-in first reports the program's process id.
        pollfd p = {report_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(LONG_WAIT.count())) != 1 ||
            read(report_, &pid_, sizeof pid_) != sizeof pid_) {
            ADD_FAILURE() << "the job did not start";
            pid_ = -1;
        }
    }

    ~pty_session()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            if (shell_ < 0)
                waitpid(pid_, &status_, 0);
        }
        if (shell_ > 0) {
            int st;
            waitpid(shell_, &st, 0);
            close(report_);
        }
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }

    pty_session(const pty_session &) = delete;
    pty_session &operator=(const pty_session &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const termios &found() const { return found_; }

    termios attrs() const
    {
        termios t{};
        if (tcgetattr(slave_, &t) != 0)
            ADD_FAILURE() << "tcgetattr: " << strerror(errno);
        return t;
    }

    // True once the attributes are not those found: the program does that
    // only while it waits for a byte.  The tests check what it changed.
    bool switched() const { return attr_diff(attrs(), found_) != ""; }

    void send(const std::string &bytes)
    {
        ssize_t w = write(master_, bytes.data(), bytes.size());
        if (w != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "write to the master: " << w;
    }

    // Reads what the program wrote, waiting at most `wait`; false if
    // nothing came.
    bool pump(milliseconds wait)
    {
        pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0 || !(p.revents & POLLIN))
            return false;
        char buf[4096];
        ssize_t got = read(master_, buf, sizeof buf);
        if (got <= 0)
            return false;
        out_.append(buf, static_cast<size_t>(got));
        return true;
    }

    // The next `n` bytes of output, fewer if they do not come within `wait`.
    std::string next(size_t n, milliseconds wait)
    {
        const auto end = steady::now() + wait;
        while (out_.size() - pos_ < n && steady::now() < end)
            pump(std::chrono::duration_cast<milliseconds>(end - steady::now()) + 1ms);
        std::string s = out_.substr(pos_, n);
        pos_ += s.size();
        return s;
    }

    // The output up to and including the first `marker` from the current
    // position; empty if it does not come within `wait`.
    std::string through(const std::string &marker, milliseconds wait)
    {
        const auto end = steady::now() + wait;
        size_t at;
        while ((at = out_.find(marker, pos_)) == std::string::npos && steady::now() < end)
            pump(std::chrono::duration_cast<milliseconds>(end - steady::now()) + 1ms);
        if (at == std::string::npos)
            return "";
        std::string s = out_.substr(pos_, at + marker.size() - pos_);
        pos_ = at + marker.size();
        return s;
    }

    // Whatever arrives within `wait` beyond what has been taken.
    std::string extra(milliseconds wait)
    {
        const auto end = steady::now() + wait;
        while (steady::now() < end)
            pump(std::chrono::duration_cast<milliseconds>(end - steady::now()) + 1ms);
        return out_.substr(pos_);
    }

    // Waits until the program waits for a byte, reading its output meanwhile.
    bool await_reading(milliseconds wait)
    {
        const auto end = steady::now() + wait;
        while (!switched()) {
            if (steady::now() >= end || exited_meanwhile())
                return false;
            pump(1ms);
        }
        return true;
    }

    // Waits for the end of the program; false if it still runs after `wait`.
    bool await_exit(milliseconds wait)
    {
        const auto end = steady::now() + wait;
        while (!exited_meanwhile()) {
            if (steady::now() >= end)
                return false;
            pump(5ms);
        }
        return true;
    }

    // Waits until the program stops once more than when this was last
    // called (job control only); false if it runs on after `wait` or has
    // ended.
    bool await_stop(milliseconds wait)
    {
        const auto end = steady::now() + wait;
        while (stops_ == stops_awaited_) {
            if (steady::now() >= end || exited_meanwhile())
                return false;
            pump(5ms);
        }
        stops_awaited_ = stops_;
        return stopped_;
    }

    bool stopped() { exited_meanwhile(); return stopped_; }

    int status() const { return status_; }
    std::string transcript() const { return shown(out_); }

private:
    // The stand-in for the shell: runs the program as a job in the
    // foreground and writes its process id, then every status waitpid
    // reports for it, to `report`.
    [[noreturn]] static void run_as_job(std::vector<std::string> &cmd, const int (&report)[2])
    {
        close(report[0]);
        pid_t job = fork();
        if (job < 0)
            _exit(126);
        if (job == 0) {
            close(report[1]);
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpid());
            signal(SIGTTOU, SIG_DFL);
            exec_command(cmd);
        }
        setpgid(job, job);
        if (write(report[1], &job, sizeof job) != sizeof job)
            _exit(126);
        for (;;) {
            int st;
            if (waitpid(job, &st, WUNTRACED | WCONTINUED) != job)
                _exit(126);
            if (write(report[1], &st, sizeof st) != sizeof st)
                _exit(126);
            if (WIFEXITED(st) || WIFSIGNALED(st))
                _exit(0);
        }
    }

    bool exited_meanwhile()
    {
        if (reaped_ || pid_ <= 0)
            return reaped_;
        if (shell_ < 0) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_)
                reaped_ = true;
            return reaped_;
        }
        pollfd p = {report_, POLLIN, 0};
        int st;
        while (!reaped_ && poll(&p, 1, 0) == 1 && read(report_, &st, sizeof st) == sizeof st) {
            if (WIFSTOPPED(st)) {
                stopped_ = true;
                stops_++;
            }
            else if (WIFCONTINUED(st))
                stopped_ = false;
            else {
                status_ = st;
                reaped_ = true;
            }
        }
        return reaped_;
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    pid_t shell_ = -1; // the stand-in for the shell, under job control
    int report_ = -1;  // its reports
    bool reaped_ = false;
    bool stopped_ = false;
    unsigned stops_ = 0, stops_awaited_ = 0;
    int status_ = -1;
    termios found_{};
    std::string out_;
    size_t pos_ = 0;
};

std::string killed_by(int sig) { return std::string("ended by signal ") + strsignal(sig); }

// Output after a signal that ends the program, less the line an emulator
// writes when its guest dies by a signal that dumps core.
std::string after_the_end(const std::string &out)
{
    const std::string report = "qemu: uncaught target signal ";
    if (std::string(TARNWHEEL_EMULATOR).empty() || !out.starts_with(report))
        return out;
    size_t eol = out.find('\n');
    return eol == std::string::npos ? "" : out.substr(eol + 1);
}

// How the program ended, as waitpid reported it.
std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return killed_by(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// The attributes while a byte is awaited: those found with canonical input
// and echo off, nothing else changed (the interrupt key among them).
termios reading_attrs(const termios &found)
{
    termios t = found;
    t.c_lflag &= ~(ICANON | ECHO);
    return t;
}

// Every byte on the screen comes from the line editor, once; the terminal
// driver echoes nothing, and a key is handed over without a line end.
TEST(PtyShell, KeysAreEchoedByTheEditorAloneAndArriveWithoutEnter)
{
    pty_session s;
    ASSERT_TRUE(s.started());
    EXPECT_EQ(s.next(PROMPT.size(), LONG_WAIT), PROMPT);
    ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
    EXPECT_EQ(attr_diff(s.attrs(), reading_attrs(s.found())), "");

    // Both bytes reach the line discipline while echo is off: a driver echo
    // would show each of them twice.
    s.send("ab");
    EXPECT_EQ(s.next(2, LONG_WAIT), "ab");
    EXPECT_EQ(shown(s.extra(300ms)), "");

    // One key, no line end: in canonical mode it would sit in the driver.
    ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
    s.send("x");
    EXPECT_EQ(s.next(1, 5s), "x");
    EXPECT_EQ(shown(s.extra(300ms)), "");

    // The editor holds what was typed: Ctrl-R redraws the line.
    ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
    s.send("\x12");
    const std::string redraw = "\r\n" + PROMPT + "abx\033[K";
    EXPECT_EQ(s.next(redraw.size(), 5s), redraw);
    EXPECT_EQ(shown(s.extra(300ms)), "");
    EXPECT_EQ(attr_diff(s.attrs(), reading_attrs(s.found())), "");
}

// While a command runs the terminal is as the program found it; the
// interrupt key, while a byte is awaited, ends the program by SIGINT and
// leaves the terminal as found too.
TEST(PtyShell, AttributesAsFoundWhileACommandRunsAndAfterCtrlC)
{
    // About two seconds under the emulator.
    constexpr unsigned count = 3000;
    pty_session s;
    ASSERT_TRUE(s.started());
    EXPECT_EQ(s.next(PROMPT.size(), LONG_WAIT), PROMPT);
    ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
    EXPECT_EQ(attr_diff(s.attrs(), reading_attrs(s.found())), "");

    const std::string line = "test_many 0 0 " + std::to_string(count);
    s.send(line + "\r");
    EXPECT_EQ(s.next(line.size() + 2, LONG_WAIT), line + "\r\n");

    // From the line end on the command runs.  To look at the terminal at a
    // moment that is certainly inside the command, stop the output with the
    // terminal's stop key (IXON is on): the program then blocks in its next
    // write.  Once nothing more arrives, everything it wrote before is here;
    // as long as the totals are not among it, the command was still running
    // while the attributes were read.  The start key lets it go on.
    const std::string results = empty_checksum_lines(count);
    const std::string totals = "timebase delta = ";
    std::string got;
    unsigned samples = 0;
    for (unsigned seed : {100u, 1000u, 2000u}) {
        SCOPED_TRACE("stopped after seed " + std::to_string(seed));
        const std::string upto = s.through("\r\n" + std::to_string(seed) + " ", LONG_WAIT);
        ASSERT_NE(upto, "") << mismatch(got + s.extra(0ms), results);
        got += upto;
        s.send("\x13");
        std::string first_difference;
        auto quiet_since = steady::now();
        const auto end = quiet_since + LONG_WAIT;
        while (steady::now() - quiet_since < 500ms && steady::now() < end) {
            const std::string d = attr_diff(s.attrs(), s.found());
            samples++;
            if (!d.empty() && first_difference.empty())
                first_difference = d;
            if (s.pump(2ms)) {
                got += s.next(1 << 20, 0ms);
                quiet_since = steady::now();
            }
        }
        ASSERT_LT(steady::now(), end) << "the output did not stop";
        ASSERT_EQ(got.find(totals), std::string::npos) << "the command ended before the check";
        EXPECT_EQ(first_difference, "");
        s.send("\x11");
    }
    EXPECT_GE(samples, 100u);

    got += s.through(PROMPT, LONG_WAIT);
    EXPECT_EQ(mismatch(got.substr(0, results.size()), results), "");
    const std::regex tail("timebase delta = [0-9]+, # instructions = " +
                          std::to_string(262 * count) + "\r\n\033\\[32mtarnwheel >\033\\[0m ");
    EXPECT_TRUE(got.size() >= results.size() &&
                std::regex_match(got.substr(results.size()), tail))
        << shown(got.substr(std::min(got.size(), results.size())).substr(0, 200));

    // Back at the prompt the program awaits the next byte as before.
    ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
    EXPECT_EQ(attr_diff(s.attrs(), reading_attrs(s.found())), "");

    s.send("\x03");
    ASSERT_TRUE(s.await_exit(LONG_WAIT)) << "Ctrl-C did not end the program";
    EXPECT_EQ(describe(s.status()), killed_by(SIGINT));
    EXPECT_EQ(shown(s.extra(0ms)), "") << "output after the interrupt";
    EXPECT_EQ(attr_diff(s.attrs(), s.found()), "");
}

// A signal sent from outside while a byte is awaited: the program ends by
// that signal and the terminal is left as found.
TEST(PtyShell, TerminatedWhileWaitingLeavesTheTerminalAsFound)
{
    for (int sig : ENDING_SIGNALS) {
        SCOPED_TRACE(strsignal(sig));
        pty_session s;
        ASSERT_TRUE(s.started());
        EXPECT_EQ(s.next(PROMPT.size(), LONG_WAIT), PROMPT);
        // Something typed first, so that the signal meets a program that has
        // been through the switch and back before.
        ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
        s.send("ab");
        EXPECT_EQ(s.next(2, LONG_WAIT), "ab");
        ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
        ASSERT_EQ(kill(s.pid(), sig), 0);
        ASSERT_TRUE(s.await_exit(LONG_WAIT)) << "the program outlived the signal";
        EXPECT_EQ(describe(s.status()), killed_by(sig));
        EXPECT_EQ(shown(after_the_end(s.extra(0ms))), "") << "output after the signal";
        EXPECT_EQ(attr_diff(s.attrs(), s.found()), "");
    }
}

// Ctrl-Z while a byte is awaited, under a shell's job control: the program
// stops with the terminal as found, so the shell has its terminal back.
// After fg (the shell continues the job) the terminal is switched again, the
// prompt and the half-typed line are drawn anew, and typing goes on where
// it was: the keys are echoed once and join the line.
TEST(PtyShell, CtrlZStopsWithTheTerminalAsFoundAndFgRedrawsTheLine)
{
    pty_session s(start_as::job_control);
    ASSERT_TRUE(s.started());
    EXPECT_EQ(s.next(PROMPT.size(), LONG_WAIT), PROMPT);
    ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
    s.send("show in");
    EXPECT_EQ(s.next(7, LONG_WAIT), "show in");
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE("stop " + std::to_string(round + 1));
        ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
        s.send("\x1a"); // the terminal's suspend key
        ASSERT_TRUE(s.await_stop(LONG_WAIT)) << "Ctrl-Z did not stop the program";
        EXPECT_EQ(attr_diff(s.attrs(), s.found()), "") << "the terminal while stopped";
        EXPECT_EQ(shown(s.extra(200ms)), "") << "output while stopped";
        // fg: the shell continues the job's process group.
        ASSERT_EQ(kill(-s.pid(), SIGCONT), 0);
        const std::string redraw = "\r\n" + PROMPT + "show in\033[K";
        EXPECT_EQ(shown(s.next(redraw.size(), LONG_WAIT)), shown(redraw));
        ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
        EXPECT_EQ(attr_diff(s.attrs(), reading_attrs(s.found())), "");
    }
    s.send("sns\r");
    const std::string rest = "sns\r\ninsns 0\r\n" + PROMPT;
    EXPECT_EQ(shown(s.next(rest.size(), LONG_WAIT)), shown(rest));
    EXPECT_EQ(shown(s.extra(300ms)), "");
    EXPECT_FALSE(s.stopped());
}

// SIGCONT without a stop before it (kill -CONT, or a stop by SIGSTOP that
// the program cannot see): the wait for a key is interrupted; it goes on
// after the terminal is switched and the line drawn again.
TEST(PtyShell, ContinueWhileWaitingRedrawsAndReadsOn)
{
    pty_session s;
    ASSERT_TRUE(s.started());
    EXPECT_EQ(s.next(PROMPT.size(), LONG_WAIT), PROMPT);
    ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
    s.send("show in");
    EXPECT_EQ(s.next(7, LONG_WAIT), "show in");
    ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
    ASSERT_EQ(kill(s.pid(), SIGCONT), 0);
    const std::string redraw = "\r\n" + PROMPT + "show in\033[K";
    EXPECT_EQ(shown(s.next(redraw.size(), LONG_WAIT)), shown(redraw));
    ASSERT_TRUE(s.await_reading(LONG_WAIT)) << NO_SWITCH << s.transcript();
    EXPECT_EQ(attr_diff(s.attrs(), reading_attrs(s.found())), "");
    s.send("sns\r");
    const std::string rest = "sns\r\ninsns 0\r\n" + PROMPT;
    EXPECT_EQ(shown(s.next(rest.size(), LONG_WAIT)), shown(rest));
}

} // namespace
