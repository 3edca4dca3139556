// The test-case generator: layouts, the worked example and the special
// cases of load/store groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <string>
#include <vector>

#include "fake_console.h"
#include "gen/generate.h"
#include "base/jenkins.h"
#include "base/lfsr.h"
#include "qemu_departures.h"

namespace {

// In halfwords this is 0, 0, 1, 0xc020, so loading it begins with lis reg,0, the word groups()
// searches for.
constexpr uint64_t WINDOW_CENTRE = 0x1c020;

// The pool `insns` is a global that tests edit, so it is reset before and after each test;
// otherwise one test's disabled rows would change the draws of the next.
class Generator : public ::testing::Test {
protected:
    void SetUp() override
    {
        insns = insns_at_start;
        fake_console::take();
    }
    void TearDown() override { insns = insns_at_start; }

    // Generates into a fresh buffer; returns the words and keeps the listing.
    std::vector<uint32_t> gen(uint64_t seed, uint64_t n, bool sim, bool list = false,
                              uint64_t *lenp = nullptr)
    {
        // The marker shows afterwards whether the generator wrote past the end it returned.
        buf.fill(0xdeadbeef);
        uint32_t *end = generate_testcase(buf.data(), WINDOW_CENTRE, save.data(), seed, n, list,
                                          sim, lenp);
        // Taken even without a listing, so `listing` describes this call only and nothing leaks
        // into the next one.
        listing = fake_console::take();
        return {buf.data(), end};
    }

