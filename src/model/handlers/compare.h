// Compares, range and byte compares, setb, the condition-register logical
// operations, mcrf, moves to and from the CR, and isel.
#pragma once

#include <array>

#include "model/internal.h"
#include "model/power9.h"

namespace model::detail::compare {

// The compares' L bit (bit 21): 1 compares doublewords, 0 the low words,
// sign-extended (cmp, cmpi) or zero-extended (cmpl, cmpli).  Bit 22 is
// reserved.
constexpr bool l_bit(uint32_t w) { return (w >> 21) & 1; }

inline void set_compare(cpu &c, uint32_t w, unsigned lt_gt_eq)
{
    set_cr_field(c, bf(w), lt_gt_eq | static_cast<unsigned>(so(c)));
}

// The operand for L: the doubleword, or its low word extended (selected by a
// mask, not a branch: L is random).
constexpr uint64_t by_l(uint32_t w, uint64_t doubleword, uint64_t word)
{
    return select(l_bit(w), doubleword, word);
}
constexpr uint64_t signed_operand(uint32_t w, uint64_t v) { return by_l(w, v, sext32(v)); }
constexpr uint64_t unsigned_operand(uint32_t w, uint64_t v) { return by_l(w, v, low32(v)); }

// The FXM field (bits 12-19) as a CR mask: FXM's most significant bit selects
// CR field 0, the CR's most significant nibble.
constexpr std::array<uint32_t, 256> fxm_masks = [] {
    std::array<uint32_t, 256> t{};
    for (unsigned fxm = 0; fxm < 256; fxm++)
        for (unsigned b = 0; b < 8; b++)
            if (fxm & (1u << b))
                t[fxm] |= 0xfu << (4 * b);
    return t;
}();
constexpr uint32_t fxm_mask(uint32_t w) { return fxm_masks[field(w, 12, 8)]; }
constexpr bool fxm_one_field(uint32_t w)
{
    unsigned fxm = field(w, 12, 8);
    return (fxm != 0) & ((fxm & (fxm - 1)) == 0); // a single bit set
}

// CR logical: CR bit BT (bits 21-25) = BA (16-20) op BB (11-15), in the
// ISA's bit numbering.  Bit 0 is reserved.
template <bool (*OP)(bool, bool)>
flow cr_logical(cpu &c, uint32_t w)
{
    unsigned bt = rt(w);
    bool v = OP(cr_bit(c, ra(w)), cr_bit(c, rb(w)));
    c.cr = (c.cr & ~(1u << (31 - bt))) | static_cast<uint32_t>(v) << (31 - bt);
    return OK;
}

constexpr bool op_and(bool a, bool b) { return a && b; }
constexpr bool op_andc(bool a, bool b) { return a && !b; }
constexpr bool op_eqv(bool a, bool b) { return a == b; }
constexpr bool op_nand(bool a, bool b) { return !(a && b); }
constexpr bool op_nor(bool a, bool b) { return !(a || b); }
constexpr bool op_or(bool a, bool b) { return a || b; }
constexpr bool op_orc(bool a, bool b) { return a || !b; }
constexpr bool op_xor(bool a, bool b) { return a != b; }

constexpr bool in_range(unsigned v, unsigned lo, unsigned hi) { return (lo <= v) & (v <= hi); }

inline flow exec_cmp(cpu &c, uint32_t w, step_result &)
{
    uint64_t a = signed_operand(w, c.gpr[ra(w)]), b = signed_operand(w, c.gpr[rb(w)]);
    set_compare(c, w, compare_signed(static_cast<int64_t>(a), static_cast<int64_t>(b)));
    return OK;
}

inline flow exec_cmpi(cpu &c, uint32_t w, step_result &)
{
    uint64_t a = signed_operand(w, c.gpr[ra(w)]);
    set_compare(c, w, compare_signed(static_cast<int64_t>(a), static_cast<int64_t>(si(w))));
    return OK;
}

inline flow exec_cmpl(cpu &c, uint32_t w, step_result &)
{
    uint64_t a = unsigned_operand(w, c.gpr[ra(w)]), b = unsigned_operand(w, c.gpr[rb(w)]);
    set_compare(c, w, compare_unsigned(a, b));
    return OK;
}

inline flow exec_cmpli(cpu &c, uint32_t w, step_result &)
{
    set_compare(c, w, compare_unsigned(unsigned_operand(w, c.gpr[ra(w)]), ui(w)));
    return OK;
}

// Is the low byte of RA within the range of RB's bytes 0 (lower bound) and 1
// (upper bound), or, with L = 1, also within that of bytes 2 and 3?  The
// answer goes to GT of field BF; LT, EQ and SO are cleared.
inline flow exec_cmprb(cpu &c, uint32_t w, step_result &)
{
    unsigned v = c.gpr[ra(w)] & 0xff;
    uint64_t b = c.gpr[rb(w)];
    bool hit = in_range(v, b & 0xff, (b >> 8) & 0xff) |
               (l_bit(w) & in_range(v, (b >> 16) & 0xff, (b >> 24) & 0xff));
    set_cr_field(c, bf(w), bits_if(hit, CR_GT));
    return OK;
}

// Does any byte of RB equal the low byte of RA?  Answered in GT as above:
// the bytes of RB xor RA's low byte in every byte, tested for a zero byte.
inline flow exec_cmpeqb(cpu &c, uint32_t w, step_result &)
{
    uint64_t v = c.gpr[ra(w)] & 0xff;
    bool hit = zero_bytes(c.gpr[rb(w)] ^ (v * 0x0101010101010101ull)) != 0;
    set_cr_field(c, bf(w), bits_if(hit, CR_GT));
    return OK;
}

// RT = -1 if LT of field BFA is set, else 1 if GT is set, else 0.
inline flow exec_setb(cpu &c, uint32_t w, step_result &)
{
    unsigned f = cr_field(c, bfa(w));
    uint64_t lt = (f & CR_LT) != 0, gt = (f & CR_GT) != 0;
    c.gpr[rt(w)] = (0 - lt) | gt; // all ones for LT whatever GT
    return OK;
}

inline flow exec_mcrf(cpu &c, uint32_t w, step_result &)
{
    set_cr_field(c, bf(w), cr_field(c, bfa(w)));
    return OK;
}

inline flow exec_crand(cpu &c, uint32_t w, step_result &) { return cr_logical<op_and>(c, w); }
inline flow exec_crandc(cpu &c, uint32_t w, step_result &) { return cr_logical<op_andc>(c, w); }
inline flow exec_creqv(cpu &c, uint32_t w, step_result &) { return cr_logical<op_eqv>(c, w); }
inline flow exec_crnand(cpu &c, uint32_t w, step_result &) { return cr_logical<op_nand>(c, w); }
inline flow exec_crnor(cpu &c, uint32_t w, step_result &) { return cr_logical<op_nor>(c, w); }
inline flow exec_cror(cpu &c, uint32_t w, step_result &) { return cr_logical<op_or>(c, w); }
inline flow exec_crorc(cpu &c, uint32_t w, step_result &) { return cr_logical<op_orc>(c, w); }
inline flow exec_crxor(cpu &c, uint32_t w, step_result &) { return cr_logical<op_xor>(c, w); }

// Bit 20 tells mfocrf (1) from mfcr (0), and mtocrf from mtcrf.
constexpr bool one_field_form(uint32_t w) { return (w >> 20) & 1; }

inline flow exec_mfcr(cpu &c, uint32_t w, step_result &)
{
    c.gpr[rt(w)] = select(one_field_form(w), power9::mfocrf_result(c.cr, fxm_mask(w), fxm_one_field(w)), c.cr);
    return OK;
}

// mtcrf and mtocrf alike write the fields that FXM selects, however many.
static_assert(power9::MTOCRF_SEVERAL_FIELDS_AS_MTCRF);

inline flow exec_mtcrf(cpu &c, uint32_t w, step_result &)
{
    uint32_t m = fxm_mask(w);
    c.cr = (static_cast<uint32_t>(c.gpr[rt(w)]) & m) | (c.cr & ~m);
    return OK;
}

// RT = CR bit BC (bits 6-10) ? (RA|0) : RB.
inline flow exec_isel(cpu &c, uint32_t w, step_result &)
{
    uint64_t a = ra_or_zero(c, w), b = c.gpr[rb(w)];
    c.gpr[rt(w)] = select(cr_bit(c, rc_field(w)), a, b);
    return OK;
}

} // namespace model::detail::compare
