#include "image.h"

#include "helpers.h"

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
