// The instruction table: one row per instruction the model executes and
// the disassembler prints.  A row gives the mnemonic, the primary opcode, the
// extended opcode, the format (formats.h: where the extended opcode lies, the
// other fixed opcode bits, the reserved bits, the suffixes and the operands)
// and the handler that executes the instruction; then, where there are any,
// the inputs the instruction reads beyond its operands (implied_input).
//
// The handler column names the functions of one instruction: ONE for a single
// handler (no record or OE bit, or those bits mean something else: the LK
// and AA bits of a branch), RC for a template on the record form, OE_RC for a
// template on the record and overflow forms (see RC_FORM, OE_FORM).  A row's
// format must have the suffixes that its handler column implies; decode.cpp
// checks that, that no word matches two rows, and that every template of the
// generator's pool reaches a row, at compile time.
//
// To add an instruction: a row here, and its handler in the family header
// under handlers/ (a new family header is included below).  Nothing else
// lists instructions: the decode tables, the mnemonic lookup and the
// disassembler are built from this table.
//
// Include this header only from decode.cpp: the handlers are defined, not
// declared, by the headers it includes.
#pragma once

#include <array>

#include "model/formats.h"
#include "model/handlers/arith.h"
#include "model/handlers/compare.h"
#include "model/handlers/loadstore.h"
#include "model/handlers/logical.h"
#include "model/handlers/muldiv.h"
#include "model/handlers/rotate.h"
#include "model/handlers/system.h"

