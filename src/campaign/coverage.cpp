/*
 * Measures which behaviours of the instructions generated test cases exercise, by running each
 * test case on the model and sorting the executed template words into bins, the bits of a 64-bit
 * mask. possible_bins derives from the template tables what a template can produce, bins_hit reads
 * from the states around a step what happened, and record_testcase credits the overlap to the
 * word's own template and to the wide template around it. Tables merge with table::add.
 * current_run joins a table, a stamp and the enabled templates into a run, from which the summary
 * line and the reports are drawn.
 */
#include "campaign/coverage.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "base/check.h"
#include "campaign/names_hash.h"
#include "disasm/disasm.h"
#include "gen/edges.h"
#include "run/image.h"
#include "model/model.h"

namespace coverage {

namespace {

// Indexed by bin number, so the order must follow the bin enumerators; a name too few would leave
// a null pointer at the end. bins_hash is taken over these texts, so rewording or reordering them
// changes the hash in a run's stamp.
constexpr std::array<const char *, NR_BINS> bin_names = {
    "CA in 0", "CA in 1", "CA out 0", "CA out 1", "CA32 out 0", "CA32 out 1",
    "OV in 0", "OV in 1", "OV out 0", "OV out 1", "OV32 out 0", "OV32 out 1",
    "CR0 LT", "CR0 GT", "CR0 EQ", "CR0 SO",
    "taken", "not taken", "link (LK = 1)", "CTR zero", "CTR not zero",
    "stcx. ok", "stcx. fail",
    "div by 0", "div overflow", "div normal",
    "shift < width", "shift >= width",
    "mask wraps", "mask plain",
    "boundary operand", "even immediate", "odd immediate",
    "size 1", "size 2", "size 4", "size 8", "aligned", "unaligned",
    "same bytes", "partial overlap", "store to load (4 insns)", "RS = RA or RA = RB",
    "immediate at an edge", "RB = RA or RS (two sources)", "RT = RA (indexed)",
    "load of other bytes, same doubleword (4 insns)", "load of other bytes, same granule (4 insns)",
    "store of another size into the reservation", "CR consumed in the loop pass",
    "quadword (16 bytes)", "dcbz block (128 bytes)",
};
static_assert(NR_BINS <= 64, "a template's bins are a 64-bit mask");

constexpr uint64_t B(unsigned b) { return 1ull << b; }
// Both ends are included: range(2, 4) is 0x1c. The group masks below rely on their bins being
// numbered without gaps, so a bin inserted between two ends joins that group.
constexpr uint64_t range(unsigned lo, unsigned hi)
{
    uint64_t m = 0;
    for (unsigned b = lo; b <= hi; b++)
        m |= B(b);
    return m;
}

constexpr uint64_t CA_BINS = range(CA_IN0, CA32_OUT1);
constexpr uint64_t OV_BINS = range(OV_IN0, OV32_OUT1);
constexpr uint64_t CR0_BINS = range(CR0_LT, CR0_SO);
constexpr uint64_t BRANCH_BINS = range(TAKEN, CTR_NONZERO);
constexpr uint64_t IMM_BINS = B(IMM_EVEN) | B(IMM_ODD);
constexpr uint64_t STCX_BINS = B(STCX_OK) | B(STCX_FAIL);
constexpr uint64_t DIV_BINS = range(DIV_ZERO, DIV_NORMAL);
constexpr uint64_t SHIFT_BINS = B(SHIFT_BELOW) | B(SHIFT_ABOVE);
constexpr uint64_t MASK_BINS = B(MASK_WRAPS) | B(MASK_PLAIN);
// Runs from the access sizes through alignment and overlap to the register alias, which are
// neighbours in the numbering.
constexpr uint64_t MEM_BINS = range(SIZE1, ALIAS);
constexpr uint64_t HAZARD_BINS = B(OTHER_BYTES_DW) | B(OTHER_BYTES_GRANULE);
// POWER9's reservation granule.
constexpr uint64_t GRANULE = 128;

// The facts of the instruction of a word (model::insn_fact), 0 for a word
// that no row decodes.
uint32_t facts_of(uint32_t w)
{
    const model::insn_info *r = model::lookup(w);
    return r ? r->facts : 0;
}

bool is_ca_reader(uint32_t w)
{
    const model::insn_info *r = model::lookup(w);
    return r && (r->implied & model::READS_CA);
}

// The overflow form of an instruction that has one.
bool is_oe_form(uint32_t w)
{
    // Both tests are needed: the bit means overflow only in a format that has the oe suffix, and
    // elsewhere it belongs to another field.
    const model::insn_info *r = model::lookup(w);
    return r && (model::fmt::format_of(r->format).suffixes & model::fmt::oe) && (w & model::FORM_OE);
}

constexpr uint32_t ACCESSES = model::LOAD | model::STORE;

// What the instruction of a word can produce, from its row's facts and its
// record and overflow bits.
uint64_t bins_of_word(uint32_t w)
{
    const uint32_t facts = facts_of(w);
    uint64_t m = 0;
    if (facts & model::WRITES_CA)
        m |= CA_BINS;
    // A reader that does not write the carry gets only the two "in" bins; a writer has already
    // received them with CA_BINS.
    if (is_ca_reader(w))
        m |= B(CA_IN0) | B(CA_IN1);
    if ((facts & model::WRITES_OV) && is_oe_form(w))
        m |= OV_BINS;
    // Bit 0 of a primary-31 word is the record bit, or a reserved bit that
    // a processor may take for one; accesses and mtspr are not counted.
    bool record = (w >> 26) == 31 && (w & 1) && !(facts & (ACCESSES | model::WRITES_SPR));
    if (record || ((facts & model::WRITES_CR0) && !(facts & ACCESSES)))
        m |= CR0_BINS;
    // Record forms whose result is never negative: counts, word shifts
    // (zero-extended), word divides (POWER9 zero-extends the quotient),
    // ANDs with a zero-extended immediate.
    if (facts & model::NONNEG)
        m &= ~B(CR0_LT);
    // Accesses are kept out of CR0_BINS above, so a store conditional gets its CR0 bins here
    // alone: LT and GT are always 0 for it, while EQ tells whether it stored.
    if (facts & model::STCX) // CR0 = 0b00 || stored || SO
        m |= B(CR0_EQ) | B(CR0_SO) | STCX_BINS;
    if (facts & model::COND_BRANCH)
        m |= B(TAKEN) | B(NOT_TAKEN);
    if (facts & model::BRANCH)
        m |= B(TAKEN);
    if (facts & model::WRITES_LR)
        m |= B(LINK);
    // Bit 23 of the word is the BO bit that leaves CTR alone. Only a branch with this bit clear
    // decrements CTR and can find it zero or not zero afterwards.
    if ((facts & model::WRITES_CTR) && !((w >> 23) & 1))
        m |= B(CTR_ZERO) | B(CTR_NONZERO);
    if (facts & model::DIVIDE) {
        // Unsigned divides that are not extended cannot overflow.
        bool plain_unsigned = (facts & (model::UNSIGNED | model::EXTENDED)) == model::UNSIGNED;
        m |= B(DIV_ZERO) | B(DIV_NORMAL) | (plain_unsigned ? 0 : B(DIV_OVERFLOW));
    }
    if (facts & model::SHIFT)
        m |= SHIFT_BINS;
    if (facts & model::MASKED_ROTATE)
        m |= MASK_BINS;
    return m;
}

// The bins a load or store template can reach, taken from its table row rather than from an
// encoded word. Sizes other than 1, 2 and 4 are entered as 8.
uint64_t ldst_possible(const ldst_insn &l)
{
    uint64_t m = B(SIZE1 + (l.size == 1 ? 0 : l.size == 2 ? 1 : l.size == 4 ? 2 : 3)) | B(ALIGNED) |
                 B(SAME_BYTES) | B(PARTIAL_OVERLAP);
    // A row whose alignment is smaller than its size can land off its natural boundary: size 8
    // with alignment 4 may give an address ending in 4.
    if (l.align < l.size)
        m |= B(UNALIGNED);
    if (l.facts & model::LOAD)
        m |= B(STORE_TO_LOAD);
    // The alias bin covers two cases: an updating store whose source is also its base, and an
    // indexed form whose two address registers are the same. bins_hit tests for the same two.
    if ((l.update && (l.facts & model::STORE)) || l.form == form_t::X)
        m |= B(ALIAS);
    if (l.facts & model::STCX)
        m |= STCX_BINS | B(CR0_EQ) | B(CR0_SO);
    // A doubleword load within one doubleword covers all of it, so an earlier store there must
    // overlap it; only the wider granule has other bytes left.
    if (l.facts & model::LOAD) // other bytes of the doubleword: not for a doubleword load
        m |= l.size < 8 ? HAZARD_BINS : B(OTHER_BYTES_GRANULE);
    if (l.form == form_t::X && !l.update)
        m |= B(RT_ALIAS);
    if (l.form != form_t::X)
        m |= B(IMM_EDGE);
    if ((l.facts & model::STORE) && !(l.facts & model::STCX))
        m |= B(STORE_IN_RESV);
    return m;
}

bool is_boundary_value(uint64_t v)
{
    for (uint64_t f : fxvalues)
        if (v == f)
            return true;
    return false;
}

// The bins a completed instruction fell into.
uint64_t bins_hit(uint32_t w, const model::cpu &before, const model::cpu &after,
                  const model::step_result &r, uint64_t possible)
{
    // The argument possible only chooses which groups are examined. A group is then filled in
    // whole, so the result may hold bits outside possible, and record_testcase masks them off
    // before it counts.
    uint64_t m = 0;
    auto flag = [&](const model::cpu &c, uint64_t bit) { return (c.xer & bit) != 0; };
    if (possible & (B(CA_IN0) | B(CA_IN1)))
        m |= B(flag(before, model::XER_CA) ? CA_IN1 : CA_IN0);
    // An instruction that only reads the carry has no "out" bins, so it is skipped here and counts
    // just in the "in" bins above.
    if (possible & (B(CA_OUT0) | B(CA_OUT1))) {
        m |= B(flag(after, model::XER_CA) ? CA_OUT1 : CA_OUT0);
        m |= B(flag(after, model::XER_CA32) ? CA32_OUT1 : CA32_OUT0);
    }
    if (possible & OV_BINS) {
        m |= B(flag(before, model::XER_OV) ? OV_IN1 : OV_IN0);
        m |= B(flag(after, model::XER_OV) ? OV_OUT1 : OV_OUT0);
        m |= B(flag(after, model::XER_OV32) ? OV32_OUT1 : OV32_OUT0);
    }
    if (possible & CR0_BINS) {
        // CR0 is the top four bits of the 32-bit CR, in the order LT, GT, EQ, SO. A CR of
        // 0x30000000 gives 3 and so hits both EQ and SO.
        unsigned cr0 = after.cr >> 28;
        if (cr0 & 8)
            m |= B(CR0_LT);
        if (cr0 & 4)
            m |= B(CR0_GT);
        if (cr0 & 2)
            m |= B(CR0_EQ);
        if (cr0 & 1)
            m |= B(CR0_SO);
    }
    // Judged by where execution went, not by the condition: a branch whose target is the next word
    // counts as not taken.
    if (possible & (B(TAKEN) | B(NOT_TAKEN)))
        m |= B(after.pc != r.addr + 4 ? TAKEN : NOT_TAKEN);
    // Primary opcodes 16, 18 and 19 hold the branches, whose bit 0 is LK. The check keeps other
    // words of a wide template, where bit 0 means something else, out of the link bin.
    if ((possible & B(LINK)) && (w & 1) && ((w >> 26) == 16 || (w >> 26) == 18 || (w >> 26) == 19))
        m |= B(LINK);
    if (possible & IMM_BINS)
        m |= B(w & 1 ? IMM_ODD : IMM_EVEN);
    if (possible & B(ALIAS)) {
        bool x_form = (w >> 26) == 31;
        unsigned rs = (w >> 21) & 31;
        const model::insn_info *row = model::lookup(w);
        // store_len is tested as well as the row's facts, so the source-equals-base case counts
        // only when the step really stored.
        bool update_store = row && (row->facts & model::STORE) && r.store_len && updates(row->format);
        if ((update_store && rs == ((w >> 16) & 31)) || (x_form && ((w >> 16) & 31) == ((w >> 11) & 31)))
            m |= B(ALIAS);
    }
    // A change of CTR is required, so a branch that does not decrement it falls into neither bin.
    // Going from 1 to 0 hits the zero bin, from 5 to 4 the other.
    if ((possible & (B(CTR_ZERO) | B(CTR_NONZERO))) && after.ctr != before.ctr)
        m |= B(after.ctr == 0 ? CTR_ZERO : CTR_NONZERO);
    // Bit 29 of CR is CR0's EQ, which a store conditional sets when it stored.
    if (possible & STCX_BINS)
        m |= B((after.cr >> 29) & 1 ? STCX_OK : STCX_FAIL);
    const unsigned ra = (w >> 16) & 31, rb = (w >> 11) & 31;
    if (possible & DIV_BINS) {
        // Every word of a boundary template is counted, as if it divided.
        const uint32_t facts = facts_of(w);
        bool word = (facts & (model::DIVIDE | model::WORD)) == (model::DIVIDE | model::WORD);
        bool is_signed = !(facts & model::UNSIGNED);
        uint64_t a = before.gpr[ra], d = before.gpr[rb];
        // A word divide uses only the low halves: with 0x100000000 in RB the divisor is 0, and the
        // step counts as a divide by zero.
        if (word) {
            a &= 0xffffffffu;
            d &= 0xffffffffu;
        }
        uint64_t most_negative = word ? 0x80000000u : 0x8000000000000000u;
        uint64_t minus_one = word ? 0xffffffffu : ~0ull;
        bool extended = (facts & (model::DIVIDE | model::EXTENDED)) == (model::DIVIDE | model::EXTENDED);
        // Zero must be tested first, because for an extended divide a >= d holds for any dividend
        // when d is 0. In the signed case the most negative value divided by -1 overflows, since
        // its positive counterpart does not fit.
        if (d == 0)
            m |= B(DIV_ZERO);
        else if ((is_signed && a == most_negative && d == minus_one) || (extended && a >= d))
            m |= B(DIV_OVERFLOW);
        else
            m |= B(DIV_NORMAL);
    }
    if (possible & SHIFT_BINS) {
        // Only a shift without the WORD fact is taken as a doubleword one. Words of a boundary
        // template that do not shift are therefore measured by the word rule.
        bool dw = (facts_of(w) & (model::SHIFT | model::WORD)) == model::SHIFT;
        // The count has one bit more than the width needs, which is what lets it reach past the
        // width. A register holding 0x40 gives 64 for a doubleword, at the width, but 0 for a word
        // shift, below it.
        uint64_t count = before.gpr[rb] & (dw ? 0x7f : 0x3f);
        m |= B(count < (dw ? 64u : 32u) ? SHIFT_BELOW : SHIFT_ABOVE);
    }
    if (possible & MASK_BINS) {
        bool wraps;
        if ((facts_of(w) & (model::MASKED_ROTATE | model::WORD)) == (model::MASKED_ROTATE | model::WORD)) {
            wraps = ((w >> 6) & 31) > ((w >> 1) & 31); // MB > ME
        } else {
            // The doubleword rotates split both six-bit fields: the low five bits of the shift are
            // at bit 11 and its high bit at bit 1, and the low five bits of the mask start are at
            // bit 6 and its high bit at bit 5.
            unsigned sh = ((w >> 11) & 31) | ((w >> 1) & 1) << 5;
            unsigned mb = ((w >> 6) & 31) | ((w >> 5) & 1) << 5;
            // The mask ends at bit 63 - sh and wraps when it starts after that. With sh = 60 the
            // end is 3, so mb = 10 wraps and mb = 2 does not.
            wraps = mb > 63 - sh;
        }
        m |= B(wraps ? MASK_WRAPS : MASK_PLAIN);
    }
    if (possible & (B(IMM_EDGE) | B(SRC_ALIAS) | B(RT_ALIAS))) {
        const model::insn_info *row = model::lookup(w);
        if (row && (possible & B(IMM_EDGE))) {
            // Of a branch only BI: the templates choose BO from a short list.
            const bool branch = (row->facts & model::BRANCH) != 0;
            const edges::field_list fl = edges::edge_fields(row->format);
            for (unsigned k = 0; k < fl.n; k++)
                if ((!branch || fl.f[k].shift == 16) && edges::at_edge(w, fl.f[k]))
                    m |= B(IMM_EDGE);
        }
        if (row && edges::aliased(w, edges::alias_source(row->format)))
            m |= B(SRC_ALIAS);
        // RA = 0 is left out because in the indexed forms it stands for the value zero, not for
        // register 0, so no register is shared.
        if (row && (w >> 26) == 31 && ((w >> 16) & 31) != 0 && ((w >> 16) & 31) == ((w >> 21) & 31))
            m |= B(RT_ALIAS);
    }
    // The reservation is read from the state before the step, as the step itself may change it.
    // Addresses are compared by granule: 0x1000 and 0x1078 lie in the same 128 bytes, 0x1080 in
    // the next.
    if ((possible & B(STORE_IN_RESV)) && r.store_len && before.resv_valid && r.store_len != before.resv_len &&
        r.store_addr / GRANULE == before.resv_addr / GRANULE)
        m |= B(STORE_IN_RESV);
    if (possible & B(BOUNDARY)) {
        // Only registers the instruction reads are examined, with their values from before the
        // step, so a boundary value that merely appears in the result does not count.
        insn_inputs in = disasm_inputs(w);
        for (unsigned g = 0; g < 32; g++)
            if ((in.gprs >> g) & 1 && is_boundary_value(before.gpr[g]))
                m |= B(BOUNDARY);
    }
    return m;
}

// The last accesses, for overlaps.
struct access {
    // count is the model's instruction count just after the access, so the difference of two
    // counts is the distance between the accesses in instructions.
    uint64_t addr, len, count;
    bool store;
};

// Holds the last eight accesses of one test case. n counts all pushes and is not capped: push
// wraps it to find the slot, and classify uses the smaller of n and 8 as the number of valid
// entries.
struct access_ring {
    std::array<access, 8> a{};
    size_t n = 0;

