// The wide generator: the prefix property, checkpoints, the word budget,
// the rules that keep groups whole, independent fields, the pool commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_console.h"
#include "gen/edges.h"
#include "gen/generate.h"
#include "model/model.h"

namespace {

constexpr uint64_t WINDOW_CENTRE = 0x1c020;
constexpr size_t SKIP_NEXT_ROW = 163; // bc over one word

class Wide : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        insns = insns_at_start;
        wide_templates = wide_templates_at_start;
        fake_console::take();
    }

    std::vector<uint32_t> gen(uint64_t seed, uint64_t n, bool sim, bool list = false)
    {
        buf.fill(0xdeadbeef);
        origin.fill(0xffff);
        uint32_t *end = generate_testcase(buf.data(), WINDOW_CENTRE, save.data(), seed, n, list,
                                          sim, nullptr, generator_t::wide, origin.data());
        listing = fake_console::take();
        return {buf.data(), end};
    }

    std::array<uint32_t, MAX_CODE_WORDS + 16> buf{};
    std::array<uint16_t, MAX_CODE_WORDS + 16> origin{};
    save_area_t save{};
    std::string listing;
};

// The words of the exit code that follow the random part: the final
// checkpoint (a nop and a site), epilog1 and the exit proper.
constexpr size_t tail_words(bool sim) { return 1 + WIDE_SITE_WORDS + 2 + (sim ? 1 : 5 + 31 + 34); }

// The test case of count k is the test case of count n cut after k
// templates, for both forms and over the budget's bend (near 1500).
TEST_F(Wide, TestCaseOfCountKIsAPrefixOfCountN)
{
    for (bool sim : {false, true})
        for (uint64_t seed : {1u, 77u, 4000000000u}) {
            std::vector<uint32_t> full = gen(seed, MAX_INSNS, sim);
            for (uint64_t k : {0u, 1u, 31u, 32u, 33u, 500u, 1499u, 1600u, 4096u, 8191u}) {
                std::vector<uint32_t> part = gen(seed, k, sim);
                size_t keep = part.size() - tail_words(sim);
                ASSERT_LE(keep, full.size());
                EXPECT_TRUE(std::equal(part.begin(), part.begin() + keep, full.begin()))
                    << "seed " << seed << " count " << k << (sim ? " sim" : " host");
            }
        }
}

TEST_F(Wide, SameInputsSameWordsAndSeedsDiffer)
{
    std::vector<uint32_t> a = gen(5, 1000, false), b = gen(5, 1000, false);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, gen(6, 1000, false));
    // The two forms differ only in the entry and the exit.
    std::vector<uint32_t> host = gen(5, 1000, false), sim = gen(5, 1000, true);
    EXPECT_TRUE(std::equal(host.begin() + 25, host.end() - (5 + 31 + 34), sim.begin() + 25,
                           sim.end() - 1));
}

// One checkpoint site after every 32nd template and one at the end; each
// calls the routine.
TEST_F(Wide, CheckpointsEvery32TemplatesAndAtTheEnd)
{
    for (uint64_t n : {0u, 1u, 31u, 32u, 64u, 1000u}) {
        std::vector<uint32_t> w = gen(3, n, false);
        size_t sites = 0;
        const size_t routine = 25 + 5 + 5;
        for (size_t i = 0; i < w.size(); i++) {
            if (origin[i] != (TEMPLATE_CHECKPOINT | ORIGIN_FIRST))
                continue;
            sites++;
            // rotldi r31,r31,29; mulli r31,r31,27477; xor r0,r0,r31; mflr r31; bl routine
            EXPECT_EQ(w[i], 0x7bffe800u);
            EXPECT_EQ(w[i + 1], 0x1fff6b55u);
            EXPECT_EQ(w[i + 2], 0x7c00fa78u);
            EXPECT_EQ(w[i + 3], 0x7fe802a6u);
            int32_t disp = static_cast<int32_t>(w[i + 4] << 6) >> 6 & ~3;
            EXPECT_EQ(w[i + 4] & 0xfc000003u, 0x48000001u);
            EXPECT_EQ(static_cast<int64_t>(i + 4) * 4 + disp, static_cast<int64_t>(routine) * 4);
        }
        EXPECT_EQ(sites, n / WIDE_CHECKPOINT_INTERVAL + 1) << n;
    }
}

