/*
 * Starts programs as child processes and gives tests the helpers that read and compare what those
 * leave behind. A foreground run goes through one function that forks, feeds standard input,
 * collects both output streams and reaps the child before returning. A background run is split in
 * two: start_background hands back a process id and the read end of a pipe, and finish_background
 * must later be given both, since it reaps the child and closes the pipe. The remaining helpers
 * cut text into lines, scan /proc for processes by command line, write scripts into a temp_dir and
 * build expected register states.
 */
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <stdexcept>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "run/backend.h"
#include "fake_console.h"
#include "gen/generate.h"
#include "base/jenkins.h"
#include "base/lfsr.h"

bool program_result::exited(int code) const
{
    // WEXITSTATUS means something only for a normal exit, so WIFEXITED has to be tested first; a
    // process ended by a signal matches no code.
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool program_result::killed() const
{
    // qemu-user re-raises the guest's fatal signal on itself.
    return WIFSIGNALED(status);
}

namespace {
program_result run(std::vector<std::string> cmd, const std::string &input, const std::string &cwd);
}

void exec_command(std::vector<std::string> &cmd)
{
    // The pointers refer to the strings inside `cmd`, which therefore must stay unchanged until
    // execvp has replaced the process.
    std::vector<char *> argv;
    for (std::string &a : cmd)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // execvp returns only on failure. _exit then ends the child without flushing the stdio buffers
    // it copied from the parent at fork, which would write the parent's pending output a second
    // time.
    execvp(argv[0], argv.data());
    _exit(127);
}

uint64_t jenkins_checksum(const save_area_t &st)
{
    // Each slot is split by shifts with its low half first, so the word order does not depend on
    // the byte order of the host: a slot of 0x0000000100000002 gives the words 2, 1. The length
    // passed to jhash2 counts 32-bit words, not bytes.
    uint32_t w[2 * NR_SAVE_SLOTS];
    for (size_t n = 0; n < NR_SAVE_SLOTS; n++) {
        w[2 * n] = static_cast<uint32_t>(st[n]);
        w[2 * n + 1] = static_cast<uint32_t>(st[n] >> 32);
    }
    return jhash2(w, 2 * NR_SAVE_SLOTS, 0);
}

std::vector<std::string> listed_names(uint64_t seed, uint64_t count)
{
    static std::array<uint32_t, MAX_TESTCASE_WORDS> code;
    save_area_t save{};
    // The result is dropped on purpose: it clears out earlier console text, so that the listing
    // parsed below comes from this call alone.
    fake_console::take();
    generate_testcase(code.data(), MEMPAGE_BASE + 32, save.data(), seed, count, true, false,
                      nullptr);
    std::istringstream listing(fake_console::take());
    std::vector<std::string> names;
    std::string word, name;
    // The listing is read as pairs of words, of which the second is the name; a single word left
    // over at the end adds nothing.
    while (listing >> word >> name)
        names.push_back(name);
    return names;
}

program_result run_program(const std::vector<std::string> &args, const std::string &input,
                           const std::string &cwd)
{
    std::vector<std::string> cmd;
    if (std::string(TARNWHEEL_EMULATOR) != "")
        cmd.push_back(TARNWHEEL_EMULATOR);
    cmd.push_back(TARNWHEEL_PROGRAM);
    cmd.insert(cmd.end(), args.begin(), args.end());
    return run(cmd, input, cwd);
}

program_result run_command(const std::string &program, const std::vector<std::string> &args,
                           const std::string &input, const std::string &cwd)
{
    std::vector<std::string> cmd{program};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return run(cmd, input, cwd);
}

namespace {
program_result run(std::vector<std::string> cmd, const std::string &input, const std::string &cwd)
{

    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop its copy of in[1] in particular: while it holds a write end of its
        // own standard input, it would never read end of file there.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        // The directory changes in the child only, so the test process keeps its own. A relative
        // program path containing a slash is looked up from `cwd`, and a failed chdir gives the
        // same status 127 as a failed exec.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        exec_command(cmd);
    }
    // With its own copies of the write ends open, the parent would never see end of file on out[0]
    // and err[0], and the loop below would not finish normally.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // POLLOUT promises room for some bytes, not for all the input. A blocking write could stall
    // here while the child stalls on a full output pipe that nobody reads.
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    program_result r;
    size_t written = 0;
    // Without input the child gets end of file at once; -1 marks the descriptor as closed and
    // keeps it out of the poll set.
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        // The limit is 120 s without an event on any descriptor and starts anew with each pass, so
        // it does not bound the whole run.
        int n = poll(p, in[1] >= 0 ? 3 : 2, 120000);
        if (n <= 0)
            break;
        char buf[4096];
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            if (got <= 0) {
                (i == 0 ? out_open : err_open) = false;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
        }
        if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // A write may be partial: if the pipe takes 65536 of 100000 bytes, the next one starts
            // at offset 65536 with 34464 to go. A failed write gives up the rest of the input.
            ssize_t w = write(in[1], input.data() + written, input.size() - written);
            if (w > 0)
                written += static_cast<size_t>(w);
            if (w < 0 || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    waitpid(pid, &r.status, 0);
    return r;
}
} // namespace

temp_dir::temp_dir()
{
    // mkdtemp fills in the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/tarnwheel-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

temp_dir::~temp_dir()
{
    // FTW_DEPTH visits contents before their directory, which can only be removed empty. FTW_PHYS
    // removes symbolic links themselves, such as the one write_script makes, instead of following
    // them.
    nftw(
        path_.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string &path, bool *exists)
{
    std::ifstream f(path, std::ios::binary);
    // Tells a missing file from an empty one, as both return an empty string.
    if (exists)
        *exists = static_cast<bool>(f);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    // A fatal assertion only leaves this function; the calling test goes on unless it checks for
    // the failure.
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::vector<std::string> split_at(const std::string &text, const std::string &end)
{
    std::vector<std::string> pieces;
    size_t pos = 0;
    // "a\n\nb" split at "\n" gives "a", "" and "b", while "a\n" gives just "a". `end` must not be
    // empty, or `pos` would stop advancing.
    while (pos < text.size()) {
        size_t at = text.find(end, pos);
        if (at == std::string::npos)
            at = text.size();
        pieces.push_back(text.substr(pos, at - pos));
        pos = at + end.size();
    }
    return pieces;
}

std::vector<std::string> lines_of(const std::string &text) { return split_at(text, "\n"); }

std::vector<std::string> console_lines(const std::string &text)
{
    std::vector<std::string> lines = lines_of(text);
    for (std::string &l : lines)
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
    return lines;
}

std::string without_summary(const std::string &err)
{
    static const std::regex summary(
        "tarnwheel-campaign: summary: [0-9]+ tests, [0-9]+ tests/s, [0-9]+ faults, [0-9]+ differences, "
        "[0-9]+\\.[0-9] s elapsed");
    std::string rest;
    int found = 0;
    for (const std::string &line : lines_of(err)) {
        if (line.starts_with("tarnwheel-campaign: summary: ")) {
            EXPECT_TRUE(std::regex_match(line, summary)) << line;
            found++;
        } else {
            // Every kept line gets a newline, even a last one that had none in `err`.
            rest += line + "\n";
        }
    }
    EXPECT_EQ(found, 1) << "one summary line in:\n" << err;
    return rest;
}

std::vector<std::string> result_lines(const std::string &file)
{
    std::vector<std::string> r;
    for (const std::string &l : lines_of(file))
        if (!l.empty() && l[0] != '#')
            r.push_back(l);
    return r;
}

std::string join(const std::vector<std::string> &v, const std::string &after)
{
    std::string s;
    for (const std::string &x : v)
        s += x + after;
    return s;
}

std::vector<process_entry> process_entries_matching(const std::string &marker)
{
    std::vector<process_entry> found;
    DIR *d = opendir("/proc");
    while (dirent *e = d ? readdir(d) : nullptr) {
        // atoi gives 0 for entries that are not process ids, such as "self". This process is left
        // out because its own command line could hold the marker.
        int pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        // A process that ended since readdir reads as an empty string. The marker is compared
        // while NUL bytes still separate the arguments, so one containing a blank does not match
        // across two arguments.
        std::string cmdline = read_file("/proc/" + std::string(e->d_name) + "/cmdline");
        if (cmdline.find(marker) == std::string::npos)
            continue;
        // The arguments end in NUL bytes.
        while (!cmdline.empty() && cmdline.back() == '\0')
            cmdline.pop_back();
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        found.push_back({pid, cmdline});
    }
    if (d)
        closedir(d);
    return found;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::vector<std::string> sorted_names_in(const std::string &dir)
{
    std::vector<std::string> names = names_in(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> processes_matching(const std::string &marker)
{
    std::vector<std::string> lines;
    for (const process_entry &p : process_entries_matching(marker))
        lines.push_back(p.cmdline);
    return lines;
}

save_area_t state_of(const std::array<uint64_t, 32> &r)
{
    save_area_t st{};
    for (unsigned i = 1; i <= 30; i++)
        st[i] = r[i];
    // GPR0 and GPR31 share slot 0: r[0] = 5 and r[31] = 3 give 6. Slots not set here stay zero
    // from the initializer.
    st[0] = r[0] ^ r[31];
    return st;
}

save_area_t setup_state(uint64_t seed)
{
    return state_of(setup_registers(seed));
}

bool no_process_left(const std::string &marker, std::string *left)
{
    // Processes being killed take a moment to go (a campaign's workers end
    // after it, say); ones that stay are what the check is for.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string found;
        for (const process_entry &p : process_entries_matching(marker))
            found += std::to_string(p.pid) + ": " + p.cmdline + "\n";
        if (found.empty())
            return true;
        // The deadline is tested after a scan, so the processes reported are those of the latest
        // scan, not of an earlier one.
        if (std::chrono::steady_clock::now() >= deadline) {
            if (left)
                *left = found;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

background_program start_background(std::vector<std::string> cmd, const std::string &tmpdir)
{
    int err[2];
    if (pipe(err) != 0)
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        setpgid(0, 0);
        if (!tmpdir.empty())
            setenv("TMPDIR", tmpdir.c_str(), 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err[1], 2);
        close(null);
        close(err[0]);
        close(err[1]);
        exec_command(cmd);
    }
    // Parent and child both set the group, since either may run first; this way it exists before
    // finish_background can signal it.
    setpgid(pid, pid);
    close(err[1]);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    return {pid, err[0]};
}

int finish_background(background_program &p, std::string *err, int limit_seconds)
{
    // Standard error is read as it comes, without waiting for its end,
    // which a process left behind could hold off.
    std::string text;
    auto take = [&]() {
        char buf[4096];
        // The descriptor is non-blocking, so this stops when the pipe is drained for now as well
        // as at end of file.
        for (ssize_t n; (n = read(p.err_fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    int status = 0;
    for (;;) {
        take();
        pid_t w = waitpid(p.pid, &status, WNOHANG);
        if (w == p.pid || (w < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The negative id signals the whole group, including children of the program. This
            // happens only at the deadline: after a normal end, processes left behind keep
            // running, and no_process_left can find them.
            kill(-p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            text += "(killed: it did not end in " + std::to_string(limit_seconds) + " s)\n";
            break;
        }
        // Wakes early when output arrives, and otherwise paces the checks for the program's end at
        // 10 ms.
        pollfd pf{p.err_fd, POLLIN, 0};
        poll(&pf, 1, 10);
    }
    // Collects what was written between the last read and the end of the program.
    take();
    close(p.err_fd);
    p.err_fd = -1;
    if (err)
        *err = text;
    return status;
}

std::string write_script(const temp_dir &dir, const std::string &name, std::string body)
{
    const std::string sleeper = dir.file("sleeper");
    struct stat st;
    // lstat sees the link itself, so a second script in the same directory reuses it.
    if (lstat(sleeper.c_str(), &st) != 0) {
        const char *sleep = access("/usr/bin/sleep", X_OK) == 0 ? "/usr/bin/sleep" : "/bin/sleep";
        if (symlink(sleep, sleeper.c_str()) != 0)
            throw std::runtime_error("symlink");
    }
    for (size_t at; (at = body.find("@DIR@")) != std::string::npos;)
        body.replace(at, 5, dir.path());
    const std::string path = dir.file(name);
    // The temporary stream is closed at the end of this statement, so the script is complete and
    // no longer open for writing when a test executes it.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
}

std::string write_served_script(const temp_dir &dir, const std::string &name, const std::string &command)
{
    // `$$` is the shell's process id, giving one marker file per server process however many
    // requests it answers. `IFS=` and `-r` keep blanks and backslashes in the path as sent.
    return write_script(dir, name,
                        ": > @DIR@/served.$$\n"
                        "while IFS= read -r path; do\n"
                        "    printf '%s\\n' \"$path\"\n"
                        "    " + command + " \"$path\" || printf 'error exit status %s\\n' $?\n"
                        "done\n");
}

std::vector<std::string> emulated(const std::string &emulator, const std::vector<std::string> &words)
{
    std::vector<std::string> cmd;
    if (!emulator.empty())
        cmd.push_back(emulator);
    cmd.insert(cmd.end(), words.begin(), words.end());
    return cmd;
}
