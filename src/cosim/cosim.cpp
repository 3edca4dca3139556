// libtarnwheel: the C interface of include/tarnwheel/cosim.h over the
// model, the disassembler and the generator.
//
// Every model is a heap object of its own (tw_model, lockstep.h).  The one
// thing the generator keeps for the whole process, the pool of enabled
// templates, is only touched while a model is made from a seed: under a
// lock, from the pool at start, and put back as it was before the lock is
// released, so that a program that also draws test cases itself (the
// shell, a campaign) sees its own pool unchanged.
#include "cosim/lockstep.h"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "base/revision.h"
#include "base/text_writer.h"
#include "disasm/disasm.h"
#include "disasm/trace.h"

namespace {

void put_error(char *error, unsigned long size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Formats a one-line reason into the caller's buffer. A null buffer or a size of 0 means the
// caller wants no text, and a reason that is too long is cut to fit, still with its terminating
// zero.
void put_error(char *error, unsigned long size, const char *fmt, ...)
{
    if (!error || size == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(error, size, fmt, ap);
    va_end(ap);
}

// Allocation failure must come back to a C caller as a null pointer with a reason, not as an
// exception, hence the nothrow form. The model is not yet usable: the caller fills `initial` and
// then calls tw_model_reset.
tw_model *new_model(char *error, unsigned long error_size)
{
    tw_model *m = new (std::nothrow) tw_model;
    if (!m)
        put_error(error, error_size, "out of memory");
    return m;
}

// The generator's pool, for the time one model is drawn.
std::mutex pool_lock;

// Applies blank-separated words to the generator's pool from left to right. A null or blank text
// changes nothing. When a word is refused, the words before it have already taken effect, so the
// caller must restore the pool on failure as well as on success. It touches process-wide state and
// is to be called with pool_lock held.
bool apply_pool_changes(const char *changes, generator_t gen, char *error, unsigned long error_size)
{
    if (!changes)
        return true;
    const char *p = changes;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            return true;
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        std::array<char, 128> word{};
        size_t len = static_cast<size_t>(p - start);
        // A word needs its sign and at least one more character. The upper bound keeps the
        // pattern, copied without its sign, terminated by the zero-filled array: the longest word
        // accepted has 127 characters, which leaves a pattern of 126 and a zero after it.
        if ((start[0] != '+' && start[0] != '-') || len < 2 || len >= word.size()) {
            // The word is not terminated in the caller's text, so its length is passed as the
            // precision; otherwise the message would run on into the words after it.
            put_error(error, error_size, "pool change \"%.*s\": not +PATTERN or -PATTERN",
                      static_cast<int>(len), start);
            return false;
        }
        memcpy(word.data(), start + 1, len - 1);
        // A pattern is checked before it is switched, so that one that selects no template is
        // reported instead of quietly leaving the pool as it was.
        if (!insn_pattern_selects(word.data(), gen)) {
            put_error(error, error_size, "pool change \"%.*s\": the pattern names no template",
                      static_cast<int>(len), start);
            return false;
        }
        switch_templates(word.data(), start[0] == '+', gen);
    }
}

// Joins bytes in memory order into a number with the lowest address least significant: 44 33 22 11
// with n = 4 gives 0x11223344. More than 8 bytes would shift past the width of the result, so the
// rest is ignored.
uint64_t le_bytes(const unsigned char *b, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n && i < 8; i++)
        v |= static_cast<uint64_t>(b[i]) << (8 * i);
    return v;
}

// A full record drops further writes without a sign, which keeps `nregs` a valid count of the
// entries in `regs`.
void add_reg(tw_retire &r, unsigned reg, uint64_t value)
{
    if (r.nregs < TW_MAX_REG_WRITES)
        r.regs[r.nregs++] = {reg, value};
}

// The value of register `reg` in c; false for another number.
bool reg_value(const model::cpu &c, unsigned reg, uint64_t &v)
{
    // CR fields are numbered from the most significant digit, so field f is found by a shift of 28
    // - 4 * f. With cr = 0x20000008, field 0 (shift 28) is 2 and field 7 (shift 0) is 8.
    if (reg < 32)
        v = c.gpr[reg];
    else if (reg == TW_REG_CR)
        v = c.cr;
    else if (reg == TW_REG_LR)
        v = c.lr;
    else if (reg == TW_REG_CTR)
        v = c.ctr;
    else if (reg == TW_REG_XER)
        v = c.xer;
    else if (reg >= TW_REG_CR0 && reg < TW_REG_CR0 + 8)
        v = (c.cr >> (28 - 4 * (reg - TW_REG_CR0))) & 0xf;
    else if (reg == TW_REG_PC)
        v = c.pc;
    else
        return false;
    return true;
}

// The field of tw_set_compare that a register belongs to.
unsigned field_of(unsigned reg)
{
    if (reg < 32)
        return TW_CMP_GPR;
    if (reg == TW_REG_CR || (reg >= TW_REG_CR0 && reg < TW_REG_CR0 + 8))
        return TW_CMP_CR;
    if (reg == TW_REG_LR)
        return TW_CMP_LR;
    if (reg == TW_REG_CTR)
        return TW_CMP_CTR;
    if (reg == TW_REG_XER)
        return TW_CMP_XER;
    // PC and unknown numbers belong to no field. Masking with 0 would let them pass any
    // comparison, so compare_retire refuses them before it looks at the mask, and
    // tw_retire_add_reg uses the 0 to reject them.
    return 0;
}

bool lists(const tw_retire &r, unsigned reg)
{
    // A core's record is a plain struct that the caller may have filled by hand, so its count is
    // limited to the size of the array before it is used.
    unsigned n = r.nregs < TW_MAX_REG_WRITES ? r.nregs : TW_MAX_REG_WRITES;
    for (unsigned i = 0; i < n; i++)
        if (r.regs[i].reg == reg)
            return true;
    return false;
}

// Finds the first write that starts exactly at `addr`. Overlaps are not looked for: a write of 8
// bytes at 0x100 is not found when asked for 0x104.
const tw_mem_write *write_at(const tw_retire &r, uint64_t addr)
{
    unsigned n = r.nmem < TW_MAX_MEM_WRITES ? r.nmem : TW_MAX_MEM_WRITES;
    for (unsigned i = 0; i < n; i++)
        if (r.mem[i].addr == addr)
            return &r.mem[i];
    return nullptr;
}

bool same_write(const tw_mem_write *a, const tw_mem_write *b)
{
    // A missing write equals nothing, not even another missing one. The sizes must match too, so
    // one 8-byte store and two 4-byte stores of the same bytes count as different. The limit of 8
    // keeps memcmp inside `bytes`.
    return a && b && a->size == b->size && a->size <= 8 && memcmp(a->bytes, b->bytes, a->size) == 0;
}

void add_write_text(text_writer &t, const tw_mem_write *w)
{
    if (!w) {
        t.add("none");
        return;
    }
    // The bytes are printed in memory order, lowest address first, so a little-endian word
    // 0x11223344 reads 44332211.
    for (unsigned i = 0; i < w->size && i < 8; i++)
        t.add("%02x", w->bytes[i]);
}

void add_resv_text(text_writer &t, int resv, uint64_t addr, uint64_t len)
{
    if (resv == TW_RESV_MADE)
        t.add("%016" PRIx64 "+%" PRIu64, addr, len);
    else if (resv == TW_RESV_LOST)
        t.add("lost");
    else
        t.add("kept");
}

const char *fault_words(int fault)
{
    switch (fault) {
    case TW_FAULT_ILLEGAL:
        return "illegal instruction";
    case TW_FAULT_TRAP:
        return "trap";
    case TW_FAULT_STORAGE:
        return "storage fault";
    case TW_FAULT_ALIGNMENT:
        return "alignment fault";
    default:
        return "stop";
    }
}

// Builds the text that tw_mismatch_text returns. It reads `before`, `last` and `record`, so it
// must follow the lockstep_step of the same instruction, with no other step between.
void set_text(tw_model &m, const tw_retire &core, const tw_mismatch &mm)
{
    text_writer t(m.text);
    const tw_retire &r = m.record;
    text_line insn;
    add_instruction(insn, r.addr, static_cast<uint32_t>(r.word));
    t.add("retired %" PRIu64 ": %s", static_cast<uint64_t>(mm.index), insn.c_str());
    if (mm.field == TW_DIFF_END) {
        t.add(": the model ends here (the final trap), the core retired %016lx %08lx", core.addr,
              core.word);
        return;
    }
    if (mm.field == TW_DIFF_FAULT) {
        t.add(": the model stops here (%s), the core retired %016lx %08lx", fault_words(r.fault),
              core.addr, core.word);
        return;
    }
    text_line in;
    // The inputs are shown with their values from before the step; `cpu` already holds the
    // results, which may have overwritten them.
    add_input_set(in, m.before, inputs_of(m.last.word, m.last));
    if (in.size())
        t.add(" <%s", in.c_str());
    std::array<char, 512> field;
    format_mismatch_field(mm, core, r, field);
    t.add(": %s", field.data());
}

} // namespace

