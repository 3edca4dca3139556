// The instruction formats: for each, where its extended opcode lies, which
// bits are reserved, which suffixes (o . l a) it takes and which operands it
// has, in the order a disassembly prints them.  A compile-time check makes
// sure that every format accounts for each of the 32 bits exactly once.
//
// The model's decode reads the opcode part of a format (where the extended
// opcode lies, the other fixed opcode bits, the record and OE bits); the
// disassembler reads all of it.  The instructions themselves, each with its
// format, are the rows of insn_list.h.
//
// The reserved bits are the ones objdump refuses, found by running it on
// every template with each mask bit set alone and on random words, plus the
// few it accepts without printing (bit 0 of isel, bit 22 of cmpi and cmpli).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace model {

// The operand format of an instruction.
enum class insn_format : uint8_t {
    d_rt_ra0_si,    // addi, addis
    d_rt_ra_si,     // addic, subfic, mulli
    d_ra_rs_ui,     // andi., ori, xori, ...
    d_bf_l_ra_si,   // cmpi
    d_bf_l_ra_ui,   // cmpli
    d_to_ra_si,     // twi, tdi
    d_load,
    d_load_u,
    d_store,
    d_store_u,
    ds_load,
    ds_load_u,
    ds_store,
    ds_store_u,
    xo_rt_ra_rb,    // add, subf, mullw, divd, ...: OE and Rc
    xo_rt_ra,       // neg, addze, ...: RB reserved
    xo_rt_ra_rb_h,  // mulhw, ...: Rc, no OE
    z23_addex,      // addex RT,RA,RB,CY
    x_ra_rs_rb,     // and, or, slw, ...: Rc
    x_ra_rs_rb_n,   // cmpb, bpermd
    x_ra_rs,        // extsb, cntlzw, ...: Rc, RB reserved
    x_ra_rs_n,      // popcntb, prtyw, ...
    x_ra_rs_sh,     // srawi
    xs_ra_rs_sh,    // sradi, extswsli
    x_rt_ra_rb,     // modsd, ...
    x_bf_l_ra_rb,   // cmp, cmpl, cmprb
    x_bf_ra_rb,     // cmpeqb
    x_rt_bfa,       // setb
    x_to_ra_rb,     // tw, td
    x_ra0_rb,       // icbi, dcbst
    x_ct_ra0_rb,    // icbt
    x_sync,         // sync L
    x_load,
    x_load_u,
    x_store,
    x_store_u,
    x_larx,         // lbarx ... ldarx RT,RA|0,RB,EH
    x_stcx,         // stbcx. ... stdcx.: bit 0 is 1
    xfx_rt_spr,     // mfspr
    xfx_spr_rs,     // mtspr
    xfx_mfcr,       // mfcr: bit 20 is 0
    xfx_mfocrf,     // mfocrf: bit 20 is 1
    xfx_mtcrf,      // mtcrf: bit 20 is 0
    xfx_mtocrf,     // mtocrf: bit 20 is 1
    a_isel,         // isel RT,RA|0,RB,BC
    md_rld,         // rldicl, rldicr, rldic, rldimi RA,RS,SH,MB
    mds_rld,        // rldcl, rldcr RA,RS,RB,MB
    m_rlw_rb,       // rlwnm RA,RS,RB,MB,ME
    m_rlw_sh,       // rlwinm, rlwimi RA,RS,SH,MB,ME
    va_rt_ra_rb_rc, // maddhd, ...
    xl_mcrf,
    xl_crlogic,     // crand, ...
    xl_none,        // isync, eieio
    xl_bclr,        // bclr BO,BI,BH
    b_bc,           // bc BO,BI,target
    i_b,            // b target
    x_ra0_rb_th,    // dcbt, dcbtst RA|0,RB,TH
    x_dcbf,         // dcbf RA|0,RB,L
    x_dcbz,         // dcbz: bit 21 is 0
    x_dcbzl,        // dcbzl: bit 21 is 1
    x_bf,           // mcrxrx BF
    dx_addpcis,     // addpcis RT,D
    xo_rt_ra_rb_n,  // addg6s: no OE, no Rc
    dq_lq,          // lq RTp,DQ(RA|0)
    ds_stq,         // stq RSp,DS(RA|0)
    x_lqarx,        // lqarx RTp,RA|0,RB,EH
    x_stqcx,        // stqcx. RSp,RA|0,RB: bit 0 is 1
    count
};