    // The spare words keep buf[size] readable even after a test case of the maximum length.
    std::array<uint32_t, MAX_TESTCASE_WORDS + 16> buf{};
    // The host form contains this address as an immediate, so two runs compare equal only if they
    // use the same save area.
    save_area_t save{};
    std::string listing;
};

// The expected set-up of one register. It has five words whatever the value, which is what lets
// the tests compute positions as multiples of five.
std::vector<uint32_t> load_imm(unsigned gpr, uint64_t val)
{
    std::array<uint32_t, 5> w{};
    load_64bit_imm(w.data(), gpr, val);
    return {w.begin(), w.end()};
}

TEST(LoadImm, Example)
{
    // The two zero upper halfwords are still emitted: lis 0, ori 0, shift left by 32, oris 1, ori
    // 0xc020.
    EXPECT_EQ(load_imm(8, 0x1c020),
              (std::vector<uint32_t>{0x3d000000, 0x61080000, 0x790807c6, 0x65080001, 0x6108c020}));
    // Here lis sign-extends to all ones; the shift moves the low word up and clears the lower
    // half, which oris and ori then fill.
    EXPECT_EQ(load_imm(0, ~0ull),
              (std::vector<uint32_t>{0x3c00ffff, 0x6000ffff, 0x780007c6, 0x6400ffff, 0x6000ffff}));
    EXPECT_EQ(load_imm(31, 0x0001020304050607),
              (std::vector<uint32_t>{0x3fe00001, 0x63ff0203, 0x7bff07c6, 0x67ff0405, 0x63ff0607}));
}

TEST_F(Generator, WorkedExampleSeed1)
{
    std::vector<uint32_t> host = gen(1, 3, false, true);
    EXPECT_EQ(listing, "0000000091280017 stw\r\n"
                       "000000007ee1a474 cnttzd\r\n"
                       "000000007c986bd7 divw_rc\r\n");
    // 262 fixed words plus nine random ones: a nop, a five-word address load and three
    // instructions.
    ASSERT_EQ(host.size(), 271u);

    // Entry r is the index into fxvalues that seed 1 draws for register r.
    const unsigned fx[32] = {15, 20, 19, 22, 11, 18, 9, 24, 23, 8, 4, 2, 1, 3, 2, 1,
                             3,  19, 22, 11, 18, 18, 9, 17, 5, 15, 2, 12, 19, 22, 20, 10};
    for (unsigned r = 0; r < 32; r++) {
        // The set-up starts after 30 entry words and takes five per register, so r31 occupies
        // words 185 to 189 and the random part begins at 190.
        std::vector<uint32_t> seq(host.begin() + 30 + 5 * r, host.begin() + 35 + 5 * r);
        EXPECT_EQ(seq, load_imm(r, fxvalues[fx[r]])) << "r" << r;
    }
    // The group comes first: nop, r8 = window centre, stw r9,23(r8). The two pool templates follow
    // as single words.
    const std::vector<uint32_t> random_part = {0x60000000, 0x3d000000, 0x61080000, 0x790807c6,
                                               0x65080001, 0x6108c020, 0x91280017, 0x7ee1a474,
                                               0x7c986bd7};
    EXPECT_EQ(std::vector<uint32_t>(host.begin() + 190, host.begin() + 199), random_part);

    std::vector<uint32_t> sim = gen(1, 3, true, true);
    // 69 words fewer than the host form: its last 70 words (5 to load r31, 31 stores, 34 of
    // epilog2) give way to one trap.
    EXPECT_EQ(sim.size(), 202u);
    EXPECT_EQ(listing, "0000000091280017 stw\r\n"
                       "000000007ee1a474 cnttzd\r\n"
                       "000000007c986bd7 divw_rc\r\n");
}

TEST_F(Generator, HostAndSimulatorLayouts)
{
    std::vector<uint32_t> host = gen(1, 3, false);
    std::vector<uint32_t> sim = gen(1, 3, true);
    // The simulator form has nops in place of these 25 words, so everything after them sits at the
    // same index in both forms.
    EXPECT_EQ(std::vector<uint32_t>(host.begin(), host.begin() + 25),
              std::vector<uint32_t>(prolog1.begin(), prolog1.end()));
    for (size_t i = 0; i < 25; i++)
        EXPECT_EQ(sim[i], 0x60000000u) << i;
    // Identical from the end of the entry up to the end of epilog1.
    size_t common = 199 + epilog1.size();
    EXPECT_EQ(std::vector<uint32_t>(host.begin() + 25, host.begin() + common),
              std::vector<uint32_t>(sim.begin() + 25, sim.begin() + common));
    // The unconditional trap that ends the simulator form.
    EXPECT_EQ(sim[common], 0x7fe00008u);
    // The host exit: r31 = the save area, std r0..r30, epilog2.
    EXPECT_EQ(std::vector<uint32_t>(host.begin() + common, host.begin() + common + 5),
              load_imm(31, reinterpret_cast<uintptr_t>(save.data())));
    // The register number goes in at bit 21 and the offset is 8 * n: r3 gives 0xf87f0018, std
    // r3,24(r31). The loop stops at r30 because r31 now holds the save area's address.
    for (unsigned n = 0; n <= 30; n++)
        EXPECT_EQ(host[common + 5 + n], 0xf81f0000u | n << 21 | 8 * n) << n;
    EXPECT_EQ(std::vector<uint32_t>(host.end() - 34, host.end()),
              std::vector<uint32_t>(epilog2.begin(), epilog2.end()));
}

TEST_F(Generator, WordsBeyondTheEndAreUntouched)
{
    std::vector<uint32_t> host = gen(5, 10, false);
    EXPECT_EQ(buf[host.size()], 0xdeadbeefu);
}

TEST_F(Generator, SeedsWithTheSameLowWordAgree)
{
    // Only the low 32 bits of a seed count, and a low word of zero is replaced by 0xffffffff. All
    // four seeds therefore start the LFSR from the same state.
    std::vector<uint32_t> a = gen(0, 100, false, true);
    std::string la = listing;
    for (uint64_t seed : {0xffffffffull, 0x100000000ull, 0xffffffff00000000ull}) {
        EXPECT_EQ(gen(seed, 100, false, true), a) << seed;
        EXPECT_EQ(listing, la) << seed;
    }
    // Guards against a generator that ignores its seed, which would pass the checks above.
    EXPECT_NE(gen(1, 100, false), a);
}

TEST_F(Generator, ZeroTemplates)
{
    uint64_t len = 0;
    EXPECT_EQ(gen(9, 0, false, true, &len).size(), 262u);
    EXPECT_EQ(listing, "");
    EXPECT_EQ(gen(9, 0, true, true, &len).size(), 193u);
    EXPECT_EQ(listing, "");
    // The counter is in bytes and covers both calls: 455 words make 1820.
    EXPECT_EQ(len, (262u + 193u) * 4);
}

TEST_F(Generator, ByteCounterAccumulates)
{
    // A nonzero start tells adding to the counter from overwriting it.
    uint64_t len = 1000;
    size_t a = gen(3, 40, false, false, &len).size();
    size_t b = gen(4, 40, false, false, &len).size();
    EXPECT_EQ(len, 1000 + 4 * (a + b));
}

// Counts the load/store groups: each starts with a nop followed by a lis of
// the window centre's top bits (a register set-up never draws that value's
// nop-lis pair at these positions).
size_t groups(const std::vector<uint32_t> &w, size_t first_random, size_t last_random)
{
    size_t n = 0;
    // The mask drops the target register, so lis r8,0 (0x3d000000) matches as well as lis r0,0.
    // The nop alone would not do: loading r0 can also emit 0x60000000, but a shift follows it
    // there. A group that loads two registers has one nop and counts once.
    for (size_t i = first_random; i < last_random; i++)
        if (w[i] == 0x60000000u && i + 1 < last_random && (w[i + 1] & 0xfc1fffffu) == 0x3c000000u)
            n++;
    return n;
}

TEST_F(Generator, GroupsEvery32Templates)
{
    std::vector<uint32_t> one = gen(1, 1, false, true);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1);
    size_t one_words = one.size() - 262;
    // Nop, instruction and one five-word load make 7; an indexed form loads two registers and
    // makes 12.
    EXPECT_TRUE(one_words == 7 || one_words == 12) << one_words;
    // The 72 words left out at the end are the exit code: epilog1's 2 and the 70 of the host exit.
    EXPECT_EQ(groups(one, 190, one.size() - 72), 1u);

