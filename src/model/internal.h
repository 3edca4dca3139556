// Shared by the instruction families: instruction fields, XER and CR
// updates, carries and guest memory access.
//
// Bits are numbered from 0 at the least significant end of the word or
// register; "IBM bit" means the ISA's own numbering (0 = most significant).
#pragma once

#include <cstdint>

#include "model.h"

namespace model::detail {

// What a handler reports.  The first three mean the instruction completed:
// execution goes on with the next word (next), with the next word after a
// store of r.store_len bytes at r.store_addr (stored), or at the address the
// handler put in c.pc (jump).  The others are stops; the handler then has
// changed no state.  Telling the caller this way spares it from reading c.pc
// and r back after every instruction.
enum class flow : uint8_t { next, stored, jump, illegal, trap, storage, alignment };

// Executes one instruction word.  On entry c.pc already holds the address of
// the next word (the current instruction is at c.pc - 4); a taken branch
// replaces it and reports flow::jump.  After a stop the caller puts c.pc
// back.
using exec_fn = flow (*)(cpu &c, uint32_t w, step_result &r);

constexpr flow OK = flow::next;

// The record bit (bit 0) and the overflow-enable bit (bit 10) are decoded
// with the opcode: the handlers of the instructions that have them are
// templates on this form, one instantiation per combination, so that the
// choice is made once by the decode table and not by a branch at run time.
constexpr unsigned RC_FORM = 1;
constexpr unsigned OE_FORM = 2;
constexpr bool has_rc(unsigned form) { return form & RC_FORM; }
constexpr bool has_oe(unsigned form) { return form & OE_FORM; }

// ---- Instruction fields ----

constexpr unsigned field(uint32_t w, unsigned lo, unsigned width)
{
    return (w >> lo) & ((1u << width) - 1);
}
constexpr unsigned rt(uint32_t w) { return field(w, 21, 5); } // also RS, BO, TO
constexpr unsigned ra(uint32_t w) { return field(w, 16, 5); } // also BI
constexpr unsigned rb(uint32_t w) { return field(w, 11, 5); } // also SH of the word forms
constexpr unsigned rc_field(uint32_t w) { return field(w, 6, 5); } // RC of maddhd etc.
constexpr unsigned bf(uint32_t w) { return field(w, 23, 3); }
constexpr unsigned bfa(uint32_t w) { return field(w, 18, 3); }
constexpr uint64_t si(uint32_t w) { return static_cast<uint64_t>(static_cast<int16_t>(w & 0xffff)); }
constexpr uint64_t ui(uint32_t w) { return w & 0xffff; }
// The 6-bit shift of the MD and XS forms: IBM bits 16-20 and 30.
constexpr unsigned sh6(uint32_t w) { return field(w, 11, 5) | field(w, 1, 1) << 5; }
// The 6-bit mask boundary of the MD and MDS forms: IBM bits 21-25 are its low
// five bits, IBM bit 26 its high bit.
constexpr unsigned mb6(uint32_t w) { return field(w, 6, 5) | field(w, 5, 1) << 5; }

// RA|0: register RA, or 0 when the field is 0 (without a branch).
constexpr uint64_t ra_or_zero(const cpu &c, uint32_t w)
{
    unsigned a = ra(w);
    return c.gpr[a] & (0 - static_cast<uint64_t>(a != 0));
}

constexpr uint64_t current_address(const cpu &c) { return c.pc - 4; }

// ---- Extensions ----

constexpr uint64_t sext8(uint64_t v) { return static_cast<uint64_t>(static_cast<int8_t>(v)); }
constexpr uint64_t sext16(uint64_t v) { return static_cast<uint64_t>(static_cast<int16_t>(v)); }
constexpr uint64_t sext32(uint64_t v) { return static_cast<uint64_t>(static_cast<int32_t>(v)); }
constexpr uint64_t low32(uint64_t v) { return v & 0xffffffffu; }

// ---- Flags without branches ----
//
// The operands are random, so a branch on a flag computed from them would be
// mispredicted about as often as it is taken.  The helpers below turn flags
// into bits and masks by arithmetic; the compiler would make branches of
// `flag ? A : B` or `x || y` in many of these places.

// `bits` when flag is set, else 0 (a shift where bits is a single bit).
template <typename T>
constexpr T bits_if(bool flag, T bits)
{
    return static_cast<T>(flag) * bits;
}

// a when flag is set, else b.
constexpr uint64_t select(bool flag, uint64_t a, uint64_t b)
{
    uint64_t m = 0 - static_cast<uint64_t>(flag);
    return (a & m) | (b & ~m);
}

// std::countl_zero and std::countr_zero, without the test for zero that the
// compiler makes a branch of when the processor has no instruction defined
// for zero.  A marker bit keeps the built-in's operand non-zero without
// changing the count of any other value; the count of zero comes out one
// short and is made up by the flag (or by a marker just past the width).
constexpr unsigned leading_zeros64(uint64_t v)
{
    return static_cast<unsigned>(__builtin_clzll(v | 1)) + (v == 0);
}
constexpr unsigned leading_zeros32(uint32_t v)
{
    return static_cast<unsigned>(__builtin_clzll(static_cast<uint64_t>(v) << 32 | 1ull << 31));
}
constexpr unsigned trailing_zeros64(uint64_t v)
{
    return static_cast<unsigned>(__builtin_ctzll(v | 1ull << 63)) + (v == 0);
}
constexpr unsigned trailing_zeros32(uint32_t v)
{
    return static_cast<unsigned>(__builtin_ctzll(v | 1ull << 32));
}

// 0x80 in every byte of v that is zero, 0 in the others.
constexpr uint64_t zero_bytes(uint64_t v)
{
    constexpr uint64_t LOW7 = 0x7f7f7f7f7f7f7f7full;
    return ~(((v & LOW7) + LOW7) | v | LOW7);
}

// ---- XER ----

constexpr bool so(const cpu &c) { return c.xer & XER_SO; }
constexpr bool ca(const cpu &c) { return c.xer & XER_CA; }
constexpr bool ov(const cpu &c) { return c.xer & XER_OV; }

constexpr void set_ca(cpu &c, bool ca64, bool ca32)
{
    c.xer = (c.xer & ~(XER_CA | XER_CA32)) | bits_if(ca64, XER_CA) | bits_if(ca32, XER_CA32);
}

// The o-forms: OV and OV32 written, SO set (never cleared) with OV.
constexpr void set_ov(cpu &c, bool ov64, bool ov32)
{
    c.xer = (c.xer & ~(XER_OV | XER_OV32)) | bits_if(ov64, XER_OV | XER_SO) | bits_if(ov32, XER_OV32);
}

// ---- CR ----

// CR field n (0-7) is IBM bits 4n..4n+3 of the CR: bits 28-4n..31-4n here.
constexpr unsigned field_shift(unsigned n) { return 28 - 4 * n; }
constexpr unsigned cr_field(const cpu &c, unsigned n) { return (c.cr >> field_shift(n)) & 0xf; }
constexpr void set_cr_field(cpu &c, unsigned n, unsigned v)
{
    c.cr = (c.cr & ~(0xfu << field_shift(n))) | (v & 0xf) << field_shift(n);
}
// CR bit n in IBM numbering.
constexpr bool cr_bit(const cpu &c, unsigned n) { return (c.cr >> (31 - n)) & 1; }

constexpr unsigned CR_LT = 8, CR_GT = 4, CR_EQ = 2, CR_SO = 1;

// LT, GT or EQ: GT shifted up to LT for less and down to EQ for equal.
// Written so that the compiler makes no branch of it (the operands are
// random, so a branch would be mispredicted half the time), and in fewer
// instructions than setting the three bits one by one.
constexpr unsigned compare_result(bool lt, bool eq) { return (CR_GT << lt) >> eq; }
constexpr unsigned compare_signed(int64_t a, int64_t b) { return compare_result(a < b, a == b); }
constexpr unsigned compare_unsigned(uint64_t a, uint64_t b) { return compare_result(a < b, a == b); }
static_assert(compare_signed(-1, 0) == CR_LT && compare_signed(0, 0) == CR_EQ &&
              compare_signed(1, -1) == CR_GT && compare_unsigned(~0ull, 0) == CR_GT &&
              compare_unsigned(0, ~0ull) == CR_LT && compare_unsigned(7, 7) == CR_EQ);

// CR0 of a record form in 64-bit mode: the full result against zero, and SO
// as XER holds it after the instruction's own update.
constexpr void record(cpu &c, uint64_t result)
{
    set_cr_field(c, 0, compare_signed(static_cast<int64_t>(result), 0) | static_cast<unsigned>(so(c)));
}

// Writes RT/RA and, for a record form, CR0.
template <unsigned FORM>
constexpr void write_rc(cpu &c, unsigned reg, uint64_t result)
{
    c.gpr[reg] = result;
    if constexpr (has_rc(FORM))
        record(c, result);
}

// ---- Carries ----

// a + b + carry_in with every flag the add family reports.
struct sum_t {
    uint64_t sum;
    bool ca, ca32, ov, ov32;
};

constexpr sum_t add3(uint64_t a, uint64_t b, unsigned carry_in)
{
    uint64_t t = a + b;
    uint64_t s = t + carry_in;
    uint64_t overflow = (a ^ s) & (b ^ s); // operands of one sign, result of the other
    return {s,
            static_cast<bool>((t < a) | (s < t)),
            ((low32(a) + low32(b) + carry_in) >> 32) != 0,
            (overflow >> 63) != 0,
            ((overflow >> 31) & 1) != 0};
}

// ---- Guest memory ----

constexpr size_t nr_regions(const cpu &c) { return c.nmem < MAX_REGIONS ? c.nmem : MAX_REGIONS; }

// The region that holds all of addr .. addr + len - 1, or nullptr.
inline const region *find_region(const cpu &c, uint64_t addr, unsigned len)
{
    for (size_t i = 0; i < nr_regions(c); i++) {
        const region &m = c.mem[i];
        uint64_t off = addr - m.base;
        if (off < m.size && m.size - off >= len)
            return &m;
    }
    return nullptr;
}

// Little-endian assembly from host bytes, whatever the host's byte order.
inline uint64_t get_le(const uint8_t *p, unsigned len)
{
    switch (len) {
    case 1:
        return p[0];
    case 2:
        return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8;
    case 4:
        return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
               static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24;
    case 8:
        return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
               static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
               static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40 |
               static_cast<uint64_t>(p[6]) << 48 | static_cast<uint64_t>(p[7]) << 56;
    default: {
        uint64_t v = 0;
        for (unsigned i = 0; i < len; i++)
            v |= static_cast<uint64_t>(p[i]) << (8 * i);
        return v;
    }
    }
}

inline void put_le(uint8_t *p, unsigned len, uint64_t v)
{
    for (unsigned i = 0; i < len; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Data accesses, len 1 to 8 bytes, little-endian.  False (and nothing
// written) when a byte lies outside every region.  Out of line: the load and
// store handlers share one copy for each access size (1, 2, 4 and 8), which
// keeps the handlers small; in it the size is a constant, so the bytes are
// assembled without a branch on it.
template <unsigned LEN>
bool load(const cpu &c, uint64_t addr, uint64_t &v);
template <unsigned LEN>
bool store(cpu &c, uint64_t addr, uint64_t v);

// The same for a length known only at run time.
bool load(const cpu &c, uint64_t addr, unsigned len, uint64_t &v);
bool store(cpu &c, uint64_t addr, unsigned len, uint64_t v);

// Whether every byte of addr .. addr + len - 1 lies in some region.
bool mapped(const cpu &c, uint64_t addr, unsigned len);

} // namespace model::detail
