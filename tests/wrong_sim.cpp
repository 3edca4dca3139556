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
// "other" is a correct core that is not a POWER9: where the ISA leaves a
// result undefined it gives another one (a divide by zero or an overflowing
// divide leaves RT changed, mulhw's high word is zero, mfocrf and mtocrf
// with FXM not one field change nothing, mtxer keeps every bit, a
// store-conditional with a reservation of another address or size
// stores), and icbi never faults.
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

namespace {

// What the "other" core needs from before an instruction.
struct other_before {
    uint64_t rt = 0;
    uint32_t cr = 0;
    bool undefined_divide = false;
};

unsigned field(uint32_t w, unsigned shift) { return (w >> shift) & 31; }

// False when the instruction is done here (icbi: nothing happens).
bool before_other(model::cpu &c, uint32_t w, const model::insn_info &info, other_before &o)
{
    const std::string name = info.mnemonic;
    o.rt = c.gpr[field(w, 21)];
    o.cr = c.cr;
    if (name == "icbi") {
        c.pc += 4;
        return false;
    }
    if (info.facts & model::STCX) {
        uint64_t ea = (field(w, 16) ? c.gpr[field(w, 16)] : 0) + c.gpr[field(w, 11)];
        uint64_t len = name == "stbcx." ? 1 : name == "sthcx." ? 2 : name == "stwcx." ? 4 : 8;
        if (c.resv_valid) {
            c.resv_addr = ea;
            c.resv_len = len;
        }
    }
    if (info.facts & model::DIVIDE) {
        uint64_t a = c.gpr[field(w, 16)], b = c.gpr[field(w, 11)];
        bool word = info.facts & model::WORD;
        if (word) {
            a = static_cast<uint32_t>(a);
            b = static_cast<uint32_t>(b);
        }
        bool is_signed = !(info.facts & model::UNSIGNED);
        uint64_t most_negative = word ? 0x80000000u : 0x8000000000000000u;
        uint64_t minus_one = word ? 0xffffffffu : ~0ull;
        o.undefined_divide = b == 0 || (is_signed && a == most_negative && b == minus_one);
    }
    return true;
}

void after_other(model::cpu &c, uint32_t w, const model::insn_info &info, const other_before &o)
{
    const std::string name = info.mnemonic;
    const unsigned rt = field(w, 21);
    const unsigned fxm_bits = static_cast<unsigned>(__builtin_popcount((w >> 12) & 0xff));
    if (o.undefined_divide)
        c.gpr[rt] ^= 0x5a5a5a5a5a5a5a5aull;
    if (name == "mulhw" || name == "mulhwu")
        c.gpr[rt] &= 0xffffffffull;
    if (name == "mfocrf" && fxm_bits != 1)
        c.gpr[rt] = o.rt;
    if (name == "mtocrf" && fxm_bits != 1)
        c.cr = o.cr;
    if (name == "mtspr" && (field(w, 16) | field(w, 11) << 5) == model::SPR_XER)
        c.xer = c.gpr[rt];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: wrong_sim right|wrong|fault|hang|garbage|other IMAGE\n");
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
        const model::insn_info *info = mode == "other" ? model::lookup(static_cast<uint32_t>(word)) : nullptr;
        other_before o;
        if (info && !before_other(c, static_cast<uint32_t>(word), *info, o))
            continue;
        model::step_result r = model::step(c);
        if (r.stop == model::stop_reason::trap && r.addr == trap)
            break;
        if (r.stop != model::stop_reason::none) {
            fprintf(stderr, "wrong_sim: stop at %016" PRIx64 "\n", r.addr);
            return 3;
        }
        if (is_subf && mode == "wrong")
            c.gpr[(word >> 21) & 31] ^= 0x100;
        if (info)
            after_other(c, static_cast<uint32_t>(word), *info, o);
    }
    save_area_t slots = final_registers(c);
    std::array<char, OUTFILE_TEXT_SIZE> text;
    size_t len = format_outfile(slots, text);
    if (mode == "garbage" && saw_subf)
        len /= 2;
    fwrite(text.data(), 1, len, stdout);
    return 0;
}