const char *register_name(unsigned reg, std::array<char, 8> &buf)
{
    // The name is written into the caller's buffer, and the result points there, so it lasts only
    // as long as that buffer and until its next use. A number without a name gives "?".
    if (reg < 32)
        snprintf(buf.data(), buf.size(), "r%u", reg);
    else if (reg >= TW_REG_CR0 && reg < TW_REG_CR0 + 8)
        snprintf(buf.data(), buf.size(), "cr%u", reg - TW_REG_CR0);
    else
        snprintf(buf.data(), buf.size(), "%s",
                 reg == TW_REG_CR    ? "cr"
                 : reg == TW_REG_LR  ? "lr"
                 : reg == TW_REG_CTR ? "ctr"
                 : reg == TW_REG_XER ? "xer"
                                     : "?");
    return buf.data();
}

// Writes only the part of the message about the differing field and returns its length. Memory and
// reservation texts are taken from the two records, since the values in `mm` do not tell a missing
// write from one of zeros.
size_t format_mismatch_field(const tw_mismatch &mm, const tw_retire &core, const tw_retire &model,
                             std::array<char, 512> &out)
{
    text_writer t(out);
    std::array<char, 8> name;
    // The digits of a register's value: CR 8, a CR field 1, the rest 16.
    auto digits = [](unsigned reg) { return reg == TW_REG_CR ? 8 : reg >= TW_REG_CR0 ? 1 : 16; };
    switch (mm.field) {
    case TW_DIFF_ADDR:
        t.add("address core=%016lx model=%016lx", mm.core_value, mm.model_value);
        break;
    case TW_DIFF_WORD:
        t.add("word core=%08lx model=%08lx", mm.core_value, mm.model_value);
        break;
    case TW_DIFF_REG:
        t.add("%s core=%0*lx model=%0*lx", register_name(mm.reg, name), digits(mm.reg), mm.core_value,
              digits(mm.reg), mm.model_value);
        break;
    case TW_DIFF_MISSING:
        t.add("%s core=unwritten model=%0*lx", register_name(mm.reg, name), digits(mm.reg),
              mm.model_value);
        break;
    case TW_DIFF_MEM:
        t.add("mem[%016lx] core=", mm.addr);
        add_write_text(t, write_at(core, mm.addr));
        t.add(" model=");
        add_write_text(t, write_at(model, mm.addr));
        break;
    case TW_DIFF_RESV:
        t.add("resv core=");
        add_resv_text(t, core.resv, core.resv_addr, core.resv_len);
        t.add(" model=");
        add_resv_text(t, model.resv, model.resv_addr, model.resv_len);
        break;
    default:
        t.add("none");
        break;
    }
    return t.size();
}

