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
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

#include "e2e.h"
#include "jenkins.h"

using namespace std::chrono_literals;

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bound on every wait for the program: start-up under the emulator takes a
// few hundred milliseconds, much more on a loaded machine.
constexpr milliseconds LONG_WAIT = 20s;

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
class pty_session {
public:
    pty_session()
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

        pid_ = fork();
        if (pid_ < 0) {
            ADD_FAILURE() << "fork: " << strerror(errno);
            return;
        }
        if (pid_ == 0) {
            // A new session with the pty as its controlling terminal, so that
            // the interrupt key signals the program.  The signals under test
            // get their default actions back: a test runner started in the
            // background by a shell would pass SIGINT on ignored.
            close(master_);
            if (login_tty(slave_) != 0)
                _exit(126);
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
                signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            exec_command(cmd);
        }
    }

    ~pty_session()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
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

    int status() const { return status_; }
    std::string transcript() const { return shown(out_); }

private:
    bool exited_meanwhile()
    {
        if (!reaped_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            reaped_ = true;
        return reaped_;
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    termios found_{};
    std::string out_;
    size_t pos_ = 0;
};

std::string killed_by(int sig) { return std::string("ended by signal ") + strsignal(sig); }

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
    for (int sig : {SIGTERM, SIGHUP}) {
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
        EXPECT_EQ(shown(s.extra(0ms)), "") << "output after the signal";
        EXPECT_EQ(attr_diff(s.attrs(), s.found()), "");
    }
}

} // namespace