    std::vector<uint32_t> many = gen(1, 33, false, true);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 33);
    // Templates 0 and 32 are the groups, which leaves 31 single-word pool templates; each group
    // adds 7 or 12 words, hence 14, 19 or 24.
    EXPECT_EQ(groups(many, 190, many.size() - 72), 2u);
    size_t random_words = many.size() - 262;
    EXPECT_TRUE(random_words == 31 + 14 || random_words == 31 + 19 || random_words == 31 + 24)
        << random_words;
}

TEST_F(Generator, SingleTemplateGroups)
{
    struct Case {
        uint64_t seed;
        uint32_t word;
        const char *name;
    };
    // The seeds cover indexed and displacement forms, with and without update, and offsets of both
    // signs.
    for (Case c : {Case{72, 0x7c41fa6e, "lhzux"}, Case{160, 0x7c20fd28, "stdbrx"},
                   Case{71, 0xb4410007, "sthu"}, Case{394, 0xfbfeffe5, "stdu"},
                   Case{273, 0xfa930005, "stdu"}}) {
        std::vector<uint32_t> w = gen(c.seed, 1, false, true);
        char expect[64];
        snprintf(expect, sizeof expect, "%016x %s\r\n", c.word, c.name);
        EXPECT_EQ(listing, expect) << c.seed;
        // The memory instruction ends its group, so with one template it stands directly before
        // the 72 exit words.
        EXPECT_EQ(w[w.size() - 73], c.word) << c.seed;
    }
}

TEST_F(Generator, GroupDetails)
{
    // Seed 72: lhzux r2,r1,r31 with offset -30: r31 = window centre, r1 = -30.
    std::vector<uint32_t> w = gen(72, 1, false);
    size_t g = 190;
    EXPECT_EQ(w[g], 0x60000000u);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + g + 1, w.begin() + g + 6), load_imm(31, WINDOW_CENTRE));
    // The unsigned negation wraps to 0xffffffffffffffe2; added to the centre it gives the address
    // 0x1c002.
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + g + 6, w.begin() + g + 11), load_imm(1, -30ull));
    // Seed 394: stdu r31,-28(r30), r30 = window centre.
    w = gen(394, 1, false);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + g + 1, w.begin() + g + 6), load_imm(30, WINDOW_CENTRE));
    // The displacement form loads only its base, so the instruction follows at once. The low two
    // bits of 0xffe5 belong to the opcode; the rest, 0xffe4, is -28.
    EXPECT_EQ(w[g + 6], 0xfbfeffe5u);
}

