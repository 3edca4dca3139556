// 64 x 64 -> 128-bit products and 128 / 64-bit quotients for the multiply
// high, multiply-add and divide extended instructions.  The compiler's
// 128-bit integers are used where it has them; the portable versions are
// kept beside them (and tested against them) for hosts without.
#pragma once

#include <cstdint>
#include <type_traits>

namespace model::detail {

struct u128 {
    uint64_t hi, lo;
};

constexpr u128 umul128_portable(uint64_t a, uint64_t b)
{
    uint64_t al = a & 0xffffffffu, ah = a >> 32, bl = b & 0xffffffffu, bh = b >> 32;
    uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
    return {hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | (ll & 0xffffffffu)};
}

// (hi:lo) / d for hi < d, so that the quotient fits in 64 bits: restoring
// division, one quotient bit per step.
constexpr uint64_t udiv128_portable(uint64_t hi, uint64_t lo, uint64_t d)
{
    uint64_t q = 0;
    for (int i = 63; i >= 0; i--) {
        bool top = hi >> 63; // the remainder is 65 bits wide for one moment
        hi = hi << 1 | lo >> 63;
        lo <<= 1;
        q <<= 1;
        if (top || hi >= d) {
            hi -= d;
            q |= 1;
        }
    }
    return q;
}

#ifdef __SIZEOF_INT128__
__extension__ typedef unsigned __int128 uint128_t; // a compiler extension, said so

constexpr u128 umul128(uint64_t a, uint64_t b)
{
    uint128_t p = static_cast<uint128_t>(a) * b;
    return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
}
constexpr uint64_t udiv128(uint64_t hi, uint64_t lo, uint64_t d)
{
#if defined(__x86_64__)
    // The compiler divides 128 bits by 128 in a library routine, with
    // branches on the operands; with hi < d the processor's own 128 / 64-bit
    // divide gives the quotient in one instruction: divq divides rdx:rax by
    // its operand, leaving the quotient in rax and the remainder in rdx, and
    // changes the flags.
    if (!std::is_constant_evaluated()) {
        uint64_t q, r;
        asm("divq %[d]" : "=a"(q), "=d"(r) : [d] "rm"(d), "a"(lo), "d"(hi) : "cc");
        return q;
    }
#endif
    return static_cast<uint64_t>((static_cast<uint128_t>(hi) << 64 | lo) / d);
}
#else
constexpr u128 umul128(uint64_t a, uint64_t b) { return umul128_portable(a, b); }
constexpr uint64_t udiv128(uint64_t hi, uint64_t lo, uint64_t d) { return udiv128_portable(hi, lo, d); }
#endif

// The signed product's high doubleword, from the unsigned one: subtract b
// for a negative a and a for a negative b (by masks of the signs, not
// branches).
constexpr uint64_t smul_hi(uint64_t a, uint64_t b)
{
    uint64_t h = umul128(a, b).hi;
    h -= (0 - (a >> 63)) & b;
    h -= (0 - (b >> 63)) & a;
    return h;
}

// 128-bit sum (hi:lo) + c, with c sign-extended or zero-extended.
constexpr u128 add128(u128 x, uint64_t c, bool signed_c)
{
    uint64_t lo = x.lo + c;
    uint64_t hi = x.hi + (lo < x.lo) + (signed_c && static_cast<int64_t>(c) < 0 ? ~0ull : 0);
    return {hi, lo};
}

} // namespace model::detail
