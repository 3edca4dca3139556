// tarnwheel: a random-instruction tester for 64-bit Power processors.
//
// With three arguments, FILE SEED NR_INSNS (after options that choose the
// draw and the pool), it writes FILE.bin (a memory
// image that runs the test case on a bare processor model) and FILE.out
// (the registers this host produced for it) and exits.  Otherwise it is a
// shell on the terminal.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "run/backend.h"
#include "gen/generate.h"
#include "gen/stubs.h"
#include "run/image.h"
#include "lineedit/lineedit.h"
#include "shell/console.h"
#include "files/outfile.h"
#include "shell/runner.h"
#include "shell/shell.h"
#include "files/staged_file.h"

lineedit_t rl;

namespace {

// Exit status of batch mode when a file cannot be named or written (1 is
// the mapping failure at start-up).
constexpr int EXIT_FILE_ERROR = 2;
// Exit status of batch mode when the host run of the test case faulted.
constexpr int EXIT_FAULT = 3;
// Exit status of batch mode for an unknown generator name or template
// pattern.
constexpr int EXIT_USAGE = 4;

constexpr size_t NAME_SIZE = 4096;

void file_report(const char *what, const char *name, int err)
{
    fprintf(stderr, "tarnwheel: %s %s: %s\n", what, name, strerror(err));
}

[[noreturn]] void file_error(const char *what, const char *name, int err)
{
    file_report(what, name, err);
    exit(EXIT_FILE_ERROR);
}

// FILE followed by the suffix, or a report if that does not fit the buffer.
void make_name(char (&name)[NAME_SIZE], const char *filename, const char *suffix)
{
    int n = snprintf(name, NAME_SIZE, "%s%s", filename, suffix);
    if (n < 0 || static_cast<size_t>(n) >= NAME_SIZE) {
        fprintf(stderr, "tarnwheel: cannot name %s%s: %s\n", filename, suffix,
                strerror(ENAMETOOLONG));
        exit(EXIT_FILE_ERROR);
    }
}

// The register lines of FILE.out into a staged file; 0 or the error number.
int write_out_file(staged_file &file, const uint64_t *gprs)
{
    FILE *f = fdopen(file.fd, "w");
    if (!f)
        return errno;
    file.fd = -1; // the stream owns it now
    errno = 0;
    write_out_text(f, gprs);
    // A full disk shows up only at the flush or the close.
    int err = fflush(f) != 0 || ferror(f) ? (errno ? errno : EIO) : 0;
    if (fclose(f) != 0 && err == 0)
        err = errno ? errno : EIO;
    return err;
}

// The memory image (image_layout): zero but for the branches and the code.
// 0 or the error number.
int write_image(int fd, const uint32_t *end)
{
    if (ftruncate(fd, IMAGE_SIZE) != 0)
        return errno;
    std::array<uint32_t, 2> branches;
    for (const image_piece &piece : image_layout(branches, insns_ptr, end))
        if (int err = write_all_at(fd, piece.data, piece.bytes, static_cast<long>(piece.offset)))
            return err;
    return 0;
}

// The options batch mode takes before FILE SEED NR_INSNS, each with a
// value.
bool is_batch_option(const char *arg)
{
    return strcmp(arg, "--generator") == 0 || strcmp(arg, "--enable") == 0 ||
           strcmp(arg, "--disable") == 0 || strcmp(arg, "--profile") == 0;
}

// The option pairs in [from, to): the generator and the profile first,
// then the pool switches in the order given (a wide template is reachable only in the
// wide draw), silently, as the campaign's.  A pattern that names no
// template is refused.
void apply_batch_options(char **from, char **to)
{
    profile_t profile = profile_t::power9;
    for (char **p = from; p < to; p += 2) {
        if (strcmp(p[0], "--generator") == 0 && !parse_generator(p[1], &setting::generator)) {
            fprintf(stderr, "tarnwheel: unknown generator %s (classic or wide)\n", p[1]);
            exit(EXIT_USAGE);
        }
        if (strcmp(p[0], "--profile") == 0 && !parse_profile(p[1], &profile)) {
            fprintf(stderr, "tarnwheel: unknown profile %s (power9 or portable)\n", p[1]);
            exit(EXIT_USAGE);
        }
    }
    apply_profile(profile);
    for (char **p = from; p < to; p += 2) {
        bool enable = strcmp(p[0], "--enable") == 0;
        if (!enable && strcmp(p[0], "--disable") != 0)
            continue;
        if (!insn_pattern_selects(p[1], setting::generator)) {
            fprintf(stderr, "tarnwheel: unknown template pattern '%s' (%s)\n", p[1], p[0]);
            exit(EXIT_USAGE);
        }
        switch_templates(p[1], enable, setting::generator);
    }
}

} // namespace

