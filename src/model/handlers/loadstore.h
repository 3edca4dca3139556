// Loads and stores: zero-extending, algebraic, byte-reversed, with update,
// and the load-and-reserve / store-conditional pairs.  Memory is
// little-endian; a byte-reversed access reads or writes the bytes in the
// other order.
#pragma once

#include "model/internal.h"
#include "model/power9.h"

namespace model::detail::loadstore {

// D: RA|0 + 16-bit displacement.  DS: the same with the displacement's two
// low bits (which belong to the opcode) cleared.  X: RA|0 + RB.
enum class mode { d, ds, x };
// How the value is changed on its way between memory and register. Algebraic, meaning sign
// extension, has an effect only on loads of 2 and 4 bytes; store_op looks only for reversed.
enum class kind { zero, algebraic, reversed };
enum class update { no, yes };

// An update form adds to register RA itself, RA|0 otherwise.
template <mode M, update U>
uint64_t effective_address(const cpu &c, uint32_t w)
{
    uint64_t base = U == update::yes ? c.gpr[ra(w)] : ra_or_zero(c, w);
    // The sums are unsigned and wrap modulo 2^64, which is what makes negative displacements work:
    // base 0x1000 with displacement -8 gives 0xff8. In the DS case the mask drops opcode bits that
    // sit inside the field, so a low halfword of 0xfff9 counts as 0xfff8, again -8.
    if constexpr (M == mode::d)
        return base + si(w);
    else if constexpr (M == mode::ds)
        return base + (si(w) & ~3ull);
    else
        return base + c.gpr[rb(w)];
}

// Works on the low SIZE bytes only; anything above them is dropped and the result is
// zero-extended.
template <unsigned SIZE>
constexpr uint64_t reverse_bytes(uint64_t v)
{
    uint64_t r = 0;
    // Byte i enters at the bottom and pushes the earlier ones up, so the lowest byte ends highest.
    // With SIZE = 2 and v = 0x3412, r becomes 0x12 and then 0x1234.
    for (unsigned i = 0; i < SIZE; i++)
        r = r << 8 | ((v >> (8 * i)) & 0xff);
    return r;
}

// Turns the raw bytes read into the register value. Kind zero passes v through, so it relies on
// load having cleared the bits above SIZE. A halfword 0x8000 stays 0x8000 for lhz but becomes
// 0xffffffffffff8000 for lha.
template <unsigned SIZE, kind K>
constexpr uint64_t loaded_value(uint64_t v)
{
    if constexpr (K == kind::reversed)
        return reverse_bytes<SIZE>(v);
    else if constexpr (K == kind::algebraic && SIZE == 2)
        return sext16(v);
    else if constexpr (K == kind::algebraic && SIZE == 4)
        return sext32(v);
    else
        return v;
}

// Callers return through here before they write a general register, CR0 or the reservation, so a
// faulting access leaves all of these as they were.
inline flow storage_fault(step_result &r, uint64_t ea)
{
    r.data_addr = ea;
    return flow::storage;
}

// For a trace: what a load read.
inline void note_load(step_result &r, uint64_t ea, unsigned size)
{
    // Filled in only once the access has succeeded; a fault reports its address in data_addr
    // instead.
    r.load_addr = ea;
    r.load_len = size;
}

// The common path of the ordinary loads. The template arguments fix size, conversion, addressing
// and update at compile time, so each exec_ function below is one instantiation.
template <unsigned SIZE, kind K, mode M, update U>
flow load_op(cpu &c, uint32_t w, step_result &r)
{
    // Kept in a local because RT may be the same register as RA or RB: once RT is written, the
    // address could no longer be recomputed.
    uint64_t ea = effective_address<M, U>(c, w);
    uint64_t v;
    if (!load<SIZE>(c, ea, v))
        return storage_fault(r, ea);
    note_load(r, ea, SIZE);
    v = loaded_value<SIZE, K>(v);
    if constexpr (U == update::yes) {
        // RT first, then RA: with RA = RT the register ends holding the
        // address.
        static_assert(power9::UPDATE_WRITES_RA_LAST);
        c.gpr[rt(w)] = v;
        c.gpr[ra(w)] = ea;
    } else {
        c.gpr[rt(w)] = v;
    }
    return OK;
}

// A plain store leaves any reservation alone.
static_assert(!power9::PLAIN_STORE_CLEARS_RESERVATION);

inline void note_store(step_result &r, uint64_t ea, unsigned size)
{
    r.store_addr = ea;
    r.store_len = size;
}

// The common path of the ordinary stores. It returns flow::stored rather than OK, which tells the
// caller that memory was written and that store_addr and store_len describe where.
template <unsigned SIZE, kind K, mode M, update U>
flow store_op(cpu &c, uint32_t w, step_result &r)
{
    uint64_t ea = effective_address<M, U>(c, w);
    // Read before RA is updated: when RS and RA are the same register, as in stdu r1,-32(r1),
    // memory receives the old value and the register then takes the new address.
    uint64_t v = c.gpr[rt(w)];
    if constexpr (K == kind::reversed)
        v = reverse_bytes<SIZE>(v);
    if (!store<SIZE>(c, ea, v))
        return storage_fault(r, ea);
    note_store(r, ea, SIZE);
    // Only after the store has succeeded, so that a fault leaves the base register intact and the
    // instruction can be run again.
    if constexpr (U == update::yes)
        c.gpr[ra(w)] = ea;
    return flow::stored;
}

// The size must be a power of two for the mask to work: 0x1006 & 3 is 2, so that address is
// misaligned for a word. For size 1 the mask is 0, so the byte forms cannot take an alignment
// fault.
constexpr bool aligned(uint64_t ea, unsigned size) { return (ea & (size - 1)) == 0; }

// Load-and-reserve and store-conditional take an alignment fault at an
// address that is not a multiple of their size.
static_assert(power9::RESERVED_ACCESS_NEEDS_ALIGNMENT);

// Called before memory is touched, so an address that is both misaligned and unmapped gives an
// alignment fault, not a storage fault.
inline bool misaligned_reservation(uint64_t ea, unsigned size, step_result &r)
{
    if (!aligned(ea, size)) {
        r.data_addr = ea;
        return true;
    }
    return false;
}

// Load and reserve: zero-extended, and the reservation now covers exactly
// these bytes.  Bit 0 (EH) is a hint.
template <unsigned SIZE>
flow larx(cpu &c, uint32_t w, step_result &r)
{
    uint64_t ea = effective_address<mode::x, update::no>(c, w);
    if (misaligned_reservation(ea, SIZE, r))
        return flow::alignment;
    uint64_t v;
    if (!load<SIZE>(c, ea, v))
        return storage_fault(r, ea);
    note_load(r, ea, SIZE);
    c.gpr[rt(w)] = v;
    // Set only after the load succeeded. A new reservation replaces the previous one, while a larx
    // that faults leaves the previous one standing.
    c.resv_valid = true;
    c.resv_addr = ea;
    c.resv_len = SIZE;
    return OK;
}

// Store conditional: stores only for a matching reservation; CR0 = 0b00 ||
// stored || SO; the reservation is gone afterwards either way.  Without a
// store the address is still translated, so it may fault.
static_assert(power9::STCX_CHECKS_ADDRESS_WITHOUT_RESERVATION);

template <unsigned SIZE>
flow stcx(cpu &c, uint32_t w, step_result &r)
{
    uint64_t ea = effective_address<mode::x, update::no>(c, w);
    if (misaligned_reservation(ea, SIZE, r))
        return flow::alignment;
    // Decided before the reservation is cleared below; the address and the size are both passed to
    // the test.
    bool stored = power9::reservation_matches(c, ea, SIZE);
    if (stored) {
        // A fault here, or in the branch below, returns early: the reservation stays valid and CR0
        // is unchanged.
        if (!store<SIZE>(c, ea, c.gpr[rt(w)]))
            return storage_fault(r, ea);
        r.store_addr = ea;
        r.store_len = SIZE;
    } else if (!mapped(c, ea, SIZE)) {
        return storage_fault(r, ea);
    }
    c.resv_valid = false;
    // LT and GT end up clear. EQ alone tells the program whether the store happened, which is what
    // a retry loop branches on.
    set_cr_field(c, 0, (stored ? CR_EQ : 0) | static_cast<unsigned>(so(c)));
    return stored ? flow::stored : flow::next;
}

// Short names that keep each row of the tables below on one line.
constexpr mode D = mode::d, DS = mode::ds, X = mode::x;
constexpr kind ZERO = kind::zero, ALG = kind::algebraic, REV = kind::reversed;
constexpr update NO = update::no, UPD = update::yes;

// clang-format off
inline flow exec_lbz(cpu &c, uint32_t w, step_result &r)    { return load_op<1, ZERO, D, NO>(c, w, r); }
inline flow exec_lbzu(cpu &c, uint32_t w, step_result &r)   { return load_op<1, ZERO, D, UPD>(c, w, r); }
inline flow exec_lbzx(cpu &c, uint32_t w, step_result &r)   { return load_op<1, ZERO, X, NO>(c, w, r); }
inline flow exec_lbzux(cpu &c, uint32_t w, step_result &r)  { return load_op<1, ZERO, X, UPD>(c, w, r); }
inline flow exec_lhz(cpu &c, uint32_t w, step_result &r)    { return load_op<2, ZERO, D, NO>(c, w, r); }
inline flow exec_lhzu(cpu &c, uint32_t w, step_result &r)   { return load_op<2, ZERO, D, UPD>(c, w, r); }
inline flow exec_lhzx(cpu &c, uint32_t w, step_result &r)   { return load_op<2, ZERO, X, NO>(c, w, r); }
inline flow exec_lhzux(cpu &c, uint32_t w, step_result &r)  { return load_op<2, ZERO, X, UPD>(c, w, r); }
inline flow exec_lha(cpu &c, uint32_t w, step_result &r)    { return load_op<2, ALG, D, NO>(c, w, r); }
inline flow exec_lhau(cpu &c, uint32_t w, step_result &r)   { return load_op<2, ALG, D, UPD>(c, w, r); }
inline flow exec_lhax(cpu &c, uint32_t w, step_result &r)   { return load_op<2, ALG, X, NO>(c, w, r); }
inline flow exec_lhaux(cpu &c, uint32_t w, step_result &r)  { return load_op<2, ALG, X, UPD>(c, w, r); }
inline flow exec_lwz(cpu &c, uint32_t w, step_result &r)    { return load_op<4, ZERO, D, NO>(c, w, r); }
inline flow exec_lwzu(cpu &c, uint32_t w, step_result &r)   { return load_op<4, ZERO, D, UPD>(c, w, r); }
inline flow exec_lwzx(cpu &c, uint32_t w, step_result &r)   { return load_op<4, ZERO, X, NO>(c, w, r); }
inline flow exec_lwzux(cpu &c, uint32_t w, step_result &r)  { return load_op<4, ZERO, X, UPD>(c, w, r); }
// The DS rows are the instructions whose two low displacement bits select the opcode: lwa, ld,
// ldu, std and stdu.
inline flow exec_lwa(cpu &c, uint32_t w, step_result &r)    { return load_op<4, ALG, DS, NO>(c, w, r); }
inline flow exec_lwax(cpu &c, uint32_t w, step_result &r)   { return load_op<4, ALG, X, NO>(c, w, r); }
inline flow exec_lwaux(cpu &c, uint32_t w, step_result &r)  { return load_op<4, ALG, X, UPD>(c, w, r); }
inline flow exec_ld(cpu &c, uint32_t w, step_result &r)     { return load_op<8, ZERO, DS, NO>(c, w, r); }
inline flow exec_ldu(cpu &c, uint32_t w, step_result &r)    { return load_op<8, ZERO, DS, UPD>(c, w, r); }
inline flow exec_ldx(cpu &c, uint32_t w, step_result &r)    { return load_op<8, ZERO, X, NO>(c, w, r); }
inline flow exec_ldux(cpu &c, uint32_t w, step_result &r)   { return load_op<8, ZERO, X, UPD>(c, w, r); }
// The byte-reversed loads and stores exist only in the indexed form without update.
inline flow exec_lhbrx(cpu &c, uint32_t w, step_result &r)  { return load_op<2, REV, X, NO>(c, w, r); }
inline flow exec_lwbrx(cpu &c, uint32_t w, step_result &r)  { return load_op<4, REV, X, NO>(c, w, r); }
inline flow exec_ldbrx(cpu &c, uint32_t w, step_result &r)  { return load_op<8, REV, X, NO>(c, w, r); }

// No algebraic rows among the stores: sign extension changes only bits above the stored size.
inline flow exec_stb(cpu &c, uint32_t w, step_result &r)    { return store_op<1, ZERO, D, NO>(c, w, r); }
inline flow exec_stbu(cpu &c, uint32_t w, step_result &r)   { return store_op<1, ZERO, D, UPD>(c, w, r); }
inline flow exec_stbx(cpu &c, uint32_t w, step_result &r)   { return store_op<1, ZERO, X, NO>(c, w, r); }
inline flow exec_stbux(cpu &c, uint32_t w, step_result &r)  { return store_op<1, ZERO, X, UPD>(c, w, r); }
inline flow exec_sth(cpu &c, uint32_t w, step_result &r)    { return store_op<2, ZERO, D, NO>(c, w, r); }
inline flow exec_sthu(cpu &c, uint32_t w, step_result &r)   { return store_op<2, ZERO, D, UPD>(c, w, r); }
inline flow exec_sthx(cpu &c, uint32_t w, step_result &r)   { return store_op<2, ZERO, X, NO>(c, w, r); }
inline flow exec_sthux(cpu &c, uint32_t w, step_result &r)  { return store_op<2, ZERO, X, UPD>(c, w, r); }
inline flow exec_stw(cpu &c, uint32_t w, step_result &r)    { return store_op<4, ZERO, D, NO>(c, w, r); }
inline flow exec_stwu(cpu &c, uint32_t w, step_result &r)   { return store_op<4, ZERO, D, UPD>(c, w, r); }
inline flow exec_stwx(cpu &c, uint32_t w, step_result &r)   { return store_op<4, ZERO, X, NO>(c, w, r); }
inline flow exec_stwux(cpu &c, uint32_t w, step_result &r)  { return store_op<4, ZERO, X, UPD>(c, w, r); }
inline flow exec_std(cpu &c, uint32_t w, step_result &r)    { return store_op<8, ZERO, DS, NO>(c, w, r); }
inline flow exec_stdu(cpu &c, uint32_t w, step_result &r)   { return store_op<8, ZERO, DS, UPD>(c, w, r); }
inline flow exec_stdx(cpu &c, uint32_t w, step_result &r)   { return store_op<8, ZERO, X, NO>(c, w, r); }
inline flow exec_stdux(cpu &c, uint32_t w, step_result &r)  { return store_op<8, ZERO, X, UPD>(c, w, r); }
inline flow exec_sthbrx(cpu &c, uint32_t w, step_result &r) { return store_op<2, REV, X, NO>(c, w, r); }
inline flow exec_stwbrx(cpu &c, uint32_t w, step_result &r) { return store_op<4, REV, X, NO>(c, w, r); }
inline flow exec_stdbrx(cpu &c, uint32_t w, step_result &r) { return store_op<8, REV, X, NO>(c, w, r); }

// The size argument sets both the width of the access and the alignment it demands, and larx also
// records it as the length of the reservation.
inline flow exec_lbarx(cpu &c, uint32_t w, step_result &r)  { return larx<1>(c, w, r); }
inline flow exec_lharx(cpu &c, uint32_t w, step_result &r)  { return larx<2>(c, w, r); }
inline flow exec_lwarx(cpu &c, uint32_t w, step_result &r)  { return larx<4>(c, w, r); }
inline flow exec_ldarx(cpu &c, uint32_t w, step_result &r)  { return larx<8>(c, w, r); }
inline flow exec_stbcx(cpu &c, uint32_t w, step_result &r)  { return stcx<1>(c, w, r); }
inline flow exec_sthcx(cpu &c, uint32_t w, step_result &r)  { return stcx<2>(c, w, r); }
inline flow exec_stwcx(cpu &c, uint32_t w, step_result &r)  { return stcx<4>(c, w, r); }
inline flow exec_stdcx(cpu &c, uint32_t w, step_result &r)  { return stcx<8>(c, w, r); }
// clang-format on

} // namespace model::detail::loadstore
