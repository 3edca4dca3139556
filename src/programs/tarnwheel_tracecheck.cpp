// tarnwheel-tracecheck: checks a core's commit log against the model,
// instruction by instruction, and names the first retired instruction
// whose address, word or effects differ.
//
//     tarnwheel-tracecheck [options] (IMAGE | SEED N) TRACE
//     tarnwheel-tracecheck --from-stdin [options] (IMAGE | SEED N)
//
// TRACE holds one line per retired instruction in the format tarnwheel-sim
// --trace writes (cosim/trace_reader.h), so that output of tarnwheel-sim is
// a trace.  The model steps once per line (libtarnwheel's lockstep check);
// at the first difference the model runs again up to that instruction for
// the report, which is the divergence report's (diverge.h) followed by the
// retired index and the two trace lines.
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/tool_options.h"
#include "cosim/lockstep.h"
#include "cosim/trace_reader.h"
#include "disasm/trace.h"
#include "find/diverge.h"
#include "gen/stubs.h"

namespace {

// The first two are what checker::run returns and main passes on. The third also covers a report
// that could not be written, so a script never takes lost output for agreement.
constexpr int EXIT_AGREE = 0;
constexpr int EXIT_DIFFERS = 1;
constexpr int EXIT_BAD_INPUT = 2;

const char *const usage_line =
    "usage: tarnwheel-tracecheck [options] (IMAGE | SEED N) TRACE\n"
    "       tarnwheel-tracecheck --from-stdin [options] (IMAGE | SEED N)\n";

const char *const help_text =
    "Checks TRACE, a core's commit log (one retired instruction a line, as\n"
    "tarnwheel-sim --trace writes it), against the model running the memory image\n"
    "IMAGE or the test case of seed SEED with N templates, and reports the first\n"
    "instruction whose address, word or effects differ.\n"
    "  --generator classic|wide  how the test case of SEED is drawn (classic)\n"
    "  --disable PATTERN    take templates out of the pool (NAME or PREFIX*)\n"
    "  --enable PATTERN     put templates back into the pool\n"
    "  --ignore FIELD       do not compare FIELD, which the core's trace lacks:\n"
    "                       gpr, cr, xer, lr, ctr, mem or resv (repeatable)\n"
    "  --from-stdin         read the trace from the standard input, as it comes\n"
    "  -h, --help           this text\n"
    "  --version            the source revision\n"
    "Exit status: 0 the whole trace agrees and ends at the final trap, 1 a\n"
    "difference (a trace without any instruction is one), 2 bad arguments or\n"
    "input (the line and the column are named).\n";

// Does not return, so the switch in main needs no break after a call. The collected report is not
// printed on this path, since main writes it only after run has returned.
[[noreturn]] void bad_usage(const std::string &why)
{
    fprintf(stderr, "tarnwheel-tracecheck: %s\n", why.c_str()); // one line, as in every tool
    exit(EXIT_BAD_INPUT);
}

[[noreturn]] void bad_input(const std::string &why)
{
    fprintf(stderr, "tarnwheel-tracecheck: %s\n", why.c_str());
    exit(EXIT_BAD_INPUT);
}

// One table for both directions: --ignore turns a name into the bit it clears, and
// add_not_compared turns cleared bits back into names. A new field needs only a row here and the
// message of --ignore.
const struct {
    const char *name;
    unsigned field;
} field_names[] = {{"gpr", TW_CMP_GPR}, {"cr", TW_CMP_CR},   {"xer", TW_CMP_XER}, {"lr", TW_CMP_LR},
                   {"ctr", TW_CMP_CTR}, {"mem", TW_CMP_MEM}, {"resv", TW_CMP_RESV}};

// What the model is made from, so that it can be made again for the report.
struct source {
    // Null selects the seed and count instead. The string is not owned: it points into the parsed
    // operands, which live until main returns.
    const char *image = nullptr;
    uint64_t seed = 0, count = 0;
    std::string generator = "classic";
    // One string of changes in command-line order, each with a leading space and its sign:
    // --disable add* --enable addi gives " -add* +addi".
    std::string pool_changes;
    // A set bit means the field is compared; --ignore clears bits.
    unsigned compare = TW_CMP_ALL;

