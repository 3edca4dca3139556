// The decimal assists: addg6s, and the conversions between packed decimal
// digits (BCD, a digit a nibble) and densely packed decimal (DPD, three
// digits in ten bits).
#pragma once

#include "model/internal.h"
#include "model/power9.h"

namespace model::detail::bcd {

// addg6s: for each nibble, 6 when the sum RA + RB of the bits from that
// nibble down has no carry out of it, 0 when it has one.  Added to a BCD sum
// computed in binary with 6 added to every digit first, it corrects the
// digits that did not carry.
constexpr uint64_t addg6s(uint64_t a, uint64_t b)
{
    uint64_t r = 0;
    for (unsigned k = 0; k < 16; k++) {
        unsigned bits = 4 * k + 4;
        bool carry;
        if (bits == 64) {
            carry = a + b < a;
        } else {
            uint64_t m = (1ull << bits) - 1;
            carry = (((a & m) + (b & m)) >> bits) != 0;
        }
        r |= static_cast<uint64_t>(!carry) * 6ull << (4 * k);
    }
    return r;
}

// Three BCD digits (12 bits, the first digit highest) as a declet: the
// encoding table of densely packed decimal, a digit 8 or 9 being "large".
// A nibble above 9 counts as large by its high bit (power9.h).
static_assert(power9::CBCDTD_INVALID_DIGIT_BY_EQUATIONS);

constexpr unsigned bcd_to_dpd(unsigned d)
{
    unsigned d2 = (d >> 8) & 15, d1 = (d >> 4) & 15, d0 = d & 15;
    unsigned a = d2 >> 3, e = d1 >> 3, i = d0 >> 3;
    unsigned bcd = d2 & 7, fgh = d1 & 7, jkm = d0 & 7;
    unsigned b2 = d2 & 1, f2 = d1 & 1, m = d0 & 1; // the low bits d, h, m
    unsigned bc = (d2 >> 1) & 3, fg = (d1 >> 1) & 3, jk = (d0 >> 1) & 3;
    switch (a << 2 | e << 1 | i) {
    case 0: return bcd << 7 | fgh << 4 | jkm;
    case 1: return bcd << 7 | fgh << 4 | 0x8 | m;
    case 2: return bcd << 7 | jk << 5 | f2 << 4 | 0xa | m;
    case 4: return jk << 8 | b2 << 7 | fgh << 4 | 0xc | m;
    case 6: return jk << 8 | b2 << 7 | 0u << 5 | f2 << 4 | 0xe | m;
    case 5: return fg << 8 | b2 << 7 | 1u << 5 | f2 << 4 | 0xe | m;
    case 3: return bc << 8 | b2 << 7 | 2u << 5 | f2 << 4 | 0xe | m;
    default: return b2 << 7 | 3u << 5 | f2 << 4 | 0xe | m;
    }
}

// A declet as three BCD digits; every one of the 1024 values decodes,
// the non-canonical ones included (the bits the encoding ignores are
// ignored).
constexpr unsigned dpd_to_bcd(unsigned x)
{
    unsigned pqr = (x >> 7) & 7, stu = (x >> 4) & 7, wxy = x & 7;
    unsigned pq = (x >> 8) & 3, st = (x >> 5) & 3, r = (x >> 7) & 1, u = (x >> 4) & 1, y = x & 1;
    unsigned v = (x >> 3) & 1, wx = (x >> 1) & 3;
    auto digits = [](unsigned d2, unsigned d1, unsigned d0) { return d2 << 8 | d1 << 4 | d0; };
    if (!v)
        return digits(pqr, stu, wxy);
    switch (wx) {
    case 0: return digits(pqr, stu, 8 | y);
    case 1: return digits(pqr, 8 | u, st << 1 | y);
    case 2: return digits(8 | r, stu, pq << 1 | y);
    default:
        switch (st) {
        case 0: return digits(8 | r, 8 | u, pq << 1 | y);
        case 1: return digits(8 | r, pq << 1 | u, 8 | y);
        case 2: return digits(pqr, 8 | u, 8 | y);
        default: return digits(8 | r, 8 | u, 8 | y);
        }
    }
}

// Each word of RS: its low 20 bits (two declets) as six digits in the low
// 24 bits of the same word of RA, the word's high 8 bits zero.
constexpr uint64_t cdtbcd(uint64_t rs)
{
    uint64_t r = 0;
    for (unsigned n = 0; n < 64; n += 32) {
        unsigned w = static_cast<unsigned>(rs >> n);
        uint64_t v = dpd_to_bcd((w >> 10) & 0x3ff) << 12 | dpd_to_bcd(w & 0x3ff);
        r |= v << n;
    }
    return r;
}

// Each word of RS: its low 24 bits (six digits) as two declets in the low 20
// bits of the same word of RA, the word's high 12 bits zero.
constexpr uint64_t cbcdtd(uint64_t rs)
{
    uint64_t r = 0;
    for (unsigned n = 0; n < 64; n += 32) {
        unsigned w = static_cast<unsigned>(rs >> n);
        uint64_t v = bcd_to_dpd((w >> 12) & 0xfff) << 10 | bcd_to_dpd(w & 0xfff);
        r |= v << n;
    }
    return r;
}

// Every declet round trip: the 1000 canonical ones back to their digits.
constexpr bool dpd_round_trips()
{
    for (unsigned d = 0; d < 1000; d++) {
        unsigned b = (d / 100) << 8 | (d / 10 % 10) << 4 | d % 10;
        if (dpd_to_bcd(bcd_to_dpd(b)) != b)
            return false;
    }
    return true;
}
static_assert(dpd_round_trips());
static_assert(bcd_to_dpd(0x999) == 0x0ff && bcd_to_dpd(0x123) == 0x0a3 && addg6s(0, 0) == 0x6666666666666666ull);

inline flow exec_addg6s(cpu &c, uint32_t w, step_result &)
{
    c.gpr[rt(w)] = addg6s(c.gpr[ra(w)], c.gpr[rb(w)]);
    return OK;
}

inline flow exec_cdtbcd(cpu &c, uint32_t w, step_result &)
{
    c.gpr[ra(w)] = cdtbcd(c.gpr[rt(w)]);
    return OK;
}

inline flow exec_cbcdtd(cpu &c, uint32_t w, step_result &)
{
    c.gpr[ra(w)] = cbcdtd(c.gpr[rt(w)]);
    return OK;
}

} // namespace model::detail::bcd
