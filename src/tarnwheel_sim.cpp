// tarnwheel-sim: runs a batch-mode memory image on the built-in model of the
// processor, as a bare processor does, and prints the final registers in
// the format of FILE.out, so that
//
//     tarnwheel-sim FILE.bin | diff FILE.out -
//
// is the whole check of an image.  With --trace it first prints one line per
// executed instruction: its address, the word, its disassembly and every
// register it changed (and, for a store, the address and the bytes written),
// for diffing against a core's own trace.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "backend.h"
#include "disasm/disasm.h"
#include "helpers.h"
#include "model/model.h"

namespace {

constexpr uint64_t IMAGE_SIZE = MEMPAGE_BASE + MEMPAGE_SIZE;
constexpr uint64_t DEFAULT_STEP_LIMIT = 10'000'000;

// Exit statuses.
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_BAD_IMAGE = 2;
constexpr int EXIT_FAULT = 3;
constexpr int EXIT_LIMIT = 4;

alignas(8) uint8_t image[IMAGE_SIZE];

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: tarnwheel-sim [--trace] [--max-steps N] IMAGE\n");
    exit(EXIT_USAGE);
}

// Reads exactly IMAGE_SIZE bytes; anything else is reported.
void load_image(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "tarnwheel-sim: %s: %s\n", path, strerror(errno));
        exit(EXIT_BAD_IMAGE);
    }
    size_t got = fread(image, 1, IMAGE_SIZE, f);
    bool read_error = ferror(f);
    int extra = fgetc(f);
    int err = errno;
    fclose(f);
    if (read_error) {
        fprintf(stderr, "tarnwheel-sim: %s: %s\n", path, strerror(err ? err : EIO));
        exit(EXIT_BAD_IMAGE);
    }
    if (got != IMAGE_SIZE || extra != EOF) {
        fprintf(stderr, "tarnwheel-sim: %s: not a memory image: %s than %" PRIu64 " bytes\n", path,
                got != IMAGE_SIZE ? "shorter" : "longer", IMAGE_SIZE);
        exit(EXIT_BAD_IMAGE);
    }
}

uint32_t word_at(uint64_t addr)
{
    return static_cast<uint32_t>(image[addr] | image[addr + 1] << 8 | image[addr + 2] << 16 |
                                 static_cast<uint32_t>(image[addr + 3]) << 24);
}

// The trap that ends the simulator form is its last word: the last non-zero
// word of the code area.  A trap anywhere else is a fault.
uint64_t end_trap_address()
{
    for (uint64_t a = MEMPAGE_BASE - 4; a >= TESTCASE_BASE; a -= 4)
        if (word_at(a) != 0)
            return word_at(a) == TRAP_INSN ? a : 0;
    return 0;
}

const char *fault_text(model::stop_reason r)
{
    switch (r) {
    case model::stop_reason::illegal:
        return "illegal instruction";
    case model::stop_reason::trap:
        return "trap";
    case model::stop_reason::storage:
        return "storage fault";
    case model::stop_reason::alignment:
        return "alignment fault";
    default:
        return "stop";
    }
}

void trace_line(const model::cpu &before, const model::cpu &after, const model::step_result &r)
{
    char text[DISASM_TEXT_SIZE];
    disassemble(r.word, r.addr, text);
    printf("%016" PRIx64 " %08" PRIx32 " %s", r.addr, r.word, text);
    for (unsigned n = 0; n < 32; n++)
        if (after.gpr[n] != before.gpr[n])
            printf(" r%u=%016" PRIx64, n, after.gpr[n]);
    if (after.cr != before.cr)
        printf(" cr=%08" PRIx32, after.cr);
    if (after.lr != before.lr)
        printf(" lr=%016" PRIx64, after.lr);
    if (after.ctr != before.ctr)
        printf(" ctr=%016" PRIx64, after.ctr);
    if (after.xer != before.xer)
        printf(" xer=%016" PRIx64, after.xer);
    if (r.store_len) {
        printf(" mem[%016" PRIx64 "]=", r.store_addr);
        for (unsigned i = 0; i < r.store_len; i++) {
            uint64_t byte = 0;
            model::read_memory(after, r.store_addr + i, 1, byte);
            printf("%02x", static_cast<unsigned>(byte));
        }
    }
    putchar('\n');
}

void print_registers(const model::cpu &c)
{
    for (unsigned n = 0; n <= 30; n++)
        printf("GPR%u %016" PRIX64 "\n", n, c.gpr[n]);
    printf("GPR31 \n");
    const uint64_t extra[4] = {c.cr, c.lr, c.ctr, c.xer};
    for (size_t i = 0; i < extra_names.size(); i++)
        printf("%s %016" PRIX64 "\n", extra_names[i], extra[i]);
    printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    bool trace = false;
    uint64_t max_steps = DEFAULT_STEP_LIMIT;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--trace") == 0) {
            trace = true;
        } else if (strcmp(argv[i], "--max-steps") == 0 && i + 1 < argc) {
            char *end;
            errno = 0;
            max_steps = strtoull(argv[++i], &end, 10);
            if (errno || *end || end == argv[i] || argv[i][0] == '-')
                usage();
        } else if (argv[i][0] == '-' || path) {
            usage();
        } else {
            path = argv[i];
        }
    }
    if (!path)
        usage();
    load_image(path);

    model::cpu c = model::make_cpu();
    model::add_region(c, 0, IMAGE_SIZE, image);
    uint64_t end_trap = end_trap_address();

    model::step_result r{};
    for (;;) {
        if (c.count >= max_steps) {
            fflush(stdout);
            fprintf(stderr, "tarnwheel-sim: %s: no end after %" PRIu64 " instructions (at %016" PRIx64 ")\n",
                    path, c.count, c.pc);
            return EXIT_LIMIT;
        }
        model::cpu before = c;
        r = model::step(c);
        if (r.stop != model::stop_reason::none)
            break;
        if (trace)
            trace_line(before, c, r);
    }
    if (r.stop == model::stop_reason::trap && r.addr == end_trap && end_trap != 0) {
        if (trace) {
            char text[DISASM_TEXT_SIZE];
            disassemble(r.word, r.addr, text);
            printf("%016" PRIx64 " %08" PRIx32 " %s\n", r.addr, r.word, text);
        }
        print_registers(c);
        return 0;
    }
    fflush(stdout);
    fprintf(stderr, "tarnwheel-sim: %s: %s at %016" PRIx64 " (word %08" PRIx32 ")", path,
            fault_text(r.stop), r.addr, r.word);
    if (r.stop == model::stop_reason::storage || r.stop == model::stop_reason::alignment)
        fprintf(stderr, ", data address %016" PRIx64, r.data_addr);
    fprintf(stderr, " after %" PRIu64 " instructions\n", c.count);
    return EXIT_FAULT;
}