TEST_F(Generator, ListingMatchesWordsAndIsTheSameInBothForms)
{
    gen(77, 500, false, true);
    std::string host_listing = listing;
    gen(77, 500, true, true);
    EXPECT_EQ(listing, host_listing);
    // One line per template: a group's nop and loads are not listed.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 500);
}

// The pool templates' words as the draw is defined: step the LFSR until it
// selects an enabled row, step once more for the row's random bits.  The
// load/store groups (all their rows enabled) take one step to select a row
// and two for the offset and the registers, the register set-up one per
// register.
std::vector<uint32_t> pool_words_by_definition(uint64_t seed, uint64_t n)
{
    // An independent, slow reference for the generator. Every LFSR step must be counted here, even
    // where its value is unused, since one step too few shifts all later draws.
    uint32_t s = static_cast<uint32_t>(seed);
    if (s == 0)
        s = 0xffffffff;
    uint32_t lfsr = jhash2(&s, 1, 0);
    // Advances the state and returns the new value, so the starting hash itself is never used as a
    // draw.
    auto next = [&] { return lfsr = static_cast<uint32_t>(mylfsr(32, lfsr)); };
    for (unsigned r = 0; r < 32; r++)
        next();
    std::vector<uint32_t> words;
    for (uint64_t i = 0; i < n; i++) {
        if (i % 32 == 0) {
            // The group's three steps are consumed but its word is not recorded, so n = 33 yields
            // 31 words.
            for (unsigned k = 0; k < 3; k++)
                next();
            continue;
        }
        size_t j;
        // Needs at least one enabled row among the first NR_POOL_INSNS, or it never ends.
        do
            j = next() % NR_POOL_INSNS;
        while (!insns[j].enabled);
        // Random bits enter only where the row's mask has ones; the others come from the opcode.
        words.push_back(insns[j].opcode | (next() & insns[j].mask));
    }
    return words;
}

// The pool templates' words of a generated test case, load/store groups
// skipped.
std::vector<uint32_t> pool_words_of(const std::vector<uint32_t> &code, uint64_t n)
{
    std::vector<uint32_t> words;
    size_t at = FIRST_TEMPLATE_WORD;
    for (uint64_t i = 0; i < n; i++) {
        // Groups vary in length, so later templates can only be found by walking from the first
        // one.
        size_t len = template_words(code.data() + at, i);
        if (i % 32 != 0)
            words.push_back(code[at]);
        at += len;
    }
    return words;
}

// The draw skips disabled rows without branching on them; whatever the pool,
// it must pick the rows and random bits the definition picks, with the
// listing on or off, for counts that end anywhere in a group of 32.
TEST_F(Generator, DrawFollowsTheDefinitionForEveryPool)
{
    struct Pool {
        const char *name;
        void (*apply)();
    };
    // The pools range from every row enabled to a single one, so the skipping is tried with short
    // and long runs of disabled rows.
    const Pool pools[] = {
        {"at start", [] {}},
        {"QEMU comparison",
         [] {
             disable_qemu_departures(insns);
         }},
        {"every row", [] { enable_insn("*"); }},
        {"one row, the last", [] { disable_insn("*"); enable_insn("twi"); }},
        {"one row, the first", [] { disable_insn("*"); enable_insn("addi"); }},
        {"every third row",
         [] {
             for (size_t j = 0; j < insns.size(); j++)
                 insns[j].enabled = j % 3 == 1;
         }},
    };
    for (const Pool &pool : pools) {
        // Each apply() edits the table it finds, so the previous pool has to be undone first.
        insns = insns_at_start;
        pool.apply();
        fake_console::take();
        for (uint64_t seed = 0; seed < 40; seed++) {
            // The remainder picks the base and the quotient adds 0 to 7: seed 13 gives 33 + 2 = 35
            // templates.
            uint64_t n = std::array<uint64_t, 5>{2, 31, 32, 33, 700}[seed % 5] + seed / 5;
            std::vector<uint32_t> expect = pool_words_by_definition(seed, n);
            for (bool list : {false, true}) {
                std::vector<uint32_t> code = gen(seed, n, false, list);
                EXPECT_EQ(pool_words_of(code, n), expect) << pool.name << " seed " << seed;
                // Checked for each pool and count, as a draw that writes ahead could spill past
                // the end.
                EXPECT_EQ(buf[code.size()], 0xdeadbeefu) << pool.name << " seed " << seed;
            }
        }
    }
}

