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

// Several steps at once.  The step is linear over GF(2): the steps of s ^ t
// are those of s and of t, xored.  Within k steps (k below the width) the k
// low bits of a state are all shifted out, and the bits above them only move
// k places down, no tap reaching them before they reach bit 0; so k steps
// from s are (s >> k) ^ (k steps from s's k low bits).  A table of the
// latter, for each k from 1 to K and each value of the K low bits, gives
// the K states after s each from s alone: a shift, a load and an xor, none
// of them waiting for the state before it, where the steps one by one are a
// chain of K dependent steps.
//
// lfsr_jump<T, BITS, K>[k - 1][s & (2^K - 1)] is the state k steps after
// s & (2^k - 1).
template <typename T, unsigned BITS, unsigned K>
constexpr std::array<std::array<T, size_t{1} << K>, K> lfsr_jump_tables()
{
    static_assert(K >= 1 && K < BITS && BITS < 64 && BITS <= 8 * sizeof(T));
    std::array<std::array<T, size_t{1} << K>, K> t{};
    for (unsigned k = 1; k <= K; k++)
        for (uint64_t low = 0; low < (uint64_t{1} << K); low++) {
            uint64_t s = low & ((uint64_t{1} << k) - 1);
            for (unsigned i = 0; i < k; i++)
                s = mylfsr(BITS, s);
            t[k - 1][low] = static_cast<T>(s);
        }
    return t;
}

template <typename T, unsigned BITS, unsigned K>
inline constexpr auto lfsr_jump = lfsr_jump_tables<T, BITS, K>();

// The K states after s: element k - 1 is k steps on.
template <typename T, unsigned BITS, unsigned K>
constexpr std::array<T, K> lfsr_next_states(T s)
{
    const auto &jump = lfsr_jump<T, BITS, K>;
    size_t low = static_cast<size_t>(s & ((T{1} << K) - 1));
    std::array<T, K> next{};
    for (unsigned k = 1; k <= K; k++)
        next[k - 1] = static_cast<T>(s >> k) ^ jump[k - 1][low];
    return next;
}
