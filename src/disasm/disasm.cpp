// The decoder is two tables.  `rows` has one row per instruction: primary
// opcode, extended opcode, mnemonic and format.  `formats` says for each
// format where the extended opcode lies, which bits are reserved, which
// suffixes (o . l a) it takes and which operands it prints in which order.
// Compile-time checks make sure that every format accounts for each of the
// 32 bits exactly once and that no word matches two rows.
//
// The reserved bits are the ones objdump refuses, found by running it on
// every template with each mask bit set alone and on random words, plus the
// few it accepts without printing (bit 0 of isel, bit 22 of cmpi and cmpli).
#include "disasm.h"

#include <array>

namespace {

// ---------------------------------------------------------------------------
// Operands
// ---------------------------------------------------------------------------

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
};

enum class F : uint8_t {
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
    x_ra0_rb,       // icbi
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
    xl_none,        // isync
    xl_bclr,        // bclr BO,BI,BH
    b_bc,           // bc BO,BI,target
    i_b,            // b target
    count
};

struct format_info {
    F id; // the table below is in the order of F; checked at compile time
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

constexpr uint32_t BIT20 = 1u << 20; // tells mfocrf and mtocrf from mfcr and mtcrf

// After the operands, some formats give opcode bits beyond the primary and
// extended opcode: their mask and their value.
// clang-format off
constexpr std::array<format_info, static_cast<size_t>(F::count)> formats = {{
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
}};
// clang-format on

constexpr const format_info &format_of(F f) { return formats[static_cast<size_t>(f)]; }

// ---------------------------------------------------------------------------
// The instructions
// ---------------------------------------------------------------------------

struct row {
    uint8_t primary;
    uint16_t xo; // extended opcode, placed as the format's form says
    const char *mnemonic;
    F format;
};

// clang-format off
constexpr std::array rows = {
    // Arithmetic with an immediate
    row{14,   0, "addi",     F::d_rt_ra0_si},
    row{15,   0, "addis",    F::d_rt_ra0_si},
    row{12,   0, "addic",    F::d_rt_ra_si},
    row{13,   0, "addic.",   F::d_rt_ra_si},
    row{ 8,   0, "subfic",   F::d_rt_ra_si},
    row{ 7,   0, "mulli",    F::d_rt_ra_si},
    // Arithmetic
    row{31, 266, "add",      F::xo_rt_ra_rb},
    row{31,  40, "subf",     F::xo_rt_ra_rb},
    row{31,  10, "addc",     F::xo_rt_ra_rb},
    row{31,   8, "subfc",    F::xo_rt_ra_rb},
    row{31, 138, "adde",     F::xo_rt_ra_rb},
    row{31, 136, "subfe",    F::xo_rt_ra_rb},
    row{31, 104, "neg",      F::xo_rt_ra},
    row{31, 202, "addze",    F::xo_rt_ra},
    row{31, 200, "subfze",   F::xo_rt_ra},
    row{31, 234, "addme",    F::xo_rt_ra},
    row{31, 232, "subfme",   F::xo_rt_ra},
    row{31, 170, "addex",    F::z23_addex},
    // Multiply and divide
    row{31,  73, "mulhd",    F::xo_rt_ra_rb_h},
    row{31,   9, "mulhdu",   F::xo_rt_ra_rb_h},
    row{31,  75, "mulhw",    F::xo_rt_ra_rb_h},
    row{31,  11, "mulhwu",   F::xo_rt_ra_rb_h},
    row{31, 233, "mulld",    F::xo_rt_ra_rb},
    row{31, 235, "mullw",    F::xo_rt_ra_rb},
    row{ 4,  48, "maddhd",   F::va_rt_ra_rb_rc},
    row{ 4,  49, "maddhdu",  F::va_rt_ra_rb_rc},
    row{ 4,  51, "maddld",   F::va_rt_ra_rb_rc},
    row{31, 489, "divd",     F::xo_rt_ra_rb},
    row{31, 457, "divdu",    F::xo_rt_ra_rb},
    row{31, 425, "divde",    F::xo_rt_ra_rb},
    row{31, 393, "divdeu",   F::xo_rt_ra_rb},
    row{31, 491, "divw",     F::xo_rt_ra_rb},
    row{31, 459, "divwu",    F::xo_rt_ra_rb},
    row{31, 427, "divwe",    F::xo_rt_ra_rb},
    row{31, 395, "divweu",   F::xo_rt_ra_rb},
    row{31, 777, "modsd",    F::x_rt_ra_rb},
    row{31, 265, "modud",    F::x_rt_ra_rb},
    row{31, 779, "modsw",    F::x_rt_ra_rb},
    row{31, 267, "moduw",    F::x_rt_ra_rb},
    // Logical with an immediate
    row{28,   0, "andi.",    F::d_ra_rs_ui},
    row{29,   0, "andis.",   F::d_ra_rs_ui},
    row{24,   0, "ori",      F::d_ra_rs_ui},
    row{25,   0, "oris",     F::d_ra_rs_ui},
    row{26,   0, "xori",     F::d_ra_rs_ui},
    row{27,   0, "xoris",    F::d_ra_rs_ui},
    // Logical
    row{31,  28, "and",      F::x_ra_rs_rb},
    row{31, 316, "xor",      F::x_ra_rs_rb},
    row{31, 476, "nand",     F::x_ra_rs_rb},
    row{31, 444, "or",       F::x_ra_rs_rb},
    row{31, 124, "nor",      F::x_ra_rs_rb},
    row{31,  60, "andc",     F::x_ra_rs_rb},
    row{31, 284, "eqv",      F::x_ra_rs_rb},
    row{31, 412, "orc",      F::x_ra_rs_rb},
    row{31, 508, "cmpb",     F::x_ra_rs_rb_n},
    row{31, 252, "bpermd",   F::x_ra_rs_rb_n},
    row{31, 954, "extsb",    F::x_ra_rs},
    row{31, 922, "extsh",    F::x_ra_rs},
    row{31, 986, "extsw",    F::x_ra_rs},
    row{31,  26, "cntlzw",   F::x_ra_rs},
    row{31, 538, "cnttzw",   F::x_ra_rs},
    row{31,  58, "cntlzd",   F::x_ra_rs},
    row{31, 570, "cnttzd",   F::x_ra_rs},
    row{31, 122, "popcntb",  F::x_ra_rs_n},
    row{31, 378, "popcntw",  F::x_ra_rs_n},
    row{31, 506, "popcntd",  F::x_ra_rs_n},
    row{31, 154, "prtyw",    F::x_ra_rs_n},
    row{31, 186, "prtyd",    F::x_ra_rs_n},
    // Rotate and shift
    row{30,   0, "rldicl",   F::md_rld},
    row{30,   1, "rldicr",   F::md_rld},
    row{30,   2, "rldic",    F::md_rld},
    row{30,   3, "rldimi",   F::md_rld},
    row{30,   8, "rldcl",    F::mds_rld},
    row{30,   9, "rldcr",    F::mds_rld},
    row{23,   0, "rlwnm",    F::m_rlw_rb},
    row{21,   0, "rlwinm",   F::m_rlw_sh},
    row{20,   0, "rlwimi",   F::m_rlw_sh},
    row{31,  24, "slw",      F::x_ra_rs_rb},
    row{31, 536, "srw",      F::x_ra_rs_rb},
    row{31, 792, "sraw",     F::x_ra_rs_rb},
    row{31, 824, "srawi",    F::x_ra_rs_sh},
    row{31,  27, "sld",      F::x_ra_rs_rb},
    row{31, 539, "srd",      F::x_ra_rs_rb},
    row{31, 794, "srad",     F::x_ra_rs_rb},
    row{31, 413, "sradi",    F::xs_ra_rs_sh},
    row{31, 445, "extswsli", F::xs_ra_rs_sh},
    // Compare
    row{31,   0, "cmp",      F::x_bf_l_ra_rb},
    row{31,  32, "cmpl",     F::x_bf_l_ra_rb},
    row{11,   0, "cmpi",     F::d_bf_l_ra_si},
    row{10,   0, "cmpli",    F::d_bf_l_ra_ui},
    row{31, 192, "cmprb",    F::x_bf_l_ra_rb},
    row{31, 224, "cmpeqb",   F::x_bf_ra_rb},
    row{31, 128, "setb",     F::x_rt_bfa},
    // Condition register and special registers
    row{19,   0, "mcrf",     F::xl_mcrf},
    row{19, 257, "crand",    F::xl_crlogic},
    row{19, 129, "crandc",   F::xl_crlogic},
    row{19, 289, "creqv",    F::xl_crlogic},
    row{19, 225, "crnand",   F::xl_crlogic},
    row{19,  33, "crnor",    F::xl_crlogic},
    row{19, 449, "cror",     F::xl_crlogic},
    row{19, 417, "crorc",    F::xl_crlogic},
    row{19, 193, "crxor",    F::xl_crlogic},
    row{31,  19, "mfcr",     F::xfx_mfcr},
    row{31,  19, "mfocrf",   F::xfx_mfocrf},
    row{31, 144, "mtcrf",    F::xfx_mtcrf},
    row{31, 144, "mtocrf",   F::xfx_mtocrf},
    row{31, 339, "mfspr",    F::xfx_rt_spr},
    row{31, 467, "mtspr",    F::xfx_spr_rs},
    row{31,  15, "isel",     F::a_isel},
    // Branches
    row{16,   0, "bc",       F::b_bc},
    row{18,   0, "b",        F::i_b},
    row{19,  16, "bclr",     F::xl_bclr},
    // Traps, caches and synchronisation
    row{ 3,   0, "twi",      F::d_to_ra_si},
    row{ 2,   0, "tdi",      F::d_to_ra_si},
    row{31,   4, "tw",       F::x_to_ra_rb},
    row{31,  68, "td",       F::x_to_ra_rb},
    row{31, 982, "icbi",     F::x_ra0_rb},
    row{31,  22, "icbt",     F::x_ct_ra0_rb},
    row{19, 150, "isync",    F::xl_none},
    row{31, 598, "sync",     F::x_sync},
    // Loads
    row{34,   0, "lbz",      F::d_load},
    row{35,   0, "lbzu",     F::d_load_u},
    row{40,   0, "lhz",      F::d_load},
    row{41,   0, "lhzu",     F::d_load_u},
    row{42,   0, "lha",      F::d_load},
    row{43,   0, "lhau",     F::d_load_u},
    row{32,   0, "lwz",      F::d_load},
    row{33,   0, "lwzu",     F::d_load_u},
    row{58,   2, "lwa",      F::ds_load},
    row{58,   0, "ld",       F::ds_load},
    row{58,   1, "ldu",      F::ds_load_u},
    row{31,  87, "lbzx",     F::x_load},
    row{31, 119, "lbzux",    F::x_load_u},
    row{31, 279, "lhzx",     F::x_load},
    row{31, 311, "lhzux",    F::x_load_u},
    row{31, 343, "lhax",     F::x_load},
    row{31, 375, "lhaux",    F::x_load_u},
    row{31,  23, "lwzx",     F::x_load},
    row{31,  55, "lwzux",    F::x_load_u},
    row{31, 341, "lwax",     F::x_load},
    row{31, 373, "lwaux",    F::x_load_u},
    row{31,  21, "ldx",      F::x_load},
    row{31,  53, "ldux",     F::x_load_u},
    row{31, 790, "lhbrx",    F::x_load},
    row{31, 534, "lwbrx",    F::x_load},
    row{31, 532, "ldbrx",    F::x_load},
    row{31,  52, "lbarx",    F::x_larx},
    row{31, 116, "lharx",    F::x_larx},
    row{31,  20, "lwarx",    F::x_larx},
    row{31,  84, "ldarx",    F::x_larx},
    // Stores
    row{38,   0, "stb",      F::d_store},
    row{39,   0, "stbu",     F::d_store_u},
    row{44,   0, "sth",      F::d_store},
    row{45,   0, "sthu",     F::d_store_u},
    row{36,   0, "stw",      F::d_store},
    row{37,   0, "stwu",     F::d_store_u},
    row{62,   0, "std",      F::ds_store},
    row{62,   1, "stdu",     F::ds_store_u},
    row{31, 215, "stbx",     F::x_store},
    row{31, 247, "stbux",    F::x_store_u},
    row{31, 407, "sthx",     F::x_store},
    row{31, 439, "sthux",    F::x_store_u},
    row{31, 151, "stwx",     F::x_store},
    row{31, 183, "stwux",    F::x_store_u},
    row{31, 149, "stdx",     F::x_store},
    row{31, 181, "stdux",    F::x_store_u},
    row{31, 918, "sthbrx",   F::x_store},
    row{31, 662, "stwbrx",   F::x_store},
    row{31, 660, "stdbrx",   F::x_store},
    row{31, 694, "stbcx.",   F::x_stcx},
    row{31, 726, "sthcx.",   F::x_stcx},
    row{31, 150, "stwcx.",   F::x_stcx},
    row{31, 214, "stdcx.",   F::x_stcx},
};
// clang-format on

// The bits that identify a row's instruction, and their values.
struct ident {
    uint32_t mask;
    uint32_t bits;
};

constexpr ident ident_of(const row &r)
{
    const format_info &f = format_of(r.format);
    xo_field x = xo_field_of(f.xo);
    return {0xfc000000u | static_cast<uint32_t>(x.mask) << x.shift | f.fixed_mask,
            static_cast<uint32_t>(r.primary) << 26 | static_cast<uint32_t>(r.xo) << x.shift |
                f.fixed_bits};
}

constexpr std::array<ident, rows.size()> idents = [] {
    std::array<ident, rows.size()> a{};
    for (size_t i = 0; i < rows.size(); i++)
        a[i] = ident_of(rows[i]);
    return a;
}();

// Every bit of a word is exactly one of: opcode, reserved, suffix, operand.
constexpr bool formats_partition_the_word()
{
    for (size_t i = 0; i < formats.size(); i++) {
        const format_info &f = formats[i];
        if (static_cast<size_t>(f.id) != i)
            return false;
        xo_field x = xo_field_of(f.xo);
        uint32_t parts[] = {0xfc000000u | static_cast<uint32_t>(x.mask) << x.shift | f.fixed_mask,
                            f.reserved, suffix_bits(f.suffixes), 0, 0, 0, 0, 0};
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

// No word matches two rows, and every extended opcode fits its field.
constexpr bool rows_are_distinct()
{
    for (size_t i = 0; i < rows.size(); i++) {
        xo_field x = xo_field_of(format_of(rows[i].format).xo);
        if (rows[i].primary > 63 || (rows[i].xo & ~x.mask) != 0)
            return false;
        for (size_t j = i + 1; j < rows.size(); j++)
            if (((idents[i].bits ^ idents[j].bits) & idents[i].mask & idents[j].mask) == 0)
                return false;
    }
    return true;
}

static_assert(formats_partition_the_word());
static_assert(rows_are_distinct());

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

constexpr uint32_t field(uint32_t word, unsigned shift, unsigned width)
{
    return (word & field_mask(shift, width)) >> shift;
}

const row *find_row(uint32_t word)
{
    for (size_t i = 0; i < rows.size(); i++)
        if ((word & idents[i].mask) == idents[i].bits)
            return &rows[i];
    return nullptr;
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
    }
    out = w;
    return ok;
}

constexpr int64_t sign_extend(uint32_t value, unsigned bits)
{
    uint32_t sign = 1u << (bits - 1);
    return static_cast<int64_t>((value ^ sign)) - static_cast<int64_t>(sign);
}

// Text into a caller's buffer, cut short at its end and always terminated.
class text_out {
public:
    explicit text_out(std::span<char> buf) : buf_(buf) {}

    void put(char c)
    {
        if (len_ + 1 < buf_.size())
            buf_[len_++] = c;
    }
    void put(const char *s)
    {
        while (*s)
            put(*s++);
    }
    void dec(uint64_t v)
    {
        char digits[20];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n)
            put(digits[--n]);
    }
    void sdec(int64_t v)
    {
        if (v < 0) {
            put('-');
            dec(static_cast<uint64_t>(0) - static_cast<uint64_t>(v));
        } else {
            dec(static_cast<uint64_t>(v));
        }
    }
    void hex(uint64_t v)
    {
        put("0x");
        int shift = 60;
        while (shift > 0 && (v >> shift) == 0)
            shift -= 4;
        for (; shift >= 0; shift -= 4)
            put("0123456789abcdef"[(v >> shift) & 0xf]);
    }
    size_t finish()
    {
        if (!buf_.empty())
            buf_[len_] = '\0';
        return len_;
    }

private:
    std::span<char> buf_;
    size_t len_ = 0;
};

void put_gpr(text_out &t, uint32_t n)
{
    t.put('r');
    t.dec(n);
}

void put_crb(text_out &t, uint32_t bit)
{
    static constexpr const char *names[4] = {"lt", "gt", "eq", "so"};
    if (bit >= 4) {
        t.put("4*cr");
        t.dec(bit / 4);
        t.put('+');
    }
    t.put(names[bit % 4]);
}

void put_operand(text_out &t, operand o, uint32_t w, uint64_t addr)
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
        if (w & 2)
            t.hex(static_cast<uint32_t>(offset));
        else
            t.hex(addr + static_cast<uint64_t>(offset));
        break;
    }
    case opk::minus1:
        t.put("-1");
        break;
    }
}

} // namespace

