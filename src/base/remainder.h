// Remainders by a divisor that stays the same for many of them.
#pragma once

#include <cstdint>

// x % n for a 64-bit x and an n fixed for many draws, without a divide:
// the fraction x / n in 128 bits (c = ceil(2^128 / n), c * x modulo 2^128),
// times n, is the remainder in the bits above 2^128.  Exact for every x
// below 2^64 and every n from 1 to 2^64 - 1 (c * n lies within n - 1 above
// 2^128); for n = 1, c wraps to 0 and so does the remainder.  The wide
// draw takes one per template from its lists, and the divide was the longest
// step of its chain to the branch on the template's kind.
struct remainder_by {
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 u128;
    u128 c = 0;
    uint64_t n = 1;
    void set(uint64_t divisor)
    {
        n = divisor;
        c = divisor == 0 ? 0 : ~static_cast<u128>(0) / divisor + 1;
    }
    uint64_t of(uint64_t x) const
    {
        const u128 fraction = c * x;
        const u128 low = static_cast<u128>(static_cast<uint64_t>(fraction)) * n;
        const u128 high = static_cast<u128>(static_cast<uint64_t>(fraction >> 64)) * n + (low >> 64);
        return static_cast<uint64_t>(high >> 64);
    }
#else
    uint64_t n = 1;
    void set(uint64_t divisor) { n = divisor; }
    uint64_t of(uint64_t x) const { return x % n; }
#endif
};