// Both files are written under temporary names and renamed into place when
// complete, FILE.bin first, one writer at a time: a reader finds the old
// pair or the new one.  Any failure leaves the old files as they were.
void non_interactive(const char *filename, uint64_t seed, uint64_t nr_insns)
{
    if (const char *why = refusal(nr_insns)) {
        print(why);
        return;
    }
    char bin_name[NAME_SIZE], out_name[NAME_SIZE];
    save_area_t gprs{};
    // Both names are checked before anything is written.
    make_name(out_name, filename, ".out");
    make_name(bin_name, filename, ".bin");

    testcase_request req{.mem = reinterpret_cast<uintptr_t>(mem_ptr) + 32, .save = gprs.data(),
                         .seed = seed, .nr_insns = nr_insns, .sim = true,
                         .gen = setting::generator};
    uint32_t *end = generate_testcase(insns_ptr, req, setting::insns);
    staged_file bin;
    if (int err = staged_create(bin, bin_name))
        file_error("cannot create", bin_name, err);
    if (int err = write_image(bin.fd, end)) {
        staged_discard(bin);
        file_error("cannot write", bin_name, err);
    }

    req.sim = false;
    generate_testcase(insns_ptr, req, setting::insns);
    run_fault fault;
    execute_testcase(insns_ptr, gprs.data(), mem_ptr, &fault);
    gprs[SLOT_FRAME] = 0;

    if (fault.signal) {
        // The image is what a simulator runs and stays; expected registers
        // from a run that never finished would be wrong, so none are left.
        // The fault is the result and is reported first, file problems after.
        fprintf(stderr, "tarnwheel: the host run raised %s at %016lx (word %08x); %s not written\n",
                fault_name(fault.signal), static_cast<unsigned long>(fault.addr), fault.word,
                out_name);
        dir_lock lock(bin_name);
        if (int err = staged_commit(bin))
            file_report("cannot create", bin_name, err);
        else if (unlink(out_name) != 0 && errno != ENOENT)
            file_report("cannot remove", out_name, errno);
        exit(EXIT_FAULT);
    }

    staged_file out;
    if (int err = staged_create(out, out_name)) {
        staged_discard(bin);
        file_error("cannot create", out_name, err);
    }
    if (int err = write_out_file(out, gprs.data())) {
        staged_discard(out);
        staged_discard(bin);
        file_error("cannot write", out_name, err);
    }
    dir_lock lock(bin_name);
    if (int err = staged_commit(bin)) {
        staged_discard(out);
        file_error("cannot create", bin_name, err);
    }
    if (int err = staged_commit(out)) {
        // The new image is in place: an older FILE.out must not stay beside
        // it.  What is left is what a faulting run leaves.
        unlink(out_name);
        file_error("cannot create", out_name, err);
    }
}

int main(int argc, char **argv)
{
    init_console();
    lineedit_init(&rl, lineedit_print);
    lineedit_set_execute_callback(&rl, execute);
    lineedit_set_complete_callback(&rl, lineedit_complete);
    lineedit_set_sigint_callback(&rl, sigint);
    insns_ptr = init_testcase(8704);
    mem_ptr = init_memory();

    // Batch mode: FILE SEED NR_INSNS, after any number of option pairs
    // (--generator NAME, --profile NAME, --enable PATTERN, --disable
    // PATTERN).  Whether it
    // is batch mode is decided by the count alone, before any option is
    // looked at: three arguments after the pairs.
    int first = 1;
    while (argc - first > 3 && is_batch_option(argv[first]))
        first += 2;
    if (argc - first == 3) {
        apply_batch_options(argv + 1, argv + first);
        const char *filename = argv[first];
        uint64_t seed = strtoul(argv[first + 1], nullptr, 10);
        uint64_t nr_insns = strtoul(argv[first + 2], nullptr, 10);
        non_interactive(filename, seed, nr_insns);
        exit(0);
    }

    // The shell: every byte typed goes to the line editor, and commands run
    // inside its handling of Enter.  End of input ends the program; so does
    // a failure to read, which is reported.
    for (;;) {
        int c = getchar_unbuffered();
        if (c == CONSOLE_EOF)
            exit(0);
        if (c == CONSOLE_ERROR) {
            fprintf(stderr, "tarnwheel: cannot read standard input: %s\n", strerror(errno));
            exit(EXIT_FILE_ERROR);
        }
        if (c == CONSOLE_REDRAW) {
            lineedit_redraw(&rl);
            continue;
        }
        lineedit_insert_char(&rl, c);
    }
}
