// The data-cache block operations and eieio.  The model has no cache: the
// hints and flushes change nothing it holds, dcbz zeroes the bytes of its
// block, and the operations that translate their address fault outside the
// regions.
#pragma once

#include "model/internal.h"
#include "model/power9.h"

namespace model::detail::cache {

constexpr uint64_t x_address(const cpu &c, uint32_t w) { return ra_or_zero(c, w) + c.gpr[rb(w)]; }

// eieio orders storage accesses of one processor for other observers: none
// here.
inline flow exec_eieio(cpu &, uint32_t, step_result &) { return OK; }

// dcbt, dcbtst: hints (TH says which); they never fault.
inline flow exec_dcbt(cpu &, uint32_t, step_result &) { return OK; }

// dcbst, dcbf: the byte at the address is translated as for a load.
static_assert(power9::CACHE_FLUSH_CHECKS_ADDRESS);

inline flow flush_at(const cpu &c, uint32_t w, step_result &r)
{
    uint64_t ea = x_address(c, w);
    if (!mapped(c, ea, 1)) {
        r.data_addr = ea;
        return flow::storage;
    }
    return OK;
}

inline flow exec_dcbst(cpu &c, uint32_t w, step_result &r) { return flush_at(c, w, r); }

inline flow exec_dcbf(cpu &c, uint32_t w, step_result &r)
{
    if (!power9::dcbf_l_is_legal(field(w, 21, 2)))
        return flow::illegal;
    return flush_at(c, w, r);
}

// dcbz (and dcbzl, the same on POWER9): zeroes the aligned block that holds
// the address; a block not wholly in the regions faults and changes nothing.
inline flow exec_dcbz(cpu &c, uint32_t w, step_result &r)
{
    constexpr uint64_t BLOCK = power9::DCBZ_BLOCK_BYTES;
    static_assert(BLOCK % 8 == 0 && (BLOCK & (BLOCK - 1)) == 0);
    uint64_t ea = x_address(c, w);
    uint64_t block = ea & ~(BLOCK - 1);
    if (!mapped(c, block, BLOCK)) {
        r.data_addr = ea;
        return flow::storage;
    }
    for (uint64_t off = 0; off < BLOCK; off += 8)
        store<8>(c, block + off, 0);
    r.store_addr = block;
    r.store_len = static_cast<unsigned>(BLOCK);
    return flow::stored;
}

} // namespace model::detail::cache
