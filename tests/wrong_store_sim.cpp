// A core with a planted fault in a store, for the tests of
// tarnwheel-tracecheck and tarnwheel-bisect: the model running a memory
// image as tarnwheel-sim does, where every store into the load/store window
// (not a store-conditional) stores its first byte with bit 0 flipped.  (The
// wide draw's checkpoint routine, which stores the signature after the
// window, stays right.)  The wrong bytes show only when a later load reads them.
// Never part of a shipped program.
//
//     wrong_store_sim [--trace] [--subf] IMAGE
//
// With --subf the stores are right and every subf (subf., subfo, subfo.)
// gives RT the right value XOR 0x100 instead, as wrong_sim's "wrong" does:
// a fault that bisection sees at the instruction itself.
// prints, as tarnwheel-sim does, a trace line per instruction (with
// --trace: the core's commit log, the wrong bytes in its store lines) and
// the final registers in FILE.out's format.
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "disasm/trace.h"
#include "files/outfile.h"
#include "model/model.h"
#include "run/image.h"

int main(int argc, char **argv)
{
    bool trace = false, subf = false;
    int arg = 1;
    for (; arg < argc - 1; arg++) {
        if (strcmp(argv[arg], "--trace") == 0)
            trace = true;
        else if (strcmp(argv[arg], "--subf") == 0)
            subf = true;
        else
            break;
    }
    if (arg != argc - 1) {
        fprintf(stderr, "usage: wrong_store_sim [--trace] [--subf] IMAGE\n");
        return 2;
    }
    static image_t img;
    FILE *f = fopen(argv[argc - 1], "rb");
    if (!f || fread(img.data(), 1, img.size(), f) != img.size()) {
        fprintf(stderr, "wrong_store_sim: %s: cannot read the image\n", argv[argc - 1]);
        return 2;
    }
    fclose(f);
    const uint64_t trap = image_end_trap(img);
    model::cpu c = image_cpu(img);
    text_line line;
    for (;;) {
        model::cpu before = c;
        model::step_result r = model::step(c);
        if (r.stop == model::stop_reason::trap && r.addr == trap) {
            if (trace) {
                line.clear();
                add_instruction(line, r.addr, r.word);
                puts(line.c_str());
            }
            break;
        }
        if (r.stop != model::stop_reason::none) {
            fprintf(stderr, "wrong_store_sim: stop at %016" PRIx64 "\n", r.addr);
            return 3;
        }
        const model::insn_info *row = model::lookup(r.word);
        const bool in_window = r.store_addr >= MEMPAGE_BASE && r.store_addr < MEMPAGE_BASE + 8 * WINDOW_WORDS;
        if (subf) {
            if (row && strcmp(row->mnemonic, "subf") == 0)
                c.gpr[(r.word >> 21) & 31] ^= 0x100;
        } else if (row && (row->facts & model::STORE) && !(row->facts & model::STCX) && r.store_len &&
                   in_window) {
            uint64_t byte = 0;
            model::read_memory(c, r.store_addr, 1, byte);
            model::write_memory(c, r.store_addr, 1, byte ^ 1);
        }
        if (trace) {
            line.clear();
            trace_line(line, before, c, r);
            puts(line.c_str());
        }
    }
    save_area_t slots = final_registers(c);
    std::array<char, OUTFILE_TEXT_SIZE> text;
    fwrite(text.data(), 1, format_outfile(slots, text), stdout);
    return 0;
}
