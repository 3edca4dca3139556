// The disassembler prints a word from the row that the model's lookup finds
// for it (model/insn_table.h: mnemonic and format) and from the layout of its
// format (model/formats.h: reserved bits, suffixes, operands).  What it adds
// is objdump's view of invalid forms (canonical) and the text of each operand.
#include "disasm.h"

#include <array>

#include "model/formats.h"
#include "model/model.h"
#include "base/text_writer.h"

namespace {

using namespace model::fmt;

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

constexpr uint32_t field(uint32_t word, unsigned shift, unsigned width)
{
    return (word & field_mask(shift, width)) >> shift;
}

// The BO value objdump accepts for a branch: the z bits, which the processor
// ignores, cleared, and the reserved "at" hint 01 turned into 00, no hint.
//   0000z 0001z 0100z 0101z   z is bit 0
//   001at 011at               a is bit 1, t bit 0
//   1a00t 1a01t               a is bit 3, t bit 0
//   1z1zz                     branch always
constexpr uint32_t normal_bo(uint32_t bo)
{
    switch (bo & 0x14) {
    case 0x14:
        return 0x14;
    case 0x00:
        return bo & ~1u;
    case 0x04:
        return (bo & 3) == 1 ? bo & ~1u : bo;
    default:
        return (bo & 9) == 1 ? bo & ~1u : bo;
    }
}

// The word that the text describes; false when objdump refuses even that.
bool canonical(const format_info &f, uint32_t word, uint32_t &out)
{
    uint32_t w = word & ~f.reserved;
    uint32_t ra = field(w, 16, 5);
    bool ok = true;
    switch (f.chk) {
    case check::none:
        break;
    case check::one_fxm: {
        uint32_t fxm = field(w, 12, 8);
        ok = fxm != 0 && (fxm & (fxm - 1)) == 0;
        break;
    }
    case check::upd_load:
        ok = ra != 0 && ra != field(w, 21, 5);
        break;
    case check::upd_st:
        ok = ra != 0;
        break;
    case check::sync_l:
        ok = field(w, 21, 2) != 3;
        break;
    case check::bo:
        w = (w & ~field_mask(21, 5)) | normal_bo(field(w, 21, 5)) << 21;
        break;
    case check::dcbf_l:
        ok = field(w, 21, 2) != 2;
        break;
    case check::even_rt:
        ok = (field(w, 21, 5) & 1) == 0;
        break;
    case check::lq:
        ok = (field(w, 21, 5) & 1) == 0 && field(w, 21, 5) != ra;
        break;
    case check::lqarx:
        ok = (field(w, 21, 5) & 1) == 0 && field(w, 21, 5) != ra &&
             field(w, 21, 5) != field(w, 11, 5);
        break;
    }
    out = w;
    return ok;
}

constexpr int64_t sign_extend(uint32_t value, unsigned bits)
{
    uint32_t sign = 1u << (bits - 1);
    return static_cast<int64_t>((value ^ sign)) - static_cast<int64_t>(sign);
}

void put_gpr(text_writer &t, uint32_t n)
{
    t.put('r');
    t.dec(n);
}

void put_crb(text_writer &t, uint32_t bit)
{
    static constexpr const char *names[4] = {"lt", "gt", "eq", "so"};
    if (bit >= 4) {
        t.put("4*cr");
        t.dec(bit / 4);
        t.put('+');
    }
    t.put(names[bit % 4]);
}

void put_operand(text_writer &t, operand o, uint32_t w, uint64_t addr)
{
    uint32_t v = field(w, o.shift, o.width);
    switch (o.kind) {
    case opk::none:
        break;
    case opk::gpr:
        put_gpr(t, v);
        break;
    case opk::gpr0:
        if (v == 0)
            t.put('0');
        else
            put_gpr(t, v);
        break;
    case opk::uimm:
        t.dec(v);
        break;
    case opk::simm:
        t.sdec(sign_extend(v, o.width));
        break;
    case opk::crf:
        t.put("cr");
        t.dec(v);
        break;
    case opk::crb:
        put_crb(t, v);
        break;
    case opk::disp:
        t.sdec(sign_extend(v << o.shift, 16));
        t.put('(');
        put_operand(t, RA0, w, addr);
        t.put(')');
        break;
    case opk::spr:
        t.dec((v & 31) << 5 | v >> 5);
        break;
    case opk::sh6:
        t.dec(field(w, 11, 5) | field(w, 1, 1) << 5);
        break;
    case opk::mb6:
        t.dec((v & 1) << 5 | v >> 1);
        break;
    case opk::bd:
    case opk::li: {
        // Relative targets wrap at 2^64; objdump shows absolute ones (AA = 1)
        // as 32-bit values.
        int64_t offset = sign_extend(v << 2, o.width + 2);
        t.put("0x");
        if (w & 2)
            t.hex(static_cast<uint32_t>(offset));
        else
            t.hex(addr + static_cast<uint64_t>(offset));
        break;
    }
    case opk::minus1:
        t.put("-1");
        break;
    case opk::dx:
        t.sdec(sign_extend((w & 0xffc0u) | field(w, 16, 5) << 1 | (w & 1u), 16));
        break;
    }
}

} // namespace