    // Called once by run and again by write_report, which relies on getting the same model both
    // times because it replays by instruction count. A model that cannot be built ends the program
    // through bad_input, so callers need no null check. The caller frees the result with
    // tw_model_free.
    tw_model *make() const
    {
        char error[512] = "";
        tw_model *m = image ? tw_model_from_file(image, error, sizeof error)
                            : tw_model_from_seed(seed, count, generator.c_str(), pool_changes.c_str(),
                                                 error, sizeof error);
        if (!m)
            bad_input(error);
        // Set on every model made here, so that the replay compares the same fields as the first
        // run did.
        tw_set_compare(m, compare);
        return m;
    }
};

// Where a difference was found.
enum class found {
    field,        // a field of the instruction's effects (mm)
    other_insn,   // the core retired another address or word (mm)
    model_stops,  // the model faults at the instruction the core retired
    model_ends,   // the model is at its final trap, the core retired more
    trace_ends,   // the trace ends, the model goes on
    both_stop,    // the trace ends where the model faults, before the final trap
    no_insn,      // the trace holds no instruction
};

// A fault code other than the three tested reads as a storage fault, so a new kind of fault needs
// its own case here.
const char *fault_words(int fault)
{
    return fault == TW_FAULT_ILLEGAL     ? "illegal instruction"
           : fault == TW_FAULT_TRAP      ? "trap"
           : fault == TW_FAULT_ALIGNMENT ? "alignment fault"
                                         : "storage fault";
}

// The whole access has to lie in the window. Four bytes that start 4 bytes before its end are
// inside, eight bytes from the same address are not.
bool in_window(uint64_t addr, uint64_t size)
{
    return addr >= MEMPAGE_BASE && addr + size <= MEMPAGE_BASE + 8 * WINDOW_WORDS;
}


// The GPR0 slot holds gpr[0] ^ gpr[31], not gpr[0]: with 5 and 3 it shows 6. It is set after
// final_registers because that assignment replaces the whole area. Model and core states both pass
// through here, so their slots stay comparable.
void put_gprs(save_area_t &s, const model::cpu &c)
{
    s = final_registers(c);
    s[SLOT_GPR0] = c.gpr[0] ^ c.gpr[31];
}

// The template of the instruction at addr (0 outside the templates) and its
// name.
uint64_t template_of(const tw_model &m, uint64_t addr, const char *&name)
{
    // The fallback name is the instruction's own. It stays for each return of 0 and for a template
    // found in an image, where no seed tells which template was drawn.
    name = model::insn_name(static_cast<uint32_t>(m.record.word));
    if (addr < TESTCASE_BASE || addr >= TESTCASE_BASE + 4 * MAX_CODE_WORDS)
        return 0;
    // Instructions are 4 bytes, so TESTCASE_BASE + 12 is index 3. The range check above has to
    // come first, because this index goes straight into group and origin.
    const size_t at = (addr - TESTCASE_BASE) / 4;
    if (m.from_seed && m.gen == generator_t::wide) {
        // k is the 1-based number of the template: it counts first words up to and including this
        // one and passes over checkpoints. With the words A-first, A, checkpoint-first, B-first,
        // the last one gives k = 2.
        uint64_t k = 0;
        for (size_t i = 0; i <= at; i++) {
            uint16_t g = m.group[i];
            if ((g & ORIGIN_FIRST) && (g & ~ORIGIN_FIRST) != TEMPLATE_CHECKPOINT)
                k++;
        }
        // A word of no template or of a checkpoint counts as fixed code, although k may already be
        // above 0 from the templates before it. The number comes from group, the name from origin.
        uint16_t id = m.group[at] & static_cast<uint16_t>(~ORIGIN_FIRST);
        if (id == TEMPLATE_NONE || id == TEMPLATE_CHECKPOINT)
            return 0;
        name = template_name(m.origin[at] & static_cast<uint16_t>(~ORIGIN_FIRST));
        return k;
    }
    // The classic draw: the templates as the image's words show them.
    const uint64_t after_stubs = TESTCASE_BASE + 4 * (prolog1.size() + prolog2.size());
    // Only the upper half of the word is tested, so its low 16 bits may be anything. If it does
    // not match, the image does not have the classic layout and the walk over templates below is
    // not tried.
    if ((image_word(m.initial, after_stubs) & 0xffff0000u) != 0x3c000000u)
        return 0;
    uint64_t a = 0;
    size_t words = 0;
    // Template numbers start at 1, which leaves 0 free to mean "outside the templates". The walk
    // ends when image_template finds no further one.
    for (uint64_t k = 1; image_template(m.initial, k, a, words); k++) {
        // The end is exclusive: a template of 3 words at a covers a, a + 4 and a + 8, and a + 12
        // is no longer part of it.
        if (addr >= a && addr < a + 4 * words) {
            if (m.from_seed)
                name = template_name(m.origin[at] & static_cast<uint16_t>(~ORIGIN_FIRST));
            return k;
        }
        // Relies on templates coming in rising address order: once one starts past addr, no later
        // one can hold it.
        if (a > addr)
            break;
    }
    return 0;
}

// Runs one comparison. run steps a model along the trace and stops at the first difference;
// write_report then builds a second model and replays it to that point, so run need not keep
// history for each instruction. Both only append to report, which main prints at the end.
struct checker {
    source src;
    const char *trace_name = "";
    std::string report;

