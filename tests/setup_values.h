// The values the register set-up of a test case loads, computed from the
// seed directly: the seed hash and one LFSR step per register.
#pragma once

#include <array>
#include <cstdint>

#include "gen/generate.h"
#include "base/jenkins.h"
#include "base/lfsr.h"

inline std::array<uint64_t, 32> setup_registers(uint64_t seed)
{
    uint32_t s = static_cast<uint32_t>(seed);
    if (s == 0)
        s = 0xffffffff;
    uint32_t lfsr = jhash2(&s, 1, 0);
    std::array<uint64_t, 32> r{};
    for (unsigned i = 0; i < 32; i++) {
        lfsr = static_cast<uint32_t>(mylfsr(32, lfsr));
        r[i] = fxvalues[lfsr % fxvalues.size()];
    }
    return r;
}