// Runs one instruction and derives its record by comparing the CPU state before and after it. The
// states stay in `m` for compare_retire and set_text. A step that stops gets no register, memory
// or reservation entries, only the end mark or the fault.
int lockstep_step(tw_model &m, tw_retire &r)
{
    r = tw_retire{};
    // Index and address are taken before the step, which moves both the count and the pc.
    r.index = m.cpu.count;
    r.addr = m.cpu.pc;
    m.before = m.cpu;
    m.last = model::step(m.cpu);
    m.stepped = true;
    const model::step_result &s = m.last;
    const model::cpu &b = m.before, &a = m.cpu;
    r.word = s.word;
    int status = TW_RETIRED;
    // Only the trap at the image's own end address is a normal end; a trap anywhere else is a
    // fault. An end_trap of 0 means that there is none, so a trap at address 0 is not mistaken for
    // the end.
    if (s.stop == model::stop_reason::trap && s.addr == m.end_trap && m.end_trap != 0) {
        r.end = 1;
        status = TW_END;
    } else if (s.stop != model::stop_reason::none) {
        r.fault = s.stop == model::stop_reason::illegal     ? TW_FAULT_ILLEGAL
                  : s.stop == model::stop_reason::trap      ? TW_FAULT_TRAP
                  : s.stop == model::stop_reason::alignment ? TW_FAULT_ALIGNMENT
                                                            : TW_FAULT_STORAGE;
        r.fault_addr = s.data_addr;
        status = TW_FAULT;
    } else {
        // A comparison of states misses a register that is written with the value it already held.
        // The disassembler's list of written GPRs adds those, so that a caller of tw_step sees
        // them too.
        const uint32_t targets = disasm_inputs(s.word).gprs_written;
        for (unsigned n = 0; n < 32; n++)
            if (a.gpr[n] != b.gpr[n] || (targets & (1u << n)))
                add_reg(r, n, a.gpr[n]);
        // CR changes are recorded field by field, never as the whole CR. If cr goes from
        // 0x20000008 to 0x40000008, only field 0 is listed, with the value 4.
        for (unsigned f = 0; f < 8; f++) {
            unsigned shift = 28 - 4 * f;
            if (((a.cr ^ b.cr) >> shift) & 0xf)
                add_reg(r, TW_REG_CR0 + f, (a.cr >> shift) & 0xf);
        }
        if (a.lr != b.lr)
            add_reg(r, TW_REG_LR, a.lr);
        if (a.ctr != b.ctr)
            add_reg(r, TW_REG_CTR, a.ctr);
        if (a.xer != b.xer)
            add_reg(r, TW_REG_XER, a.xer);
        if (s.store_len) {
            tw_mem_write &w = r.mem[r.nmem++];
            w.addr = s.store_addr;
            w.size = s.store_len;
            // The bytes are read back from memory after the store, one address at a time, which
            // gives memory order whatever the byte order of the store was.
            for (unsigned i = 0; i < s.store_len && i < 8; i++) {
                uint64_t byte = 0;
                model::read_memory(a, s.store_addr + i, 1, byte);
                w.bytes[i] = static_cast<unsigned char>(byte);
            }
        }
        // A reservation counts as made when it is new or when its address or length has changed.
        // Making the same one again leaves no trace in the state and so is not recorded as made.
        bool made = a.resv_valid && (!b.resv_valid || a.resv_addr != b.resv_addr || a.resv_len != b.resv_len);
        if (made) {
            r.resv = TW_RESV_MADE;
            r.resv_addr = a.resv_addr;
            r.resv_len = a.resv_len;
        } else if (b.resv_valid && !a.resv_valid) {
            r.resv = TW_RESV_LOST;
        }
    }
    m.record = r;
    return status;
}

