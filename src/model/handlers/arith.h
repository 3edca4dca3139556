// Add and subtract, with and without carries: addi, addis, add, subf, neg,
// addc, adde, addme, addze, subfc, subfe, subfme, subfze, addic, addic.,
// subfic, addex and addpcis.
//
// Every subtraction is ~RA + RB + 1 (or + CA), so one adder serves them all:
// CA is the carry out of the 64-bit sum, CA32 the carry out of its low 32
// bits, OV and OV32 the signed overflow of the 64-bit and of the 32-bit sum,
// carry-in included.
#pragma once

#include "model/internal.h"
#include "model/power9.h"

namespace model::detail::arith {

enum class carry { none, writes };

// RT = the sum, with CA when the instruction has one, OV and OV32 for the
// o-form and CR0 for the record form.
template <unsigned FORM, carry K>
flow finish(cpu &c, uint32_t w, sum_t s)
{
    if constexpr (K == carry::writes)
        set_ca(c, s.ca, s.ca32);
    if constexpr (has_oe(FORM))
        set_ov(c, s.ov, s.ov32);
    write_rc<FORM>(c, rt(w), s.sum);
    return OK;
}

constexpr uint64_t ALL_ONES = ~0ull;

inline flow exec_addi(cpu &c, uint32_t w, step_result &)
{
    c.gpr[rt(w)] = ra_or_zero(c, w) + si(w);
    return OK;
}

inline flow exec_addis(cpu &c, uint32_t w, step_result &)
{
    c.gpr[rt(w)] = ra_or_zero(c, w) + (si(w) << 16);
    return OK;
}

// addpcis: RT = the address of the next instruction + (D << 16), D the
// signed 16-bit value of the fields d0 (bits 6-15), d1 (bits 16-20) and d2
// (bit 0), from the most significant down.
constexpr uint64_t addpcis_d(uint32_t w)
{
    return sext16((w & 0xffc0u) | field(w, 16, 5) << 1 | (w & 1u));
}

inline flow exec_addpcis(cpu &c, uint32_t w, step_result &)
{
    c.gpr[rt(w)] = c.pc + (addpcis_d(w) << 16); // c.pc: the next instruction
    return OK;
}

template <unsigned FORM>
flow exec_add(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::none>(c, w, add3(c.gpr[ra(w)], c.gpr[rb(w)], 0));
}

template <unsigned FORM>
flow exec_subf(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::none>(c, w, add3(~c.gpr[ra(w)], c.gpr[rb(w)], 1));
}

// RB is reserved.
template <unsigned FORM>
flow exec_neg(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::none>(c, w, add3(~c.gpr[ra(w)], 0, 1));
}

template <unsigned FORM>
flow exec_addc(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::writes>(c, w, add3(c.gpr[ra(w)], c.gpr[rb(w)], 0));
}

template <unsigned FORM>
flow exec_adde(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::writes>(c, w, add3(c.gpr[ra(w)], c.gpr[rb(w)], ca(c)));
}

// addme, addze, subfme, subfze: RB is reserved.
template <unsigned FORM>
flow exec_addme(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::writes>(c, w, add3(c.gpr[ra(w)], ALL_ONES, ca(c)));
}

template <unsigned FORM>
flow exec_addze(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::writes>(c, w, add3(c.gpr[ra(w)], 0, ca(c)));
}

template <unsigned FORM>
flow exec_subfc(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::writes>(c, w, add3(~c.gpr[ra(w)], c.gpr[rb(w)], 1));
}

template <unsigned FORM>
flow exec_subfe(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::writes>(c, w, add3(~c.gpr[ra(w)], c.gpr[rb(w)], ca(c)));
}

template <unsigned FORM>
flow exec_subfme(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::writes>(c, w, add3(~c.gpr[ra(w)], ALL_ONES, ca(c)));
}

template <unsigned FORM>
flow exec_subfze(cpu &c, uint32_t w, step_result &)
{
    return finish<FORM, carry::writes>(c, w, add3(~c.gpr[ra(w)], 0, ca(c)));
}

// addic and subfic have no o-form or record bit: bit 10 and bit 0 belong to
// the immediate.
inline flow exec_addic(cpu &c, uint32_t w, step_result &)
{
    sum_t s = add3(c.gpr[ra(w)], si(w), 0);
    set_ca(c, s.ca, s.ca32);
    c.gpr[rt(w)] = s.sum;
    return OK;
}

inline flow exec_addic_rc(cpu &c, uint32_t w, step_result &)
{
    sum_t s = add3(c.gpr[ra(w)], si(w), 0);
    set_ca(c, s.ca, s.ca32);
    c.gpr[rt(w)] = s.sum;
    record(c, s.sum);
    return OK;
}

inline flow exec_subfic(cpu &c, uint32_t w, step_result &)
{
    sum_t s = add3(~c.gpr[ra(w)], si(w), 1);
    set_ca(c, s.ca, s.ca32);
    c.gpr[rt(w)] = s.sum;
    return OK;
}

// addex with CY = 0: OV is the carry in and receives the carry out, OV32 the
// carry out of the low word; CA and SO are left alone.  Bit 0 is reserved,
// not a record bit.
inline flow exec_addex(cpu &c, uint32_t w, step_result &)
{
    if (!power9::addex_cy_is_legal(field(w, 9, 2)))
        return flow::illegal;
    sum_t s = add3(c.gpr[ra(w)], c.gpr[rb(w)], ov(c));
    c.xer = (c.xer & ~(XER_OV | XER_OV32)) | bits_if(s.ca, XER_OV) | bits_if(s.ca32, XER_OV32);
    c.gpr[rt(w)] = s.sum;
    return OK;
}

} // namespace model::detail::arith
