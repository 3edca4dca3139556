// The image in memory as the model runs it: its words, the final trap, the
// templates of the classic draw, a processor with the image as memory.
// Apart from the generator, so that tarnwheel-sim has them too.
#include <csignal>
#include <cstring>

#include "base/check.h"
#include "gen/generate.h"
#include "run/image.h"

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
    // The zeros after the code go by 64 bytes at a time: the scan is part
    // of every run of an image.
    static_assert((MEMPAGE_BASE - TESTCASE_BASE) % 64 == 0);
    uint64_t a = MEMPAGE_BASE;
    for (; a > TESTCASE_BASE; a -= 64) {
        uint64_t words[8], any = 0;
        memcpy(words, img.data() + a - 64, 64);
        for (uint64_t w : words)
            any |= w;
        if (any != 0)
            break;
    }
    for (a -= 4; a >= TESTCASE_BASE; a -= 4)
        if (image_word(img, a) != 0)
            return image_word(img, a) == TRAP_INSN ? a : 0;
    return 0;
}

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

save_area_t final_registers(const model::cpu &c)
{
    save_area_t regs{};
    for (unsigned n = 0; n <= 30; n++)
        regs[n] = c.gpr[n];
    regs[SLOT_CR] = c.cr;
    regs[SLOT_LR] = c.lr;
    regs[SLOT_CTR] = c.ctr;
    regs[SLOT_XER] = c.xer;
    return regs;
}

int signal_of(model::stop_reason r)
{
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