    void add(const char *text) { report += text; }

    // The report of a difference at retired instruction `index`.
    void write_report(found what, uint64_t index, const tw_retire *core, const std::string &core_line,
                      uint64_t line_no)
    {
        // Handled before a model is made, since there is no instruction to replay to.
        if (what == found::no_insn) {
            char text[512];
            snprintf(text, sizeof text,
                     "divergence: the trace holds no instruction (%s); nothing was compared\n",
                     trace_name);
            add(text);
            return;
        }
        // The model again, up to the instruction.
        tw_model *m = src.make();
        tw_retire rec;
        // These steps already agreed in run, so their results are dropped. With index 5 the loop
        // takes five steps, and the step below, the sixth, is the one reported.
        for (uint64_t i = 0; i < index; i++)
            lockstep_step(*m, rec);
        divergence d;
        d.seed = src.seed;
        d.count = src.count;
        d.gen = m->gen;
        d.runs = 1;
        // Has to be copied before the next step, which may write to the image. The core's side of
        // the window is rebuilt from these bytes.
        std::memcpy(d.pre_data.data(), m->image.data() + MEMPAGE_BASE, d.pre_data.size());
        int status = lockstep_step(*m, rec);
        tw_mismatch mm{};
        // run's own mismatch record is not passed in, so the comparison is repeated here to fill
        // mm for the "differs:" line.
        if (core && status == TW_RETIRED)
            compare_retire(*m, *core, rec, mm);
        d.k = template_of(*m, rec.addr, d.name);
        d.first_addr = d.addr = rec.addr;
        d.word = static_cast<uint32_t>(rec.word);
        d.nwords = 1;
        d.words[0] = d.word;
        d.reached = true;
        // before and last describe the step just taken, and cpu is the state after it, so these
        // must be read before the model steps again.
        d.pre = m->before;
        d.step = m->last;
        d.post = m->cpu;
        d.inputs = inputs_of(d.word, d.step);
        // Both sides' registers and window after it: the model's, and the
        // state before it with what the core's record says it wrote.
        put_gprs(d.model.regs, m->cpu);
        d.model.has_window = d.tested.has_window = true;
        image_window(m->image, d.model.window);
        // The core's side starts as a copy of the model's, so for kinds other than field the
        // tables show no difference and the "differs:" line tells it. It must follow the filling
        // of d.model.
        d.tested = d.model;
        if (what == found::field) {
            // Starts from the state before the instruction and lays the core's recorded writes
            // over it. A register that the model wrote and the core did not therefore shows its
            // old value on the dut side.
            model::cpu claimed = m->before;
            claimed.nmem = 0;
            unsigned fields = src.compare;
            // True for a field left out with --ignore. Such a field takes the model's value and
            // the core's writes to it are skipped, so the report shows no difference in something
            // that was not compared.
            auto keep = [&](unsigned field) { return !(fields & field); };
            for (unsigned n = 0; n < 32; n++)
                if (keep(TW_CMP_GPR))
                    claimed.gpr[n] = m->cpu.gpr[n];
            if (keep(TW_CMP_CR))
                claimed.cr = m->cpu.cr;
            if (keep(TW_CMP_LR))
                claimed.lr = m->cpu.lr;
            if (keep(TW_CMP_CTR))
                claimed.ctr = m->cpu.ctr;
            if (keep(TW_CMP_XER))
                claimed.xer = m->cpu.xer;
            // Bounded by the array size as well as by the record's count, so a larger count cannot
            // read past regs.
            for (unsigned i = 0; i < core->nregs && i < TW_MAX_REG_WRITES; i++) {
                const tw_reg_write &w = core->regs[i];
                if (w.reg < 32 && !keep(TW_CMP_GPR))
                    claimed.gpr[w.reg] = w.value;
                else if (w.reg == TW_REG_CR && !keep(TW_CMP_CR))
                    claimed.cr = static_cast<uint32_t>(w.value);
                else if (w.reg >= TW_REG_CR0 && w.reg < TW_REG_CR0 + 8 && !keep(TW_CMP_CR)) {
                    // Field 0 is the top four bits of cr and field 7 the lowest. For field 2 the
                    // shift is 28 - 8 = 20, so a value of 4 replaces the bits of 0x00f00000 with
                    // 0x00400000.
                    unsigned shift = 28 - 4 * (w.reg - TW_REG_CR0);
                    claimed.cr = (claimed.cr & ~(0xfu << shift)) | static_cast<uint32_t>((w.value & 0xf) << shift);
                } else if (w.reg == TW_REG_LR && !keep(TW_CMP_LR))
                    claimed.lr = w.value;
                else if (w.reg == TW_REG_CTR && !keep(TW_CMP_CTR))
                    claimed.ctr = w.value;
                else if (w.reg == TW_REG_XER && !keep(TW_CMP_XER))
                    claimed.xer = w.value;
            }
            put_gprs(d.tested.regs, claimed);
            // With mem ignored the window stays the model's copy made above.
            if (!keep(TW_CMP_MEM)) {
                // The window before the instruction, with the core's writes.
                std::array<uint8_t, 8 * WINDOW_WORDS> bytes;
                std::memcpy(bytes.data(), d.pre_data.data(), bytes.size());
                // Goes byte by byte, so a write across the edge of the window still contributes
                // the bytes that fall inside.
                for (unsigned i = 0; i < core->nmem && i < TW_MAX_MEM_WRITES; i++)
                    for (unsigned b = 0; b < core->mem[i].size && b < 8; b++)
                        if (in_window(core->mem[i].addr + b, 1))
                            bytes[core->mem[i].addr + b - MEMPAGE_BASE] = core->mem[i].bytes[b];
                for (size_t i = 0; i < WINDOW_WORDS; i++) {
                    // The lowest address becomes the lowest byte: 01 02 followed by six zero bytes
                    // gives 0x0201. The order has to match that of image_window, which fills the
                    // model's side.
                    uint64_t v = 0;
                    for (unsigned b = 0; b < 8; b++)
                        v |= static_cast<uint64_t>(bytes[8 * i + b]) << (8 * b);
                    d.tested.window[i] = v;
                }
            }
        }
        std::array<char, 8192> text;
        size_t len = format_divergence(d, "dut", text);
        std::string body(text.data(), len);
        // The shared writer's first line names a seed and a template; an
        // image, or the fixed code outside the templates, get their own.
        if (src.image || d.k == 0) {
            // Drops the first line with its newline; a body without a newline is dropped whole.
            size_t eol = body.find('\n');
            body.erase(0, eol == std::string::npos ? body.size() : eol + 1);
            char head[1024];
            // Reads like "seed 7, count 20" when the model is not from an image.
            std::string where = src.image ? std::string("image ") + src.image
                                          : "seed " + std::to_string(src.seed) + ", count " +
                                                std::to_string(src.count);
            if (d.k)
                snprintf(head, sizeof head, "divergence: %s, template %" PRIu64 " (1 run)\n",
                         where.c_str(), d.k);
            else
                snprintf(head, sizeof head, "divergence: %s, in the fixed code outside the templates\n",
                         where.c_str());
            std::string extra = head;
            if (d.k == 0) {
                // No template line: the instruction and its inputs.
                text_line insn;
                add_instruction(insn, d.addr, d.word);
                char in[1024];
                format_inputs(d, in);
                extra += std::string("instruction: ") + insn.c_str() + "\nreads:" + in + "\n";
                // The shared writer's "the two differ" line is dropped above.
            }
            body = extra + body;
        }
        add(body.c_str());
        // What the registers and the window do not show.
        std::array<char, 512> field;
        char line[1024];
        auto differs = [&](const char *what_text) {
            add("differs: ");
            add(what_text);
            add("\n");
        };
        // The field that differs, the core named as the processor under
        // test ("dut=", as the report's other lines have it).
        auto differs_field = [&] {
            // Reads *core, so it may be called only for kinds that come with a trace line.
            format_mismatch_field(mm, *core, rec, field);
            std::string s = field.data();
            // Replaces every occurrence. The loop ends because "dut=" does not contain the text
            // searched for.
            for (size_t p; (p = s.find("core=")) != std::string::npos;)
                s.replace(p, 5, "dut=");
            differs(s.c_str());
        };
        switch (what) {
        case found::field:
            // Other differing fields are already visible in the registers or the window. A
            // reservation is in neither, nor is a write outside the window; a size of 0 is tested
            // as one byte.
            if (mm.field == TW_DIFF_RESV ||
                (mm.field == TW_DIFF_MEM && !in_window(mm.addr, mm.size ? mm.size : 1))) {
                differs_field();
            }
            break;
        case found::other_insn:
            differs_field();
            break;
        case found::model_stops:
            snprintf(line, sizeof line, "the model stops here (%s); the dut retired it",
                     fault_words(rec.fault));
            differs(line);
            break;
        case found::model_ends:
            differs("the model ends here (the final trap); the trace goes on");
            break;
        case found::trace_ends:
            differs("the trace ends here; the model goes on");
            break;
        case found::both_stop:
            snprintf(line, sizeof line,
                     "the trace ends here, where the model stops (%s): the test case does not reach its final trap",
                     fault_words(rec.fault));
            differs(line);
            break;
        case found::no_insn:
            break;
        }
        snprintf(line, sizeof line, "retired: %" PRIu64 " (line %" PRIu64 " of %s)\n", index, line_no,
                 trace_name);
        add(line);
        add("trace dut:   ");
        // With these two kinds the trace ran out, so core_line is empty and the placeholder stands
        // for it.
        add(what == found::trace_ends || what == found::both_stop ? "(none)" : core_line.c_str());
        add("\ntrace model: ");
        text_line model_line;
        // A step that did not retire has no effects to print, so only the address and the
        // instruction are shown.
        if (status == TW_RETIRED)
            trace_line(model_line, m->before, m->cpu, m->last);
        else
            add_instruction(model_line, rec.addr, static_cast<uint32_t>(rec.word));
        add(model_line.c_str());
        add("\n");
        // Frees the replay's model only; run frees its own.
        tw_model_free(m);
    }

