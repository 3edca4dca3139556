#include "run/image.h"

#include <cstring>

#include "base/check.h"
#include "gen/generate.h"
#include "gen/stubs.h"

uint32_t create_branch(int64_t offset)
{
    return 0x48000000u | (static_cast<uint32_t>(offset) & 0x03fffffcu);
}

std::array<image_piece, 3> image_layout(std::array<uint32_t, 2> &branches, const uint32_t *code,
                                        const uint32_t *end)
{
    branches[0] = create_branch(TESTCASE_BASE);
    branches[1] = create_branch(static_cast<int64_t>(TESTCASE_BASE - RESET_VECTOR));
    return {{
        {0, &branches[0], sizeof(uint32_t)},
        {RESET_VECTOR, &branches[1], sizeof(uint32_t)},
        {TESTCASE_BASE, code, static_cast<uint64_t>(end - code) * sizeof(uint32_t)},
    }};
}

size_t build_image(image_t &img, uint64_t seed, uint64_t count, generator_t gen, uint16_t *origin,
                   uint16_t *group)
{
    static std::array<uint32_t, MAX_CODE_WORDS> code;
    save_area_t unused{};
    uint32_t *end = generate_testcase(code.data(), {.mem = WINDOW_CENTRE, .save = unused.data(),
                                                     .seed = seed, .nr_insns = count, .sim = true,
                                                     .gen = gen, .origin = origin, .group = group});
    put_code_image(img, code.data(), end);
    return static_cast<size_t>(end - code.data());
}

void build_testcase(built_testcase &t, uint64_t seed, uint64_t count, generator_t gen,
                    bool origins)
{
    save_area_t unused{};
    t.seed = seed;
    t.count = count;
    t.gen = gen;
    t.has_origins = origins;
    uint32_t *end = generate_testcase(
        t.code.data(), {.mem = WINDOW_CENTRE, .save = unused.data(), .seed = seed,
                        .nr_insns = count, .sim = true, .gen = gen,
                        .origin = origins ? t.origin.data() : nullptr,
                        .group = origins ? t.group.data() : nullptr});
    t.words = static_cast<size_t>(end - t.code.data());
}

void put_testcase_image(image_t &img, const built_testcase &t)
{
    put_code_image(img, t.code.data(), t.code.data() + t.words);
}

void put_code_image(image_t &img, const uint32_t *code, const uint32_t *end)
{
    img.fill(0);
    TW_CHECK(TESTCASE_BASE + 4 * static_cast<uint64_t>(end - code) <= MEMPAGE_BASE);
    // The generator writes host-order words; the image is little-endian.
    std::array<uint32_t, 2> branches;
    for (const image_piece &p : image_layout(branches, code, end)) {
        const uint32_t *words = static_cast<const uint32_t *>(p.data);
        for (uint64_t i = 0; i < p.bytes / 4; i++)
            put_image_word(img, p.offset + 4 * i, words[i]);
    }
}