namespace model::detail {

// The handlers of one instruction, indexed by form: OE (bit 10) * 2 + Rc
// (bit 0), and the forms that have handlers of their own (RC_FORM, OE_FORM).
struct forms {
    std::array<exec_fn, 4> fn;
    unsigned own;
};

struct insn_row {
    const char *mnemonic;
    uint8_t primary;
    uint16_t xo; // the extended opcode, placed where the format says
    insn_format format;
    forms exec;
    uint8_t implied = 0; // implied_input bits
};

#define ONE(fn) forms{{fn, fn, fn, fn}, 0}
#define RC(fn) forms{{fn<0>, fn<RC_FORM>, fn<0>, fn<RC_FORM>}, RC_FORM}
#define OE_RC(fn) forms{{fn<0>, fn<RC_FORM>, fn<OE_FORM>, fn<OE_FORM | RC_FORM>}, OE_FORM | RC_FORM}

using F = insn_format;

// clang-format off
inline constexpr auto insn_table = std::to_array<insn_row>({
//   mnemonic   primary xo  format             handlers
    // Arithmetic with an immediate
    {"addi",     14,   0, F::d_rt_ra0_si,     ONE(arith::exec_addi)},
    {"addis",    15,   0, F::d_rt_ra0_si,     ONE(arith::exec_addis)},
    {"addic",    12,   0, F::d_rt_ra_si,      ONE(arith::exec_addic)},
    {"addic.",   13,   0, F::d_rt_ra_si,      ONE(arith::exec_addic_rc)},
    {"subfic",    8,   0, F::d_rt_ra_si,      ONE(arith::exec_subfic)},
    {"mulli",     7,   0, F::d_rt_ra_si,      ONE(muldiv::exec_mulli)},
    // Arithmetic
    {"add",      31, 266, F::xo_rt_ra_rb,     OE_RC(arith::exec_add)},
    {"subf",     31,  40, F::xo_rt_ra_rb,     OE_RC(arith::exec_subf)},
    {"addc",     31,  10, F::xo_rt_ra_rb,     OE_RC(arith::exec_addc)},
    {"subfc",    31,   8, F::xo_rt_ra_rb,     OE_RC(arith::exec_subfc)},
    {"adde",     31, 138, F::xo_rt_ra_rb,     OE_RC(arith::exec_adde), READS_CA},
    {"subfe",    31, 136, F::xo_rt_ra_rb,     OE_RC(arith::exec_subfe), READS_CA},
    {"neg",      31, 104, F::xo_rt_ra,        OE_RC(arith::exec_neg)},
    {"addze",    31, 202, F::xo_rt_ra,        OE_RC(arith::exec_addze), READS_CA},
    {"subfze",   31, 200, F::xo_rt_ra,        OE_RC(arith::exec_subfze), READS_CA},
    {"addme",    31, 234, F::xo_rt_ra,        OE_RC(arith::exec_addme), READS_CA},
    {"subfme",   31, 232, F::xo_rt_ra,        OE_RC(arith::exec_subfme), READS_CA},
    {"addex",    31, 170, F::z23_addex,       ONE(arith::exec_addex), READS_OV},
    // Multiply and divide
    {"mulhd",    31,  73, F::xo_rt_ra_rb_h,   RC(muldiv::exec_mulhd)},
    {"mulhdu",   31,   9, F::xo_rt_ra_rb_h,   RC(muldiv::exec_mulhdu)},
    {"mulhw",    31,  75, F::xo_rt_ra_rb_h,   RC(muldiv::exec_mulhw)},
    {"mulhwu",   31,  11, F::xo_rt_ra_rb_h,   RC(muldiv::exec_mulhwu)},
    {"mulld",    31, 233, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_mulld)},
    {"mullw",    31, 235, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_mullw)},
    {"maddhd",    4,  48, F::va_rt_ra_rb_rc,  ONE(muldiv::exec_maddhd)},
    {"maddhdu",   4,  49, F::va_rt_ra_rb_rc,  ONE(muldiv::exec_maddhdu)},
    {"maddld",    4,  51, F::va_rt_ra_rb_rc,  ONE(muldiv::exec_maddld)},
    {"divd",     31, 489, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_divd)},
    {"divdu",    31, 457, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_divdu)},
    {"divde",    31, 425, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_divde)},
    {"divdeu",   31, 393, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_divdeu)},
    {"divw",     31, 491, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_divw)},
    {"divwu",    31, 459, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_divwu)},
    {"divwe",    31, 427, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_divwe)},
    {"divweu",   31, 395, F::xo_rt_ra_rb,     OE_RC(muldiv::exec_divweu)},
    {"modsd",    31, 777, F::x_rt_ra_rb,      ONE(muldiv::exec_modsd)},
    {"modud",    31, 265, F::x_rt_ra_rb,      ONE(muldiv::exec_modud)},
    {"modsw",    31, 779, F::x_rt_ra_rb,      ONE(muldiv::exec_modsw)},
    {"moduw",    31, 267, F::x_rt_ra_rb,      ONE(muldiv::exec_moduw)},
    // Logical with an immediate
    {"andi.",    28,   0, F::d_ra_rs_ui,      ONE(logical::exec_andi_rc)},
    {"andis.",   29,   0, F::d_ra_rs_ui,      ONE(logical::exec_andis_rc)},
    {"ori",      24,   0, F::d_ra_rs_ui,      ONE(logical::exec_ori)},
    {"oris",     25,   0, F::d_ra_rs_ui,      ONE(logical::exec_oris)},
    {"xori",     26,   0, F::d_ra_rs_ui,      ONE(logical::exec_xori)},
    {"xoris",    27,   0, F::d_ra_rs_ui,      ONE(logical::exec_xoris)},
    // Logical
    {"and",      31,  28, F::x_ra_rs_rb,      RC(logical::exec_and)},
    {"xor",      31, 316, F::x_ra_rs_rb,      RC(logical::exec_xor)},
    {"nand",     31, 476, F::x_ra_rs_rb,      RC(logical::exec_nand)},
    {"or",       31, 444, F::x_ra_rs_rb,      RC(logical::exec_or)},
    {"nor",      31, 124, F::x_ra_rs_rb,      RC(logical::exec_nor)},
    {"andc",     31,  60, F::x_ra_rs_rb,      RC(logical::exec_andc)},
    {"eqv",      31, 284, F::x_ra_rs_rb,      RC(logical::exec_eqv)},
    {"orc",      31, 412, F::x_ra_rs_rb,      RC(logical::exec_orc)},
    {"cmpb",     31, 508, F::x_ra_rs_rb_n,    ONE(logical::exec_cmpb)},
    {"bpermd",   31, 252, F::x_ra_rs_rb_n,    ONE(logical::exec_bpermd)},
    {"extsb",    31, 954, F::x_ra_rs,         RC(logical::exec_extsb)},
    {"extsh",    31, 922, F::x_ra_rs,         RC(logical::exec_extsh)},
    {"extsw",    31, 986, F::x_ra_rs,         RC(logical::exec_extsw)},
    {"cntlzw",   31,  26, F::x_ra_rs,         RC(logical::exec_cntlzw)},
    {"cnttzw",   31, 538, F::x_ra_rs,         RC(logical::exec_cnttzw)},
    {"cntlzd",   31,  58, F::x_ra_rs,         RC(logical::exec_cntlzd)},
    {"cnttzd",   31, 570, F::x_ra_rs,         RC(logical::exec_cnttzd)},
    {"popcntb",  31, 122, F::x_ra_rs_n,       ONE(logical::exec_popcntb)},
    {"popcntw",  31, 378, F::x_ra_rs_n,       ONE(logical::exec_popcntw)},
    {"popcntd",  31, 506, F::x_ra_rs_n,       ONE(logical::exec_popcntd)},
    {"prtyw",    31, 154, F::x_ra_rs_n,       ONE(logical::exec_prtyw)},
    {"prtyd",    31, 186, F::x_ra_rs_n,       ONE(logical::exec_prtyd)},
    // Rotate and shift
    {"rldicl",   30,   0, F::md_rld,          RC(rotate::exec_rldicl)},
    {"rldicr",   30,   1, F::md_rld,          RC(rotate::exec_rldicr)},
    {"rldic",    30,   2, F::md_rld,          RC(rotate::exec_rldic)},
    {"rldimi",   30,   3, F::md_rld,          RC(rotate::exec_rldimi), READS_RA},
    {"rldcl",    30,   8, F::mds_rld,         RC(rotate::exec_rldcl)},
    {"rldcr",    30,   9, F::mds_rld,         RC(rotate::exec_rldcr)},
    {"rlwnm",    23,   0, F::m_rlw_rb,        RC(rotate::exec_rlwnm)},
    {"rlwinm",   21,   0, F::m_rlw_sh,        RC(rotate::exec_rlwinm)},
    {"rlwimi",   20,   0, F::m_rlw_sh,        RC(rotate::exec_rlwimi), READS_RA},
    {"slw",      31,  24, F::x_ra_rs_rb,      RC(rotate::exec_slw)},
    {"srw",      31, 536, F::x_ra_rs_rb,      RC(rotate::exec_srw)},
    {"sraw",     31, 792, F::x_ra_rs_rb,      RC(rotate::exec_sraw)},
    {"srawi",    31, 824, F::x_ra_rs_sh,      RC(rotate::exec_srawi)},
    {"sld",      31,  27, F::x_ra_rs_rb,      RC(rotate::exec_sld)},
    {"srd",      31, 539, F::x_ra_rs_rb,      RC(rotate::exec_srd)},
    {"srad",     31, 794, F::x_ra_rs_rb,      RC(rotate::exec_srad)},
    {"sradi",    31, 413, F::xs_ra_rs_sh,     RC(rotate::exec_sradi)},
    {"extswsli", 31, 445, F::xs_ra_rs_sh,     RC(rotate::exec_extswsli)},
    // Compare
    {"cmp",      31,   0, F::x_bf_l_ra_rb,    ONE(compare::exec_cmp)},
    {"cmpl",     31,  32, F::x_bf_l_ra_rb,    ONE(compare::exec_cmpl)},
    {"cmpi",     11,   0, F::d_bf_l_ra_si,    ONE(compare::exec_cmpi)},
    {"cmpli",    10,   0, F::d_bf_l_ra_ui,    ONE(compare::exec_cmpli)},
    {"cmprb",    31, 192, F::x_bf_l_ra_rb,    ONE(compare::exec_cmprb)},
    {"cmpeqb",   31, 224, F::x_bf_ra_rb,      ONE(compare::exec_cmpeqb)},
    {"setb",     31, 128, F::x_rt_bfa,        ONE(compare::exec_setb)},
    // Condition register and special registers
    {"mcrf",     19,   0, F::xl_mcrf,         ONE(compare::exec_mcrf)},
    {"crand",    19, 257, F::xl_crlogic,      ONE(compare::exec_crand)},
    {"crandc",   19, 129, F::xl_crlogic,      ONE(compare::exec_crandc)},
    {"creqv",    19, 289, F::xl_crlogic,      ONE(compare::exec_creqv)},
    {"crnand",   19, 225, F::xl_crlogic,      ONE(compare::exec_crnand)},
    {"crnor",    19,  33, F::xl_crlogic,      ONE(compare::exec_crnor)},
    {"cror",     19, 449, F::xl_crlogic,      ONE(compare::exec_cror)},
    {"crorc",    19, 417, F::xl_crlogic,      ONE(compare::exec_crorc)},
    {"crxor",    19, 193, F::xl_crlogic,      ONE(compare::exec_crxor)},
    {"mfcr",     31,  19, F::xfx_mfcr,        ONE(compare::exec_mfcr)},
    {"mfocrf",   31,  19, F::xfx_mfocrf,      ONE(compare::exec_mfcr)},
    {"mtcrf",    31, 144, F::xfx_mtcrf,       ONE(compare::exec_mtcrf)},
    {"mtocrf",   31, 144, F::xfx_mtocrf,      ONE(compare::exec_mtcrf)},
    {"mfspr",    31, 339, F::xfx_rt_spr,      ONE(system::exec_mfspr)},
    {"mtspr",    31, 467, F::xfx_spr_rs,      ONE(system::exec_mtspr)},
    {"isel",     31,  15, F::a_isel,          ONE(compare::exec_isel)},
    // Branches
    {"bc",       16,   0, F::b_bc,            ONE(system::exec_bc)},
    {"b",        18,   0, F::i_b,             ONE(system::exec_b)},
    {"bclr",     19,  16, F::xl_bclr,         ONE(system::exec_bclr)},
    {"bcctr",    19, 528, F::xl_bclr,         ONE(system::exec_bcctr), TARGET_CTR},
    // Traps, caches and synchronisation
    {"twi",       3,   0, F::d_to_ra_si,      ONE(system::exec_twi)},
    {"tdi",       2,   0, F::d_to_ra_si,      ONE(system::exec_tdi)},
    {"tw",       31,   4, F::x_to_ra_rb,      ONE(system::exec_tw)},
    {"td",       31,  68, F::x_to_ra_rb,      ONE(system::exec_td)},
    {"icbi",     31, 982, F::x_ra0_rb,        ONE(system::exec_icbi)},
    {"icbt",     31,  22, F::x_ct_ra0_rb,     ONE(system::exec_icbt)},
    {"isync",    19, 150, F::xl_none,         ONE(system::exec_isync)},
    {"sync",     31, 598, F::x_sync,          ONE(system::exec_sync)},
    // Loads
    {"lbz",      34,   0, F::d_load,          ONE(loadstore::exec_lbz)},
    {"lbzu",     35,   0, F::d_load_u,        ONE(loadstore::exec_lbzu)},
    {"lhz",      40,   0, F::d_load,          ONE(loadstore::exec_lhz)},
    {"lhzu",     41,   0, F::d_load_u,        ONE(loadstore::exec_lhzu)},
    {"lha",      42,   0, F::d_load,          ONE(loadstore::exec_lha)},
    {"lhau",     43,   0, F::d_load_u,        ONE(loadstore::exec_lhau)},
    {"lwz",      32,   0, F::d_load,          ONE(loadstore::exec_lwz)},
    {"lwzu",     33,   0, F::d_load_u,        ONE(loadstore::exec_lwzu)},
    {"lwa",      58,   2, F::ds_load,         ONE(loadstore::exec_lwa)},
    {"ld",       58,   0, F::ds_load,         ONE(loadstore::exec_ld)},
    {"ldu",      58,   1, F::ds_load_u,       ONE(loadstore::exec_ldu)},
    {"lbzx",     31,  87, F::x_load,          ONE(loadstore::exec_lbzx)},
    {"lbzux",    31, 119, F::x_load_u,        ONE(loadstore::exec_lbzux)},
    {"lhzx",     31, 279, F::x_load,          ONE(loadstore::exec_lhzx)},
    {"lhzux",    31, 311, F::x_load_u,        ONE(loadstore::exec_lhzux)},
    {"lhax",     31, 343, F::x_load,          ONE(loadstore::exec_lhax)},
    {"lhaux",    31, 375, F::x_load_u,        ONE(loadstore::exec_lhaux)},
    {"lwzx",     31,  23, F::x_load,          ONE(loadstore::exec_lwzx)},
    {"lwzux",    31,  55, F::x_load_u,        ONE(loadstore::exec_lwzux)},
    {"lwax",     31, 341, F::x_load,          ONE(loadstore::exec_lwax)},
    {"lwaux",    31, 373, F::x_load_u,        ONE(loadstore::exec_lwaux)},
    {"ldx",      31,  21, F::x_load,          ONE(loadstore::exec_ldx)},
    {"ldux",     31,  53, F::x_load_u,        ONE(loadstore::exec_ldux)},
    {"lhbrx",    31, 790, F::x_load,          ONE(loadstore::exec_lhbrx)},
    {"lwbrx",    31, 534, F::x_load,          ONE(loadstore::exec_lwbrx)},
    {"ldbrx",    31, 532, F::x_load,          ONE(loadstore::exec_ldbrx)},
    {"lbarx",    31,  52, F::x_larx,          ONE(loadstore::exec_lbarx)},
    {"lharx",    31, 116, F::x_larx,          ONE(loadstore::exec_lharx)},
    {"lwarx",    31,  20, F::x_larx,          ONE(loadstore::exec_lwarx)},
    {"ldarx",    31,  84, F::x_larx,          ONE(loadstore::exec_ldarx)},
    // Stores
    {"stb",      38,   0, F::d_store,         ONE(loadstore::exec_stb)},
    {"stbu",     39,   0, F::d_store_u,       ONE(loadstore::exec_stbu)},
    {"sth",      44,   0, F::d_store,         ONE(loadstore::exec_sth)},
    {"sthu",     45,   0, F::d_store_u,       ONE(loadstore::exec_sthu)},
    {"stw",      36,   0, F::d_store,         ONE(loadstore::exec_stw)},
    {"stwu",     37,   0, F::d_store_u,       ONE(loadstore::exec_stwu)},
    {"std",      62,   0, F::ds_store,        ONE(loadstore::exec_std)},
    {"stdu",     62,   1, F::ds_store_u,      ONE(loadstore::exec_stdu)},
    {"stbx",     31, 215, F::x_store,         ONE(loadstore::exec_stbx)},
    {"stbux",    31, 247, F::x_store_u,       ONE(loadstore::exec_stbux)},
    {"sthx",     31, 407, F::x_store,         ONE(loadstore::exec_sthx)},
    {"sthux",    31, 439, F::x_store_u,       ONE(loadstore::exec_sthux)},
    {"stwx",     31, 151, F::x_store,         ONE(loadstore::exec_stwx)},
    {"stwux",    31, 183, F::x_store_u,       ONE(loadstore::exec_stwux)},
    {"stdx",     31, 149, F::x_store,         ONE(loadstore::exec_stdx)},
    {"stdux",    31, 181, F::x_store_u,       ONE(loadstore::exec_stdux)},
    {"sthbrx",   31, 918, F::x_store,         ONE(loadstore::exec_sthbrx)},
    {"stwbrx",   31, 662, F::x_store,         ONE(loadstore::exec_stwbrx)},
    {"stdbrx",   31, 660, F::x_store,         ONE(loadstore::exec_stdbrx)},
    {"stbcx.",   31, 694, F::x_stcx,          ONE(loadstore::exec_stbcx)},
    {"sthcx.",   31, 726, F::x_stcx,          ONE(loadstore::exec_sthcx)},
    {"stwcx.",   31, 150, F::x_stcx,          ONE(loadstore::exec_stwcx)},
    {"stdcx.",   31, 214, F::x_stcx,          ONE(loadstore::exec_stdcx)},
});
// clang-format on

#undef ONE
#undef RC
#undef OE_RC

} // namespace model::detail