    // Adds the "not compared" line when some fields are left out.
    void add_not_compared()
    {
        std::string names;
        for (const auto &f : field_names)
            if (!(src.compare & f.field))
                names += (names.empty() ? "" : ", ") + std::string(f.name);
        if (!names.empty())
            add(("not compared: " + names + " (--ignore)\n").c_str());
    }

    // Returns EXIT_AGREE or EXIT_DIFFERS. Unreadable or malformed input does not return but exits
    // through bad_input.
    int run(FILE *in)
    {
        tw_model *m = src.make();
        char *buf = nullptr;
        size_t cap = 0;
        // line_no counts every line, blank ones too, so messages match the trace file; insns
        // counts instruction lines only and tells an empty trace from a short one.
        uint64_t line_no = 0, insns = 0;
        bool ended = false; // the trace's line of the final trap was read
        // Stays -1 while nothing differs, which sends the end of the trace to the checks after the
        // loop.
        int result = -1;
        for (;;) {
            // Cleared so that a failed read does not report an error left by an earlier call; if
            // getline sets none, EIO is reported.
            errno = 0;
            ssize_t got = getline(&buf, &cap, in);
            if (got < 0) {
                // getline returns -1 both at the end of the input and on a read error; only the
                // second is bad input.
                if (ferror(in))
                    bad_input(std::string(trace_name) + ": " + strerror(errno ? errno : EIO));
                break;
            }
            line_no++;
            size_t len = static_cast<size_t>(got);
            // The newline goes first, then a carriage return, so "abc\r\n" of length 5 becomes 3.
            // A last line without a newline is taken as it is.
            if (len && buf[len - 1] == '\n')
                len--;
            if (len && buf[len - 1] == '\r')
                len--;
            tw_retire core;
            trace_read t = read_trace_line(buf, len, core);
            // Built with len, because buf itself still holds the line ending.
            std::string text(buf, len);
            if (t.kind == trace_line_kind::none)
                continue;
            // Foreign text is accepted only after the final trap; before it, skipping a line could
            // hide a lost instruction.
            if (t.kind == trace_line_kind::other) {
                if (ended)
                    continue; // what a simulator prints after the end (FILE.out's lines)
                bad_input(std::string(trace_name) + ": line " + std::to_string(line_no) +
                          ", column 1: not an instruction line (ADDRESS WORD ...)");
            }
            if (t.kind == trace_line_kind::bad)
                bad_input(std::string(trace_name) + ": line " + std::to_string(line_no) + ", column " +
                          std::to_string(t.column) + ": " + t.why);
            insns++;
            // The model has nothing left to step, so any instruction line after the final trap is
            // a difference.
            if (ended) {
                write_report(found::model_ends, m->cpu.count, &core, text, line_no);
                result = EXIT_DIFFERS;
                break;
            }
            // Read before the step, which can advance the count: write_report replays exactly this
            // many steps and then takes the differing one itself.
            const uint64_t index = m->cpu.count;
            tw_retire rec;
            int status = lockstep_step(*m, rec);
            if (status == TW_END) {
                // The trap's line agrees only if it lists no register or memory writes. The loop
                // goes on afterwards, to find instructions that follow the end.
                if (core.addr == rec.addr && core.word == rec.word && core.nregs == 0 && core.nmem == 0) {
                    ended = true;
                    continue;
                }
                write_report(core.addr == rec.addr && core.word == rec.word ? found::model_ends
                                                                             : found::other_insn,
                             index, &core, text, line_no);
                result = EXIT_DIFFERS;
                break;
            }
            if (status == TW_FAULT) {
                // If the core names the same instruction, the difference is that it retired where
                // the model faults; otherwise the two had already parted.
                bool same = core.addr == rec.addr && core.word == rec.word;
                write_report(same ? found::model_stops : found::other_insn, index, &core, text, line_no);
                result = EXIT_DIFFERS;
                break;
            }
            tw_mismatch mm;
            if (!compare_retire(*m, core, rec, mm)) {
                // A wrong address or word means that the core ran something else, so its effects
                // are not laid out beside the model's.
                bool insn = mm.field == TW_DIFF_ADDR || mm.field == TW_DIFF_WORD;
                write_report(insn ? found::other_insn : found::field, index, &core, text, line_no);
                result = EXIT_DIFFERS;
                break;
            }
        }
        free(buf);
        if (result < 0) {
            if (insns == 0) {
                write_report(found::no_insn, 0, nullptr, "", line_no);
                // A trace may stop just before the trap's line, so standing at the final trap is
                // enough to agree. An end_trap of 0 does not count as one, even with pc at 0.
                result = EXIT_DIFFERS;
            } else if (!ended && !(m->cpu.pc == m->end_trap && m->end_trap != 0)) {
                // The trace ends early (a core's trace need not list the
                // final trap, which does not retire), or where the model
                // faults.
                tw_retire next;
                const uint64_t index = m->cpu.count;
                // One extra step tells a trace that was cut short from one that ends because the
                // model faults there too. index is taken before it, for the replay.
                bool stops = lockstep_step(*m, next) == TW_FAULT;
                write_report(stops ? found::both_stop : found::trace_ends, index, nullptr, "", line_no);
                result = EXIT_DIFFERS;
            } else {
                char text[256];
                snprintf(text, sizeof text,
                         "agree: %" PRIu64 " instructions retired, the trace ends at the final trap\n",
                         m->cpu.count);
                add(text);
                result = EXIT_AGREE;
            }
        }
        // Added on agreement as well, so that a pass with ignored fields says what it did not
        // check.
        add_not_compared();
        tw_model_free(m);
        return result;
    }
};

} // namespace