size_t disassemble(uint32_t word, uint64_t addr, std::span<char> out)
{
    text_writer t(out);
    const model::insn_info *r = model::lookup(word);
    uint32_t w = word;
    if (r == nullptr || !canonical(format_of(r->format), word, w)) {
        t.put(".long 0x");
        t.hex(word);
        return t.size();
    }
    const format_info &f = format_of(r->format);
    t.put(r->mnemonic);
    if ((f.suffixes & oe) && (w & 1u << 10))
        t.put('o');
    if ((f.suffixes & rc) && (w & 1))
        t.put('.');
    if ((f.suffixes & lk) && (w & 1))
        t.put('l');
    if ((f.suffixes & aa) && (w & 2))
        t.put('a');
    for (size_t k = 0; k < f.ops.size() && f.ops[k].kind != opk::none; k++) {
        t.put(k == 0 ? ' ' : ',');
        put_operand(t, f.ops[k], w, addr);
    }
    return t.size();
}

uint32_t disasm_canonical(uint32_t word)
{
    const model::insn_info *r = model::lookup(word);
    uint32_t w = word;
    if (r == nullptr || !canonical(format_of(r->format), word, w))
        return word;
    return w;
}

namespace {

// The formats whose first operand is the register they write.
constexpr bool writes_first_operand(F f)
{
    switch (f) {
    case F::d_bf_l_ra_si:
    case F::d_bf_l_ra_ui:
    case F::d_to_ra_si:
    case F::d_store:
    case F::d_store_u:
    case F::ds_store:
    case F::ds_store_u:
    case F::x_bf_l_ra_rb:
    case F::x_bf_ra_rb:
    case F::x_to_ra_rb:
    case F::x_ra0_rb:
    case F::x_ct_ra0_rb:
    case F::x_sync:
    case F::x_store:
    case F::x_store_u:
    case F::x_stcx:
    case F::xfx_spr_rs:
    case F::xfx_mtcrf:
    case F::xfx_mtocrf:
    case F::xl_mcrf:
    case F::xl_crlogic:
    case F::xl_none:
    case F::xl_bclr:
    case F::b_bc:
    case F::i_b:
    case F::x_ra0_rb_th:
    case F::x_dcbf:
    case F::x_dcbz:
    case F::x_dcbzl:
    case F::x_bf:
    case F::ds_stq:
    case F::x_stqcx:
        return false;
    default:
        return true;
    }
}

constexpr uint8_t field_bit(uint32_t crb) { return static_cast<uint8_t>(1u << (crb / 4)); }

} // namespace

