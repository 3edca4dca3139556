// A test case built once per seed: every consumer that reads the value gets
// what building the test case again from its seed gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "campaign/coverage.h"
#include "find/diverge.h"
#include "gen/generate.h"
#include "run/image.h"

namespace {

// One row of the test: the three values a test case is built from, and so also what it can be
// built from again.
struct built_case {
    uint64_t seed, count;
    generator_t gen;
};

// Both generators get a row with no random part and longer ones. The row after count 3000 has
// count 0, so anything left over from a long test case would show up in the short one.
const built_case built_cases[] = {
    {1, 0, generator_t::classic}, {7, 300, generator_t::classic}, {12, 3000, generator_t::classic},
    {3, 0, generator_t::wide},    {5, 1, generator_t::wide},      {9, 500, generator_t::wide},
};

TEST(BuiltTestcase, GivesEveryConsumerTheSeedsTestCase)
{
    // The pools are globals that generation draws from. Resetting them keeps a change made by
    // another test from altering what these seeds give.
    insns = insns_at_start;
    wide_templates = wide_templates_at_start;
    // Static storage keeps these large objects off the stack. They are reused by the next row, so
    // each build must fully replace the former one.
    static built_testcase tc, plain;
    static image_t rebuilt, from_value;
    static std::array<uint16_t, MAX_CODE_WORDS> origin, group;
    static outcome again, once;
    for (const built_case &c : built_cases) {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " count " << c.count << " "
                                        << generator_name(c.gen));
        build_testcase(tc, c.seed, c.count, c.gen, true);
        EXPECT_EQ(tc.seed, c.seed);
        EXPECT_EQ(tc.count, c.count);
        EXPECT_EQ(tc.gen, c.gen);
        origin.fill(0);
        group.fill(0);
        const size_t words =
            build_image(rebuilt, c.seed, c.count, c.gen, origin.data(), group.data());
        // The comparisons below run over `words` entries of both sides, so a differing length has
        // to end the test here.
        ASSERT_EQ(tc.words, words);
        put_testcase_image(from_value, tc);
        EXPECT_TRUE(rebuilt == from_value);
        EXPECT_TRUE(std::equal(origin.begin(), origin.begin() + words, tc.origin.begin()));
        EXPECT_TRUE(std::equal(group.begin(), group.begin() + words, tc.group.begin()));

        // Without origins: the same words.
        build_testcase(plain, c.seed, c.count, c.gen, false);
        EXPECT_FALSE(plain.has_origins);
        ASSERT_EQ(plain.words, words);
        EXPECT_TRUE(std::equal(tc.code.begin(), tc.code.begin() + words, plain.code.begin()));

        // One call builds the test case from its seed, the other takes the finished value. Passing
        // `plain` shows that the model needs no origins.
        model_outcome(c.seed, c.count, again, c.gen);
        model_outcome(plain, once);
        EXPECT_TRUE(outcomes_agree(again, once));
        EXPECT_EQ(again.what, once.what);
        EXPECT_EQ(again.regs, once.regs);
        EXPECT_EQ(again.window, once.window);

        // New tables for each row start from zero, so the counters compared are those of this test
        // case alone.
        auto by_seed = std::make_unique<coverage::table>();
        auto by_value = std::make_unique<coverage::table>();
        coverage::record_testcase(*by_seed, c.seed, c.count, c.gen);
        coverage::record_testcase(*by_value, tc);
        EXPECT_EQ(by_seed->tests, by_value->tests);
        EXPECT_EQ(by_seed->templates, by_value->templates);
        EXPECT_EQ(by_seed->runs, by_value->runs);
        EXPECT_EQ(by_seed->hits, by_value->hits);
    }
}

} // namespace
