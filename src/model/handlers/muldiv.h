// Multiply, multiply-add, divide and modulo.  The o-forms of the multiplies
// and divides set OV32 = OV; where the quotient is undefined the results are
// POWER9's (power9.h).
#pragma once

#include <cstdint>
#include <limits>

#include "model/internal.h"
#include "model/power9.h"
#include "model/wide.h"

namespace model::detail::muldiv {

constexpr int64_t MIN_DOUBLEWORD = std::numeric_limits<int64_t>::min();
constexpr int32_t MIN_WORD = std::numeric_limits<int32_t>::min();
constexpr int32_t MAX_WORD = std::numeric_limits<int32_t>::max();

constexpr int64_t s64(uint64_t v) { return static_cast<int64_t>(v); }
constexpr int32_t s32(uint64_t v) { return static_cast<int32_t>(v); }

// RT and, when the instruction has them, OV = OV32 = `overflow` (o-form) and
// CR0 (record form).
template <unsigned FORM>
flow finish(cpu &c, uint32_t w, uint64_t result, bool overflow)
{
    if constexpr (has_oe(FORM))
        set_ov(c, overflow, overflow);
    write_rc<FORM>(c, rt(w), result);
    return OK;
}

// The result of a divide: the quotient, or POWER9's value where it is
// undefined.
//
// The operands are random and often zero or extreme, so whether a quotient
// is defined is tested without a branch: the host divides in every case, by
// 1 where the quotient is undefined (which also keeps the host's divide from
// faulting), and the result is selected.
struct quotient_t {
    uint64_t value;
    bool undefined;
};

constexpr quotient_t quotient(bool undefined, uint64_t q)
{
    return {select(undefined, power9::DIVIDE_UNDEFINED_RESULT, q), undefined};
}

// The divisor to divide by: 1 where the quotient is undefined.
constexpr uint64_t safe_divisor(bool undefined, uint64_t divisor) { return select(undefined, 1, divisor); }

constexpr quotient_t divd(uint64_t a, uint64_t b)
{
    bool undefined = (b == 0) | ((s64(a) == MIN_DOUBLEWORD) & (s64(b) == -1));
    return quotient(undefined, static_cast<uint64_t>(s64(a) / s64(safe_divisor(undefined, b))));
}

constexpr quotient_t divdu(uint64_t a, uint64_t b)
{
    bool undefined = b == 0;
    return quotient(undefined, a / safe_divisor(undefined, b));
}

constexpr quotient_t divw(uint64_t a, uint64_t b)
{
    bool undefined = (s32(b) == 0) | ((s32(a) == MIN_WORD) & (s32(b) == -1));
    int32_t q = s32(a) / s32(safe_divisor(undefined, b));
    return quotient(undefined, power9::divide_word_result(static_cast<uint32_t>(q)));
}

constexpr quotient_t divwu(uint64_t a, uint64_t b)
{
    bool undefined = low32(b) == 0;
    uint64_t q = low32(a) / low32(safe_divisor(undefined, b));
    return quotient(undefined, power9::divide_word_result(static_cast<uint32_t>(q)));
}

// The low word of RA, shifted up by 32, divided by the low word of RB; the
// quotient must fit in a signed word.
constexpr quotient_t divwe(uint64_t a, uint64_t b)
{
    int64_t dividend = s64(low32(a) << 32);
    int64_t divisor = s32(b);
    bool unfit = (divisor == 0) | ((dividend == MIN_DOUBLEWORD) & (divisor == -1));
    int64_t q = dividend / s64(safe_divisor(unfit, static_cast<uint64_t>(divisor)));
    bool undefined = unfit | (q < MIN_WORD) | (q > MAX_WORD);
    return quotient(undefined, power9::divide_word_result(static_cast<uint32_t>(q)));
}

// Unsigned: the quotient fits in a word exactly when RA's low word is below
// RB's.
constexpr quotient_t divweu(uint64_t a, uint64_t b)
{
    bool undefined = low32(a) >= low32(b);
    uint64_t q = (low32(a) << 32) / safe_divisor(undefined, low32(b));
    return quotient(undefined, power9::divide_word_result(static_cast<uint32_t>(q)));
}

// RA followed by 64 zero bits, divided by RB; the quotient must fit in a
// signed doubleword.  Worked on the magnitudes: |RA| * 2^64 / |RB| fits in
// 64 bits exactly when |RA| < |RB| (never when RB is 0).  Where it does not,
// 0 * 2^64 / 1 is divided instead.
constexpr quotient_t divde(uint64_t a, uint64_t b)
{
    bool negative = (s64(a) < 0) != (s64(b) < 0);
    uint64_t ma = select(s64(a) < 0, 0 - a, a);
    uint64_t mb = select(s64(b) < 0, 0 - b, b);
    bool unfit = ma >= mb;
    uint64_t q = udiv128(select(unfit, 0, ma), 0, safe_divisor(unfit, mb));
    constexpr uint64_t LIMIT = 1ull << 63; // |most negative doubleword|
    bool undefined = unfit | (q >= LIMIT + negative); // q > LIMIT when negative
    return quotient(undefined, select(negative, 0 - q, q));
}

constexpr quotient_t divdeu(uint64_t a, uint64_t b)
{
    bool undefined = a >= b; // RB = 0 included
    return quotient(undefined, udiv128(select(undefined, 0, a), 0, safe_divisor(undefined, b)));
}

template <unsigned FORM, quotient_t (*DIV)(uint64_t, uint64_t)>
flow divide(cpu &c, uint32_t w)
{
    quotient_t q = DIV(c.gpr[ra(w)], c.gpr[rb(w)]);
    return finish<FORM>(c, w, q.value, q.undefined);
}

inline flow exec_mulli(cpu &c, uint32_t w, step_result &)
{
    c.gpr[rt(w)] = c.gpr[ra(w)] * si(w);
    return OK;
}

template <unsigned F>
flow exec_mulld(cpu &c, uint32_t w, step_result &)
{
    uint64_t a = c.gpr[ra(w)], b = c.gpr[rb(w)];
    uint64_t lo = a * b;
    bool overflow = false;
    if constexpr (has_oe(F))
        overflow = smul_hi(a, b) != static_cast<uint64_t>(s64(lo) >> 63);
    return finish<F>(c, w, lo, overflow);
}

// The full 64-bit product of the low words; CR0 judges all of it.
template <unsigned F>
flow exec_mullw(cpu &c, uint32_t w, step_result &)
{
    int64_t p = static_cast<int64_t>(s32(c.gpr[ra(w)])) * s32(c.gpr[rb(w)]);
    return finish<F>(c, w, static_cast<uint64_t>(p), (p < MIN_WORD) | (p > MAX_WORD));
}

// The multiply-high forms have no o-form: bit 10 is reserved.
template <unsigned F>
flow exec_mulhd(cpu &c, uint32_t w, step_result &)
{
    write_rc<F>(c, rt(w), smul_hi(c.gpr[ra(w)], c.gpr[rb(w)]));
    return OK;
}

template <unsigned F>
flow exec_mulhdu(cpu &c, uint32_t w, step_result &)
{
    write_rc<F>(c, rt(w), umul128(c.gpr[ra(w)], c.gpr[rb(w)]).hi);
    return OK;
}

template <unsigned F>
flow exec_mulhw(cpu &c, uint32_t w, step_result &)
{
    int64_t p = static_cast<int64_t>(s32(c.gpr[ra(w)])) * s32(c.gpr[rb(w)]);
    write_rc<F>(c, rt(w), power9::mulhw_result(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32)));
    return OK;
}

