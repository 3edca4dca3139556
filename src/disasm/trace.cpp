/*
 * Turns one executed step into a line of text by comparing the CPU state before it with the state
 * after it. trace_line writes the instruction first, then gathers inputs and outputs in lines of
 * their own. Inputs come from the decoder's register sets and the step's load; outputs come from
 * differences between the two states, plus the step's store.
 */
#include "disasm/trace.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <algorithm>

void text_line::add(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    out_.vadd(fmt, ap);
    va_end(ap);
}

void text_line::add_hex_bytes(const model::cpu &c, uint64_t addr, unsigned len)
{
    for (unsigned i = 0; i < len; i++) {
        uint64_t byte = 0;
        if (model::read_memory(c, addr + i, 1, byte))
            add("%02x", static_cast<unsigned>(byte));
        else
            add("??");
    }
}

// stbcx., sthcx., stwcx., stdcx. and stqcx.: the store-conditional formats.
static bool is_store_conditional(uint32_t word)
{
    const model::insn_info *r = model::lookup(word);
    return r && (r->format == model::insn_format::x_stcx || r->format == model::insn_format::x_stqcx);
}

input_set inputs_of(uint32_t word, const model::step_result &r)
{
    input_set in;
    in.regs = disasm_inputs(word);
    // A length of 0 means that the step loaded nothing. The set is new, so this load lands in slot
    // 0.
    if (r.load_len)
        in.loads[in.nloads++] = {r.load_addr, r.load_len};
    in.reservation = is_store_conditional(word);
    return in;
}

void add_input_set(text_line &t, const model::cpu &before, const input_set &in)
{
    for (unsigned n = 0; n < 32; n++)
        if (in.regs.gprs & (1u << n))
            t.add(" r%u=%016" PRIx64, n, before.gpr[n]);
    if (in.regs.cr_fields)
        t.add(" cr=%08" PRIx32, before.cr);
    if (in.regs.xer)
        t.add(" xer=%016" PRIx64, before.xer);
    if (in.regs.lr)
        t.add(" lr=%016" PRIx64, before.lr);
    if (in.regs.ctr)
        t.add(" ctr=%016" PRIx64, before.ctr);
    if (in.regs.tar)
        t.add(" tar=%016" PRIx64, before.tar);
    for (size_t i = 0; i < in.nloads; i++) {
        t.add(" mem[%016" PRIx64 "]=", in.loads[i].addr);
        t.add_hex_bytes(before, in.loads[i].addr, in.loads[i].len);
    }
    if (in.reservation) {
        if (before.resv_valid)
            t.add(" resv=%016" PRIx64 "+%" PRIu64, before.resv_addr, before.resv_len);
        else
            t.add(" resv=none");
    }
}

void add_instruction(text_line &t, uint64_t addr, uint32_t word)
{
    char text[DISASM_TEXT_SIZE];
    disassemble(word, addr, text);
    t.add("%016" PRIx64 " %08" PRIx32 " %s", addr, word, text);
}

// " rN=..." and so on for what changed from `before` to `after`.
static void add_outputs(text_line &t, const model::cpu &before, const model::cpu &after,
                        const model::step_result &r)
{
    // The test is on values: a target that receives the value it already held is not listed.
    for (unsigned n = 0; n < 32; n++)
        if (after.gpr[n] != before.gpr[n])
            t.add(" r%u=%016" PRIx64, n, after.gpr[n]);
    if (after.cr != before.cr)
        t.add(" cr=%08" PRIx32, after.cr);
    if (after.lr != before.lr)
        t.add(" lr=%016" PRIx64, after.lr);
    if (after.ctr != before.ctr)
        t.add(" ctr=%016" PRIx64, after.ctr);
    if (after.xer != before.xer)
        t.add(" xer=%016" PRIx64, after.xer);
    if (after.tar != before.tar)
        t.add(" tar=%016" PRIx64, after.tar);
    // Unlike the registers, a store is listed even if it leaves memory unchanged.
    if (r.store_len) {
        t.add(" mem[%016" PRIx64 "]=", r.store_addr);
        t.add_hex_bytes(after, r.store_addr, r.store_len);
    }
    // A reservation that replaces another with a different address or length counts as made; one
    // set again to the same range prints nothing.
    bool made = after.resv_valid && (!before.resv_valid || after.resv_addr != before.resv_addr ||
                                     after.resv_len != before.resv_len);
    if (made)
        t.add(" resv=%016" PRIx64 "+%" PRIu64, after.resv_addr, after.resv_len);
    else if (before.resv_valid && !after.resv_valid)
        t.add(" resv=lost");
}

void trace_line(text_line &t, const model::cpu &before, const model::cpu &after,
                const model::step_result &r)
{
    add_instruction(t, r.addr, r.word);
    text_line in, out;
    add_input_set(in, before, inputs_of(r.word, r));
    add_outputs(out, before, after, r);
    // Each item starts with its own blank, so "<" followed by " r3=..." reads "< r3=..."; an empty
    // list leaves out its sign too.
    if (in.size())
        t.add(" <%s", in.c_str());
    if (out.size())
        t.add(" >%s", out.c_str());
}
