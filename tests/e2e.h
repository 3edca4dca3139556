// Runs the real POWER program (under its emulator where the host is not
// POWER) and captures exactly the bytes it writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gen/stubs.h"
#include "setup_values.h"

struct program_result {
    std::string out;
    std::string err;
    int status = -1; // as waitpid reports it
    bool exited(int code) const;
    bool killed() const; // ended by a signal (for an emulator: any abnormal end)
};

// Runs the POWER program (under its emulator) with `args`, feeds `input` on
// standard input and closes it.
program_result run_program(const std::vector<std::string> &args, const std::string &input = "",
                           const std::string &cwd = "");

// The same for a program of this host.
program_result run_command(const std::string &program, const std::vector<std::string> &args,
                           const std::string &input = "", const std::string &cwd = "");

// A fresh temporary directory, removed with its contents at destruction.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path, bool *exists = nullptr);
// Writes `bytes` to the file, replacing what it held; a failure to open it
// fails the test.
void write_file(const std::string &path, const std::string &bytes);

// The pieces of `text` between the separators `end`, each without its
// `end`; a last piece without one counts too, an empty one after the last
// `end` does not.
std::vector<std::string> split_at(const std::string &text, const std::string &end);
// The lines of `text`, split at "\n" (a "\r" before it stays).
std::vector<std::string> lines_of(const std::string &text);
// The same with a "\r" at the end of a line taken off: a console's lines.
std::vector<std::string> console_lines(const std::string &text);
// The lines of a results file but its "#" lines and empty ones.
std::vector<std::string> result_lines(const std::string &file);

// A campaign's standard error (not a terminal) without its summary line
// ("tarnwheel-campaign: summary: N tests, R tests/s, F faults, D
// differences, S s elapsed"), which a run that got to its seeds writes
// once; a failure of the calling test when it is missing or malformed.
std::string without_summary(const std::string &err);
// The strings, each followed by `after`.
std::string join(const std::vector<std::string> &v, const std::string &after = " ");

// The names in a directory but . and .., in the order it lists them; none
// for a directory that cannot be read.
std::vector<std::string> names_in(const std::string &dir);

// The command line that runs `words` under `emulator` (a POWER program off
// POWER, e.g. qemu-ppc64le), or as they are when emulator is empty.
std::vector<std::string> emulated(const std::string &emulator, const std::vector<std::string> &words);
// The same in sorted order.
std::vector<std::string> sorted_names_in(const std::string &dir);

// A program started in the background in a process group of its own (as a
// shell job), standard input and output /dev/null, standard error into a
// pipe, and TMPDIR set to `tmpdir` unless that is empty.
struct background_program {
    pid_t pid = -1;
    int err_fd = -1;
};
background_program start_background(std::vector<std::string> cmd, const std::string &tmpdir = "");

// Waits for it to end, and kills its process group if it has not after
// `limit_seconds`; returns the status as waitpid reports it and what it
// wrote to standard error in `err`.
int finish_background(background_program &p, std::string *err = nullptr, int limit_seconds = 60);

// Writes the /bin/sh script DIR/NAME, executable, with `body` after its
// first line; "@DIR@" in it stands for DIR.  DIR/sleeper is sleep(1) under
// a name that holds DIR, so that no_process_left(DIR) sees it.
std::string write_script(const temp_dir &dir, const std::string &name, std::string body);

// A served DUT made of a per-image COMMAND (a shell word list): DIR/NAME
// reads request lines, answers each with its path and COMMAND's output
// for it (or an error line with COMMAND's status), and marks each of its
// processes with a file DIR/served.PID, so a test can count them.
std::string write_served_script(const temp_dir &dir, const std::string &name, const std::string &command);

// True when no process's command line holds `marker` (a test's temporary
// directory, say), waiting a while for ones that are being killed; false,
// with the command lines left in `left`, if some remain.
bool no_process_left(const std::string &marker, std::string *left = nullptr);

// The processes (other than this one) whose command line contains
// `marker`, such as a test's own temporary directory: their command lines,
// the arguments joined by blanks.  A zombie has no command line any more
// and is not among them.
std::vector<std::string> processes_matching(const std::string &marker);
// The same, with the process ids.
struct process_entry {
    int pid;
    std::string cmdline;
};
std::vector<process_entry> process_entries_matching(const std::string &marker);

// Replaces a forked child by `cmd` (the program and its arguments); exit
// status 127 if that fails.
[[noreturn]] void exec_command(std::vector<std::string> &cmd);

// The Jenkins checksum of a register state, as the runner prints it.
uint64_t jenkins_checksum(const save_area_t &st);

// The template names a test case lists, in order (host form, the pool as
// it stands in this process).
std::vector<std::string> listed_names(uint64_t seed, uint64_t count);

// The prompt the shell prints before every line.
inline const std::string PROMPT = "\033[32mtarnwheel >\033[0m ";

// The register state a test case with no random instructions ends with:
// the boundary values that the seed chose, slot 0 = GPR0 ^ GPR31, CR, LR,
// CTR and XER zero.  Computed here from the seed directly.
save_area_t setup_state(uint64_t seed);
// The save area for final registers r0..r31 and zero CR, LR, CTR and XER.
save_area_t state_of(const std::array<uint64_t, 32> &r);

