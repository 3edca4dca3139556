// Coverage: the bins the issue of each generator is about, recorded from
// real runs on the model, and the three reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "campaign/coverage.h"
#include "fake_console.h"
#include "gen/generate.h"

namespace {

uint16_t id_named(const char *name)
{
    for (uint16_t id = 0; id < TEMPLATE_CHECKPOINT; id++)
        if (std::string(template_name(id)) == name)
            return id;
    ADD_FAILURE() << "no template " << name;
    return 0;
}

class Coverage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        insns = insns_at_start;
        wide_templates = wide_templates_at_start;
        classic = std::make_unique<coverage::table>();
        wide = std::make_unique<coverage::table>();
        for (uint64_t seed = 0; seed < 60; seed++) {
            coverage::record_testcase(*classic, seed, 600, generator_t::classic);
            coverage::record_testcase(*wide, seed, 600, generator_t::wide);
        }
    }
    static std::unique_ptr<coverage::table> classic, wide;
};

std::unique_ptr<coverage::table> Coverage::classic, Coverage::wide;

// Each row: a template, a bin, and whether the classic draw can reach it.
// The wide draw reaches them all.
struct expectation {
    const char *name;
    coverage::bin b;
    bool classic_hits;
};

const expectation expectations[] = {
    {"bc", coverage::LINK, false},            // LK is fixed at 0
    {"addi", coverage::IMM_ODD, false},       // immediates always even
    {"addi", coverage::IMM_EVEN, true},
    {"ori", coverage::IMM_EVEN, false},       // always odd
    {"cmpi", coverage::IMM_EVEN, false},
    {"lwz", coverage::STORE_TO_LOAD, false},  // one access every 32 templates
    {"stwu", coverage::ALIAS, false},         // RS is always RA + 1
    {"lwz", coverage::ALIGNED, true},
    {"divwo", coverage::DIV_ZERO, true},
    {"bcl", coverage::LINK, false},           // a wide template
    {"ctr_loop", coverage::CTR_ZERO, false},
    {"ls_resv", coverage::STCX_OK, false},
    {"ls_near", coverage::STORE_TO_LOAD, false},
    // Edge immediates, aliasing, close hazards of other bytes, loops that
    // consume their CR results.
    {"cmpi", coverage::IMM_EDGE, false},
    {"ld", coverage::IMM_EDGE, true},          // small window offsets: 0 is an edge
    {"ctr_loop", coverage::IMM_EDGE, false},   // BI at an edge
    {"subf", coverage::SRC_ALIAS, true},
    {"lwarx", coverage::ALIAS, false},         // RA = RB
    {"lwarx", coverage::RT_ALIAS, false},
    {"stdcx.", coverage::RT_ALIAS, false},
    {"lwzx", coverage::RT_ALIAS, false},
    {"ls_near", coverage::OTHER_BYTES_DW, false},
    {"ls_near", coverage::OTHER_BYTES_GRANULE, false},
    {"ls_resv", coverage::STORE_IN_RESV, false},
    {"ctr_loop", coverage::CR_IN_LOOP, false},
};

TEST_F(Coverage, WideReachesTheBinsTheClassicDrawCannot)
{
    for (const expectation &e : expectations) {
        uint16_t id = id_named(e.name);
        ASSERT_TRUE((coverage::possible_bins(id) >> e.b) & 1) << e.name << " " << coverage::bin_name(e.b);
        EXPECT_GT(wide->hits[id][e.b], 0u) << e.name << " " << coverage::bin_name(e.b);
        EXPECT_EQ(classic->hits[id][e.b] > 0, e.classic_hits) << e.name << " " << coverage::bin_name(e.b);
    }
    coverage::summary c = coverage::summarize(*classic, generator_t::classic);
    coverage::summary w = coverage::summarize(*wide, generator_t::wide);
    EXPECT_LT(c.hit * w.possible, w.hit * c.possible) << "wide covers a larger share";
}

// Bins that cannot be reached are not counted as possible: no record form
// of a store-conditional sets LT or GT, no bc row has an immediate, add
// has nothing but its operands (boundary values, RB = RA).
TEST_F(Coverage, ImpossibleBinsAreNotPossible)
{
    uint16_t stwcx = id_named("stwcx."), bc = id_named("bc"), add = id_named("add");
    EXPECT_FALSE((coverage::possible_bins(stwcx) >> coverage::CR0_LT) & 1);
    EXPECT_TRUE((coverage::possible_bins(stwcx) >> coverage::CR0_EQ) & 1);
    EXPECT_FALSE((coverage::possible_bins(bc) >> coverage::IMM_ODD) & 1);
    EXPECT_EQ(coverage::possible_bins(add) & ~(1ull << coverage::BOUNDARY | 1ull << coverage::SRC_ALIAS), 0u);
    for (unsigned b = 0; b < coverage::NR_BINS; b++)
        for (uint16_t id = 0; id < TEMPLATE_CHECKPOINT; id++)
            if (!((coverage::possible_bins(id) >> b) & 1)) {
                EXPECT_EQ(wide->hits[id][b], 0u) << template_name(id) << " " << coverage::bin_name(b);
            }
}

TEST_F(Coverage, RunsCountTemplatesAsDrawn)
{
    // Every classic test of 600 templates has 19 load/store groups.
    uint64_t ldst = 0;
    for (uint16_t id = TEMPLATE_LDST_BASE; id < TEMPLATE_WIDE_BASE; id++)
        ldst += classic->runs[id];
    EXPECT_EQ(ldst, 60u * 19);
    EXPECT_EQ(classic->tests, 60u);
    EXPECT_EQ(classic->templates, 60u * 600);
    EXPECT_GT(wide->runs[id_named("ls_near")], 100u);
}

TEST_F(Coverage, Reports)
{
    std::string line = coverage::summary_line(*wide, generator_t::wide);
    coverage::summary w = coverage::summarize(*wide, generator_t::wide);
    EXPECT_EQ(line.substr(0, line.find(" bins")),
              "coverage: " + std::to_string(w.hit) + " of " + std::to_string(w.possible));
    EXPECT_NE(line.find("60 tests of 600 templates, generator wide"), std::string::npos) << line;

    std::string text = coverage::text_report(*wide, generator_t::wide);
    EXPECT_EQ(text.substr(0, line.size() + 1), line + "\n");
    EXPECT_NE(text.find("\nls_resv "), std::string::npos);
    EXPECT_EQ(coverage::text_report(*classic, generator_t::classic).find("\nls_resv "), std::string::npos);

    std::string html = coverage::html_report(*wide, generator_t::wide, "t <&>");
    EXPECT_EQ(html.substr(0, 15), "<!DOCTYPE html>");
    EXPECT_NE(html.find("<title>t &lt;&amp;&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("<p id=\"summary\">" + line + "</p>"), std::string::npos);
    // Self-contained: nothing is fetched.
    for (const char *ref : {"http:", "https:", "src=", "<link", "@import", "url("})
        EXPECT_EQ(html.find(ref), std::string::npos) << ref;
    // A hole is a red cell with its count in the tooltip (the classic draw
    // never aliases a store-conditional's registers).
    html = coverage::html_report(*classic, generator_t::classic, "t");
    EXPECT_NE(html.find("class=\"hole\" style=\"background:#e8463c\" title=\"stwcx.: RS = RA or RA = RB: 0\""),
              std::string::npos);
}

} // namespace
