// A processor under test for the tests: the model, running a memory image
// as tarnwheel-sim does, with one instruction made wrong.  Never part of a
// shipped program.
//
//     wrong_sim MODE IMAGE
//
// MODE says what happens at every subf (subf., subfo, subfo.), which no
// fixed part of a test case uses: "right" runs the model as it is; "wrong"
// gives RT the right value XOR 0x100; "fault" stops there as a core with a
// fault does (exit status 3, the address on standard error); "hang" never
// ends; "garbage" prints half of FILE.out (when a subf ran) and exits 0.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "run/image.h"
#include "model/model.h"
#include "files/outfile.h"

void init_console() {}
int getchar_unbuffered() { return CONSOLE_EOF; }
void putchar_unbuffered(unsigned char) {}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: wrong_sim right|wrong|fault|hang|garbage IMAGE\n");
        return 2;
    }
    std::string mode = argv[1];
    static image_t img;
    FILE *f = fopen(argv[2], "rb");
    if (!f || fread(img.data(), 1, img.size(), f) != img.size()) {
        fprintf(stderr, "wrong_sim: %s: cannot read the image\n", argv[2]);
        return 2;
    }
    fclose(f);
    uint64_t trap = image_end_trap(img);
    model::cpu c = image_cpu(img);
    bool saw_subf = false;
    for (;;) {
        uint64_t word;
        model::read_memory(c, c.pc, 4, word);
        const char *name = model::insn_name(static_cast<uint32_t>(word));
        bool is_subf = name && strcmp(name, "subf") == 0;
        saw_subf |= is_subf;
        if (is_subf && mode == "fault") {
            fprintf(stderr, "wrong_sim: machine check at %016" PRIx64 "\n", c.pc);
            return 3;
        }
        if (is_subf && mode == "hang")
            for (;;)
                pause();
        model::step_result r = model::step(c);
        if (r.stop == model::stop_reason::trap && r.addr == trap)
            break;
        if (r.stop != model::stop_reason::none) {
            fprintf(stderr, "wrong_sim: stop at %016" PRIx64 "\n", r.addr);
            return 3;
        }
        if (is_subf && mode == "wrong")
            c.gpr[(word >> 21) & 31] ^= 0x100;
    }
    save_area_t slots = final_registers(c);
    std::array<char, OUTFILE_TEXT_SIZE> text;
    size_t len = format_outfile(slots, text);
    if (mode == "garbage" && saw_subf)
        len /= 2;
    fwrite(text.data(), 1, len, stdout);
    return 0;
}
