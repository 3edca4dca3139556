// Guest memory: the data accesses of the load and store instructions, the
// byte-by-byte path for accesses that cross from one region into another,
// and the host's access functions.
#include "internal.h"

namespace model {

namespace detail {

namespace {

// The host byte behind one guest address, or nullptr.
uint8_t *byte_at(const cpu &c, uint64_t addr)
{
    const region *m = find_region(c, addr, 1);
    return m ? m->bytes + (addr - m->base) : nullptr;
}

bool load_spanning(const cpu &c, uint64_t addr, unsigned len, uint64_t &v)
{
    uint64_t r = 0;
    for (unsigned i = 0; i < len; i++) {
        const uint8_t *p = byte_at(c, addr + i);
        if (!p)
            return false;
        r |= static_cast<uint64_t>(*p) << (8 * i);
    }
    v = r;
    return true;
}

// Every byte is checked before the first one is written, so a faulting store
// changes nothing.
bool store_spanning(cpu &c, uint64_t addr, unsigned len, uint64_t v)
{
    uint8_t *p[8];
    for (unsigned i = 0; i < len; i++) {
        p[i] = byte_at(c, addr + i);
        if (!p[i])
            return false;
    }
    for (unsigned i = 0; i < len; i++)
        *p[i] = static_cast<uint8_t>(v >> (8 * i));
    return true;
}

} // namespace

bool mapped(const cpu &c, uint64_t addr, unsigned len)
{
    if (find_region(c, addr, len))
        return true;
    for (unsigned i = 0; i < len; i++)
        if (!byte_at(c, addr + i))
            return false;
    return true;
}

namespace {

// The fast path within one region; inlined into each sized copy below, where
// len is a constant.
inline bool load_at(const cpu &c, uint64_t addr, unsigned len, uint64_t &v)
{
    if (const region *m = find_region(c, addr, len)) {
        v = get_le(m->bytes + (addr - m->base), len);
        return true;
    }
    return load_spanning(c, addr, len, v);
}

inline bool store_at(cpu &c, uint64_t addr, unsigned len, uint64_t v)
{
    if (const region *m = find_region(c, addr, len)) {
        put_le(m->bytes + (addr - m->base), len, v);
        return true;
    }
    return store_spanning(c, addr, len, v);
}

} // namespace

template <unsigned LEN>
bool load(const cpu &c, uint64_t addr, uint64_t &v)
{
    return load_at(c, addr, LEN, v);
}

template <unsigned LEN>
bool store(cpu &c, uint64_t addr, uint64_t v)
{
    return store_at(c, addr, LEN, v);
}

template bool load<1>(const cpu &, uint64_t, uint64_t &);
template bool load<2>(const cpu &, uint64_t, uint64_t &);
template bool load<4>(const cpu &, uint64_t, uint64_t &);
template bool load<8>(const cpu &, uint64_t, uint64_t &);
template bool store<1>(cpu &, uint64_t, uint64_t);
template bool store<2>(cpu &, uint64_t, uint64_t);
template bool store<4>(cpu &, uint64_t, uint64_t);
template bool store<8>(cpu &, uint64_t, uint64_t);

bool load(const cpu &c, uint64_t addr, unsigned len, uint64_t &v) { return load_at(c, addr, len, v); }

bool store(cpu &c, uint64_t addr, unsigned len, uint64_t v) { return store_at(c, addr, len, v); }

} // namespace detail

cpu make_cpu()
{
    cpu c{};
    return c;
}

bool add_region(cpu &c, uint64_t base, uint64_t size, uint8_t *bytes)
{
    if (c.nmem >= MAX_REGIONS)
        return false;
    c.mem[c.nmem++] = {base, size, bytes};
    return true;
}

bool read_memory(const cpu &c, uint64_t addr, unsigned len, uint64_t &value)
{
    if (len < 1 || len > 8)
        return false;
    return detail::load(c, addr, len, value);
}

bool write_memory(cpu &c, uint64_t addr, unsigned len, uint64_t value)
{
    if (len < 1 || len > 8)
        return false;
    return detail::store(c, addr, len, value);
}

} // namespace model