template <unsigned F>
flow exec_mulhwu(cpu &c, uint32_t w, step_result &)
{
    uint64_t p = low32(c.gpr[ra(w)]) * low32(c.gpr[rb(w)]);
    write_rc<F>(c, rt(w), power9::mulhw_result(static_cast<uint32_t>(p >> 32)));
    return OK;
}

// maddhd, maddhdu, maddld: the 128-bit RA * RB + RC (bits 6-10 name RC).
inline flow exec_maddhd(cpu &c, uint32_t w, step_result &)
{
    uint64_t a = c.gpr[ra(w)], b = c.gpr[rb(w)];
    u128 p = {smul_hi(a, b), a * b};
    c.gpr[rt(w)] = add128(p, c.gpr[rc_field(w)], true).hi;
    return OK;
}

inline flow exec_maddhdu(cpu &c, uint32_t w, step_result &)
{
    c.gpr[rt(w)] = add128(umul128(c.gpr[ra(w)], c.gpr[rb(w)]), c.gpr[rc_field(w)], false).hi;
    return OK;
}

inline flow exec_maddld(cpu &c, uint32_t w, step_result &)
{
    c.gpr[rt(w)] = c.gpr[ra(w)] * c.gpr[rb(w)] + c.gpr[rc_field(w)];
    return OK;
}