TEST_F(Generator, DisablingChangesTheDraw)
{
    std::vector<uint32_t> a = gen(5, 200, false);
    disable_insn("add");
    // gen() takes all pending output as its listing, so anything printed by disable_insn must go
    // first.
    fake_console::take();
    std::vector<uint32_t> b = gen(5, 200, false, true);
    EXPECT_NE(a, b);
    // The leading space and the line end keep longer names that contain "add" from matching.
    EXPECT_EQ(listing.find(" add\r\n"), std::string::npos);
}

TEST_F(Generator, NoTemplateEnabledStillAllowsOneGroup)
{
    disable_insn("*");
    fake_console::take();
    // With no row enabled only counts of 0 and 1 can be asked for: template 0 is a group and needs
    // no pool row, while template 1 would.
    EXPECT_EQ(gen(1, 0, false).size(), 262u);
    std::vector<uint32_t> w = gen(72, 1, false, true);
    EXPECT_EQ(listing, "000000007c41fa6e lhzux\r\n");
}

// A listing sink of the caller's gets, word for word, what the console
// listing prints, from both generators; without one nothing is printed.
TEST_F(Generator, ListingGoesToTheCallersSink)
{
    struct collected {
        std::string text;
        size_t words = 0;
    };
    // The lambda captures nothing, so it can serve as a plain function pointer; its state travels
    // through `context`.
    listing_sink sink{[](void *context, uint32_t word, const char *name) {
                          collected &c = *static_cast<collected *>(context);
                          char hex[17];
                          snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(word));
                          c.text += std::string(hex) + " " + name + "\r\n";
                          c.words++;
                      },
                      nullptr};
    std::array<uint32_t, MAX_CODE_WORDS> code{};
    for (generator_t g : {generator_t::classic, generator_t::wide})
        for (uint64_t seed : {1u, 77u}) {
            const char *what = generator_name(g);
            generate_testcase(code.data(), WINDOW_CENTRE, save.data(), seed, 300, true, false,
                              nullptr, g);
            std::string console = fake_console::take();
            // A line has at least 20 bytes: 16 digits, a space, a name and CR LF. This stops two
            // empty listings from comparing equal.
            ASSERT_GE(console.size(), 300u * 20) << what;
            collected c;
            // Each run collects into its own `c`, so the shared sink is pointed at it before the
            // call.
            sink.context = &c;
            generate_testcase(code.data(), WINDOW_CENTRE, save.data(), seed, 300, &sink, false,
                              nullptr, g);
            EXPECT_EQ(fake_console::take(), "") << what << " seed " << seed;
            EXPECT_EQ(c.text, console) << what << " seed " << seed;
            generate_testcase(code.data(), WINDOW_CENTRE, save.data(), seed, 300, nullptr, false,
                              nullptr, g);
            EXPECT_EQ(fake_console::take(), "") << what << " seed " << seed;
        }
}

TEST_F(Generator, LargestTestCaseFits)
{
    size_t largest = 0;
    for (uint64_t seed = 0; seed < 20; seed++)
        largest = std::max(largest, gen(seed, MAX_INSNS, false).size());
    EXPECT_LE(largest, MAX_TESTCASE_WORDS);
    // The bound allows six extra words, a nop and one load, per 32 templates; groups with two
    // loads push the largest case above it, which shows the upper limit was tested with long
    // cases.
    EXPECT_GT(largest, 262 + MAX_INSNS + 6 * (MAX_INSNS / 32));
}

} // namespace