insn_inputs disasm_inputs(uint32_t w)
{
    insn_inputs in;
    const model::insn_info *r = model::lookup(w);
    if (!r)
        return in;
    in.known = true;
    const format_info &f = format_of(r->format);
    if (writes_first_operand(r->format) && f.ops[0].kind == opk::gpr)
        in.gprs_written |= 1u << field(w, f.ops[0].shift, f.ops[0].width);
    if (f.chk == check::upd_load || f.chk == check::upd_st) // update forms write RA
        in.gprs_written |= 1u << field(w, 16, 5);
    // The quadword loads write, the stores read, a register pair.
    const bool pair = r->format == F::dq_lq || r->format == F::x_lqarx ||
                      r->format == F::ds_stq || r->format == F::x_stqcx;
    const uint32_t odd = field(w, 21, 5) | 1;
    if (pair && writes_first_operand(r->format))
        in.gprs_written |= 1u << odd;
    if (pair && !writes_first_operand(r->format))
        in.gprs |= 1u << odd;
    for (size_t k = writes_first_operand(r->format) ? 1 : 0; k < f.ops.size(); k++) {
        operand o = f.ops[k];
        uint32_t reg = o.kind == opk::disp ? field(w, 16, 5) : field(w, o.shift, o.width);
        if (o.kind == opk::gpr || ((o.kind == opk::gpr0 || o.kind == opk::disp) && reg != 0))
            in.gprs |= 1u << reg;
    }
    // Record and overflow forms copy or keep SO; compares and store
    // conditionals copy it into their CR field.
    const char *m = r->mnemonic;
    size_t len = 0;
    while (m[len])
        len++;
    bool record = ((f.suffixes & rc) && (w & 1)) || m[len - 1] == '.';
    bool overflow = (f.suffixes & oe) && (w & 1u << 10);
    switch (r->format) {
    case F::d_bf_l_ra_si:
    case F::d_bf_l_ra_ui:
    case F::x_bf_l_ra_rb:
    case F::x_stcx:
    case F::x_stqcx:
        in.xer = true;
        break;
    case F::a_isel:
        in.cr_fields = field_bit(field(w, 6, 5));
        break;
    case F::b_bc:
    case F::xl_bclr: {
        uint32_t bo = field(w, 21, 5);
        if (!(bo & 0x10))
            in.cr_fields = field_bit(field(w, 16, 5));
        bool to_ctr = r->implied & model::TARGET_CTR;
        bool to_tar = r->implied & model::TARGET_TAR;
        in.ctr = !(bo & 0x04) || to_ctr;
        in.lr = r->format == F::xl_bclr && !to_ctr && !to_tar;
        in.tar = to_tar;
        break;
    }
    case F::xl_crlogic:
        in.cr_fields = field_bit(field(w, 21, 5)) | field_bit(field(w, 16, 5)) |
                       field_bit(field(w, 11, 5));
        break;
    case F::xl_mcrf:
    case F::x_rt_bfa:
        in.cr_fields = static_cast<uint8_t>(1u << field(w, 18, 3));
        break;
    case F::xfx_mfcr:
        in.cr_fields = 0xff;
        break;
    case F::xfx_mfocrf: {
        // FXM bit 7 (the most significant) selects CR0.  With other than
        // one bit set, the model reads the whole CR as mfcr does (power9.h).
        uint32_t fxm = field(w, 12, 8);
        in.cr_fields = 0xff;
        if (fxm != 0 && (fxm & (fxm - 1)) == 0)
            for (unsigned n = 0; n < 8; n++)
                if (fxm == (0x80u >> n))
                    in.cr_fields = static_cast<uint8_t>(1u << n);
        break;
    }
    case F::xfx_rt_spr: {
        uint32_t v = field(w, 11, 10);
        uint32_t spr = (v & 31) << 5 | v >> 5;
        in.xer = spr == 1;
        in.lr = spr == 8;
        in.ctr = spr == 9;
        in.tar = spr == model::SPR_TAR;
        break;
    }
    default:
        break;
    }
    in.xer |= record || overflow;
    in.xer |= (r->implied & (model::READS_CA | model::READS_OV)) != 0;
    if (r->implied & model::READS_RA)
        in.gprs |= 1u << field(w, 16, 5);
    return in;
}
