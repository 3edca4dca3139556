// tarnwheel: a random-instruction tester for 64-bit Power processors.
//
// With three arguments, FILE SEED NR_INSNS, it writes FILE.bin (a memory
// image that runs the test case on a bare processor model) and FILE.out
// (the registers this host produced for it) and exits.  Otherwise it is a
// shell on the terminal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "backend.h"
#include "check.h"
#include "generate.h"
#include "helpers.h"
#include "lineedit/lineedit.h"
#include "mystdio.h"
#include "runner.h"
#include "shell.h"

lineedit_t rl;

namespace {

// Exit status of batch mode when a file cannot be named or written (1 is
// the mapping failure at start-up).
constexpr int EXIT_FILE_ERROR = 2;
// Exit status of batch mode when the host run of the test case faulted.
constexpr int EXIT_FAULT = 3;

constexpr size_t NAME_SIZE = 4096;

[[noreturn]] void file_error(const char *what, const char *name, int err)
{
    fprintf(stderr, "tarnwheel: %s %s: %s\n", what, name, strerror(err));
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

void write_out_file(const char *name, const uint64_t *gprs)
{
    FILE *f = fopen(name, "w");
    if (!f)
        file_error("cannot create", name, errno);
    for (unsigned long n = 0; n <= 30; n++)
        fprintf(f, "GPR%lu %016lX\n", n, static_cast<unsigned long>(gprs[n]));
    fputs("GPR31 \n", f);
    for (size_t n = SLOT_CR; n <= SLOT_XER; n++)
        fprintf(f, "%s %016lX\n", extra_names[n - SLOT_CR], static_cast<unsigned long>(gprs[n]));
    fputc('\n', f);
    // A full disk shows up only here: report it rather than leave a short file.
    if (ferror(f) | (fclose(f) != 0))
        file_error("cannot write", name, errno ? errno : EIO);
}

} // namespace

// An unconditional relative branch without link: b offset.
uint32_t create_branch(int64_t offset)
{
    return 0x48000000u | (static_cast<uint32_t>(offset) & 0x03fffffcu);
}

void non_interactive(const char *filename, uint64_t seed, uint64_t nr_insns)
{
    if (const char *why = refusal(nr_insns)) {
        print(why);
        return;
    }
    char name[NAME_SIZE];
    save_area_t gprs{};
    // Both names are checked before anything is written.
    make_name(name, filename, ".out");
    make_name(name, filename, ".bin");

    uint32_t *end = generate_testcase(insns_ptr, reinterpret_cast<uintptr_t>(mem_ptr) + 32,
                                      gprs.data(), seed, nr_insns, setting::insns, true, nullptr);

    int fd = open(name, O_RDWR | O_CREAT | O_TRUNC, 0666);
    TW_CHECK(ftruncate(fd, MEMPAGE_BASE+MEMPAGE_SIZE) == 0);
    const ssize_t branch_bytes = sizeof(uint32_t);
    uint32_t branch_insn;
    lseek(fd, 0, SEEK_SET);
    branch_insn = create_branch(TESTCASE_BASE);
    TW_CHECK_TEXT(write(fd, &branch_insn, branch_bytes) == branch_bytes,
                  "write(fd, &branch_insn, sizeof(branch_insn)) == sizeof(branch_insn)");
    lseek(fd, 0x100, SEEK_SET);
    branch_insn = create_branch(TESTCASE_BASE - 0x100);
    TW_CHECK_TEXT(write(fd, &branch_insn, branch_bytes) == branch_bytes,
                  "write(fd, &branch_insn, sizeof(branch_insn)) == sizeof(branch_insn)");
    lseek(fd, TESTCASE_BASE, SEEK_SET);
    const ssize_t code_bytes = (end - insns_ptr) * 4;
    TW_CHECK_TEXT(write(fd, insns_ptr, code_bytes) == code_bytes,
                  "write(fd, insns_ptr, end-insns_ptr) == end-insns_ptr");
    close(fd);

    generate_testcase(insns_ptr, reinterpret_cast<uintptr_t>(mem_ptr) + 32, gprs.data(), seed,
                      nr_insns, setting::insns, false, nullptr);
    run_fault fault;
    execute_testcase(insns_ptr, gprs.data(), mem_ptr, &fault);
    gprs[SLOT_FRAME] = 0;

    make_name(name, filename, ".out");
    if (fault.signal) {
        // The image is what a simulator runs and stays; expected registers
        // from a run that never finished would be wrong, so none are left.
        if (unlink(name) != 0 && errno != ENOENT)
            file_error("cannot remove", name, errno);
        fprintf(stderr, "tarnwheel: the host run raised %s at %016lx (word %08x); %s not written\n",
                fault_name(fault.signal), static_cast<unsigned long>(fault.addr), fault.word, name);
        exit(EXIT_FAULT);
    }
    write_out_file(name, gprs.data());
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

    if (argc == 4) {
        const char *filename = argv[1];
        uint64_t seed = strtoul(argv[2], nullptr, 10);
        uint64_t nr_insns = strtoul(argv[3], nullptr, 10);
        non_interactive(filename, seed, nr_insns);
        exit(0);
    }

    // The shell: every byte typed goes to the line editor, and commands run
    // inside its handling of Enter.  End of input ends the program.
    for (;;) {
        int c = getchar_unbuffered();
        if (c == CONSOLE_EOF)
            exit(0);
        lineedit_insert_char(&rl, c);
    }
}
