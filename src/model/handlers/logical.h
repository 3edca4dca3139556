// Logical operations, sign extension, counts, population counts, parity,
// cmpb and bpermd.  All of them read RS (bits 21-25) and write RA (bits
// 16-20).
#pragma once

#include "model/internal.h"

namespace model::detail::logical {

constexpr uint64_t rs_value(const cpu &c, uint32_t w) { return c.gpr[rt(w)]; }

template <unsigned FORM, uint64_t (*OP)(uint64_t, uint64_t)>
flow logical_x(cpu &c, uint32_t w)
{
    write_rc<FORM>(c, ra(w), OP(rs_value(c, w), c.gpr[rb(w)]));
    return OK;
}

// RB is reserved in the one-operand forms.
template <unsigned FORM, uint64_t (*OP)(uint64_t)>
flow unary_x(cpu &c, uint32_t w)
{
    write_rc<FORM>(c, ra(w), OP(rs_value(c, w)));
    return OK;
}

constexpr uint64_t op_and(uint64_t a, uint64_t b) { return a & b; }
constexpr uint64_t op_or(uint64_t a, uint64_t b) { return a | b; }
constexpr uint64_t op_xor(uint64_t a, uint64_t b) { return a ^ b; }
constexpr uint64_t op_nand(uint64_t a, uint64_t b) { return ~(a & b); }
constexpr uint64_t op_nor(uint64_t a, uint64_t b) { return ~(a | b); }
constexpr uint64_t op_andc(uint64_t a, uint64_t b) { return a & ~b; }
constexpr uint64_t op_eqv(uint64_t a, uint64_t b) { return ~(a ^ b); }
constexpr uint64_t op_orc(uint64_t a, uint64_t b) { return a | ~b; }

constexpr uint64_t op_cntlzw(uint64_t v) { return leading_zeros32(static_cast<uint32_t>(v)); }
constexpr uint64_t op_cntlzd(uint64_t v) { return leading_zeros64(v); }
constexpr uint64_t op_cnttzw(uint64_t v) { return trailing_zeros32(static_cast<uint32_t>(v)); }
constexpr uint64_t op_cnttzd(uint64_t v) { return trailing_zeros64(v); }

constexpr uint64_t BYTE_LSBS = 0x0101010101010101ull;

// The population count of every byte, left in that byte (the classic
// parallel sum, so that no host instruction or library call is needed).
constexpr uint64_t byte_counts(uint64_t v)
{
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    return (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
}

// Each word's count, left in that word: the sums of its four byte counts.
constexpr uint64_t word_counts(uint64_t v)
{
    uint64_t b = byte_counts(v);
    b += b >> 8;
    b += b >> 16;
    return b & 0x0000003f0000003full;
}

constexpr uint64_t doubleword_count(uint64_t v) { return (byte_counts(v) * BYTE_LSBS) >> 56; }

// Parity of the least significant bits of the bytes, per word (prtyw) or
// over the doubleword (prtyd), in the result's lowest bit (of each word).
constexpr uint64_t op_prtyw(uint64_t v)
{
    uint64_t t = v & BYTE_LSBS;
    t ^= t >> 16;
    t ^= t >> 8;
    return t & 0x0000000100000001ull;
}

constexpr uint64_t op_prtyd(uint64_t v)
{
    uint64_t t = v & BYTE_LSBS;
    t ^= t >> 32;
    t ^= t >> 16;
    t ^= t >> 8;
    return t & 1;
}

inline flow exec_andi_rc(cpu &c, uint32_t w, step_result &)
{
    uint64_t r = rs_value(c, w) & ui(w);
    c.gpr[ra(w)] = r;
    record(c, r);
    return OK;
}

inline flow exec_andis_rc(cpu &c, uint32_t w, step_result &)
{
    uint64_t r = rs_value(c, w) & (ui(w) << 16);
    c.gpr[ra(w)] = r;
    record(c, r);
    return OK;
}

inline flow exec_ori(cpu &c, uint32_t w, step_result &)
{
    c.gpr[ra(w)] = rs_value(c, w) | ui(w);
    return OK;
}

inline flow exec_oris(cpu &c, uint32_t w, step_result &)
{
    c.gpr[ra(w)] = rs_value(c, w) | (ui(w) << 16);
    return OK;
}

inline flow exec_xori(cpu &c, uint32_t w, step_result &)
{
    c.gpr[ra(w)] = rs_value(c, w) ^ ui(w);
    return OK;
}

inline flow exec_xoris(cpu &c, uint32_t w, step_result &)
{
    c.gpr[ra(w)] = rs_value(c, w) ^ (ui(w) << 16);
    return OK;
}

// clang-format off
template <unsigned F> flow exec_and(cpu &c, uint32_t w, step_result &)    { return logical_x<F, op_and>(c, w); }
template <unsigned F> flow exec_or(cpu &c, uint32_t w, step_result &)     { return logical_x<F, op_or>(c, w); }
template <unsigned F> flow exec_xor(cpu &c, uint32_t w, step_result &)    { return logical_x<F, op_xor>(c, w); }
template <unsigned F> flow exec_nand(cpu &c, uint32_t w, step_result &)   { return logical_x<F, op_nand>(c, w); }
template <unsigned F> flow exec_nor(cpu &c, uint32_t w, step_result &)    { return logical_x<F, op_nor>(c, w); }
template <unsigned F> flow exec_andc(cpu &c, uint32_t w, step_result &)   { return logical_x<F, op_andc>(c, w); }
template <unsigned F> flow exec_eqv(cpu &c, uint32_t w, step_result &)    { return logical_x<F, op_eqv>(c, w); }
template <unsigned F> flow exec_orc(cpu &c, uint32_t w, step_result &)    { return logical_x<F, op_orc>(c, w); }

template <unsigned F> flow exec_extsb(cpu &c, uint32_t w, step_result &)  { return unary_x<F, sext8>(c, w); }
template <unsigned F> flow exec_extsh(cpu &c, uint32_t w, step_result &)  { return unary_x<F, sext16>(c, w); }
template <unsigned F> flow exec_extsw(cpu &c, uint32_t w, step_result &)  { return unary_x<F, sext32>(c, w); }

template <unsigned F> flow exec_cntlzw(cpu &c, uint32_t w, step_result &) { return unary_x<F, op_cntlzw>(c, w); }
template <unsigned F> flow exec_cntlzd(cpu &c, uint32_t w, step_result &) { return unary_x<F, op_cntlzd>(c, w); }
template <unsigned F> flow exec_cnttzw(cpu &c, uint32_t w, step_result &) { return unary_x<F, op_cnttzw>(c, w); }
template <unsigned F> flow exec_cnttzd(cpu &c, uint32_t w, step_result &) { return unary_x<F, op_cnttzd>(c, w); }
// clang-format on

// The population counts, parities, cmpb and bpermd have no record form: bit
// 0 is reserved, and so is RB where they have one operand.
// clang-format off
inline flow exec_popcntb(cpu &c, uint32_t w, step_result &) { return unary_x<0, byte_counts>(c, w); }
inline flow exec_popcntw(cpu &c, uint32_t w, step_result &) { return unary_x<0, word_counts>(c, w); }
inline flow exec_popcntd(cpu &c, uint32_t w, step_result &) { return unary_x<0, doubleword_count>(c, w); }
inline flow exec_prtyw(cpu &c, uint32_t w, step_result &)   { return unary_x<0, op_prtyw>(c, w); }
inline flow exec_prtyd(cpu &c, uint32_t w, step_result &)   { return unary_x<0, op_prtyd>(c, w); }
// clang-format on

// Each byte of RA: 0xff where the bytes of RS and RB are equal, else 0.
inline flow exec_cmpb(cpu &c, uint32_t w, step_result &)
{
    uint64_t z = zero_bytes(rs_value(c, w) ^ c.gpr[rb(w)]) >> 7; // 1 per equal byte
    c.gpr[ra(w)] = z * 0xff;
    return OK;
}

// Byte i of RS (IBM numbering, byte 0 the most significant) indexes an IBM
// bit of RB; that bit (0 for an index of 64 or more) becomes IBM bit 56 + i
// of RA, i.e. bit 7 - i here.
inline flow exec_bpermd(cpu &c, uint32_t w, step_result &)
{
    uint64_t s = rs_value(c, w), b = c.gpr[rb(w)];
    uint64_t r = 0;
    for (unsigned i = 0; i < 8; i++) {
        unsigned index = (s >> (56 - 8 * i)) & 0xff;
        uint64_t bit = (b >> (63 - (index & 63))) & 1 & static_cast<uint64_t>(index < 64);
        r |= bit << (7 - i);
    }
    c.gpr[ra(w)] = r;
    return OK;
}

} // namespace model::detail::logical