// Compares one record of the core with the model's for the same instruction and stops at the first
// difference, in the order address, word, registers, memory, reservation. `m` must still hold the
// states around that step, because register values are checked against them and not only against
// the record.
bool compare_retire(const tw_model &m, const tw_retire &core, const tw_retire &model, tw_mismatch &mm)
{
    mm = tw_mismatch{};
    mm.index = model.index;
    mm.insn_addr = model.addr;
    mm.insn_word = model.word;
    // Returning false lets each check fill in `mm` and leave the function in one statement.
    auto differ = [&mm](int field, unsigned reg, uint64_t core_value, uint64_t model_value) {
        mm.field = field;
        mm.reg = reg;
        mm.core_value = core_value;
        mm.model_value = model_value;
        return false;
    };
    // Address and word are compared whatever tw_set_compare chose: if they differ, the two sides
    // ran different instructions and the remaining fields mean nothing.
    if (core.addr != model.addr)
        return differ(TW_DIFF_ADDR, 0, core.addr, model.addr);
    if (core.word != model.word)
        return differ(TW_DIFF_WORD, 0, core.word, model.word);
    const unsigned fields = m.compare;
    const model::cpu &after = m.cpu, &before = m.before;
    const unsigned ncore = core.nregs < TW_MAX_REG_WRITES ? core.nregs : TW_MAX_REG_WRITES;
    // What the core wrote must be what the model holds after the instruction.
    for (unsigned i = 0; i < ncore; i++) {
        const tw_reg_write &w = core.regs[i];
        uint64_t v = 0;
        // This comes before the mask, so a register the model cannot compare is a difference even
        // when no register field is selected.
        if (!reg_value(after, w.reg, v) || w.reg == TW_REG_PC)
            return differ(TW_DIFF_REG, w.reg, w.value, 0);
        // The value is checked against the model's state, not its list of writes. A core may
        // therefore report a register that did not change, as long as the value is right.
        if ((fields & field_of(w.reg)) && w.value != v)
            return differ(TW_DIFF_REG, w.reg, w.value, v);
    }
    // And what the model changed, the core must have written.
    for (unsigned i = 0; i < model.nregs; i++) {
        const tw_reg_write &w = model.regs[i];
        uint64_t was = 0;
        reg_value(before, w.reg, was);
        // A write that leaves the old value in place may be omitted by the core. If r3 held 5 and
        // the instruction writes 5 again, the model lists r3, but its absence from the core's
        // record is no difference.
        if (!(fields & field_of(w.reg)) || was == w.value || lists(core, w.reg))
            continue;
        // The model lists single CR fields, while a core may report the whole CR. The loop above
        // has then already compared all eight fields at once.
        if (w.reg >= TW_REG_CR0 && lists(core, TW_REG_CR))
            continue;
        // The old value stands in for the core's, since a register the core did not write still
        // holds it.
        return differ(TW_DIFF_MISSING, w.reg, was, w.value);
    }
    if (fields & TW_CMP_MEM) {
        auto mem_differ = [&](const tw_mem_write &w) {
            mm.addr = w.addr;
            mm.size = w.size;
            const tw_mem_write *c = write_at(core, w.addr), *d = write_at(model, w.addr);
            return differ(TW_DIFF_MEM, 0, c ? le_bytes(c->bytes, c->size) : 0,
                          d ? le_bytes(d->bytes, d->size) : 0);
        };
        // Each model store needs an equal one from the core. The second loop then only has to look
        // for core writes at addresses where the model wrote nothing, as size and content are
        // settled here.
        for (unsigned i = 0; i < model.nmem; i++)
            if (!same_write(write_at(core, model.mem[i].addr), &model.mem[i]))
                return mem_differ(model.mem[i]);
        const unsigned nmem = core.nmem < TW_MAX_MEM_WRITES ? core.nmem : TW_MAX_MEM_WRITES;
        for (unsigned i = 0; i < nmem; i++)
            if (!write_at(model, core.mem[i].addr))
                return mem_differ(core.mem[i]);
    }
    if (fields & TW_CMP_RESV) {
        // Address and length count only when a reservation was made; for the other states whatever
        // a core left in those two members is ignored.
        bool same = core.resv == model.resv &&
                    (core.resv != TW_RESV_MADE ||
                     (core.resv_addr == model.resv_addr && core.resv_len == model.resv_len));
        if (!same)
            return differ(TW_DIFF_RESV, 0, static_cast<uint64_t>(core.resv),
                          static_cast<uint64_t>(model.resv));
    }
    return true;
}

