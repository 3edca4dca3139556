// Rotates with masks, shifts, algebraic shifts and extswsli.  All read RS
// (bits 21-25) and write RA (bits 16-20).
#pragma once

#include "model/internal.h"

namespace model::detail::rotate {

constexpr uint64_t rs_value(const cpu &c, uint32_t w) { return c.gpr[rt(w)]; }

constexpr uint64_t rotl64(uint64_t v, unsigned n)
{
    n &= 63;
    return v << n | v >> ((64 - n) & 63); // n = 0: v | v
}

// The word rotates rotate the low word duplicated into both halves.
constexpr uint64_t rotl32(uint64_t v, unsigned n) { return rotl64(low32(v) * 0x100000001ull, n & 31); }

// MASK(mb, me) in IBM bit numbers: ones from mb to me, wrapping around when
// mb > me.
constexpr uint64_t mask64(unsigned mb, unsigned me)
{
    uint64_t from_mb = ~0ull >> mb;
    uint64_t to_me = ~0ull << (63 - me);
    return mb <= me ? (from_mb & to_me) : (from_mb | to_me);
}

// The M-form fields: SH/RB in bits 11-15, MB in bits 6-10, ME in bits 1-5.
constexpr unsigned m_mb(uint32_t w) { return field(w, 6, 5); }
constexpr unsigned m_me(uint32_t w) { return field(w, 1, 5); }

template <unsigned FORM>
flow rotate_word(cpu &c, uint32_t w, unsigned n)
{
    write_rc<FORM>(c, ra(w), rotl32(rs_value(c, w), n) & mask64(m_mb(w) + 32, m_me(w) + 32));
    return OK;
}

// All ones when n (a shift count of 0-127) has bit `bit` clear, else 0: the
// word shifts give 0 for counts of 32-63, the doubleword shifts for 64-127.
constexpr uint64_t below(unsigned n, unsigned bit) { return static_cast<uint64_t>((n >> bit) & 1) - 1; }

// Algebraic right shift of the sign-extended low word by n (0-63).  Shifting
// the sign-extended doubleword by n gives the result for every n, the sign
// everywhere from 32 on.  CA: negative and 1 bits shifted out of the word
// (for n of 32 or more, any 1 bit: a negative word has one).
template <unsigned FORM>
flow shift_right_algebraic_word(cpu &c, uint32_t w, unsigned n)
{
    int64_t s = static_cast<int32_t>(rs_value(c, w));
    uint64_t lost = low32(static_cast<uint64_t>(s)) & low32((1ull << n) - 1);
    bool carry = (s < 0) & (lost != 0);
    set_ca(c, carry, carry);
    write_rc<FORM>(c, ra(w), static_cast<uint64_t>(s >> n));
    return OK;
}

// The same for the doubleword and n of 0-127; from 64 on every bit is lost.
template <unsigned FORM>
flow shift_right_algebraic_double(cpu &c, uint32_t w, unsigned n)
{
    int64_t s = static_cast<int64_t>(rs_value(c, w));
    unsigned k = n < 64 ? n : 63;
    uint64_t lost = static_cast<uint64_t>(s) & (((1ull << k) - 1) | ~below(n, 6));
    bool carry = (s < 0) & (lost != 0);
    set_ca(c, carry, carry);
    write_rc<FORM>(c, ra(w), static_cast<uint64_t>(s >> k));
    return OK;
}

template <unsigned F>
flow exec_rlwinm(cpu &c, uint32_t w, step_result &)
{
    return rotate_word<F>(c, w, rb(w));
}

template <unsigned F>
flow exec_rlwnm(cpu &c, uint32_t w, step_result &)
{
    return rotate_word<F>(c, w, c.gpr[rb(w)] & 31);
}

template <unsigned F>
flow exec_rlwimi(cpu &c, uint32_t w, step_result &)
{
    uint64_t m = mask64(m_mb(w) + 32, m_me(w) + 32);
    uint64_t r = rotl32(rs_value(c, w), rb(w));
    write_rc<F>(c, ra(w), (r & m) | (c.gpr[ra(w)] & ~m));
    return OK;
}

template <unsigned F>
flow exec_rldicl(cpu &c, uint32_t w, step_result &)
{
    write_rc<F>(c, ra(w), rotl64(rs_value(c, w), sh6(w)) & mask64(mb6(w), 63));
    return OK;
}

template <unsigned F>
flow exec_rldicr(cpu &c, uint32_t w, step_result &)
{
    write_rc<F>(c, ra(w), rotl64(rs_value(c, w), sh6(w)) & mask64(0, mb6(w)));
    return OK;
}

template <unsigned F>
flow exec_rldic(cpu &c, uint32_t w, step_result &)
{
    unsigned n = sh6(w);
    write_rc<F>(c, ra(w), rotl64(rs_value(c, w), n) & mask64(mb6(w), 63 - n));
    return OK;
}

template <unsigned F>
flow exec_rldimi(cpu &c, uint32_t w, step_result &)
{
    unsigned n = sh6(w);
    uint64_t m = mask64(mb6(w), 63 - n);
    write_rc<F>(c, ra(w), (rotl64(rs_value(c, w), n) & m) | (c.gpr[ra(w)] & ~m));
    return OK;
}

template <unsigned F>
flow exec_rldcl(cpu &c, uint32_t w, step_result &)
{
    write_rc<F>(c, ra(w), rotl64(rs_value(c, w), c.gpr[rb(w)] & 63) & mask64(mb6(w), 63));
    return OK;
}

template <unsigned F>
flow exec_rldcr(cpu &c, uint32_t w, step_result &)
{
    write_rc<F>(c, ra(w), rotl64(rs_value(c, w), c.gpr[rb(w)] & 63) & mask64(0, mb6(w)));
    return OK;
}

// Shifts by RB: the word forms use its low 6 bits (32-63 give 0), the
// doubleword forms its low 7 bits (64-127 give 0).
template <unsigned F>
flow exec_slw(cpu &c, uint32_t w, step_result &)
{
    unsigned n = c.gpr[rb(w)] & 63;
    write_rc<F>(c, ra(w), low32(rs_value(c, w) << (n & 31)) & below(n, 5));
    return OK;
}

template <unsigned F>
flow exec_srw(cpu &c, uint32_t w, step_result &)
{
    unsigned n = c.gpr[rb(w)] & 63;
    write_rc<F>(c, ra(w), (low32(rs_value(c, w)) >> (n & 31)) & below(n, 5));
    return OK;
}

template <unsigned F>
flow exec_sld(cpu &c, uint32_t w, step_result &)
{
    unsigned n = c.gpr[rb(w)] & 127;
    write_rc<F>(c, ra(w), (rs_value(c, w) << (n & 63)) & below(n, 6));
    return OK;
}

template <unsigned F>
flow exec_srd(cpu &c, uint32_t w, step_result &)
{
    unsigned n = c.gpr[rb(w)] & 127;
    write_rc<F>(c, ra(w), (rs_value(c, w) >> (n & 63)) & below(n, 6));
    return OK;
}

template <unsigned F>
flow exec_sraw(cpu &c, uint32_t w, step_result &)
{
    return shift_right_algebraic_word<F>(c, w, c.gpr[rb(w)] & 63);
}

template <unsigned F>
flow exec_srawi(cpu &c, uint32_t w, step_result &)
{
    return shift_right_algebraic_word<F>(c, w, rb(w));
}

template <unsigned F>
flow exec_srad(cpu &c, uint32_t w, step_result &)
{
    return shift_right_algebraic_double<F>(c, w, c.gpr[rb(w)] & 127);
}

template <unsigned F>
flow exec_sradi(cpu &c, uint32_t w, step_result &)
{
    return shift_right_algebraic_double<F>(c, w, sh6(w));
}

// RA = the sign-extended low word of RS shifted left by the 6-bit SH.
template <unsigned F>
flow exec_extswsli(cpu &c, uint32_t w, step_result &)
{
    write_rc<F>(c, ra(w), sext32(rs_value(c, w)) << sh6(w));
    return OK;
}

} // namespace model::detail::rotate