size_t disassemble(uint32_t word, uint64_t addr, std::span<char> out)
{
    text_out t(out);
    const row *r = find_row(word);
    uint32_t w = word;
    if (r == nullptr || !canonical(format_of(r->format), word, w)) {
        t.put(".long ");
        t.hex(word);
        return t.finish();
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
    return t.finish();
}

uint32_t disasm_canonical(uint32_t word)
{
    const row *r = find_row(word);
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
        return false;
    default:
        return true;
    }
}

// Inputs that a mnemonic implies beyond its operands.
struct implied_inputs {
    const char *mnemonic;
    bool xer;      // CA, or OV for addex
    bool reads_ra; // RA, which the instruction rewrites in part
};

constexpr std::array<implied_inputs, 9> implied = {{
    {"adde", true, false},   {"subfe", true, false},  {"addze", true, false},
    {"addme", true, false},  {"subfze", true, false}, {"subfme", true, false},
    {"addex", true, false},  {"rlwimi", false, true}, {"rldimi", false, true},
}};

bool same_text(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

constexpr uint8_t field_bit(uint32_t crb) { return static_cast<uint8_t>(1u << (crb / 4)); }

} // namespace

insn_inputs disasm_inputs(uint32_t w)
{
    insn_inputs in;
    const row *r = find_row(w);
    if (!r)
        return in;
    in.known = true;
    const format_info &f = format_of(r->format);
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
        in.ctr = !(bo & 0x04);
        in.lr = r->format == F::xl_bclr;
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
        break;
    }
    default:
        break;
    }
    in.xer |= record || overflow;
    for (const implied_inputs &i : implied) {
        if (!same_text(i.mnemonic, m))
            continue;
        in.xer |= i.xer;
        if (i.reads_ra)
            in.gprs |= 1u << field(w, 16, 5);
    }
    return in;
}
