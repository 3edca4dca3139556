// A processor under test that runs memory images: a command that is given
// an image's path and prints the final registers in FILE.out's format.
// For the tools around tarnwheel (tarnwheel-bisect, campaigns); it uses the
// standard library and processes.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "find/diverge.h"
#include "run/image.h"

// The default timeout of a run: this floor, or the time the run of the
// image without templates took scaled by the instructions the image at
// hand runs (dut_timeout), whichever is longer.
inline constexpr double DUT_TIMEOUT_FLOOR = 60;
inline constexpr double DUT_TIMEOUT_FACTOR = 4;
// How long a run that timed out has to end after SIGTERM before its process
// group is killed, at most (and never longer than its timeout).
inline constexpr double DUT_GRACE_SECONDS = 5;

struct dut_command {
    // The program and its arguments.  An argument "{}" is replaced by the
    // image's path, and {bin}, {hex}, {hex32}, {elf} and {out} in any
    // argument by the paths of the files written for the run
    // (find/placeholders.h); without any of them the path is appended.
    std::vector<std::string> argv;
    double timeout_seconds = 0; // 0: wait for ever
    // The default timeout: timeout_seconds is the floor, scaled by the pace
    // of the runs of the image without templates (dut_timeout).
    bool scaled_timeout = false;
};

// The pace of the processor under test: the longest run of an image
// without templates seen by this process, and the instructions the model
// executes on that image.  Zero steps: not known yet.
struct dut_pace {
    double seconds = 0;
    uint64_t steps = 0;
};
dut_pace current_dut_pace();
// Records a run of an image without templates (a campaign hands on the
// pace its first run measured to the workers it starts).
void note_dut_pace(dut_pace p);

// The timeout of a run of an image that the model runs in `steps`
// instructions: timeout_seconds, or with scaled_timeout
// max(floor, DUT_TIMEOUT_FACTOR * pace seconds * steps / pace steps), the
// floor alone while the pace is not known.
double dut_timeout(const dut_command &cmd, uint64_t steps);

// The instructions the model executes on the image, up to its end or a
// fault.
uint64_t image_steps(const image_t &img);


struct dut_run {
    // failed: a served DUT's answer that is no result (an error line, or
    // not an answer at all), why in `error`.
    enum class end { exited, signalled, timed_out, not_started, failed };
    end how = end::not_started;
    int code = 0;      // the exit status, or the signal
    std::string out;   // standard output (at most OUTPUT_LIMIT bytes kept)
    std::string err;   // standard error (likewise)
    std::string error; // not_started, failed: why
    double seconds = 0; // from the start to the end of the command
};

inline constexpr size_t OUTPUT_LIMIT = 4 << 20;

// A --timeout value: a number of seconds above 0 (and at most a million).
// False for anything else.
inline bool parse_timeout(const char *text, double *seconds)
{
    char *end;
    errno = 0;
    double t = strtod(text, &end);
    if (errno || *end || !*text || !(t > 0) || t > 1e6)
        return false;
    *seconds = t;
    return true;
}

// The arguments for one image (BASE.bin: the other files lie beside it).
std::vector<std::string> dut_arguments(const dut_command &cmd, const std::string &image);

// Words as a shell reads them back: each one that holds anything but
// letters, digits and _./=:,+-@%^ (or is empty) in single quotes.
std::string shell_words(const std::vector<std::string> &words);

// Runs the command on one image, in a process group of its own.  It gets
// standard input from /dev/null, standard output and error into pipes, and
// no other file descriptor of the caller.  The run ends when the command
// itself exits (or at the timeout): what it wrote to the pipes by then is
// its output, and its process group is killed, so that a background child
// that holds the pipes open does not keep the answer waiting.
// At the timeout the command's group gets SIGTERM and a grace period to
// end (end_timed_out_group).
dut_run run_dut(const dut_command &cmd, const std::string &image);
dut_run run_dut(const dut_command &cmd, const std::string &image, double timeout_seconds);

