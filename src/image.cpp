/*
 * Builds the bare-processor memory image of one generated test case and finds code in such an
 * image again. build_image writes the pieces that image_layout describes; image_end_trap and
 * image_template read them back through image_word, relying on the zero fill behind the code.
 * image_cpu and signal_of tie the image to the model, as its memory and through its stop reasons.
 */
#include "image.h"

#include <csignal>
#include <cstring>

#include "check.h"
#include "generate.h"
#include "helpers.h"

uint32_t create_branch(int64_t offset)
{
    // The mask keeps a signed 26-bit byte displacement with the two lowest bits clear, so -4 gives
    // 0x4bfffffc; offsets must be multiples of 4 within 32 MiB either way.
    return 0x48000000u | (static_cast<uint32_t>(offset) & 0x03fffffcu);
}

std::array<image_piece, 3> image_layout(std::array<uint32_t, 2> &branches, const uint32_t *code,
                                        const uint32_t *end)
{
    branches[0] = create_branch(TESTCASE_BASE);
    branches[1] = create_branch(static_cast<int64_t>(TESTCASE_BASE - RESET_VECTOR));
    // The pieces point into `branches` and `code`, so both must outlive the result.
    return {{
        {0, &branches[0], sizeof(uint32_t)},
        {RESET_VECTOR, &branches[1], sizeof(uint32_t)},
        {TESTCASE_BASE, code, static_cast<uint64_t>(end - code) * sizeof(uint32_t)},
    }};
}

void build_image(image_t &img, uint64_t seed, uint64_t count, generator_t gen, uint16_t *origin)
{
    img.fill(0);
    // The generator writes host-order words; the image is little-endian.
    static std::array<uint32_t, MAX_CODE_WORDS> code;
    save_area_t unused{};
    uint32_t *end = generate_testcase(code.data(), WINDOW_CENTRE, unused.data(), seed, count, false,
                                      true, nullptr, gen, origin);
    TW_CHECK(TESTCASE_BASE + 4 * static_cast<uint64_t>(end - code.data()) <= MEMPAGE_BASE);
    std::array<uint32_t, 2> branches;
    for (const image_piece &p : image_layout(branches, code.data(), end)) {
        const uint32_t *words = static_cast<const uint32_t *>(p.data);
        for (uint64_t i = 0; i < p.bytes / 4; i++)
            put_image_word(img, p.offset + 4 * i, words[i]);
    }
}

uint32_t image_word(const image_t &img, uint64_t addr)
{
    return static_cast<uint32_t>(img[addr] | img[addr + 1] << 8 | img[addr + 2] << 16 |
                                 static_cast<uint32_t>(img[addr + 3]) << 24);
}

void put_image_word(image_t &img, uint64_t addr, uint32_t word)
{
    for (unsigned i = 0; i < 4; i++)
        img[addr + i] = static_cast<uint8_t>(word >> (8 * i));
}

uint64_t image_end_trap(const image_t &img)
{
    // The last non-zero word must be the trap; 0 reports an image that ends otherwise.
    for (uint64_t a = MEMPAGE_BASE - 4; a >= TESTCASE_BASE; a -= 4)
        if (image_word(img, a) != 0)
            return image_word(img, a) == TRAP_INSN ? a : 0;
    return 0;
}

// Templates lie back to back, so reaching number k, counted from 1, means sizing each one before
// it. With the trap at 0x1000, body_end is 0xff8.
bool image_template(const image_t &img, uint64_t k, uint64_t &addr, size_t &words)
{
    uint64_t trap = image_end_trap(img);
    if (k == 0 || trap == 0)
        return false;
    // The templates end where the exit code (epilog1, then the trap) begins.
    uint64_t body_end = trap - 4 * epilog1.size();
    uint64_t a = TESTCASE_BASE + 4 * FIRST_TEMPLATE_WORD;
    std::array<uint32_t, 1 + 2 * LOAD_IMM_WORDS + 1> group{};
    for (uint64_t i = 0; i < k; i++) {
        if (a >= body_end)
            return false;
        // Words at or past MEMPAGE_BASE read as zero, keeping the lookahead out of the memory
        // page.
        for (size_t j = 0; j < group.size(); j++)
            group[j] = a + 4 * j < MEMPAGE_BASE ? image_word(img, a + 4 * j) : 0;
        size_t n = template_words(group.data(), i);
        if (i + 1 == k) {
            addr = a;
            words = n;
            return true;
        }
        a += 4 * n;
    }
    return false;
}

model::cpu image_cpu(image_t &img)
{
    model::cpu c = model::make_cpu();
    TW_CHECK(model::add_region(c, 0, IMAGE_SIZE, img.data()));
    return c;
}

int signal_of(model::stop_reason r)
{
    // Every stop reason without its own case maps to SIGSEGV.
    switch (r) {
    case model::stop_reason::illegal:
        return SIGILL;
    case model::stop_reason::trap:
        return SIGTRAP;
    case model::stop_reason::alignment:
        return SIGBUS;
    default:
        return SIGSEGV;
    }
}