int main(int argc, char **argv)
{
    checker ck;
    bool from_stdin = false, pool_given = false, generator_given = false;
    // Each handler returns an empty string to accept its value or the reason for refusing it,
    // which bad_usage prints after the option's name. They write to the locals above by reference.
    const std::vector<tool_option> options = {
        {"--generator", "NAME", tool_option::role::value,
         [&](const char *v) -> std::string {
             generator_t g;
             if (!parse_generator(v, &g))
                 return "the generator is classic or wide";
             ck.src.generator = v;
             generator_given = true;
             return "";
         }},
        {"--enable", "PATTERN", tool_option::role::value,
         [&](const char *v) -> std::string {
             // An empty pattern is appended too, but the refusal returned below ends the program
             // before the string is used.
             ck.src.pool_changes += std::string(" +") + v;
             pool_given = true;
             return *v ? "" : "an empty pattern";
         }},
        {"--disable", "PATTERN", tool_option::role::value,
         [&](const char *v) -> std::string {
             ck.src.pool_changes += std::string(" -") + v;
             pool_given = true;
             return *v ? "" : "an empty pattern";
         }},
        {"--ignore", "FIELD", tool_option::role::value,
         [&](const char *v) -> std::string {
             for (const auto &f : field_names)
                 if (strcmp(v, f.name) == 0) {
                     // Clearing a bit twice changes nothing, so repeating a field is harmless.
                     ck.src.compare &= ~f.field;
                     return "";
                 }
             return "FIELD is gpr, cr, xer, lr, ctr, mem or resv";
         }},
        {"--from-stdin", nullptr, tool_option::role::flag,
         [&](const char *) -> std::string {
             from_stdin = true;
             return "";
         }},
        {"--help", nullptr, tool_option::role::help, nullptr, "-h"},
        {"--version", nullptr, tool_option::role::version, nullptr},
    };
    tool_args args = parse_tool_args(argc, argv, options, {dash_letter_option, false, false});
    switch (args.error) {
    case tool_args::fault::none:
        break;
    case tool_args::fault::unknown:
        bad_usage("unknown option " + args.name);
    case tool_args::fault::needs_value:
        bad_usage(args.name + " needs a value");
    case tool_args::fault::takes_no_value:
        bad_usage(args.name + " takes no value");
    case tool_args::fault::refused:
        bad_usage(args.name + ": " + args.why);
    }
    // Comes before the operands are checked, so that --help and --version work alone.
    if (args.help || args.version) {
        fputs(args.help ? usage_line : version_line("tarnwheel-tracecheck").c_str(), stdout);
        if (args.help)
            fputs(help_text, stdout);
        return fflush(stdout) == 0 ? 0 : EXIT_BAD_INPUT;
    }
    // With a trace file, 2 operands mean IMAGE TRACE and 3 mean SEED N TRACE; with --from-stdin, 1
    // means IMAGE and 2 mean SEED N.
    const size_t n = args.operands.size(), want_trace = from_stdin ? 0 : 1;
    if (n != 1 + want_trace && n != 2 + want_trace)
        bad_usage(from_stdin ? "give IMAGE, or SEED and N" : "give IMAGE or SEED and N, then TRACE");
    if (n == 1 + want_trace) {
        // These options shape how a test case is drawn, and an image is already fixed, so they are
        // refused instead of being silently ignored.
        if (pool_given || generator_given)
            bad_usage("--generator, --enable and --disable go with SEED N, not an image");
        ck.src.image = args.operands[0].c_str();
    } else {
        if (!parse_u64(args.operands[0].c_str(), ck.src.seed) || ck.src.seed > 0xffffffffu)
            bad_usage("SEED is a decimal number up to 4294967295");
        if (!parse_u64(args.operands[1].c_str(), ck.src.count) || ck.src.count > MAX_INSNS)
            bad_usage("N is a decimal number up to 8192");
    }
    FILE *in = stdin;
    if (from_stdin) {
        ck.trace_name = "the standard input";
    } else {
        // TRACE is the last operand in both forms. The pointer stays valid because args outlives
        // the run.
        ck.trace_name = args.operands[n - 1].c_str();
        in = fopen(ck.trace_name, "r");
        if (!in)
            bad_input(std::string(ck.trace_name) + ": " + strerror(errno));
    }
    int status = ck.run(in);
    if (in != stdin)
        fclose(in);
    fputs(ck.report.c_str(), stdout);
    // Output is buffered, so a full disk may show only at the flush. The failure then replaces the
    // comparison's own status.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "tarnwheel-tracecheck: cannot write the standard output: %s\n", strerror(errno ? errno : EIO));
        return EXIT_BAD_INPUT;
    }
    return status;
}
