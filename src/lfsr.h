// Galois linear-feedback shift registers of any width from 2 to 63.
//
// The generator drives every choice it makes with the width-32 step on a
// 32-bit state; the memory test makes its data pattern with the same step.
#pragma once

#include <array>
#include <cstdint>

// Tap masks indexed by register width: for each tap t of a maximal-length
// feedback polynomial of degree n, bit t - 1 is set, so the highest set bit
// of entry n is bit n - 1.  Widths 0 and 1 have no polynomial; there is no
// entry for width 64.
inline constexpr std::array<uint64_t, 64> lfsr_taps = {
    0x0000000000000000, 0x0000000000000000, 0x0000000000000003, 0x0000000000000006,
    0x000000000000000c, 0x0000000000000014, 0x0000000000000030, 0x0000000000000060,
    0x00000000000000b8, 0x0000000000000110, 0x0000000000000240, 0x0000000000000500,
    0x0000000000000829, 0x000000000000100d, 0x0000000000002015, 0x0000000000006000,
    0x000000000000d008, 0x0000000000012000, 0x0000000000020400, 0x0000000000040023,
    0x0000000000090000, 0x0000000000140000, 0x0000000000300000, 0x0000000000420000,
    0x0000000000e10000, 0x0000000001200000, 0x0000000002000023, 0x0000000004000013,
    0x0000000009000000, 0x0000000014000000, 0x0000000020000029, 0x0000000048000000,
    0x0000000080200003, 0x0000000100080000, 0x0000000204000003, 0x0000000500000000,
    0x0000000801000000, 0x000000100000001f, 0x0000002000000031, 0x0000004400000000,
    0x000000a000140000, 0x0000012000000000, 0x00000300000c0000, 0x0000063000000000,
    0x00000c0000030000, 0x00001b0000000000, 0x0000300003000000, 0x0000420000000000,
    0x0000c00000180000, 0x0001008000000000, 0x0003000000c00000, 0x0006000c00000000,
    0x0009000000000000, 0x0018003000000000, 0x0030000000030000, 0x0040000040000000,
    0x00c0000600000000, 0x0102000000000000, 0x0200004000000000, 0x0600003000000000,
    0x0c00000000000000, 0x1800300000000000, 0x3000000000000030, 0x6000000000000000,
};

// One step: shift right and, if the bit shifted out was 1, fold the taps in.
// The result is not truncated; a state below 2^n stays below 2^n.  Written
// without a branch: the bit shifted out is random, and a mispredicted branch
// would cost more than the whole step.
constexpr uint64_t __mylfsr(uint64_t lfsr_tap, uint64_t prev)
{
    uint64_t lsb = prev & 1;
    prev >>= 1;
    prev ^= lfsr_tap & (0 - lsb);
    return prev;
}

// One step of the width-`bits` register (0 to 63).
constexpr uint64_t mylfsr(uint64_t bits, uint64_t prev)
{
    return __mylfsr(lfsr_taps[bits], prev);
}
