// Special registers (XER, LR, CTR, TAR), branches, synchronisation, the
// instruction-cache operations and traps.
#pragma once

#include "model/internal.h"
#include "model/power9.h"

namespace model::detail::system {

// The SPR number's two 5-bit halves are swapped in the instruction: bits
// 16-20 hold its low half, bits 11-15 its high half.
constexpr unsigned spr_number(uint32_t w) { return field(w, 16, 5) | field(w, 11, 5) << 5; }

// The BO field (bits 21-25); its bits in the ISA's numbering, BO0 the most
// significant.
constexpr bool bo_bit(uint32_t w, unsigned n) { return (w >> (25 - n)) & 1; }

// The conditional branches' shared test.  Decrements CTR unless BO2 is set,
// then: ctr_ok = BO2 or ((CTR != 0) xor BO3), cond_ok = BO0 or
// (CR[BI] == BO1).  BO4 and the hint bits are ignored.
// (Written without branches: BO is as random as the rest of the word.)
inline bool branch_condition(cpu &c, uint32_t w)
{
    bool keep_ctr = bo_bit(w, 2);
    c.ctr -= !keep_ctr;
    bool ctr_ok = keep_ctr | ((c.ctr != 0) != bo_bit(w, 3));
    bool cond_ok = bo_bit(w, 0) | (cr_bit(c, ra(w)) == bo_bit(w, 1));
    return ctr_ok & cond_ok;
}

// LR = the address after the branch when LK (bit 0) is set.
inline void link(cpu &c, uint32_t w, uint64_t cia)
{
    c.lr = (w & 1) ? cia + 4 : c.lr;
}

constexpr bool aa(uint32_t w) { return (w >> 1) & 1; }

// The trap conditions of the TO field (bits 21-25): signed less, signed
// greater, equal, unsigned less, unsigned greater.
constexpr bool trap_condition(uint32_t w, uint64_t a, uint64_t b)
{
    unsigned to = rt(w);
    int64_t sa = static_cast<int64_t>(a), sb = static_cast<int64_t>(b);
    unsigned holds = static_cast<unsigned>(sa < sb) << 4 | static_cast<unsigned>(sa > sb) << 3 |
                     static_cast<unsigned>(a == b) << 2 | static_cast<unsigned>(a < b) << 1 |
                     static_cast<unsigned>(a > b);
    return (to & holds) != 0;
}

constexpr flow trap_if(bool condition) { return condition ? flow::trap : OK; }

// Which of XER, LR, CTR and TAR a word names is random, so the moves select
// by masks; only the test for an SPR the model lacks (which a test case
// never has) is a branch.  The numbers below 16 are bits of a mask: of
// three equality tests the compiler makes a chain of branches.
constexpr unsigned KNOWN_SPRS = 1u << SPR_XER | 1u << SPR_LR | 1u << SPR_CTR;
static_assert(SPR_XER < 16 && SPR_LR < 16 && SPR_CTR < 16);
constexpr bool known_spr(unsigned n)
{
    return ((KNOWN_SPRS >> (n & 15)) & static_cast<unsigned>(n < 16)) != 0 || n == SPR_TAR;
}

inline flow exec_mfspr(cpu &c, uint32_t w, step_result &)
{
    unsigned n = spr_number(w);
    if (!known_spr(n))
        return flow::illegal;
    c.gpr[rt(w)] = select(n == SPR_XER, c.xer,
                          select(n == SPR_LR, c.lr, select(n == SPR_CTR, c.ctr, c.tar)));
    return OK;
}

inline flow exec_mtspr(cpu &c, uint32_t w, step_result &)
{
    unsigned n = spr_number(w);
    if (!known_spr(n))
        return flow::illegal;
    uint64_t v = c.gpr[rt(w)];
    c.xer = select(n == SPR_XER, power9::xer_after_mtxer(v), c.xer);
    c.lr = select(n == SPR_LR, v, c.lr);
    c.ctr = select(n == SPR_CTR, v, c.ctr);
    c.tar = select(n == SPR_TAR, power9::tar_after_mtspr(v), c.tar);
    return OK;
}

// mcrxrx: CR field BF = OV, OV32, CA, CA32 (LT, GT, EQ, SO).
inline flow exec_mcrxrx(cpu &c, uint32_t w, step_result &)
{
    unsigned v = static_cast<unsigned>((c.xer & XER_OV) != 0) << 3 |
                 static_cast<unsigned>((c.xer & XER_OV32) != 0) << 2 |
                 static_cast<unsigned>((c.xer & XER_CA) != 0) << 1 |
                 static_cast<unsigned>((c.xer & XER_CA32) != 0);
    set_cr_field(c, bf(w), v);
    return OK;
}

// b: a 26-bit signed byte displacement (LI, bits 2-25), relative unless AA.
inline flow exec_b(cpu &c, uint32_t w, step_result &)
{
    uint64_t cia = current_address(c);
    uint64_t disp = static_cast<uint64_t>(static_cast<int32_t>(w << 6) >> 6) & ~3ull;
    link(c, w, cia);
    c.pc = (aa(w) ? 0 : cia) + disp;
    return flow::jump;
}

// The common end of bc, bclr and bcctr, once the caller has taken the
// target from the registers as they were before the instruction: test (and
// count down) the condition, branch, then set LR when LK is 1.
inline flow branch_if(cpu &c, uint32_t w, uint64_t cia, uint64_t target)
{
    bool taken = branch_condition(c, w);
    c.pc = taken ? target : c.pc;
    link(c, w, cia);
    return taken ? flow::jump : flow::next;
}

// bc: BO, BI and a 16-bit signed byte displacement (BD, bits 2-15).  LR
// receives the next address whenever LK is set, taken or not.
inline flow exec_bc(cpu &c, uint32_t w, step_result &)
{
    uint64_t cia = current_address(c);
    uint64_t target = (aa(w) ? 0 : cia) + (si(w) & ~3ull);
    return branch_if(c, w, cia, target);
}

// bclr: as bc, to the address in LR as it was before the instruction.  The
// BH hint (bits 11-12) is ignored.
inline flow exec_bclr(cpu &c, uint32_t w, step_result &)
{
    uint64_t cia = current_address(c);
    uint64_t target = c.lr & ~3ull;
    return branch_if(c, w, cia, target);
}

// bcctr: as bc, to the address in CTR as it was before the instruction.  A
// form that decrements CTR is invalid: an illegal instruction.
static_assert(power9::BCCTR_DECREMENTING_IS_ILLEGAL);

inline flow exec_bcctr(cpu &c, uint32_t w, step_result &)
{
    if (!bo_bit(w, 2))
        return flow::illegal;
    uint64_t cia = current_address(c);
    uint64_t target = c.ctr & ~3ull;
    return branch_if(c, w, cia, target);
}

// bctar: as bc, to the address in TAR as it was before the instruction; it
// counts CTR down when BO says so, as bc does.
inline flow exec_bctar(cpu &c, uint32_t w, step_result &)
{
    uint64_t cia = current_address(c);
    uint64_t target = c.tar & ~3ull;
    return branch_if(c, w, cia, target);
}

// sync: the L field is bits 21-22; one processor observes no ordering.
inline flow exec_sync(cpu &, uint32_t w, step_result &)
{
    return power9::sync_l_is_legal(field(w, 21, 2)) ? OK : flow::illegal;
}

inline flow exec_isync(cpu &, uint32_t, step_result &) { return OK; }

// icbi: nothing to invalidate, since the model fetches from memory every
// time; the address may still fault.
static_assert(power9::ICBI_CHECKS_ADDRESS);

inline flow exec_icbi(cpu &c, uint32_t w, step_result &r)
{
    uint64_t ea = ra_or_zero(c, w) + c.gpr[rb(w)];
    if (!mapped(c, ea, 1)) {
        r.data_addr = ea;
        return flow::storage;
    }
    return OK;
}

inline flow exec_icbt(cpu &, uint32_t, step_result &) { return OK; }

inline flow exec_tw(cpu &c, uint32_t w, step_result &)
{
    return trap_if(trap_condition(w, sext32(c.gpr[ra(w)]), sext32(c.gpr[rb(w)])));
}

inline flow exec_twi(cpu &c, uint32_t w, step_result &)
{
    return trap_if(trap_condition(w, sext32(c.gpr[ra(w)]), si(w)));
}

inline flow exec_td(cpu &c, uint32_t w, step_result &)
{
    return trap_if(trap_condition(w, c.gpr[ra(w)], c.gpr[rb(w)]));
}

inline flow exec_tdi(cpu &c, uint32_t w, step_result &)
{
    return trap_if(trap_condition(w, c.gpr[ra(w)], si(w)));
}

} // namespace model::detail::system
