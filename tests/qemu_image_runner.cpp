// Runs a memory image of batch mode on the processor this program runs on
// (a POWER host, or qemu-ppc64le): maps the image's code area and data page
// at 0x10000, jumps to the test case at 0x10000, and at its final trap
// prints the registers in FILE.out's format.  For the tests of
// tarnwheel-bisect, a processor under test that no one here wrote.
//
//     qemu-ppc64le qemu_image_runner IMAGE
//     qemu-ppc64le qemu_image_runner --serve
//
// Exit status: 0 at the final trap; 2 for a bad image; 3 for any other
// fault (named on standard error with its address and word).
//
// With --serve it is a served DUT (tarnwheel-bisect --dut-serve): it reads
// an image's path a line from standard input and answers each with the
// path again, then the registers or "error WHY".  Each image runs in a
// process forked for it, so that every image meets a fresh address space
// while the emulator starts once.
#include <array>
#include <asm/ptrace.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint64_t BASE = 0x10000, SIZE = 0x10000, DATA = 0x1c000;
constexpr uint32_t TRAP = 0x7fe00008;

// What the handler needs; plain statics, reached through the TOC.
uint64_t end_trap;
alignas(16) std::array<unsigned char, 64 * 1024> alt_stack;
char text[8192];
size_t text_len;
// --serve: the request line, which the answer repeats first.
bool serving;
char request[4096];

// The handler runs with every GPR as the image left it (r13 too), so it
// uses neither thread-local storage nor the library (whose write and _exit
// read the thread pointer): it makes its system calls itself.
__attribute__((no_stack_protector)) long raw_syscall(long nr, long a, long b, long c)
{
    register long r0 asm("r0") = nr;
    register long r3 asm("r3") = a;
    register long r4 asm("r4") = b;
    register long r5 asm("r5") = c;
    // sc: the kernel may change r0 and r3-r12, CR0, CTR and XER.
    asm volatile("sc"
                 : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5)
                 :
                 : "r6", "r7", "r8", "r9", "r10", "r11", "r12", "cr0", "ctr", "xer", "memory");
    return r3;
}

constexpr long SYS_WRITE = 4, SYS_EXIT_GROUP = 234;

[[noreturn]] __attribute__((no_stack_protector)) void finish(int fd, int status)
{
    raw_syscall(SYS_WRITE, fd, reinterpret_cast<long>(text), static_cast<long>(text_len));
    raw_syscall(SYS_EXIT_GROUP, status, 0, 0);
    __builtin_unreachable();
}

__attribute__((no_stack_protector)) void put(const char *s)
{
    while (*s)
        text[text_len++] = *s++;
}

__attribute__((no_stack_protector)) void put_hex(uint64_t v, int digits, const char *xdigits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        text[text_len++] = xdigits[(v >> shift) & 0xf];
}

__attribute__((no_stack_protector)) void put_dec(unsigned v)
{
    if (v >= 10)
        put_dec(v / 10);
    text[text_len++] = static_cast<char>('0' + v % 10);
}

extern "C" __attribute__((no_stack_protector)) void on_signal(int sig, siginfo_t *, void *context)
{
    const char *upper = "0123456789ABCDEF", *lower = "0123456789abcdef";
    ucontext_t *uc = static_cast<ucontext_t *>(context);
    const unsigned long *regs = uc->uc_mcontext.gp_regs;
    uint64_t nip = regs[PT_NIP];
    text_len = 0;
    if (serving) {
        put(request);
        put("\n");
    }
    if (sig == SIGTRAP && nip == end_trap) {
        for (unsigned n = 0; n <= 30; n++) {
            put("GPR");
            put_dec(n);
            put(" ");
            put_hex(regs[n], 16, upper);
            put("\n");
        }
        put("GPR31 \nCR ");
        put_hex(regs[PT_CCR] & 0xffffffffu, 16, upper);
        put("\nLR ");
        put_hex(regs[PT_LNK], 16, upper);
        put("\nCTR ");
        put_hex(regs[PT_CTR], 16, upper);
        put("\nXER ");
        put_hex(regs[PT_XER], 16, upper);
        put("\n\n");
        finish(1, 0);
    }
    if (serving)
        put("error ");
    put(sig == SIGILL ? "SIGILL" : sig == SIGTRAP ? "SIGTRAP" : sig == SIGSEGV ? "SIGSEGV" : "SIGBUS");
    put(" at ");
    put_hex(nip, 16, lower);
    put(" word ");
    uint32_t word = nip >= BASE && nip + 4 <= BASE + SIZE ? *reinterpret_cast<const uint32_t *>(nip) : 0;
    put_hex(word, 8, lower);
    put("\n");
    finish(serving ? 1 : 2, 3);
}