// However the pool is narrowed, the largest test case fits in the code
// area: groups give way to one-word rows (or nops) when the budget is spent.
TEST_F(Wide, LargestTestCaseFitsWithAnyPool)
{
    std::vector<std::string> alone;
    for (const wide_template &w : wide_templates_at_start)
        alone.push_back(w.name);
    for (const std::string &name : alone) {
        reset();
        disable_insn("*", generator_t::wide);
        enable_insn(name.c_str(), generator_t::wide);
        fake_console::take();
        for (bool sim : {false, true}) {
            std::vector<uint32_t> w = gen(9, MAX_INSNS, sim);
            EXPECT_LE(w.size(), MAX_CODE_WORDS) << name;
            EXPECT_EQ(buf[w.size()], 0xdeadbeefu) << name;
        }
    }
}

// A bc over one word is never followed by a group (it would lose its
// first word) nor drawn right before a checkpoint site.
TEST_F(Wide, WordsThatSkipTheNextOneNeverSplitAGroup)
{
    size_t seen = 0;
    for (uint64_t seed = 0; seed < 40; seed++) {
        std::vector<uint32_t> w = gen(seed, 2000, false);
        for (size_t i = 0; i + tail_words(false) < w.size(); i++) {
            if (origin[i] == (TEMPLATE_CHECKPOINT | ORIGIN_FIRST)) {
                EXPECT_NE(origin[i - 1], SKIP_NEXT_ROW | ORIGIN_FIRST) << "seed " << seed << " word " << i;
            }
            if (origin[i] != (SKIP_NEXT_ROW | ORIGIN_FIRST))
                continue;
            seen++;
            uint16_t next = origin[i + 1];
            bool last = next == TEMPLATE_CHECKPOINT; // the final checkpoint's nop
            EXPECT_TRUE(last || ((next & ORIGIN_FIRST) && (next & ~ORIGIN_FIRST) < TEMPLATE_LDST_BASE))
                << "seed " << seed << " word " << i << " followed by " << template_name(next);
        }
    }
    EXPECT_GT(seen, 100u);
}

// Every immediate, shift, mask, CR-bit, BO and field-mask field of these
// rows takes each of its edge values (edges.h) somewhere in 200 test cases:
// the most negative SI of cmpi among them, which a uniform 16-bit draw
// almost never gives.
TEST_F(Wide, ImmediateFieldsTakeEveryEdgeValue)
{
    const char *rows[] = {"cmpi", "addi", "addis", "ori", "mulli", "rldicl", "rlwinm", "sradi", "bc", "mtcrf"};
    std::map<std::string, std::set<std::pair<unsigned, uint32_t>>> seen;
    for (uint64_t seed = 0; seed < 200; seed++) {
        std::vector<uint32_t> w = gen(seed, 2000, true);
        for (size_t i = 0; i < w.size(); i++) {
            if (!(origin[i] & ORIGIN_FIRST) || (origin[i] & ~ORIGIN_FIRST) >= TEMPLATE_LDST_BASE)
                continue;
            const uint16_t j = origin[i] & ~ORIGIN_FIRST;
            const model::insn_info *row = model::lookup(w[i]);
            ASSERT_NE(row, nullptr);
            const edges::field_list fl = edges::edge_fields(row->format, insns_at_start[j].mask);
            for (unsigned k = 0; k < fl.n; k++)
                seen[insns_at_start[j].name].insert({k, edges::get(w[i], fl.f[k])});
        }
    }
    for (const char *name : rows) {
        const size_t j = pool_row_named(name);
        ASSERT_LT(j, NR_POOL_INSNS) << name;
        const model::insn_info *row = model::lookup(insns_at_start[j].opcode);
        ASSERT_NE(row, nullptr) << name;
        const edges::field_list fl = edges::edge_fields(row->format, insns_at_start[j].mask);
        EXPECT_GT(fl.n, 0u) << name;
        for (unsigned k = 0; k < fl.n; k++)
            for (unsigned e = 0; e < edges::nr_values(fl.f[k]); e++) {
                EXPECT_TRUE(seen[name].count({k, edges::value(fl.f[k], e)}))
                    << name << " field " << k << " never " << edges::value(fl.f[k], e);
            }
    }
}

