#include "shell/memcmds.h"

#include <cstdint>
#include <cstring>

#include "run/backend.h"
#include "base/lfsr.h"
#include "shell/console.h"

namespace {

constexpr uint64_t TEST_MEMORY_END = TESTCASE_BASE + TESTCASE_SIZE;

// True when the words from `first` up to `last` (both 8-byte accesses) all
// lie inside the one mapping.  Anything else would fault or overwrite the
// program's own memory.
bool inside_test_memory(uint64_t first, uint64_t last)
{
    return first >= TESTCASE_BASE && last <= TEST_MEMORY_END - 8;
}

void outside()
{
    print("Address outside the test memory\r\n");
}

// One 64-bit access at any address, aligned or not, in the host's byte
// order.  The compiler barriers keep every access a real one: none is
// dropped, merged with its neighbours or answered from a register.
inline uint64_t load_word(uint64_t addr)
{
    uint64_t v;
    asm volatile("" ::: "memory");
    memcpy(&v, reinterpret_cast<const void *>(addr), sizeof v);
    asm volatile("" ::: "memory");
    return v;
}

inline void store_word(uint64_t addr, uint64_t v)
{
    asm volatile("" ::: "memory");
    memcpy(reinterpret_cast<void *>(addr), &v, sizeof v);
    asm volatile("" ::: "memory");
}

// Word k of the pattern: low half after 2k+1 steps from 1, high after 2k+2.
inline uint64_t next_pattern_word(uint64_t &lfsr)
{
    lfsr = mylfsr(32, lfsr);
    uint64_t low = lfsr;
    lfsr = mylfsr(32, lfsr);
    return low | lfsr << 32;
}

} // namespace

void read_data(const char *addr)
{
    uint64_t x = digits_to_u64(addr, 16);
    if (!inside_test_memory(x, x)) {
        outside();
        return;
    }
    puthex(load_word(x));
    print("\r\n");
}

void memtest(const char *start, const char *end)
{
    uint64_t s = digits_to_u64(start, 16);
    uint64_t e = digits_to_u64(end, 16);
    if (s < e) {
        // The last word starts at s + 8 * (ceil((e - s) / 8) - 1).  A range
        // longer than the mapping is refused before that can overflow.
        if (e - s > TESTCASE_SIZE || !inside_test_memory(s, s + ((e - s - 1) & ~7ull))) {
            outside();
            return;
        }
    }

    uint64_t lfsr = 1;
    print("Writing\r\n");
    for (uint64_t i = s; i < e; i += 8)
        store_word(i, next_pattern_word(lfsr));

    print("Checking\r\n");
    lfsr = 1;
    for (uint64_t i = s; i < e; i += 8) {
        uint64_t expected = next_pattern_word(lfsr);
        uint64_t got = load_word(i);
        if (got != expected) {
            print("Bad data at ");
            puthex(i);
            print(" expected ");
            puthex(expected);
            print(" got ");
            puthex(got);
            print("\r\n");
        }
    }
    print("Done\r\n");
}