extern "C" {

const char *tw_version(void)
{
    // Built on the first call and kept for the life of the process, so the caller must not free
    // it. Initialization of a local static is thread-safe in C++.
    static const std::array<char, 128> text = [] {
        std::array<char, 128> t{};
        snprintf(t.data(), t.size(), "%d.%d %s", TW_VERSION_MAJOR, TW_VERSION_MINOR, version_text);
        return t;
    }();
    return text.data();
}

tw_model *tw_model_from_image(const unsigned char *bytes, unsigned long size, char *error,
                              unsigned long error_size)
{
    if (!bytes || size != IMAGE_SIZE) {
        put_error(error, error_size, "not a memory image: %lu bytes, not %" PRIu64, size, IMAGE_SIZE);
        return nullptr;
    }
    tw_model *m = new_model(error, error_size);
    if (!m)
        return nullptr;
    // The image is copied, so the caller may reuse or free `bytes` as soon as this returns.
    memcpy(m->initial.data(), bytes, IMAGE_SIZE);
    tw_model_reset(m);
    return m;
}

tw_model *tw_model_from_file(const char *path, char *error, unsigned long error_size)
{
    if (!path) {
        put_error(error, error_size, "no path");
        return nullptr;
    }
    FILE *f = fopen(path, "rb");
    if (!f) {
        put_error(error, error_size, "%s: %s", path, strerror(errno));
        return nullptr;
    }
    tw_model *m = new_model(error, error_size);
    if (!m) {
        fclose(f);
        return nullptr;
    }
    size_t got = fread(m->initial.data(), 1, IMAGE_SIZE, f);
    bool bad = ferror(f);
    // errno is saved at once, because the fgetc and fclose below may change it before the message
    // is made.
    int err = errno;
    // One byte is asked for beyond the image: anything but end of file means that the file is too
    // long, which the fread alone cannot show.
    int extra = fgetc(f);
    fclose(f);
    if (bad || got != IMAGE_SIZE || extra != EOF) {
        if (bad)
            put_error(error, error_size, "%s: %s", path, strerror(err ? err : EIO));
        else
            put_error(error, error_size, "%s: not a memory image: %s than %" PRIu64 " bytes", path,
                      got != IMAGE_SIZE ? "shorter" : "longer", IMAGE_SIZE);
        delete m;
        return nullptr;
    }
    tw_model_reset(m);
    return m;
}

tw_model *tw_model_from_seed(unsigned long seed, unsigned long count, const char *generator,
                             const char *pool_changes, char *error, unsigned long error_size)
{
    generator_t gen = generator_t::classic;
    if (generator && !parse_generator(generator, &gen)) {
        put_error(error, error_size, "generator \"%s\": not classic or wide", generator);
        return nullptr;
    }
    // Seeds are 32-bit numbers, and unsigned long may be wider. A larger one is refused instead of
    // being cut down to some other seed's test case.
    if (seed > 0xffffffffu) {
        put_error(error, error_size, "seed %lu: above 4294967295", seed);
        return nullptr;
    }
    if (count > MAX_INSNS) {
        put_error(error, error_size, "count %lu: above %" PRIu64, count, MAX_INSNS);
        return nullptr;
    }
    tw_model *m = new_model(error, error_size);
    if (!m)
        return nullptr;
    bool ok = false;
    {
        // The lock covers the saving, the changes, the drawing and the restoring. Were it released
        // earlier, a second model could start from this one's pool or save it as the one to put
        // back.
        std::lock_guard<std::mutex> hold(pool_lock);
        const auto saved_insns = insns;
        const auto saved_wide = wide_templates;
        // Starting from the initial pool makes the image depend only on the arguments, not on what
        // the program has switched before.
        insns = insns_at_start;
        wide_templates = wide_templates_at_start;
        if (apply_pool_changes(pool_changes, gen, error, error_size)) {
            if (!count_is_drawable(count, gen)) {
                put_error(error, error_size, "No instruction enabled");
            } else {
                build_image(m->initial, seed, count, gen, m->origin.data(), m->group.data());
                ok = true;
            }
        }
        // Reached on the failing paths too, since a refused change may come after others that were
        // already applied.
        insns = saved_insns;
        wide_templates = saved_wide;
    }
    if (!ok) {
        delete m;
        return nullptr;
    }
    m->from_seed = true;
    m->seed = seed;
    m->count = count;
    m->gen = gen;
    // The reset must come after build_image, because it copies `initial` and derives the CPU and
    // the end trap from that copy.
    tw_model_reset(m);
    return m;
}

void tw_model_reset(tw_model *m)
{
    if (!m)
        return;
    // The run changes `image` while `initial` stays as loaded, which is what makes a restart
    // possible. The CPU and end trap are derived from the fresh copy, so the copy comes first. The
    // choice made with tw_set_compare is kept.
    m->image = m->initial;
    m->cpu = image_cpu(m->image);
    m->end_trap = image_end_trap(m->image);
    m->stepped = false;
    m->text[0] = 0;
}

void tw_model_free(tw_model *m) { delete m; }

int tw_step(tw_model *m, tw_retire *r)
{
    if (!m)
        return TW_ERROR;
    // The step goes into a local record, so a caller that only wants to advance the model may pass
    // null for `r`.
    tw_retire rec;
    int status = lockstep_step(*m, rec);
    if (r)
        *r = rec;
    return status;
}

void tw_set_compare(tw_model *m, unsigned fields)
{
    // Unknown bits are dropped. With no field selected, tw_check still compares address and word
    // and still reports a stop of the model.
    if (m)
        m->compare = fields & TW_CMP_ALL;
}

// Advances the model by one instruction and compares it with what the core retired. The model
// moves on even when the result is a mismatch, so a caller cannot repeat the check for the same
// instruction without a reset.
int tw_check(tw_model *m, const tw_retire *core, tw_mismatch *mm)
{
    if (!m || !core)
        return TW_ERROR;
    // Cleared first, so that after a match tw_mismatch_text does not return the text of an earlier
    // mismatch.
    m->text[0] = 0;
    tw_retire rec;
    int status = lockstep_step(*m, rec);
    tw_mismatch found{};
    found.index = rec.index;
    found.insn_addr = rec.addr;
    found.insn_word = rec.word;
    // The model retired nothing here while the core did, so this is a mismatch whatever the core's
    // record holds, and the two addresses are given as the values.
    if (status == TW_END || status == TW_FAULT) {
        found.field = status == TW_END ? TW_DIFF_END : TW_DIFF_FAULT;
        found.core_value = core->addr;
        found.model_value = rec.addr;
    } else if (compare_retire(*m, *core, rec, found)) {
        if (mm)
            *mm = found;
        return TW_RETIRED;
    }
    set_text(*m, *core, found);
    if (mm)
        *mm = found;
    return TW_MISMATCH;
}

// The text lives inside the model: the next tw_check or tw_model_reset overwrites it, and
// tw_model_free ends it.
const char *tw_mismatch_text(const tw_model *m) { return m ? m->text.data() : ""; }

// A null model or an unknown register number gives 0, which the caller cannot tell from a register
// that holds 0.
unsigned long tw_read_register(const tw_model *m, unsigned reg)
{
    uint64_t v = 0;
    if (m)
        reg_value(m->cpu, reg, v);
    return v;
}

int tw_read_memory(const tw_model *m, unsigned long addr, unsigned char *out, unsigned long size)
{
    if (!m || (!out && size))
        return -1;
    // Written as a subtraction because addr + size could wrap around: with addr just below
    // IMAGE_SIZE and a huge size, the sum could come out small and pass. The first test keeps the
    // subtraction itself from going below zero.
    if (size && (addr >= IMAGE_SIZE || size > IMAGE_SIZE - addr))
        return -1;
    if (size)
        memcpy(out, m->image.data() + addr, size);
    return 0;
}

unsigned long tw_retired(const tw_model *m) { return m ? m->cpu.count : 0; }

tw_retire *tw_retire_new(void) { return new (std::nothrow) tw_retire{}; }

void tw_retire_free(tw_retire *r) { delete r; }

// Clears the whole record, so one object can serve for instruction after instruction. It has to
// come before the calls that add writes or a reservation, which it would otherwise erase.
void tw_retire_start(tw_retire *r, unsigned long addr, unsigned long word)
{
    if (!r)
        return;
    *r = tw_retire{};
    r->addr = addr;
    r->word = word;
}

int tw_retire_add_reg(tw_retire *r, unsigned reg, unsigned long value)
{
    // Unlike the model's own add_reg, a full record is reported here, since a write lost from the
    // core's side would later look like a difference.
    if (!r || r->nregs >= TW_MAX_REG_WRITES || !field_of(reg))
        return -1;
    r->regs[r->nregs++] = {reg, value};
    return 0;
}

int tw_retire_add_mem(tw_retire *r, unsigned long addr, unsigned size, unsigned long value)
{
    if (!r || r->nmem >= TW_MAX_MEM_WRITES || size < 1 || size > 8)
        return -1;
    tw_mem_write &w = r->mem[r->nmem++];
    w.addr = addr;
    w.size = size;
    // The value is split with its lowest byte at the lowest address: 0x11223344 with size 4 is
    // stored as 44 33 22 11, and the four bytes after it are set to 0. A core that stores
    // big-endian must pass the value as a little-endian load would read it.
    for (unsigned i = 0; i < 8; i++)
        w.bytes[i] = i < size ? static_cast<unsigned char>(value >> (8 * i)) : 0;
    return 0;
}

void tw_retire_set_resv(tw_retire *r, int resv, unsigned long addr, unsigned long len)
{
    if (!r)
        return;
    r->resv = resv;
    r->resv_addr = resv == TW_RESV_MADE ? addr : 0;
    r->resv_len = resv == TW_RESV_MADE ? len : 0;
}

} // extern "C"
