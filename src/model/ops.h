// The instruction handlers, grouped by the file that defines them.  Each has
// the signature of detail::exec_fn.  Those declared with MODEL_FORMS are
// templates on the record/overflow form (RC_FORM, OE_FORM); their family file
// instantiates the forms that exist.
#pragma once

#include "internal.h"

namespace model::detail {

#define MODEL_HANDLER(name) flow exec_##name(cpu &c, uint32_t w, step_result &r);
#define MODEL_FORMS(name) \
    template <unsigned FORM> \
    flow exec_##name(cpu &c, uint32_t w, step_result &r);

// arith.cpp: add and subtract, carries
MODEL_HANDLER(addi) MODEL_HANDLER(addis) MODEL_HANDLER(addic) MODEL_HANDLER(addic_rc)
MODEL_HANDLER(subfic) MODEL_HANDLER(addex)
MODEL_FORMS(add) MODEL_FORMS(subf) MODEL_FORMS(neg) MODEL_FORMS(addc) MODEL_FORMS(adde)
MODEL_FORMS(addme) MODEL_FORMS(addze) MODEL_FORMS(subfc) MODEL_FORMS(subfe) MODEL_FORMS(subfme)
MODEL_FORMS(subfze)

// logical.cpp: logical, extend, count, parity, cmpb, bpermd
MODEL_HANDLER(andi_rc) MODEL_HANDLER(andis_rc) MODEL_HANDLER(ori) MODEL_HANDLER(oris)
MODEL_HANDLER(xori) MODEL_HANDLER(xoris) MODEL_HANDLER(popcntb) MODEL_HANDLER(popcntw)
MODEL_HANDLER(popcntd) MODEL_HANDLER(prtyw) MODEL_HANDLER(prtyd) MODEL_HANDLER(cmpb)
MODEL_HANDLER(bpermd)
MODEL_FORMS(and) MODEL_FORMS(or) MODEL_FORMS(xor) MODEL_FORMS(nand) MODEL_FORMS(nor)
MODEL_FORMS(andc) MODEL_FORMS(eqv) MODEL_FORMS(orc) MODEL_FORMS(extsb) MODEL_FORMS(extsh)
MODEL_FORMS(extsw) MODEL_FORMS(cntlzw) MODEL_FORMS(cntlzd) MODEL_FORMS(cnttzw) MODEL_FORMS(cnttzd)

// rotate.cpp: rotates and shifts
MODEL_FORMS(rlwinm) MODEL_FORMS(rlwnm) MODEL_FORMS(rlwimi) MODEL_FORMS(rldicl) MODEL_FORMS(rldicr)
MODEL_FORMS(rldic) MODEL_FORMS(rldimi) MODEL_FORMS(rldcl) MODEL_FORMS(rldcr) MODEL_FORMS(slw)
MODEL_FORMS(srw) MODEL_FORMS(sld) MODEL_FORMS(srd) MODEL_FORMS(sraw) MODEL_FORMS(srawi)
MODEL_FORMS(srad) MODEL_FORMS(sradi) MODEL_FORMS(extswsli)

// muldiv.cpp: multiply, multiply-add, divide, modulo
MODEL_HANDLER(mulli) MODEL_HANDLER(maddhd) MODEL_HANDLER(maddhdu) MODEL_HANDLER(maddld)
MODEL_HANDLER(modsd) MODEL_HANDLER(modud) MODEL_HANDLER(modsw) MODEL_HANDLER(moduw)
MODEL_FORMS(mulld) MODEL_FORMS(mullw) MODEL_FORMS(mulhd) MODEL_FORMS(mulhdu) MODEL_FORMS(mulhw)
MODEL_FORMS(mulhwu) MODEL_FORMS(divd) MODEL_FORMS(divdu) MODEL_FORMS(divw) MODEL_FORMS(divwu)
MODEL_FORMS(divwe) MODEL_FORMS(divweu) MODEL_FORMS(divde) MODEL_FORMS(divdeu)

// compare.cpp: compares, CR operations, isel
MODEL_HANDLER(cmp) MODEL_HANDLER(cmpi) MODEL_HANDLER(cmpl) MODEL_HANDLER(cmpli)
MODEL_HANDLER(cmprb) MODEL_HANDLER(cmpeqb) MODEL_HANDLER(setb) MODEL_HANDLER(mcrf)
MODEL_HANDLER(crand) MODEL_HANDLER(crandc) MODEL_HANDLER(creqv) MODEL_HANDLER(crnand)
MODEL_HANDLER(crnor) MODEL_HANDLER(cror) MODEL_HANDLER(crorc) MODEL_HANDLER(crxor)
MODEL_HANDLER(mfcr) MODEL_HANDLER(mtcrf) MODEL_HANDLER(isel)

// system.cpp: special registers, branches, sync, cache, traps
MODEL_HANDLER(mfspr) MODEL_HANDLER(mtspr) MODEL_HANDLER(b) MODEL_HANDLER(bc) MODEL_HANDLER(bclr)
MODEL_HANDLER(sync) MODEL_HANDLER(isync) MODEL_HANDLER(icbi) MODEL_HANDLER(icbt) MODEL_HANDLER(tw)
MODEL_HANDLER(twi) MODEL_HANDLER(td) MODEL_HANDLER(tdi)

// loadstore.cpp: loads
MODEL_HANDLER(lbz) MODEL_HANDLER(lbzu) MODEL_HANDLER(lbzx) MODEL_HANDLER(lbzux) MODEL_HANDLER(lhz)
MODEL_HANDLER(lhzu) MODEL_HANDLER(lhzx) MODEL_HANDLER(lhzux) MODEL_HANDLER(lha)
MODEL_HANDLER(lhau) MODEL_HANDLER(lhax) MODEL_HANDLER(lhaux) MODEL_HANDLER(lwz)
MODEL_HANDLER(lwzu) MODEL_HANDLER(lwzx) MODEL_HANDLER(lwzux) MODEL_HANDLER(lwa)
MODEL_HANDLER(lwax) MODEL_HANDLER(lwaux) MODEL_HANDLER(ld) MODEL_HANDLER(ldu) MODEL_HANDLER(ldx)
MODEL_HANDLER(ldux) MODEL_HANDLER(lhbrx) MODEL_HANDLER(lwbrx) MODEL_HANDLER(ldbrx)

// loadstore.cpp: stores
MODEL_HANDLER(stb) MODEL_HANDLER(stbu) MODEL_HANDLER(stbx) MODEL_HANDLER(stbux) MODEL_HANDLER(sth)
MODEL_HANDLER(sthu) MODEL_HANDLER(sthx) MODEL_HANDLER(sthux) MODEL_HANDLER(stw)
MODEL_HANDLER(stwu) MODEL_HANDLER(stwx) MODEL_HANDLER(stwux) MODEL_HANDLER(std)
MODEL_HANDLER(stdu) MODEL_HANDLER(stdx) MODEL_HANDLER(stdux) MODEL_HANDLER(sthbrx)
MODEL_HANDLER(stwbrx) MODEL_HANDLER(stdbrx)

// loadstore.cpp: reservations
MODEL_HANDLER(lbarx) MODEL_HANDLER(lharx) MODEL_HANDLER(lwarx) MODEL_HANDLER(ldarx)
MODEL_HANDLER(stbcx) MODEL_HANDLER(sthcx) MODEL_HANDLER(stwcx) MODEL_HANDLER(stdcx)

#undef MODEL_HANDLER
#undef MODEL_FORMS

// The explicit instantiations, in the family files: the record forms alone,
// or the record and overflow forms.
#define MODEL_INSTANTIATE_RC(name) \
    template flow exec_##name<0>(cpu &, uint32_t, step_result &); \
    template flow exec_##name<RC_FORM>(cpu &, uint32_t, step_result &);
#define MODEL_INSTANTIATE_OE_RC(name) \
    MODEL_INSTANTIATE_RC(name) \
    template flow exec_##name<OE_FORM>(cpu &, uint32_t, step_result &); \
    template flow exec_##name<OE_FORM | RC_FORM>(cpu &, uint32_t, step_result &);

// Every word that no row decodes.
flow exec_illegal(cpu &c, uint32_t w, step_result &r);

} // namespace model::detail