// Loads the image at `path` at BASE and finds its final trap: 0, or 2
// with why on standard error.
int load(const char *path)
{
    static std::array<unsigned char, BASE + SIZE> image;
    FILE *f = fopen(path, "rb");
    if (!f || fread(image.data(), 1, image.size(), f) != image.size() || fgetc(f) != EOF) {
        fprintf(stderr, "qemu_image_runner: %s: not a memory image\n", path);
        return 2;
    }
    fclose(f);
    void *p = mmap(reinterpret_cast<void *>(BASE), SIZE, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != reinterpret_cast<void *>(BASE)) {
        perror("qemu_image_runner: mmap");
        return 2;
    }
    memcpy(p, image.data() + BASE, SIZE);
    for (uint64_t a = DATA - 4; a >= BASE && !end_trap; a -= 4) {
        uint32_t w;
        memcpy(&w, image.data() + a, 4);
        if (w != 0) {
            if (w != TRAP)
                break;
            end_trap = a;
        }
    }
    if (!end_trap) {
        fprintf(stderr, "qemu_image_runner: %s: no final trap\n", path);
        return 2;
    }
    return 0;
}

[[noreturn]] void run_loaded();

// Writes all of s to standard output.
void put_out(const char *s, size_t n)
{
    while (n) {
        ssize_t w = write(STDOUT_FILENO, s, n);
        if (w <= 0)
            _exit(5);
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// The served images, one forked process each; the answer is the child's,
// or, when it could not run the image, the parent's error line.
int serve()
{
    serving = true;
    while (fgets(request, sizeof request, stdin)) {
        size_t len = strlen(request);
        if (len && request[len - 1] == '\n')
            request[--len] = 0;
        pid_t pid = fork();
        if (pid < 0)
            return 2;
        if (pid == 0) {
            if (load(request) != 0)
                _exit(2);
            run_loaded();
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3))
            continue; // it answered
        char line[sizeof request + 64];
        int n = snprintf(line, sizeof line, "%s\nerror %s\n", request,
                         WIFEXITED(status) && WEXITSTATUS(status) == 2 ? "not a memory image"
                                                                          : "the run ended without an answer");
        put_out(line, static_cast<size_t>(n));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--serve") == 0)
        return serve();
    if (argc != 2) {
        fprintf(stderr, "usage: qemu_image_runner IMAGE\n");
        return 2;
    }
    if (int status = load(argv[1]))
        return status;
    run_loaded();
}

namespace {

void run_loaded()
{
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&sa.sa_mask);
    for (int sig : {SIGILL, SIGTRAP, SIGSEGV, SIGBUS})
        sigaction(sig, &sa, nullptr);
    // Make the copied code visible to instruction fetch, line by line.
    for (uint64_t a = BASE; a < DATA; a += 32)
        asm volatile("dcbst 0,%0\n\tsync\n\ticbi 0,%0" : : "r"(a) : "memory");
    asm volatile("sync\n\tisync" : : : "memory");
    // The test case never returns: it ends in the trap the handler takes.
    asm volatile("mtctr %0\n\tbctr" : : "r"(BASE) : "ctr", "memory");
    __builtin_unreachable();
}

} // namespace