// Starts `args` as run_dut starts a command: in a process group of its
// own, with standard input from `in_fd` (/dev/null when -1), standard
// output and error to `out_fd` and `err_fd`, no other descriptor of the
// caller, every signal at its default and none blocked.  Returns 0 with
// the child in `pid`, or the error number.
int spawn_dut(const std::vector<std::string> &args, int in_fd, int out_fd, int err_fd, pid_t &pid);

// ---- Processes a command leaves behind -----------------------------------
//
// A program that runs commands makes itself a child subreaper, so that
// what a command starts and leaves (a daemon in a session of its own, a
// background child) becomes its child when the command ends, and is killed
// and reaped by kill_children.  Children it had before it started (a shell
// can hand its own children on through exec) are recorded first by
// spare_children and never touched.

// Makes this process a child subreaper; false if the kernel refuses.
bool become_subreaper();

// Records the children this process has now as not its to kill.
void spare_children();

// Kills (SIGKILL) every child of this process but the spared ones, with the
// process group each one leads, and reaps them, until none is left.  Safe
// in a signal handler.
void kill_children();
// The same, but the children in `keep` (served DUTs that are still to
// serve) and their groups are left alone too.
void kill_children_except(std::span<const pid_t> keep);

// The children of this process (live or not yet reaped), at most `max` of
// them into `out`; returns their number.  Safe in a signal handler.
size_t list_children(pid_t *out, size_t max);

// A file descriptor that polls readable when the child `pid` has ended, or
// -1 where the kernel has none (before Linux 5.3).
int open_pidfd(pid_t pid);

// The end of a child as a descriptor to poll, so that a wait for it blocks
// rather than looks every few milliseconds: the child's pidfd, or where the
// kernel has none (or `pidfd` is false), a pipe that a SIGCHLD handler of
// this process writes a byte to whenever a child ends.
struct child_watch {
    pid_t pid = -1;
    int fd = -1;          // poll it for POLLIN
    bool is_pidfd = false;

    void open(pid_t child, bool pidfd = true);
    // Whether the child has ended (it is not reaped here); call it when fd
    // polls readable, and at any other time.
    bool ended();
    void close();
};

// Ends the process group of a command that has run out of time (the
// group leader `watch` watches): SIGTERM to the group, then up to
// `grace_seconds` for the command itself to exit (reading and dropping what
// it writes meanwhile to the descriptors in `drain`, so that its cleanup is
// not blocked on a full pipe), then SIGKILL to the group.  The command is
// not reaped.
void end_timed_out_group(child_watch &watch, double grace_seconds, std::span<const int> drain);

// Removes the directory `dir` and the files in it.  Safe in a signal
// handler.
void remove_flat_dir(const char *dir);

// A scratch directory for the images a command runs: TMPDIR/PREFIX.XXXXXX
// (TMPDIR or /tmp), its name in `path`.  It is held by a lock on the
// directory that this process and the children it forks share, so one
// whose lock is free has no process left that uses it: those of the same
// prefix and owner, left by a run that was killed (SIGKILL gives no chance
// to remove them), are removed first.  Returns the lock's descriptor
// (close-on-exec; kept open for as long as the directory is in use), or -1
// with errno set.  The path is also copied into `for_handlers` (the copy
// that a signal handler removes) with every signal blocked, so that no
// handler runs while the directory exists and its copy does not; a path
// too long for it leaves it empty.
int make_scratch_dir(const char *prefix, std::string &path, std::span<char> for_handlers);

// Ends the program as an ending signal `sig` does where it is caught: kills
// the children (kill_children), removes the scratch directory `dir` unless
// it is empty, and exits with 128 + sig, as a shell reports it.  Safe in a
// signal handler.
[[noreturn]] void end_by_signal(int sig, const char *dir);

// The result a run stands for: the registers it printed, or no result
// (a non-zero exit, a signal, a timeout, or output that is not a complete
// FILE.out), with how it ended and its last lines of output in the note.
void dut_outcome(const dut_run &run, outcome &out);

