// Coverage of the wide templates of the added instructions: with them on,
// the runs reach the bins each can reach (16-byte and block accesses, the
// store-conditional's two outcomes, the branch to TAR taken, not taken,
// linked and counting CTR down to zero), and no bin counted as impossible.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "campaign/coverage.h"
#include "gen/generate.h"

namespace {

// Searches only from TEMPLATE_WIDE_BASE up, so an earlier template that shares the name is never
// returned. An unknown name records a non-fatal failure and yields id 0, so the caller carries on
// with template 0's counts.
uint16_t added_id(const char *name)
{
    for (uint16_t id = TEMPLATE_WIDE_BASE; id < TEMPLATE_CHECKPOINT; id++)
        if (std::string(template_name(id)) == name)
            return id;
    ADD_FAILURE() << "no template " << name;
    return 0;
}

class CoverageAdded : public ::testing::Test {
protected:
    // Runs once for the suite: both tests read the one table recorded here, and neither may change
    // it.
    static void SetUpTestSuite()
    {
        // The instruction tables are globals that other suites also modify, so recording starts
        // from their initial state.
        insns = insns_at_start;
        wide_templates = wide_templates_at_start;
        // Must come before recording, so that the added templates can be drawn.
        for (wide_template &w : wide_templates)
            w.enabled = true;
        table = std::make_unique<coverage::table>();
        // 40 seeds of 600 templates each give 24,000 draws, and the thresholds below depend on
        // that total.
        for (uint64_t seed = 0; seed < 40; seed++)
            coverage::record_testcase(*table, seed, 600, generator_t::wide);
        // Puts the switches back so that suites run later in the same process don't inherit the
        // enabled templates.
        insns = insns_at_start;
        wide_templates = wide_templates_at_start;
    }
    static std::unique_ptr<coverage::table> table;
};

std::unique_ptr<coverage::table> CoverageAdded::table;

TEST_F(CoverageAdded, TemplatesReachTheirBins)
{
    const struct {
        const char *name;
        coverage::bin b;
    } expected[] = {
        {"dcbz_block", coverage::BLOCK128},      {"dcbz_block", coverage::STORE_TO_LOAD},
        {"dcbz_block", coverage::SAME_BYTES},    {"quadword", coverage::SIZE16},
        {"quadword", coverage::STORE_TO_LOAD},   {"quad_resv", coverage::SIZE16},
        {"quad_resv", coverage::STCX_OK},        {"quad_resv", coverage::STCX_FAIL},
        {"tar_branch", coverage::TAKEN},         {"tar_branch", coverage::NOT_TAKEN},
        {"tar_branch", coverage::LINK},          {"tar_branch", coverage::CTR_ZERO},
        {"mcrxrx", coverage::CA_OUT1},           {"mcrxrx", coverage::OV_OUT1},
        {"addpcis", coverage::IMM_ODD},          {"addpcis", coverage::IMM_EVEN},
        {"decimal", coverage::BOUNDARY},
    };
    for (const auto &e : expected) {
        uint16_t id = added_id(e.name);
        // possible_bins is a bit mask indexed by bin. Checking it first separates a bin wrongly
        // marked impossible, which ends the test, from one that was merely never hit.
        ASSERT_TRUE((coverage::possible_bins(id) >> e.b) & 1) << e.name << " " << coverage::bin_name(e.b);
        EXPECT_GT(table->hits[id][e.b], 0u) << e.name << " " << coverage::bin_name(e.b);
    }
    for (const char *name : {"cache_ops", "dcbz_block", "mcrxrx", "addpcis", "tar_branch", "decimal",
                             "quadword", "quad_resv"})
        EXPECT_GT(table->runs[added_id(name)], 10u) << name;
    EXPECT_STREQ(coverage::bin_name(coverage::SIZE16), "quadword (16 bytes)");
    EXPECT_STREQ(coverage::bin_name(coverage::BLOCK128), "dcbz block (128 bytes)");
}

TEST_F(CoverageAdded, ImpossibleBinsStayEmpty)
{
    // Covers every template below TEMPLATE_CHECKPOINT, not just the added ones, because a hit in
    // any bin outside its mask means the mask is too narrow.
    for (unsigned b = 0; b < coverage::NR_BINS; b++)
        for (uint16_t id = 0; id < TEMPLATE_CHECKPOINT; id++)
            if (!((coverage::possible_bins(id) >> b) & 1)) {
                EXPECT_EQ(table->hits[id][b], 0u) << template_name(id) << " " << coverage::bin_name(b);
            }
}

} // namespace
