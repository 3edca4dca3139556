// Bob Jenkins' lookup3 hashword (the Linux kernel's jhash2): the seed hash
// of the generator and the checksum of a register state.
#pragma once

#include <cstdint>

constexpr uint32_t rol32(uint32_t word, unsigned shift)
{
    return (word << shift) | (word >> ((-shift) & 31));
}

// Hashes `length` 32-bit words read in memory order.
constexpr uint32_t jhash2(const uint32_t *k, uint32_t length, uint32_t initval)
{
    uint32_t a = 0xdeadbeef + (length << 2) + initval;
    uint32_t b = a;
    uint32_t c = a;

    while (length > 3) {
        a += k[0];
        b += k[1];
        c += k[2];
        a -= c; a ^= rol32(c, 4);  c += b;
        b -= a; b ^= rol32(a, 6);  a += c;
        c -= b; c ^= rol32(b, 8);  b += a;
        a -= c; a ^= rol32(c, 16); c += b;
        b -= a; b ^= rol32(a, 19); a += c;
        c -= b; c ^= rol32(b, 4);  b += a;
        length -= 3;
        k += 3;
    }

    if (length == 0)
        return c;

    if (length == 3)
        c += k[2];
    if (length >= 2)
        b += k[1];
    a += k[0];
    c ^= b; c -= rol32(b, 14);
    a ^= c; a -= rol32(c, 11);
    b ^= a; b -= rol32(a, 25);
    c ^= b; c -= rol32(b, 16);
    a ^= c; a -= rol32(c, 4);
    b ^= a; b -= rol32(a, 14);
    c ^= b; c -= rol32(b, 24);
    return c;
}