// ---- Runs of the images of one seed -------------------------------------
//
// The processor under test on the image of the first `count` templates of
// a seed, for the bisection (find_divergence) and for a campaign's check
// of a seed: the image is written whole (write_staged) into `dir` as
// PREFIXcount.bin, the command runs on it, and what it leaves is killed.
struct dut_server;

struct dut_count_runner {
    const dut_command *cmd = nullptr;
    dut_server *serve = nullptr; // if given, the images go to this served DUT, not to cmd
    uint64_t seed = 0;
    generator_t gen = generator_t::classic;
    std::string dir;    // where the images go
    std::string prefix; // of the file names in dir
    bool keep = false;  // keep the image and write COMMAND's output beside it (PREFIXcount.out)
    const built_testcase *full = nullptr; // if given, the seed's test case, built already
    // The note of a file that cannot be written: this text, the file's
    // name, ": " and why; of a command that cannot be started: this text,
    // then why.
    const char *write_failed = "cannot write ";
    const char *not_started = "cannot run ";

    std::vector<std::string> files; // with `keep`: the files made, in order
    std::string error;              // set by a run that gave no result at all, kept until cleared
    bool file_error = false;        // whether the last such run failed to write a file
    // A run of count 0 made early to learn the pace (a run that reached
    // the default timeout's floor before it was known), kept for the
    // search's own request of count 0.
    bool have_zero = false;
    outcome zero;
    // With `serve`: the request send_dut_count sent last, for take_dut_count.
    uint64_t ticket = 0;
    uint64_t asked = 0; // its count
};

// A run_fn (diverge.h) over a dut_count_runner: false, with the note and
// the runner's `error` set, when a file cannot be written or the command
// cannot be started.
bool run_dut_count(void *runner, uint64_t count, outcome &out);

// run_dut_count for a served DUT in two halves, so that the requests of
// several runners are in flight at once: the image written and its request
// sent, then its answer taken (the answers of the requests before it are
// kept for their own take).  Each is false as run_dut_count is.
bool send_dut_count(dut_count_runner &runner, uint64_t count, outcome &out);
bool take_dut_count(dut_count_runner &runner, outcome &out);

// A run_image_fn (find/probe.h) over a dut_count_runner: the image, which
// is no test case of a count (a probe), as PREFIX + name + ".bin" in the
// runner's directory, as run_dut_count runs one.
bool run_dut_image(void *runner, const char *name, const image_t &img, outcome &out);

// The steps of one run of run_dut_count, for runs of several counts at
// once (dut_jobs.h): the files are written (begin_count_run), the command
// runs or the served DUT is asked (do_count_run, the one step that may run
// beside others, on a thread of its own), what the run left is killed by
// the caller, and the answer is taken (end_count_run).
struct count_run {
    uint64_t count = 0;
    bool of_count = true;        // false: an image that is no test case of a count (a probe)
    dut_server *serve = nullptr; // the served DUT to ask, or none
    // The image is a file of its own, written whole and removed after the
    // run, rather than the served DUT's one file renamed to each image's
    // name: in a round of several served DUTs, each image has its name.
    bool whole = false;
    std::string base, image;     // the files' path without its suffix, and the image's
    std::vector<std::string> extra; // the other forms written for COMMAND
    uint64_t steps = 0;          // the model's instructions on the image, for the timeout
    double timeout = 0;
    dut_run r;
};
// False, with the note and the runner's `error` set, when a file cannot be
// written; nothing is left of the run then.
bool begin_count_run(dut_count_runner &c, count_run &p, outcome &out);
void do_count_run(const dut_count_runner &c, count_run &p);
// Removes the run's files (but kept ones).
void drop_count_run(const dut_count_runner &c, const count_run &p);
// False, with the note and `error` set, when the command could not be
// started or its output cannot be kept.
bool end_count_run(dut_count_runner &c, count_run &p, outcome &out);
// A run that reached the timeout's floor while the pace it is scaled by was
// not known (`pace_known` says whether it was at the run's start): count 0
// runs now if it has not (its answer kept for the search's own run of it),
// and the run again if the pace now gives it longer.
bool rerun_timed_out_early(dut_count_runner &c, const count_run &p, bool pace_known, outcome &out);