namespace fmt {

enum class opk : uint8_t {
    none,
    gpr,    // "rN"
    gpr0,   // "rN", or "0" for register 0, which reads as zero here
    uimm,   // unsigned decimal
    simm,   // signed decimal
    crf,    // condition-register field "crN"
    crb,    // condition-register bit: lt, gt, eq, so, 4*cr1+lt ... 4*cr7+so
    disp,   // "D(RA|0)": a signed 16-bit displacement and RA in bits 16-20
    spr,    // special-register number, its two 5-bit halves swapped
    sh6,    // 6-bit shift: bits 11-15, bit 1 the high bit
    mb6,    // 6-bit mask boundary: bits 6-10, bit 5 the high bit
    bd,     // B-form branch target
    li,     // I-form branch target
    minus1, // "-1": objdump's text for the field mask that mfcr lacks
    dx,     // addpcis' signed 16-bit D: bits 6-15 its high ten bits, 16-20 the next five, 0 its low bit
};

// An operand: its kind and the position and width of its field.  For disp
// the field is the displacement: 16 bits from bit 0 (D form) or 14 from
// bit 2 (DS form).
struct operand {
    opk kind = opk::none;
    uint8_t shift = 0;
    uint8_t width = 0;
};

constexpr operand gpr(uint8_t shift) { return {opk::gpr, shift, 5}; }
constexpr operand gpr0(uint8_t shift) { return {opk::gpr0, shift, 5}; }
constexpr operand uimm(uint8_t shift, uint8_t width) { return {opk::uimm, shift, width}; }
constexpr operand simm16() { return {opk::simm, 0, 16}; }
constexpr operand crf(uint8_t shift) { return {opk::crf, shift, 3}; }
constexpr operand crb(uint8_t shift) { return {opk::crb, shift, 5}; }
constexpr operand disp(uint8_t shift)
{
    return {opk::disp, shift, static_cast<uint8_t>(16 - shift)};
}
constexpr operand spr() { return {opk::spr, 11, 10}; }
constexpr operand sh6() { return {opk::sh6, 0, 0}; }
constexpr operand mb6() { return {opk::mb6, 5, 6}; }
constexpr operand bd() { return {opk::bd, 2, 14}; }
constexpr operand li() { return {opk::li, 2, 24}; }
constexpr operand minus1() { return {opk::minus1, 0, 0}; }
constexpr operand dx() { return {opk::dx, 0, 0}; }

constexpr uint32_t field_mask(unsigned shift, unsigned width)
{
    return width >= 32 ? ~0u : ((1u << width) - 1) << shift;
}

// The word bits an operand takes.
constexpr uint32_t operand_bits(operand o)
{
    switch (o.kind) {
    case opk::none:
    case opk::minus1:
        return 0;
    case opk::disp:
        return field_mask(o.shift, o.width) | field_mask(16, 5);
    case opk::sh6:
        return field_mask(11, 5) | field_mask(1, 1);
    case opk::dx:
        return field_mask(6, 10) | field_mask(16, 5) | field_mask(0, 1);
    default:
        return field_mask(o.shift, o.width);
    }
}

// ---------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------

// Where the extended opcode lies, by instruction form.
enum class xo_at : uint8_t {
    none, // D, M, B and I forms: the primary opcode alone
    x,    // bits 1-10 (X, XL, XFX)
    xo,   // bits 1-9, OE in bit 10 (XO)
    xs,   // bits 2-10 (XS)
    a,    // bits 1-5 (A)
    z23,  // bits 1-8 (Z23)
    md,   // bits 2-4 (MD)
    mds,  // bits 1-4 (MDS)
    va,   // bits 0-5 (VA)
    ds,   // bits 0-1 (DS)
};

struct xo_field {
    uint8_t shift;
    uint16_t mask; // of the field value
};

constexpr xo_field xo_field_of(xo_at at)
{
    switch (at) {
    case xo_at::none: return {0, 0};
    case xo_at::x: return {1, 0x3ff};
    case xo_at::xo: return {1, 0x1ff};
    case xo_at::xs: return {2, 0x1ff};
    case xo_at::a: return {1, 0x1f};
    case xo_at::z23: return {1, 0xff};
    case xo_at::md: return {2, 0x7};
    case xo_at::mds: return {1, 0xf};
    case xo_at::va: return {0, 0x3f};
    case xo_at::ds: return {0, 0x3};
    }
    return {0, 0};
}

// Suffix bits of a format.  objdump writes the suffixes in this order.
enum : uint8_t {
    oe = 1, // bit 10: "o"
    rc = 2, // bit 0: "."
    lk = 4, // bit 0: "l"
    aa = 8, // bit 1: "a"
};

constexpr uint32_t suffix_bits(uint8_t suffixes)
{
    return (suffixes & oe ? 1u << 10 : 0) | (suffixes & (rc | lk) ? 1u : 0) |
           (suffixes & aa ? 2u : 0);
}

// Operand values that objdump refuses although no reserved bit is set, and
// the BO field of branches.
enum class check : uint8_t {
    none,
    one_fxm,  // mfocrf, mtocrf: exactly one field-mask bit
    upd_load, // RA neither 0 nor RT
    upd_st,   // RA not 0
    sync_l,   // L is not 3
    bo,       // ignored BO bits are cleared first (see normal_bo)
    dcbf_l,   // L is not 2
    even_rt,  // RTp (RSp) even: the quadword stores
    lq,       // RTp even and not RA
    lqarx,    // RTp even and neither RA nor RB
};

struct format_info {
    insn_format id; // the table below is in the order of insn_format; checked at compile time
    xo_at xo;
    uint32_t reserved; // bits the text does not show; cleared before printing
    uint8_t suffixes;
    check chk;
    std::array<operand, 5> ops;
    uint32_t fixed_mask = 0; // opcode bits besides the primary and extended opcode
    uint32_t fixed_bits = 0;
};

constexpr operand RT = gpr(21), RS = gpr(21), RA = gpr(16), RB = gpr(11), RC = gpr(6);
constexpr operand RA0 = gpr0(16), D = disp(0), DS = disp(2);
constexpr operand SI = simm16(), UI = uimm(0, 16), SH = uimm(11, 5), SH6 = sh6();
constexpr operand MB = uimm(6, 5), ME = uimm(1, 5), MB6 = mb6();
constexpr operand BF = crf(23), BFA = crf(18), L = uimm(21, 1), TO = uimm(21, 5);
constexpr operand BT = crb(21), BA = crb(16), BB = crb(11), BC = crb(6);
constexpr operand BO = uimm(21, 5), BI = crb(16), BH = uimm(11, 2), BD = bd(), LI = li();
constexpr operand FXM = uimm(12, 8), SPR = spr(), CY = uimm(9, 2), EH = uimm(0, 1);
constexpr operand CT = uimm(21, 5), SYNC_L = uimm(21, 2), NO_FXM = minus1();
constexpr operand TH = uimm(21, 5), DCBF_L = uimm(21, 2), DX = dx(), DQ = disp(4);

constexpr uint32_t BIT20 = 1u << 20; // tells mfocrf and mtocrf from mfcr and mtcrf
constexpr uint32_t BIT21 = 1u << 21; // tells dcbzl from dcbz

constexpr size_t NR_FORMATS = static_cast<size_t>(insn_format::count);

using F = insn_format;

// After the operands, some formats give opcode bits beyond the primary and
// extended opcode: their mask and their value.
// clang-format off
constexpr std::array<format_info, NR_FORMATS> formats = {{
//   format             XO at        reserved    suffixes check            operands
    {F::d_rt_ra0_si,    xo_at::none, 0,          0,       check::none,     {RT, RA0, SI}},
    {F::d_rt_ra_si,     xo_at::none, 0,          0,       check::none,     {RT, RA, SI}},
    {F::d_ra_rs_ui,     xo_at::none, 0,          0,       check::none,     {RA, RS, UI}},
    {F::d_bf_l_ra_si,   xo_at::none, 0x00400000, 0,       check::none,     {BF, L, RA, SI}},
    {F::d_bf_l_ra_ui,   xo_at::none, 0x00400000, 0,       check::none,     {BF, L, RA, UI}},
    {F::d_to_ra_si,     xo_at::none, 0,          0,       check::none,     {TO, RA, SI}},
    {F::d_load,         xo_at::none, 0,          0,       check::none,     {RT, D}},
    {F::d_load_u,       xo_at::none, 0,          0,       check::upd_load, {RT, D}},
    {F::d_store,        xo_at::none, 0,          0,       check::none,     {RS, D}},
    {F::d_store_u,      xo_at::none, 0,          0,       check::upd_st,   {RS, D}},
    {F::ds_load,        xo_at::ds,   0,          0,       check::none,     {RT, DS}},
    {F::ds_load_u,      xo_at::ds,   0,          0,       check::upd_load, {RT, DS}},
    {F::ds_store,       xo_at::ds,   0,          0,       check::none,     {RS, DS}},
    {F::ds_store_u,     xo_at::ds,   0,          0,       check::upd_st,   {RS, DS}},
    {F::xo_rt_ra_rb,    xo_at::xo,   0,          oe | rc, check::none,     {RT, RA, RB}},
    {F::xo_rt_ra,       xo_at::xo,   0x0000f800, oe | rc, check::none,     {RT, RA}},
    {F::xo_rt_ra_rb_h,  xo_at::xo,   0x00000400, rc,      check::none,     {RT, RA, RB}},
    {F::z23_addex,      xo_at::z23,  0x00000001, 0,       check::none,     {RT, RA, RB, CY}},
    {F::x_ra_rs_rb,     xo_at::x,    0,          rc,      check::none,     {RA, RS, RB}},
    {F::x_ra_rs_rb_n,   xo_at::x,    0x00000001, 0,       check::none,     {RA, RS, RB}},
    {F::x_ra_rs,        xo_at::x,    0x0000f800, rc,      check::none,     {RA, RS}},
    {F::x_ra_rs_n,      xo_at::x,    0x0000f801, 0,       check::none,     {RA, RS}},
    {F::x_ra_rs_sh,     xo_at::x,    0,          rc,      check::none,     {RA, RS, SH}},
    {F::xs_ra_rs_sh,    xo_at::xs,   0,          rc,      check::none,     {RA, RS, SH6}},
    {F::x_rt_ra_rb,     xo_at::x,    0x00000001, 0,       check::none,     {RT, RA, RB}},
    {F::x_bf_l_ra_rb,   xo_at::x,    0x00400001, 0,       check::none,     {BF, L, RA, RB}},
    {F::x_bf_ra_rb,     xo_at::x,    0x00600001, 0,       check::none,     {BF, RA, RB}},
    {F::x_rt_bfa,       xo_at::x,    0x0003f801, 0,       check::none,     {RT, BFA}},
    {F::x_to_ra_rb,     xo_at::x,    0x00000001, 0,       check::none,     {TO, RA, RB}},
    {F::x_ra0_rb,       xo_at::x,    0x03e00001, 0,       check::none,     {RA0, RB}},
    {F::x_ct_ra0_rb,    xo_at::x,    0x00000001, 0,       check::none,     {CT, RA0, RB}},
    {F::x_sync,         xo_at::x,    0x039ff801, 0,       check::sync_l,   {SYNC_L}},
    {F::x_load,         xo_at::x,    0x00000001, 0,       check::none,     {RT, RA0, RB}},
    {F::x_load_u,       xo_at::x,    0x00000001, 0,       check::upd_load, {RT, RA0, RB}},
    {F::x_store,        xo_at::x,    0x00000001, 0,       check::none,     {RS, RA0, RB}},
    {F::x_store_u,      xo_at::x,    0x00000001, 0,       check::upd_st,   {RS, RA0, RB}},
    {F::x_larx,         xo_at::x,    0,          0,       check::none,     {RT, RA0, RB, EH}},
    {F::x_stcx,         xo_at::x,    0,          0,       check::none,     {RS, RA0, RB}, 1, 1},
    {F::xfx_rt_spr,     xo_at::x,    0x00000001, 0,       check::none,     {RT, SPR}},
    {F::xfx_spr_rs,     xo_at::x,    0x00000001, 0,       check::none,     {SPR, RS}},
    {F::xfx_mfcr,       xo_at::x,    0x000ff801, 0,       check::none,     {RT, NO_FXM}, BIT20, 0},
    {F::xfx_mfocrf,     xo_at::x,    0x00000801, 0,       check::one_fxm,  {RT, FXM}, BIT20, BIT20},
    {F::xfx_mtcrf,      xo_at::x,    0x00000801, 0,       check::none,     {FXM, RS}, BIT20, 0},
    {F::xfx_mtocrf,     xo_at::x,    0x00000801, 0,       check::one_fxm,  {FXM, RS}, BIT20, BIT20},
    {F::a_isel,         xo_at::a,    0x00000001, 0,       check::none,     {RT, RA0, RB, BC}},
    {F::md_rld,         xo_at::md,   0,          rc,      check::none,     {RA, RS, SH6, MB6}},
    {F::mds_rld,        xo_at::mds,  0,          rc,      check::none,     {RA, RS, RB, MB6}},
    {F::m_rlw_rb,       xo_at::none, 0,          rc,      check::none,     {RA, RS, RB, MB, ME}},
    {F::m_rlw_sh,       xo_at::none, 0,          rc,      check::none,     {RA, RS, SH, MB, ME}},
    {F::va_rt_ra_rb_rc, xo_at::va,   0,          0,       check::none,     {RT, RA, RB, RC}},
    {F::xl_mcrf,        xo_at::x,    0x0063f801, 0,       check::none,     {BF, BFA}},
    {F::xl_crlogic,     xo_at::x,    0x00000001, 0,       check::none,     {BT, BA, BB}},
    {F::xl_none,        xo_at::x,    0x03fff801, 0,       check::none,     {}},
    {F::xl_bclr,        xo_at::x,    0x0000e000, lk,      check::bo,       {BO, BI, BH}},
    {F::b_bc,           xo_at::none, 0,          lk | aa, check::bo,       {BO, BI, BD}},
    {F::i_b,            xo_at::none, 0,          lk | aa, check::none,     {LI}},
    {F::x_ra0_rb_th,    xo_at::x,    0x00000001, 0,       check::none,     {RA0, RB, TH}},
    {F::x_dcbf,         xo_at::x,    0x03800001, 0,       check::dcbf_l,   {RA0, RB, DCBF_L}},
    {F::x_dcbz,         xo_at::x,    0x03c00001, 0,       check::none,     {RA0, RB}, BIT21, 0},
    {F::x_dcbzl,        xo_at::x,    0x03c00001, 0,       check::none,     {RA0, RB}, BIT21, BIT21},
    {F::x_bf,           xo_at::x,    0x007ff801, 0,       check::none,     {BF}},
    {F::dx_addpcis,     xo_at::a,    0,          0,       check::none,     {RT, DX}},
    {F::xo_rt_ra_rb_n,  xo_at::xo,   0x00000401, 0,       check::none,     {RT, RA, RB}},
    {F::dq_lq,          xo_at::none, 0x0000000f, 0,       check::lq,       {RT, DQ}},
    {F::ds_stq,         xo_at::ds,   0,          0,       check::even_rt,  {RS, DS}},
    {F::x_lqarx,        xo_at::x,    0,          0,       check::lqarx,    {RT, RA0, RB, EH}},
    {F::x_stqcx,        xo_at::x,    0,          0,       check::even_rt,  {RS, RA0, RB}, 1, 1},
}};
// clang-format on

constexpr const format_info &format_of(insn_format f) { return formats[static_cast<size_t>(f)]; }

// The opcode bits of a format: the primary opcode, the extended opcode and
// the fixed bits.
constexpr uint32_t opcode_mask(const format_info &f)
{
    xo_field x = xo_field_of(f.xo);
    return 0xfc000000u | static_cast<uint32_t>(x.mask) << x.shift | f.fixed_mask;
}

// Every bit of a word is exactly one of: opcode, reserved, suffix, operand.
constexpr bool formats_partition_the_word()
{
    for (size_t i = 0; i < formats.size(); i++) {
        const format_info &f = formats[i];
        if (static_cast<size_t>(f.id) != i)
            return false;
        uint32_t parts[] = {opcode_mask(f), f.reserved, suffix_bits(f.suffixes), 0, 0, 0, 0, 0};
        for (size_t k = 0; k < f.ops.size(); k++)
            parts[3 + k] = operand_bits(f.ops[k]);
        uint32_t seen = 0;
        for (uint32_t p : parts) {
            if (seen & p)
                return false;
            seen |= p;
        }
        if (seen != ~0u || (f.fixed_bits & ~f.fixed_mask) != 0)
            return false;
    }
    return true;
}

static_assert(formats_partition_the_word());

} // namespace fmt

} // namespace model
