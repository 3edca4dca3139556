// The wide draw's checkpoint signature: no structured difference cancels.
// A wide test case runs on the model; at chosen checkpoint sites a
// difference is planted in the state the routine folds (a register, LR, CR,
// CTR, XER or a doubleword of the load/store window) and, for everything
// but r0, r31 and LR (which the checkpoint consumes), taken out again when
// the routine returns.  So the difference exists only at those
// checkpoints, and only the signature can carry it to the end.  Every such
// difference must change the result: the 36 slots of the save area.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gen/generate.h"
#include "model/model.h"
#include "run/image.h"

namespace {

constexpr uint64_t CODE_BASE = 0x10000;
constexpr uint64_t IMAGE_BYTES = 0x20000;
constexpr uint64_t WINDOW_CENTRE = 0x1c020;
constexpr uint64_t COUNT = 100; // checkpoints after 32, 64, 96 and at the end

// Where a difference goes: r0-r31, then LR, CR, CTR, XER, then the eight
// window doublewords.
enum : unsigned { POS_LR = 32, POS_CR, POS_CTR, POS_XER, POS_WINDOW, NR_POS = POS_WINDOW + 8 };

std::string pos_name(unsigned p)
{
    if (p < 32)
        return "r" + std::to_string(p);
    if (p < POS_WINDOW)
        return std::array<const char *, 4>{"LR", "CR", "CTR", "XER"}[p - POS_LR];
    return "window doubleword " + std::to_string(p - POS_WINDOW);
}

constexpr uint64_t XER_BITS = model::XER_SO | model::XER_OV | model::XER_CA | model::XER_OV32 |
                              model::XER_CA32 | 0x7f;

void apply(model::cpu &c, unsigned p, uint64_t d)
{
    if (p < 32)
        c.gpr[p] ^= d;
    else if (p == POS_LR)
        c.lr ^= d;
    else if (p == POS_CR)
        c.cr ^= static_cast<uint32_t>(d);
    else if (p == POS_CTR)
        c.ctr ^= d;
    else if (p == POS_XER)
        c.xer ^= d & XER_BITS;
    else {
        const uint64_t a = WINDOW_CENTRE - 32 + 8 * (p - POS_WINDOW);
        uint64_t v = 0;
        ASSERT_TRUE(model::read_memory(c, a, 8, v));
        ASSERT_TRUE(model::write_memory(c, a, 8, v ^ d));
    }
}

// Consumed by the site: not taken out after it.
bool consumed(unsigned p) { return p == 0 || p == 31 || p == POS_LR; }

struct plant {
    std::vector<unsigned> positions;
    uint64_t d;
    std::vector<size_t> sites; // indexes of the checkpoint sites
};

using result_t = std::array<uint64_t, 36>;

struct testcase {
    alignas(8) std::array<uint8_t, IMAGE_BYTES> image{};
    std::array<uint8_t, IMAGE_BYTES> pristine{};
    std::vector<uint64_t> site_addr;
    uint64_t trap = 0;

    explicit testcase(uint64_t seed)
    {
        static std::array<uint16_t, MAX_CODE_WORDS> origin;
        uint32_t *code = reinterpret_cast<uint32_t *>(pristine.data() + CODE_BASE);
        uint32_t *end = generate_testcase(code, WINDOW_CENTRE, nullptr, seed, COUNT, false, true,
                                          nullptr, generator_t::wide, origin.data());
        trap = CODE_BASE + 4 * static_cast<uint64_t>(end - 1 - code);
        for (size_t i = 0; i < static_cast<size_t>(end - code); i++)
            if (origin[i] == (TEMPLATE_CHECKPOINT | ORIGIN_FIRST))
                site_addr.push_back(CODE_BASE + 4 * i);
    }

    result_t run(const plant *pl)
    {
        image = pristine;
        model::cpu c = model::make_cpu();
        model::add_region(c, 0, IMAGE_BYTES, image.data());
        c.pc = CODE_BASE;
        result_t out{};
        std::vector<uint64_t> undo_at;
        for (uint64_t n = 0; n < 200'000; n++) {
            if (pl)
                for (size_t s : pl->sites) {
                    if (c.pc == site_addr[s])
                        for (unsigned p : pl->positions)
                            apply(c, p, pl->d);
                    if (c.pc == site_addr[s] + 4 * WIDE_SITE_WORDS)
                        for (unsigned p : pl->positions)
                            if (!consumed(p))
                                apply(c, p, pl->d);
                }
            model::step_result r = model::step(c);
            if (r.stop == model::stop_reason::none)
                continue;
            if (r.stop != model::stop_reason::trap || r.addr != trap)
                break;
            return final_registers(c);
        }
        out.fill(0);
        out[31] = ~0ull;
        return out;
    }
};

constexpr uint64_t patterns[] = {
    ~0ull, 0x5555555555555555ull, 0xaaaaaaaaaaaaaaaaull, 1ull, 1ull << 31, 1ull << 63, 0x80ull,
};

// Whether the difference reaches the position at all (XER keeps only its
// defined bits, CR is 32 bits).
bool reaches(unsigned p, uint64_t d)
{
    if (p == POS_XER)
        return (d & XER_BITS) != 0;
    if (p == POS_CR)
        return static_cast<uint32_t>(d) != 0;
    return true;
}

class Signature : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Signature, NoStructuredDifferenceCancels)
{
    auto owner = std::make_unique<testcase>(GetParam());
    testcase &tc = *owner;
    ASSERT_EQ(tc.site_addr.size(), COUNT / WIDE_CHECKPOINT_INTERVAL + 1);
    const result_t base = tc.run(nullptr);
    ASSERT_EQ(base[31], 0u) << "the run did not reach its final trap";
    const size_t last = tc.site_addr.size() - 1;
    unsigned cases = 0, failed = 0;
    auto check = [&](const plant &pl, const char *what) {
        cases++;
        if (tc.run(&pl) != base || ++failed > 20) // the first 20 show the pattern
            return;
        std::string where;
        for (unsigned p : pl.positions)
            where += " " + pos_name(p);
        ADD_FAILURE() << what << ": difference " << std::hex << pl.d << " in" << where << " cancels";
    };
    for (uint64_t d : patterns)
        for (unsigned p = 0; p < NR_POS; p++) {
            if (!reaches(p, d))
                continue;
            check({{p}, d, {1}}, "one checkpoint");
            check({{p}, d, {last}}, "the final checkpoint");
            check({{p}, d, {1, 2}}, "two checkpoints");
            check({{p}, d, {last - 1, last}}, "the last two checkpoints");
        }
    for (uint64_t d : {~0ull, 0x5555555555555555ull, 1ull, 1ull << 63})
        for (unsigned p = 0; p < NR_POS; p++)
            for (unsigned q = p + 1; q < NR_POS; q++) {
                if (!reaches(p, d) || !reaches(q, d))
                    continue;
                check({{p, q}, d, {1}}, "equal differences in two places");
                check({{p, q}, d, {last}}, "equal differences in two places, final checkpoint");
            }
    EXPECT_EQ(failed, 0u) << "of " << cases;
    EXPECT_GT(cases, 8000u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Signature, ::testing::Values(1u, 183u));

} // namespace