    // Compares a new access with the remembered ones and must run before push, or the access would
    // overlap itself. One call can set several bins, since each earlier access is judged on its
    // own.
    uint64_t classify(const access &x) const
    {
        uint64_t m = B(x.len == 16 ? SIZE16 : x.len == 128 ? BLOCK128
                                                      : SIZE1 + (x.len == 1 ? 0 : x.len == 2 ? 1 : x.len == 4 ? 2 : 3));
        // The length divides here, so it may not be zero; record_testcase calls this only when the
        // step loaded or stored something.
        m |= B(x.addr % x.len == 0 ? ALIGNED : UNALIGNED);
        for (size_t i = 0; i < std::min(n, a.size()); i++) {
            const access &p = a[i];
            // Both ranges are half open. A store of 4 bytes at 0x100 and a load of 4 at 0x102
            // overlap in part, while a load at 0x104 only touches the end and does not overlap.
            bool overlap = x.addr < p.addr + p.len && p.addr < x.addr + x.len;
            if (!overlap && p.store && !x.store && x.count - p.count <= 4) {
                // The load must lie wholly inside the store's doubleword. After a 2-byte store at
                // 0x100, a 4-byte load at 0x104 hits the doubleword bin, and one at 0x110 the
                // granule bin.
                if (x.addr / 8 == p.addr / 8 && (x.addr + x.len - 1) / 8 == x.addr / 8)
                    m |= B(OTHER_BYTES_DW);
                else if (x.addr / GRANULE == p.addr / GRANULE)
                    m |= B(OTHER_BYTES_GRANULE);
            }
            if (!overlap)
                continue;
            m |= B(x.addr == p.addr && x.len == p.len ? SAME_BYTES : PARTIAL_OVERLAP);
            if (p.store && !x.store && x.count - p.count <= 4)
                m |= B(STORE_TO_LOAD);
        }
        return m;
    }
    void push(const access &x) { a[n++ % a.size()] = x; }
};

// One image for the whole process, overwritten by each recorded test case. Together with the
// static tables in record_testcase this means that only one thread may record at a time.
image_t image;

// Bins of a word's own fields: not counted for the words a wide template
// adds around its instructions (address loads, fillers of its own), only
// for its branches.
constexpr uint64_t FIELD_BINS = B(IMM_EDGE) | B(SRC_ALIAS) | B(RT_ALIAS);

// The unconditional branch, opcode 18, is left out: it has no BI field or source registers, and
// possible_bins lists no field bins for its template.
bool is_branch_word(uint32_t w) { return (w >> 26) == 16 || (w >> 26) == 19; }

// A word that reads a CR field: mfcr, mfocrf, a conditional branch that
// tests a CR bit.
bool reads_cr(uint32_t w)
{
    const model::insn_info *row = model::lookup(w);
    if (!row)
        return false;
    if (row->format == model::insn_format::xfx_mfcr || row->format == model::insn_format::xfx_mfocrf)
        return true;
    // The highest bit of BO, when set, makes the branch ignore CR, so such a branch is no reader.
    return (row->facts & model::COND_BRANCH) && !((w >> 21) & 0x10);
}

// A word that writes a CR field as its result: a record form, a compare,
// an instruction that always sets CR0.
bool writes_cr(uint32_t w)
{
    const model::insn_info *row = model::lookup(w);
    // Accesses are excluded first, so a store conditional, though it sets CR0, does not count as a
    // writer.
    if (!row || (row->facts & (model::LOAD | model::STORE | model::BRANCH)))
        return false;
    const model::fmt::format_info &fi = model::fmt::format_of(row->format);
    // A compare is recognised by its first operand, a CR field at bit 23. The last case needs both
    // the format's rc suffix and bit 0 of the word, since bit 0 alone may be part of another
    // field.
    return (fi.ops[0].kind == model::fmt::opk::crf && fi.ops[0].shift == 23) || (row->facts & model::WRITES_CR0) ||
           ((fi.suffixes & model::fmt::rc) && (w & 1));
}

bool is_loop_template(uint16_t gid)
{
    // The range is checked before the index is formed, so the ids of checkpoints and of other
    // templates give false without touching the table.
    return gid >= TEMPLATE_WIDE_BASE && gid < TEMPLATE_CHECKPOINT &&
           wide_templates_at_start[gid - TEMPLATE_WIDE_BASE].kind == wide_kind::ctr_loop;
}

// Clears the flag that marks the first word of a template and leaves the template's id.
uint16_t id_of(uint16_t o) { return o & static_cast<uint16_t>(~ORIGIN_FIRST); }

} // namespace

const char *bin_name(unsigned b) { return b < NR_BINS ? bin_names[b] : ""; }

// Maps an id to its bins by the range it falls in: single instructions, then loads and stores,
// then wide templates; checkpoints and anything above have none. It reads the tables as they were
// at the start, so the answer does not change when templates are switched on or off, and
// record_testcase can cache it.
uint64_t possible_bins(uint16_t id)
{
    if (id < TEMPLATE_LDST_BASE) {
        const insn &row = insns_at_start[id];
        // The row is tried with its random bits all set and all clear, because some bins need a
        // bit set and others need it clear. A random record bit gives the CR0 bins only in the
        // first, a random CTR bit of BO the CTR bins only in the second.
        uint64_t m = bins_of_word(row.opcode | row.mask) | bins_of_word(row.opcode);
        if (disasm_inputs(row.opcode | row.mask).gprs != 0)
            m |= B(BOUNDARY);
        // Rows whose random bits include a whole 16-bit immediate.
        if ((row.mask & 0xffffu) == 0xffffu)
            m |= IMM_BINS;
        const model::insn_info *info = model::lookup(row.opcode);
        if (info && edges::edge_fields(info->format, row.mask).n)
            m |= B(IMM_EDGE);
        if (info && edges::alias_source(info->format, row.mask))
            m |= B(SRC_ALIAS);
        return m;
    }
    if (id < TEMPLATE_WIDE_BASE)
        return ldst_possible(ldst_insns[id - TEMPLATE_LDST_BASE]);
    if (id < TEMPLATE_CHECKPOINT) {
        switch (wide_templates_at_start[id - TEMPLATE_WIDE_BASE].kind) {
        case wide_kind::bcl:
        case wide_kind::bclr:
            return BRANCH_BINS | B(IMM_EDGE);
        case wide_kind::ctr_loop:
            return BRANCH_BINS | B(IMM_EDGE) | B(CR_IN_LOOP);
        // There are no CTR bins here, since a branch to CTR takes its target from the register and
        // may not decrement it.
        case wide_kind::bcctr:
            return B(TAKEN) | B(NOT_TAKEN) | B(LINK) | B(IMM_EDGE);
        case wide_kind::b:
            return B(TAKEN) | B(LINK);
        case wide_kind::ls_near:
            return MEM_BINS | HAZARD_BINS | B(RT_ALIAS) | B(IMM_EDGE);
        case wide_kind::ls_resv:
            return MEM_BINS | STCX_BINS | B(CR0_EQ) | B(CR0_SO) | HAZARD_BINS | B(RT_ALIAS) |
                   B(STORE_IN_RESV) | B(IMM_EDGE);
        case wide_kind::boundary:
            return B(BOUNDARY) | DIV_BINS | CA_BINS | OV_BINS | CR0_BINS | SHIFT_BINS;
        case wide_kind::cache_ops:
            return 0; // they change nothing: only whether they ran
        case wide_kind::dcbz_block:
            return B(BLOCK128) | B(SIZE8) | B(ALIGNED) | B(SAME_BYTES) | B(PARTIAL_OVERLAP) | B(STORE_TO_LOAD);
        case wide_kind::mcrxrx:
            return CA_BINS | OV_BINS | B(BOUNDARY);
        case wide_kind::addpcis:
            return IMM_BINS; // bit 0 is the low bit of D
        case wide_kind::tar_branch:
            return BRANCH_BINS;
        case wide_kind::decimal:
            return B(BOUNDARY);
        case wide_kind::quadword:
            return B(SIZE16) | B(ALIGNED) | B(SAME_BYTES) | B(PARTIAL_OVERLAP) | B(STORE_TO_LOAD);
        case wide_kind::quad_resv:
            return B(SIZE16) | B(ALIGNED) | B(SAME_BYTES) | STCX_BINS | B(CR0_EQ) | B(CR0_SO);
        }
    }
    return 0;
}

void table::note_first(uint16_t id, unsigned b, const first_hit &h)
{
    // Index 0 marks an empty entry, which works because templates are numbered from 1.
    first_hit &f = first[id][b];
    if (h.index == 0)
        return;
    // Seeds are ordered by their distance from base, not by value, so a range that wraps past the
    // largest 64-bit number stays in order. With base 2^64 - 2, seed 2^64 - 1 has distance 1 and
    // comes before seed 0 at distance 2. Within one seed the lower template index wins.
    if (f.index == 0 || h.seed - base < f.seed - base || (h.seed == f.seed && h.index < f.index))
        f = h;
}

// Adds the counters and keeps the earlier first hit of each bin. Earlier is measured from this
// table's base, not from that of o.
void table::add(const table &o)
{
    tests += o.tests;
    templates += o.templates;
    for (uint16_t i = 0; i < NR_TEMPLATE_IDS; i++) {
        runs[i] += o.runs[i];
        for (unsigned b = 0; b < NR_BINS; b++) {
            hits[i][b] += o.hits[i][b];
            note_first(i, b, o.first[i][b]);
        }
    }
}

void record_testcase(table &t, uint64_t seed, uint64_t nr_insns, generator_t gen)
{
    // Static, so the buffer is reused by the next call and its contents last only until then.
    static built_testcase tc;
    build_testcase(tc, seed, nr_insns, gen, true);
    record_testcase(t, tc);
}

// Runs one built test case on the model and counts what each executed word did. Words are mapped
// back to templates through origin, the template a word came from, and group, the template it was
// drawn in; for a word inside a wide template the two can differ.
void record_testcase(table &t, const built_testcase &tc)
{
    TW_CHECK(tc.has_origins);
    put_testcase_image(image, tc);
    const size_t words = tc.words;
    const auto &origin = tc.origin, &group = tc.group;
    t.tests++;
    t.templates += tc.count;

    static std::array<uint64_t, NR_TEMPLATE_IDS> possible_cache;
    static bool cached = false;
    if (!cached) {
        for (uint16_t i = 0; i < NR_TEMPLATE_IDS; i++)
            possible_cache[i] = possible_bins(i);
        cached = true;
    }

    // The template of each word, counted as the test case's count counts
    // them: 1 for the first drawn; checkpoints and the fixed code are none.
    static std::array<uint32_t, MAX_CODE_WORDS> ordinal;
    // Three groups of 1, 3 and 2 words get the ordinals 1, 2, 2, 2, 3, 3. A checkpoint does not
    // advance the number, so its words carry that of the template before it.
    uint32_t drawn = 0;
    for (size_t k = 0; k < words; k++) {
        const uint16_t g = group[k];
        if ((g & ORIGIN_FIRST) && id_of(g) < TEMPLATE_CHECKPOINT)
            drawn++;
        ordinal[k] = drawn;
    }
    // The ordinals go into first_hit and from there into the command that repeats a test, so they
    // must agree with the test case's own count.
    TW_CHECK(drawn == tc.count);

    model::cpu c = image_cpu(image);
    c.pc = TESTCASE_BASE;
    access_ring ring;
    bool cr_written = false; // in this pass through a loop
    // The limit ends a test case that would otherwise loop forever; what was counted up to then
    // stays in the table.
    for (uint64_t steps = 0; steps < 10'000'000; steps++) {
        const uint64_t pc = c.pc;
        // For a pc below the base this subtraction wraps, so k is used only after the next test
        // has passed.
        const size_t k = (pc - TESTCASE_BASE) / 4;
        if (pc < TESTCASE_BASE || k >= words)
            break;
        // step changes c in place, so the copy is the only record of the inputs that bins_hit
        // needs.
        const model::cpu before = c;
        model::step_result r = model::step(c);
        if (r.stop != model::stop_reason::none)
            break; // the final trap, or a fault: the run is over
        const uint16_t o = origin[k], g = group[k];
        const uint16_t id = id_of(o), gid = id_of(g);
        // Fixed code and checkpoints were executed, so their effect on the state remains, but they
        // are neither counted nor entered in the ring of accesses.
        if (id >= NR_TEMPLATE_IDS || id == TEMPLATE_CHECKPOINT)
            continue;
        if (o & ORIGIN_FIRST)
            t.runs[id]++;
        // A wide template's own run is counted at its first word, and only if that word came from
        // another template; otherwise the line above has already counted it.
        if ((g & ORIGIN_FIRST) && gid != id && gid < NR_TEMPLATE_IDS)
            t.runs[gid]++;
        uint64_t own = possible_cache[id];
        if (id >= TEMPLATE_WIDE_BASE && !is_branch_word(r.word))
            own &= ~FIELD_BINS;
        // Zero when the word belongs to no template but its own, so the same hit is not counted
        // twice under one id.
        uint64_t in_group = gid != id && gid < TEMPLATE_CHECKPOINT ? possible_cache[gid] : 0;
        if (is_loop_template(gid)) {
            // The read is tested before this word's own write is noted, so an instruction that
            // does both is not taken as consuming its own result.
            if (cr_written && reads_cr(r.word)) {
                t.hits[gid][CR_IN_LOOP]++;
                t.note_first(gid, CR_IN_LOOP, {tc.seed, ordinal[k]});
            }
            cr_written = cr_written || writes_cr(r.word);
            // c already holds the state after the step, so a pc at or below the branch's address
            // means a jump back. A CR value written in the previous pass does not count for the
            // next.
            if (c.pc <= r.addr) // a taken branch back: the next pass
                cr_written = false;
        } else {
            cr_written = false;
        }
        uint64_t m = bins_hit(r.word, before, c, r, own | in_group);
        if (r.load_len || r.store_len) {
            // A step that reports both a store and a load is entered as a store.
            access x{r.store_len ? r.store_addr : r.load_addr, r.store_len ? r.store_len : r.load_len,
                     c.count, r.store_len != 0};
            m |= ring.classify(x);
            ring.push(x);
        }
        const first_hit here{tc.seed, ordinal[k]};
        for (unsigned b = 0; b < NR_BINS; b++) {
            if (!((m >> b) & 1))
                continue;
            // A hit can count twice, once for the word's own template and once for the one around
            // it, each only if that template lists the bin as possible. A bin neither lists is
            // dropped here.
            if ((own >> b) & 1) {
                t.hits[id][b]++;
                t.note_first(id, b, here);
            }
            if ((in_group >> b) & 1) {
                t.hits[gid][b]++;
                t.note_first(gid, b, here);
            }
        }
    }
}

namespace {

// Unlike possible_bins this reads the live tables, so the answer follows the current switches.
// Loads and stores have no switch, and wide templates count only under the wide generator.
bool template_enabled(uint16_t id, generator_t gen)
{
    if (id < TEMPLATE_LDST_BASE)
        return insns[id].enabled;
    if (id < TEMPLATE_WIDE_BASE)
        return true;
    if (id < TEMPLATE_CHECKPOINT)
        return gen == generator_t::wide && wide_templates[id - TEMPLATE_WIDE_BASE].enabled;
    return false;
}

bool is_possible(const run &r, uint16_t id, unsigned b) { return (r.possible[id] >> b) & 1; }

// A hash as the header lines show it: 8 hexadecimal digits.
std::string hash_text(const std::vector<std::string> &names)
{
    char buf[12];
    snprintf(buf, sizeof buf, "%08x", names_hash(names));
    return buf;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string s;
    for (const std::string &n : names)
        s += (s.empty() ? "" : " ") + n;
    return s;
}

// The names of the templates enabled at the start, as a run's pool lists
// them for the draw.
std::vector<std::string> default_pool(generator_t gen)
{
    std::vector<std::string> names;
    for (const insn &row : insns_at_start)
        if (row.enabled)
            names.emplace_back(row.name);
    if (gen == generator_t::wide)
        for (const wide_template &row : wide_templates_at_start)
            if (row.enabled)
                names.emplace_back(row.name);
    return names;
}

} // namespace

run current_run(const table &t, const stamp &s)
{
    run r;
    r.s = s;
    *r.t = t;
    for (uint16_t id = 0; id < TEMPLATE_CHECKPOINT; id++) {
        r.listed[id] = template_enabled(id, s.generator);
        r.possible[id] = possible_bins(id);
    }
    return r;
}

namespace {

// A run whose stamp knows only the generator, for callers that have just a table. With no version
// set, text_report leaves the stamp lines out.
run bare_run(const table &t, generator_t gen)
{
    stamp s;
    s.generator = gen;
    return current_run(t, s);
}

} // namespace

summary summarize(const run &r)
{
    summary s;
    for (uint16_t id = 0; id < NR_TEMPLATE_IDS; id++) {
        if (!r.listed[id])
            continue;
        for (unsigned b = 0; b < NR_BINS; b++) {
            if (!is_possible(r, id, b))
                continue;
            // Only possible bins of listed templates enter either number, so hit cannot exceed
            // possible. A bin adds 1 however often it was hit.
            s.possible++;
            s.hit += r.t->hits[id][b] != 0;
        }
    }
    return s;
}

summary summarize(const table &t, generator_t gen) { return summarize(bare_run(t, gen)); }

std::string summary_line(const run &r)
{
    const table &t = *r.t;
    summary s = summarize(r);
    size_t enabled = 0, ran = 0;
    for (uint16_t id = 0; id < NR_TEMPLATE_IDS; id++) {
        if (!r.listed[id])
            continue;
        enabled++;
        ran += t.runs[id] != 0;
    }
    char buf[256];
    // Both divisions are guarded, so an empty table prints 0.0% and 0 templates. The templates per
    // test are a whole-number average: 250 templates in 100 tests print as 2.
    snprintf(buf, sizeof buf,
             "coverage: %" PRIu64 " of %" PRIu64 " bins (%.1f%%), %zu of %zu templates run, %" PRIu64
             " tests of %" PRIu64 " templates, generator %s",
             s.hit, s.possible, s.possible ? 100.0 * static_cast<double>(s.hit) / static_cast<double>(s.possible) : 0.0,
             ran, enabled, t.tests, t.tests ? t.templates / t.tests : 0,
             generator_name(r.s.generator));
    return buf;
}

std::string summary_line(const table &t, generator_t gen) { return summary_line(bare_run(t, gen)); }

std::string pool_hash(const std::vector<std::string> &pool) { return hash_text(pool); }

std::string bins_hash() { return hash_text(std::vector<std::string>(bin_names.begin(), bin_names.end())); }

// A piece of 50 seeds from 100 reads "100:50", and as shard 1 of 4 "100:50 shard 1/4"; an
// unsharded piece stays short.
std::string seeds_text(const seeds_piece &p)
{
    std::string s = std::to_string(p.first) + ":" + std::to_string(p.count);
    if (p.shard_count != 1)
        s += " shard " + std::to_string(p.shard_index) + "/" + std::to_string(p.shard_count);
    return s;
}

std::string pool_line(const std::vector<std::string> &pool)
{
    std::string line = "# pool " + std::to_string(pool.size()) + " " + pool_hash(pool);
    for (const std::string &name : pool)
        line += " " + name;
    return line + "\n";
}

// The lines that identify a run in text form, one "# seeds" line for each piece, so a merged run
// lists them all. The profile line appears only when there is a profile.
std::string stamp_lines(const stamp &s)
{
    std::string out = "# version " + s.version + "\n# generator " + generator_name(s.generator) + "\n";
    if (!s.profile.empty())
        out += "# profile " + s.profile + "\n";
    out += "# insns " + std::to_string(s.nr_insns) + "\n";
    for (const seeds_piece &p : s.seeds)
        out += "# seeds " + seeds_text(p) + "\n";
    out += pool_line(s.pool) + "# bins " + std::to_string(NR_BINS) + " " + bins_hash() + "\n";
    return out;
}

// For seed 42, template 17 and the wide generator this gives "tarnwheel --generator wide t 42 17".
std::string reproduce_command(const stamp &s, const first_hit &h)
{
    std::string c = "tarnwheel ";
    if (s.generator == generator_t::wide)
        c += "--generator wide ";
    if (!s.profile.empty())
        c += "--profile " + s.profile + " ";
    c += "t " + std::to_string(h.seed) + " " + std::to_string(h.index);
    // The draw depends on the pool, so a run with another pool cannot be repeated by the plain
    // command, and the note says so. The comparison includes the order of the names.
    if (s.pool != default_pool(s.generator))
        c += " (with the run's pool: its --enable and --disable in the shell, then test " +
             std::to_string(h.seed) + " " + std::to_string(h.index) + ")";
    return c;
}

// Makes a name unique by counting the earlier ids that share it: the first keeps the plain name,
// the second gets "#2". The key thus depends on the order of the templates.
std::string template_key(uint16_t id)
{
    const std::string name = template_name(id);
    unsigned n = 1;
    for (uint16_t i = 0; i < id; i++)
        n += name == template_name(i);
    return n == 1 ? name : name + "#" + std::to_string(n);
}

std::string text_report(const run &r)
{
    const table &t = *r.t;
    std::string out = summary_line(r) + "\n";
    if (!r.s.version.empty())
        out += stamp_lines(r.s) + "# tests " + std::to_string(t.tests) + "\n";
    out += "\n";
    char buf[64];
    // The widths here match those of the rows below, and each bin takes three characters in both,
    // so the marks stand under their numbers.
    snprintf(buf, sizeof buf, "%-12s %10s", "template", "runs");
    out += buf;
    for (unsigned b = 0; b < NR_BINS; b++) {
        snprintf(buf, sizeof buf, " %2u", b);
        out += buf;
    }
    out += "\n";
    for (uint16_t id = 0; id < NR_TEMPLATE_IDS; id++) {
        if (!r.listed[id])
            continue;
        snprintf(buf, sizeof buf, "%-12s %10" PRIu64, template_name(id), t.runs[id]);
        out += buf;
        for (unsigned b = 0; b < NR_BINS; b++) {
            if (!is_possible(r, id, b))
                out += "  -";
            else if (t.hits[id][b] == 0)
                out += "  0";
            else
                out += "  +";
        }
        out += "\n";
    }
    out += "\nbins (- not possible, 0 never hit, + hit):\n";
    for (unsigned b = 0; b < NR_BINS; b++) {
        snprintf(buf, sizeof buf, "%2u %s\n", b, bin_names[b]);
        out += buf;
    }
    return out;
}

std::string text_report(const table &t, generator_t gen) { return text_report(bare_run(t, gen)); }

// Covers text between tags and inside double quotes. Single quotes pass unchanged, so an attribute
// holding such text must use double quotes.
std::string html_escape(std::string_view s)
{
    std::string o;
    for (char ch : s) {
        switch (ch) {
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '&': o += "&amp;"; break;
        case '"': o += "&quot;"; break;
        default: o += ch;
        }
    }
    return o;
}

// Shortens a count for a table cell by cutting, not rounding: 9999 stays as it is, 10000 becomes
// 10k and 1999999 becomes 1M.
std::string short_count(uint64_t n)
{
    char buf[32];
    if (n < 10000)
        snprintf(buf, sizeof buf, "%" PRIu64, n);
    else if (n < 1000000)
        snprintf(buf, sizeof buf, "%" PRIu64 "k", n / 1000);
    else if (n < 1000000000)
        snprintf(buf, sizeof buf, "%" PRIu64 "M", n / 1000000);
    else
        snprintf(buf, sizeof buf, "%" PRIu64 "G", n / 1000000000);
    return buf;
}

namespace {

// The colour of a count: a hole in red, then from pale to dark blue by the
// logarithm of the count.
int cell_lightness(uint64_t n, uint64_t most)
{
    // The logarithm of 0 is not finite, so n must be at least 1; cell_colour handles 0 before it
    // calls. When most is 1 the divisor would be log 1 = 0, so that case takes the darkest shade.
    double f = most > 1 ? std::min(1.0, std::log(static_cast<double>(n)) / std::log(static_cast<double>(most))) : 1.0;
    // Lightness runs from 90 for a single hit to 35 for the largest count. With most = 10000, a
    // count of 100 gives f = 0.5 and a lightness of 62.
    return static_cast<int>(90 - 55 * f);
}

std::string cell_colour(uint64_t n, uint64_t most)
{
    if (n == 0)
        return "#e8463c";
    char buf[48];
    snprintf(buf, sizeof buf, "hsl(212,70%%,%d%%)", cell_lightness(n, most));
    return buf;
}

// Why a hole may be out of reach, where this tool knows: a template that
// never ran, or a bin the classic draw does not produce by its design.
std::string hole_reason(const run &r, uint16_t id, unsigned b)
{
    // The reasons are tried from the most to the least decisive: a template that never ran
    // explains the hole by itself, then the limits of the classic draw, then too few runs. An
    // empty text means that no reason is known.
    const uint64_t runs = r.t->runs[id];
    if (runs == 0)
        return "the template never ran";
    if (r.s.generator == generator_t::classic) {
        switch (b) {
        case LINK:
            return "the classic draw keeps LK at 0 (the wide draw links)";
        case STORE_TO_LOAD:
            return "the classic draw has one access every 32 templates (the wide draw has near ones)";
        case ALIAS:
            return "the classic draw gives an access distinct registers (RS = RA + 1, RA = RB + 1)";
        default:
            break;
        }
    }
    if (runs < 32)
        return "the template ran only " + std::to_string(runs) + " times";
    return "";
}

// Builds ids such as "f-12-3". The cell's link and the list item it jumps to both call this, so
// they cannot drift apart.
std::string anchor(const char *kind, uint16_t id, unsigned b)
{
    return std::string(kind) + "-" + std::to_string(id) + "-" + std::to_string(b);
}

} // namespace

const char *page_style()
{
    // The header row and the name column stay in place while the map scrolls. Their z-index values
    // put the corner (3) above the header (2), and the header above the names (1), so that they
    // cover each other in the right order.
    return "body{font-family:sans-serif;margin:1em;background:#fff;color:#111}\n"
           "table{border-collapse:collapse;font-size:11px}\n"
           "th,td{border:1px solid #ccc;padding:1px 3px;text-align:right}\n"
           "td.name,td.text{text-align:left;font-family:monospace}\n"
           "td.na{background:#f4f4f4;color:#bbb}\n"
           "td.hole{font-weight:bold;color:#fff}\n"
           "td a{color:inherit;text-decoration:none}\n"
           ".key span{display:inline-block;padding:2px 8px;margin-right:6px}\n"
           "#stamp th{text-align:left;background:#eef}\n"
           "#stamp td{text-align:left;font-family:monospace;max-width:70em;overflow-wrap:anywhere}\n"
           "#holes th,#diff th{background:#2b3a4a;color:#fff;text-align:left}\n"
           "#holes td{text-align:left}\n"
           "#map thead th{position:sticky;top:0;z-index:2;background:#2b3a4a;color:#fff}\n"
           "#map th.bin span{writing-mode:vertical-rl;transform:rotate(180deg);text-align:left;white-space:nowrap}\n"
           "#map td.name{position:sticky;left:0;z-index:1;background:#fff}\n"
           "#map thead th.corner{left:0;z-index:3}\n"
           "#firsts li:target,#map tr:target td.name{background:#ffe680}\n"
           "#firsts code{background:#f4f4f4;padding:0 3px}\n";
}

std::string stamp_table(const run &r)
{
    const stamp &s = r.s;
    std::string h = "<table id=\"stamp\">\n";
    // Escapes the value but not the name, which must be plain text. The pool row is written by
    // hand because its value contains markup of its own.
    auto row = [&](const char *name, const std::string &value) {
        h += std::string("<tr><th>") + name + "</th><td>" + html_escape(value) + "</td></tr>\n";
    };
    row("version", s.version.empty() ? "(not recorded)" : s.version);
    row("generator", generator_name(s.generator));
    if (!s.profile.empty())
        row("profile", s.profile);
    std::string seeds;
    for (const seeds_piece &p : s.seeds)
        seeds += (seeds.empty() ? "" : ", ") + seeds_text(p);
    row("seeds", seeds.empty() ? "(not recorded)" : seeds);
    row("templates per test", std::to_string(s.nr_insns));
    row("tests", std::to_string(r.t->tests));
    // The pool's names fold away: a click shows them, without scripts.
    h += "<tr><th>pool</th><td><details><summary>" + pool_hash(s.pool) + " (" + std::to_string(s.pool.size()) +
         " templates)</summary>" + html_escape(joined(s.pool)) + "</details></td></tr>\n";
    row("bins", bins_hash() + " (" + std::to_string(NR_BINS) + " bins)");
    return h + "</table>\n";
}

std::string html_report(const run &r, const std::string &title)
{
    const table &t = *r.t;
    // One scale serves the whole map, so colours can be compared between templates. It starts at
    // 1, so a table without hits still gives cell_lightness a valid maximum.
    uint64_t most = 1;
    for (uint16_t id = 0; id < TEMPLATE_CHECKPOINT; id++)
        for (unsigned b = 0; b < NR_BINS; b++)
            most = std::max(most, t.hits[id][b]);
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         html_escape(title) + "</title>\n<style>\n" + page_style() + "</style>\n</head>\n<body>\n";
    h += "<h1>" + html_escape(title) + "</h1>\n";
    h += "<p id=\"summary\">" + html_escape(summary_line(r)) + "</p>\n";
    h += stamp_table(r);

    // The holes first, each linked to its template's row.
    std::string holes;
    // The rows are collected apart from the page because the heading in front of them shows their
    // number, which is known only after the loop.
    size_t nr_holes = 0;
    for (uint16_t id = 0; id < NR_TEMPLATE_IDS; id++) {
        if (!r.listed[id])
            continue;
        for (unsigned b = 0; b < NR_BINS; b++) {
            if (!is_possible(r, id, b) || t.hits[id][b] != 0)
                continue;
            nr_holes++;
            holes += "<tr><td class=\"name\"><a href=\"#t-" + std::to_string(id) + "\">" +
                     html_escape(template_name(id)) + "</a></td><td>" + html_escape(bin_names[b]) +
                     "</td><td>" + std::to_string(t.runs[id]) + "</td><td>" +
                     html_escape(hole_reason(r, id, b)) + "</td></tr>\n";
        }
    }
    h += "<h2 id=\"holes-title\">Holes: " + std::to_string(nr_holes) + "</h2>\n";
    if (nr_holes)
        h += "<table id=\"holes\">\n<thead><tr><th>template</th><th>bin</th><th>runs</th>"
             "<th>why it may be out of reach</th></tr></thead>\n<tbody>\n" +
             holes + "</tbody>\n</table>\n";
    else
        h += "<p>Every possible bin was hit.</p>\n";

    h += "<h2>Templates by bins</h2>\n";
    h += "<p class=\"key\"><span style=\"background:#e8463c;color:#fff\">0: a hole</span>"
         "<span style=\"background:hsl(212,70%,85%)\">few</span>"
         "<span style=\"background:hsl(212,70%,35%);color:#fff\">many</span>"
         "<span style=\"background:#f4f4f4;color:#bbb\">not possible</span>"
         " Each cell holds its count (k: thousands, M: millions); a hit cell links to its first seed.</p>\n";
    h += "<p><label>Find a template: <input id=\"find\" type=\"search\" placeholder=\"name\"></label></p>\n";
    h += "<table id=\"map\">\n<thead><tr><th class=\"corner\">template</th><th>runs</th>";
    for (unsigned b = 0; b < NR_BINS; b++)
        h += std::string("<th class=\"bin\"><span>") + html_escape(bin_names[b]) + "</span></th>";
    h += "</tr></thead>\n<tbody>\n";
    // Filled in the same pass as the map, but placed after it, so each linked cell has its list
    // item.
    std::string firsts;
    for (uint16_t id = 0; id < NR_TEMPLATE_IDS; id++) {
        if (!r.listed[id])
            continue;
        const std::string name = html_escape(template_name(id));
        h += "<tr id=\"t-" + std::to_string(id) + "\"><td class=\"name\">" + name + "</td><td>" +
             std::to_string(t.runs[id]) + "</td>";
        for (unsigned b = 0; b < NR_BINS; b++) {
            if (!is_possible(r, id, b)) {
                h += "<td class=\"na\"></td>";
                continue;
            }
            uint64_t n = t.hits[id][b];
            // name has been escaped already and must not be escaped again, or an ampersand would
            // show as its entity.
            const std::string what = name + ": " + html_escape(bin_names[b]) + ": " + std::to_string(n);
            if (n == 0) {
                h += "<td class=\"hole\" style=\"background:#e8463c\" title=\"" + what + "\">0</td>";
                continue;
            }
            const first_hit &f = t.first[id][b];
            const std::string where = "seed " + std::to_string(f.seed) + ", template " + std::to_string(f.index);
            // Below a lightness of 60 the text turns white to stay readable: a cell at 62 keeps
            // dark text, one at 35 does not.
            h += "<td style=\"background:" + cell_colour(n, most) +
                 (cell_lightness(n, most) < 60 ? ";color:#fff" : "") + "\" title=\"" + what +
                 "; first: " + where + "\"><a href=\"#" + anchor("f", id, b) + "\">" + short_count(n) +
                 "</a></td>";
            firsts += "<li id=\"" + anchor("f", id, b) + "\">" + name + ": " + html_escape(bin_names[b]) +
                      ": " + std::to_string(n) + "; first " + where + ": <code>" +
                      html_escape(reproduce_command(r.s, f)) + "</code></li>\n";
        }
        h += "</tr>\n";
    }
    h += "</tbody>\n</table>\n";
    h += "<h2>First hits</h2>\n<p>The first seed that hit each bin and the template of its test case "
         "that did; the command writes that test case, drawn up to that template, as t.bin and t.out "
         "(batch mode), for a core or for <code>tarnwheel-bisect</code>.</p>\n<ul id=\"firsts\">\n" +
         firsts + "</ul>\n";
    // The search box hides the rows of the other templates (PAGE?find=NAME
    // opens the page so filtered); without scripts the page is the same,
    // less the filter.
    h += "<script>\n"
         "var find = document.getElementById('find');\n"
         "function filter() {\n"
         "  var q = find.value.trim().toLowerCase();\n"
         "  document.querySelectorAll('#map tbody tr').forEach(function (row) {\n"
         "    var name = row.cells[0].textContent.toLowerCase();\n"
         "    row.style.display = !q || name.indexOf(q) >= 0 ? '' : 'none';\n"
         "  });\n"
         "}\n"
         "find.addEventListener('input', filter);\n"
         "var asked = /[?&]find=([^&#]*)/.exec(location.search);\n"
         "if (asked) {\n"
         "  find.value = decodeURIComponent(asked[1]);\n"
         "  filter();\n"
         "}\n"
         "</script>\n";
    h += "</body>\n</html>\n";
    return h;
}

std::string html_report(const table &t, generator_t gen, const std::string &title)
{
    return html_report(bare_run(t, gen), title);
}

} // namespace coverage
