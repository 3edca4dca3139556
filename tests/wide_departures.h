// A check shared by the tests that compare the wide draw under QEMU with
// the model: where the console lines of the two runs part, the seed's test
// case must hold the template QEMU is known to get wrong.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gen/generate.h"
#include "run/backend.h"

// The lines of the model's run (ml) and QEMU's (ql), one seed a line; each
// pair that differs (the time base aside) must come from a wide test case
// of `count` templates that holds template `id`.  Returns how many differ.
inline size_t lines_that_differ_hold(const std::vector<std::string> &ml, const std::vector<std::string> &ql,
                                     uint64_t count, uint16_t id)
{
    static std::array<uint32_t, MAX_CODE_WORDS> code;
    static std::array<uint16_t, MAX_CODE_WORDS> origin;
    save_area_t save{};
    size_t differing = 0;
    for (size_t i = 0; i < ml.size(); i++) {
        if (ml[i] == ql[i] || ml[i].starts_with("timebase"))
            continue;
        uint64_t seed = std::stoull(ml[i]);
        uint32_t *end = generate_testcase(code.data(), MEMPAGE_BASE + 32, save.data(), seed, count, nullptr,
                                          false, nullptr, generator_t::wide, origin.data());
        bool held = false;
        for (size_t k = 0; k < static_cast<size_t>(end - code.data()); k++)
            held = held || origin[k] == (id | ORIGIN_FIRST);
        EXPECT_TRUE(held) << "seed " << seed << ": " << ml[i] << " vs " << ql[i];
        differing++;
    }
    return differing;
}
