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

bool write_out_text(FILE *f, const uint64_t *gprs)
{
    for (unsigned long n = 0; n <= 30; n++)
        fprintf(f, "GPR%lu %016lX\n", n, static_cast<unsigned long>(gprs[n]));
    fputs("GPR31 \n", f);
    for (size_t n = SLOT_CR; n <= SLOT_XER; n++)
        fprintf(f, "%s %016lX\n", extra_names[n - SLOT_CR], static_cast<unsigned long>(gprs[n]));
    fputc('\n', f);
    return !ferror(f);
}