// The fields the classic draw fixes per template (bit 0 follows from the
// template choice) take both values in the wide draw.
TEST_F(Wide, BitZeroIsDrawnIndependentlyOfTheTemplate)
{
    const std::set<std::string> names = {"bc", "addi", "addis", "andi_rc", "mulli", "ori", "cmpi"};
    auto bit0_values = [&](generator_t g) {
        std::map<std::string, std::set<uint32_t>> seen;
        for (uint64_t seed = 0; seed < 30; seed++) {
            buf.fill(0);
            uint32_t *end = generate_testcase(buf.data(), WINDOW_CENTRE, save.data(), seed, 2000,
                                              false, true, nullptr, g, origin.data());
            for (uint32_t *p = buf.data(); p < end; p++) {
                uint16_t o = origin[p - buf.data()];
                if ((o & ORIGIN_FIRST) && (o & ~ORIGIN_FIRST) < TEMPLATE_LDST_BASE &&
                    names.count(template_name(o)))
                    seen[template_name(o)].insert(*p & 1);
            }
        }
        return seen;
    };
    auto wide = bit0_values(generator_t::wide), classic = bit0_values(generator_t::classic);
    for (const std::string &n : names) {
        EXPECT_EQ(wide[n].size(), 2u) << n;
        EXPECT_EQ(classic[n].size(), 1u) << n << ": the classic draw fixes bit 0";
    }
}

// Every word of a wide test case is an instruction the model knows, and
// the default pool's test cases run to the final trap on the model.
TEST_F(Wide, EveryWordDecodesAndTestCasesRunToTheirEnd)
{
    static std::array<uint8_t, 0x20000> image;
    for (uint64_t seed = 0; seed < 60; seed++) {
        uint64_t n = seed * 137 % 3000;
        image.fill(0);
        uint32_t *code = reinterpret_cast<uint32_t *>(image.data() + 0x10000);
        uint32_t *end = generate_testcase(code, WINDOW_CENTRE, nullptr, seed, n, false, true,
                                          nullptr, generator_t::wide);
        for (uint32_t *p = code + 25; p < end; p++)
            ASSERT_NE(model::insn_name(*p), nullptr) << std::hex << *p;
        model::cpu c = model::make_cpu();
        model::add_region(c, 0, image.size(), image.data());
        c.pc = 0x10000;
        model::step_result r = model::run(c, 10'000'000, 0);
        EXPECT_EQ(r.stop, model::stop_reason::trap) << seed;
        EXPECT_EQ(r.addr, 0x10000 + 4 * static_cast<uint64_t>(end - 1 - code)) << seed;
    }
}

// The wide templates are switched by name only while the generator is
// wide, after the rows of `insns`; the classic pool's messages stay as
// they are.
TEST_F(Wide, PoolCommandsReachTheWideTemplatesInWideModeOnly)
{
    disable_insn("bcl");
    enable_insn("ls_near");
    EXPECT_EQ(fake_console::take(), "");
    EXPECT_FALSE(insn_pattern_selects("bcl"));
    EXPECT_TRUE(insn_pattern_selects("bcl", generator_t::wide));
    disable_insn("bc*", generator_t::wide);
    EXPECT_EQ(fake_console::take(),
              "Disabling bc\r\nDisabling bcl\r\nDisabling bclr\r\nDisabling bcctr\r\n");
    EXPECT_FALSE(wide_templates[0].enabled);
    EXPECT_TRUE(wide_templates[3].enabled); // b
    disable_insn("*", generator_t::wide);
    fake_console::take();
    EXPECT_TRUE(any_insn_enabled(generator_t::wide) == false);
    enable_insn("boundary", generator_t::wide);
    EXPECT_EQ(fake_console::take(), "Enabling boundary\r\n");
    EXPECT_FALSE(any_insn_enabled(generator_t::classic));
    EXPECT_TRUE(any_insn_enabled(generator_t::wide));
}

// The listing names every word of the random part: pool rows and
// load/store rows by their own names, group words by their template's,
// checkpoint words as "checkpoint".
TEST_F(Wide, ListingShowsEveryWordOfTheRandomPart)
{
    std::vector<uint32_t> w = gen(11, 300, false, true);
    std::vector<uint32_t> listed;
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t eol = listing.find("\r\n", pos);
        ASSERT_NE(eol, std::string::npos);
        listed.push_back(static_cast<uint32_t>(std::stoul(listing.substr(pos + 8, 8), nullptr, 16)));
        names.push_back(listing.substr(pos + 17, eol - pos - 17));
        pos = eol + 2;
    }
    size_t start = 25 + 5 + 5 + 151 + 160;
    ASSERT_EQ(listed.size(), w.size() - start - (2 + 5 + 31 + 34));
    for (size_t i = 0; i < listed.size(); i++) {
        EXPECT_EQ(listed[i], w[start + i]) << i;
        uint16_t o = origin[start + i];
        if (o != TEMPLATE_NONE) {
            EXPECT_EQ(names[i], template_name(o)) << i;
        }
    }
}

} // namespace