// clang-format off
template <unsigned F> flow exec_divd(cpu &c, uint32_t w, step_result &)   { return divide<F, divd>(c, w); }
template <unsigned F> flow exec_divdu(cpu &c, uint32_t w, step_result &)  { return divide<F, divdu>(c, w); }
template <unsigned F> flow exec_divw(cpu &c, uint32_t w, step_result &)   { return divide<F, divw>(c, w); }
template <unsigned F> flow exec_divwu(cpu &c, uint32_t w, step_result &)  { return divide<F, divwu>(c, w); }
template <unsigned F> flow exec_divwe(cpu &c, uint32_t w, step_result &)  { return divide<F, divwe>(c, w); }
template <unsigned F> flow exec_divweu(cpu &c, uint32_t w, step_result &) { return divide<F, divweu>(c, w); }
template <unsigned F> flow exec_divde(cpu &c, uint32_t w, step_result &)  { return divide<F, divde>(c, w); }
template <unsigned F> flow exec_divdeu(cpu &c, uint32_t w, step_result &) { return divide<F, divdeu>(c, w); }
// clang-format on

// Modulo: no record or o-form (bit 0 is reserved).  The remainder takes the
// dividend's sign.  Undefined cases as for the quotients above.
constexpr uint64_t remainder(bool undefined, uint64_t r)
{
    return select(undefined, power9::MODULO_UNDEFINED_RESULT, r);
}

inline flow exec_modsd(cpu &c, uint32_t w, step_result &)
{
    int64_t a = s64(c.gpr[ra(w)]), b = s64(c.gpr[rb(w)]);
    bool undefined = (b == 0) | ((a == MIN_DOUBLEWORD) & (b == -1));
    int64_t r = a % s64(safe_divisor(undefined, static_cast<uint64_t>(b)));
    c.gpr[rt(w)] = remainder(undefined, static_cast<uint64_t>(r));
    return OK;
}

inline flow exec_modud(cpu &c, uint32_t w, step_result &)
{
    uint64_t a = c.gpr[ra(w)], b = c.gpr[rb(w)];
    bool undefined = b == 0;
    c.gpr[rt(w)] = remainder(undefined, a % safe_divisor(undefined, b));
    return OK;
}

// modsw sign-extends its word result, moduw zero-extends it.
inline flow exec_modsw(cpu &c, uint32_t w, step_result &)
{
    int32_t a = s32(c.gpr[ra(w)]), b = s32(c.gpr[rb(w)]);
    bool undefined = (b == 0) | ((a == MIN_WORD) & (b == -1));
    int32_t r = a % s32(safe_divisor(undefined, static_cast<uint64_t>(b)));
    c.gpr[rt(w)] = remainder(undefined, static_cast<uint64_t>(static_cast<int64_t>(r)));
    return OK;
}

inline flow exec_moduw(cpu &c, uint32_t w, step_result &)
{
    uint64_t a = low32(c.gpr[ra(w)]), b = low32(c.gpr[rb(w)]);
    bool undefined = b == 0;
    c.gpr[rt(w)] = remainder(undefined, a % safe_divisor(undefined, b));
    return OK;
}

} // namespace model::detail::muldiv
