// The quadword loads and stores: lq, stq, lqarx and stqcx., on an even-odd
// register pair.  In little-endian mode the 16 bytes are one little-endian
// value: the even register holds its high doubleword (the 8 bytes at EA + 8),
// the odd register its low doubleword (the 8 bytes at EA).
#pragma once

#include "model/handlers/loadstore.h"

namespace model::detail::quad {

using loadstore::note_load;
using loadstore::storage_fault;

constexpr unsigned QUAD = 16;

static_assert(power9::QUADWORD_ACCESS_NEEDS_ALIGNMENT);

// Whether the 16 bytes at ea can be accessed: OK, or the alignment
// interrupt (ea not a multiple of 16) or the storage fault they raise.
inline flow quad_access(const cpu &c, uint64_t ea, step_result &r)
{
    if ((ea & (QUAD - 1)) != 0) {
        r.data_addr = ea;
        return flow::alignment;
    }
    if (!mapped(c, ea, QUAD))
        return storage_fault(r, ea);
    return OK;
}

// The pair from the 16 bytes at ea, which are all in the regions.
inline void load_pair(cpu &c, unsigned rtp, uint64_t ea)
{
    uint64_t lo = 0, hi = 0;
    load<8>(c, ea, lo);
    load<8>(c, ea + 8, hi);
    c.gpr[rtp] = hi;
    c.gpr[rtp + 1] = lo;
}

inline void store_pair(cpu &c, unsigned rsp, uint64_t ea, step_result &r)
{
    store<8>(c, ea, c.gpr[rsp + 1]);
    store<8>(c, ea + 8, c.gpr[rsp]);
    r.store_addr = ea;
    r.store_len = QUAD;
}

// lq RTp,DQ(RA|0): the displacement is DQ (bits 4-15) times 16.
inline flow exec_lq(cpu &c, uint32_t w, step_result &r)
{
    const unsigned rtp = rt(w);
    if (!power9::lq_form_is_legal(rtp, ra(w)))
        return flow::illegal;
    uint64_t ea = ra_or_zero(c, w) + (si(w) & ~15ull);
    if (flow f = quad_access(c, ea, r); f != OK)
        return f;
    note_load(r, ea, QUAD);
    load_pair(c, rtp, ea);
    return OK;
}

// stq RSp,DS(RA|0).
inline flow exec_stq(cpu &c, uint32_t w, step_result &r)
{
    const unsigned rsp = rt(w);
    if (!power9::stq_form_is_legal(rsp))
        return flow::illegal;
    uint64_t ea = ra_or_zero(c, w) + (si(w) & ~3ull);
    if (flow f = quad_access(c, ea, r); f != OK)
        return f;
    store_pair(c, rsp, ea, r);
    return flow::stored;
}

// lqarx RTp,RA|0,RB,EH: as lq, and the reservation covers the 16 bytes.
inline flow exec_lqarx(cpu &c, uint32_t w, step_result &r)
{
    const unsigned rtp = rt(w);
    if (!power9::lqarx_form_is_legal(rtp, ra(w), rb(w)))
        return flow::illegal;
    uint64_t ea = ra_or_zero(c, w) + c.gpr[rb(w)];
    if (flow f = quad_access(c, ea, r); f != OK)
        return f;
    note_load(r, ea, QUAD);
    load_pair(c, rtp, ea);
    c.resv_valid = true;
    c.resv_addr = ea;
    c.resv_len = QUAD;
    return OK;
}

// stqcx. RSp,RA|0,RB: as the other store-conditionals (loadstore.h), on 16
// bytes.
static_assert(power9::STCX_CHECKS_ADDRESS_WITHOUT_RESERVATION);

inline flow exec_stqcx(cpu &c, uint32_t w, step_result &r)
{
    const unsigned rsp = rt(w);
    if (!power9::stq_form_is_legal(rsp))
        return flow::illegal;
    uint64_t ea = ra_or_zero(c, w) + c.gpr[rb(w)];
    if (flow f = quad_access(c, ea, r); f != OK)
        return f;
    bool stored = power9::reservation_matches(c, ea, QUAD);
    if (stored)
        store_pair(c, rsp, ea, r);
    c.resv_valid = false;
    set_cr_field(c, 0, (stored ? CR_EQ : 0) | static_cast<unsigned>(so(c)));
    return stored ? flow::stored : flow::next;
}

} // namespace model::detail::quad
