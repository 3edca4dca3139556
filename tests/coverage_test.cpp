// Coverage: the bins the issue of each generator is about, recorded from
// real runs on the model, and the three reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "campaign/coverage.h"
#include "campaign/coverage_file.h"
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

// Each hit bin's first hit is a test case that hits it: the seed's test
// case drawn with as many templates as the first hit's index hits the bin
// in its last template and in none before, for both draws (every seventh
// bin hit, to stay quick).
TEST_F(Coverage, FirstHitsAreTestCasesThatHitTheBin)
{
    size_t checked = 0, n = 0;
    for (generator_t gen : {generator_t::classic, generator_t::wide}) {
        const coverage::table &t = gen == generator_t::wide ? *wide : *classic;
        for (uint16_t id = 0; id < TEMPLATE_CHECKPOINT; id++)
            for (unsigned b = 0; b < coverage::NR_BINS; b++) {
                const coverage::first_hit &f = t.first[id][b];
                ASSERT_EQ(f.index != 0, t.hits[id][b] != 0) << template_name(id) << " " << coverage::bin_name(b);
                if (!f.index || n++ % 7)
                    continue;
                ASSERT_LT(f.seed, 60u);
                ASSERT_LE(f.index, 600u);
                auto again = std::make_unique<coverage::table>();
                coverage::record_testcase(*again, f.seed, f.index, gen);
                EXPECT_GT(again->hits[id][b], 0u) << template_name(id) << " " << coverage::bin_name(b);
                EXPECT_EQ(again->first[id][b].seed, f.seed);
                EXPECT_EQ(again->first[id][b].index, f.index) << template_name(id) << " " << coverage::bin_name(b);
                checked++;
            }
    }
    EXPECT_GT(checked, 300u);
}

// The first hit is the earliest in seed order, counted from the range's
// first seed (a range may wrap around), whatever order the tables are
// added in.
TEST_F(Coverage, FirstHitsFollowTheSeedOrder)
{
    coverage::table a, b;
    a.base = b.base = ~0ull - 1; // seeds ~0-1, ~0, 0, 1...
    a.note_first(3, 0, {5, 9});
    b.note_first(3, 0, {~0ull, 40});
    coverage::table sum;
    sum.base = a.base;
    sum.add(a);
    sum.add(b);
    EXPECT_EQ(sum.first[3][0].seed, ~0ull);
    EXPECT_EQ(sum.first[3][0].index, 40u);
    coverage::table other;
    other.base = a.base;
    other.add(b);
    other.add(a);
    EXPECT_EQ(other.first[3][0].seed, ~0ull);
    a.note_first(3, 0, {5, 2}); // the same seed, an earlier template
    EXPECT_EQ(a.first[3][0].index, 2u);
}

coverage::run run_of(const coverage::table &t, generator_t gen, coverage::seeds_piece piece)
{
    coverage::stamp s;
    s.version = "test";
    s.generator = gen;
    s.nr_insns = 600;
    s.seeds = {piece};
    for (const insn &row : insns)
        if (row.enabled)
            s.pool.emplace_back(row.name);
    if (gen == generator_t::wide)
        for (const wide_template &row : wide_templates)
            if (row.enabled)
                s.pool.emplace_back(row.name);
    return coverage::current_run(t, s);
}

// The counts file is read back to the same run: writing what was read
// gives the same bytes, and the reports of both are the same.
TEST_F(Coverage, CountsFileReadsBack)
{
    for (generator_t gen : {generator_t::classic, generator_t::wide}) {
        coverage::run r = run_of(gen == generator_t::wide ? *wide : *classic, gen, {0, 60, 0, 1});
        std::string text = coverage::counts_text(r);
        coverage::run back;
        std::string why;
        ASSERT_TRUE(coverage::read_counts(text, back, why)) << why;
        EXPECT_EQ(coverage::counts_text(back), text);
        EXPECT_EQ(coverage::text_report(back), coverage::text_report(r));
        EXPECT_EQ(coverage::html_report(back, "t"), coverage::html_report(r, "t"));
    }
    // Rows that share a name are told apart.
    coverage::run r = run_of(*classic, generator_t::classic, {0, 60, 0, 1});
    std::string text = coverage::counts_text(r);
    EXPECT_NE(text.find("\nruns\tisel\t"), std::string::npos);
    EXPECT_NE(text.find("\nruns\tisel#2\t"), std::string::npos);
    // What is not a counts file of this build is refused, with the line.
    const struct {
        std::string from, to, says;
    } faults[] = {
        {"# tarnwheel coverage counts", "# tarnwheel coverage", "line 1: not a coverage counts file"},
        {"\nruns\taddi\t", "\nruns\taddy\t", "unknown template addy"},
        {"\tCR0 LT\t", "\tCR0 LTE\t", "unknown, misplaced or repeated bin CR0 LTE"},
        {"# bins ", "# bins 0", "its bins are not this build's"},
        {" " + coverage::pool_hash(r.s.pool) + " ", " 00000000 ", "the pool's hash does not match its names"},
        {"# pool ", "# pool 1", "malformed pool"},
        {"# tests ", "# tests x", "malformed tests"},
    };
    for (const auto &f : faults) {
        std::string bad = text;
        size_t at = bad.find(f.from);
        ASSERT_NE(at, std::string::npos) << f.from;
        bad.replace(at, f.from.size(), f.to);
        coverage::run out;
        std::string why;
        EXPECT_FALSE(coverage::read_counts(bad, out, why)) << f.to;
        EXPECT_NE(why.find(f.says), std::string::npos) << why;
    }
    coverage::run out;
    std::string why;
    EXPECT_FALSE(coverage::read_counts(text.substr(0, text.size() - 1), out, why));
    EXPECT_NE(why.find("ends inside a line"), std::string::npos) << why;
}

// Shards merge into the range: the shards of one table, recorded apart,
// merge into the counts and first hits of the whole.
TEST_F(Coverage, ShardsMergeIntoTheRange)
{
    std::vector<coverage::run> shards;
    for (uint64_t i = 0; i < 3; i++) {
        coverage::table t;
        for (uint64_t seed = i; seed < 60; seed += 3)
            coverage::record_testcase(t, seed, 600, generator_t::classic);
        shards.push_back(run_of(t, generator_t::classic, {0, 60, i, 3}));
    }
    std::swap(shards[0], shards[2]);
    coverage::run merged;
    std::string why;
    ASSERT_TRUE(coverage::merge_runs(shards, {"s2", "s1", "s0"}, merged, why)) << why;
    EXPECT_EQ(coverage::counts_text(merged),
              coverage::counts_text(run_of(*classic, generator_t::classic, {0, 60, 0, 1})));
    // Without one of them, the pieces stay pieces.
    shards.pop_back();
    ASSERT_TRUE(coverage::merge_runs(shards, {"s2", "s1"}, merged, why)) << why;
    ASSERT_EQ(merged.s.seeds.size(), 2u);
    EXPECT_EQ(coverage::seeds_text(merged.s.seeds[0]), "0:60 shard 2/3");
}

// The holes the classic draw cannot fill by its design are listed first,
// with why.
TEST_F(Coverage, HolesSayWhyWhereTheDrawKnows)
{
    const struct {
        generator_t gen;
        const char *name, *bin, *why;
    } holes[] = {
        {generator_t::classic, "stwu", "RS = RA or RA = RB", "the classic draw gives an access distinct registers"},
        {generator_t::classic, "lwz", "store to load (4 insns)", "the classic draw has one access every 32 templates"},
    };
    for (const auto &h : holes) {
        coverage::run r = run_of(*classic, h.gen, {0, 60, 0, 1});
        std::string page = coverage::html_report(r, "t");
        std::string row = std::string(h.name) + "</a></td><td>" + h.bin + "</td><td>";
        size_t at = page.find(row);
        ASSERT_NE(at, std::string::npos) << row;
        size_t why = page.find("</td><td>", at + row.size());
        ASSERT_NE(why, std::string::npos);
        const std::string expected = h.why;
        EXPECT_EQ(page.substr(why + 9, expected.size()), expected) << h.name;
        EXPECT_LT(at, page.find("<table id=\"map\">")) << "the holes come before the map";
    }
}

} // namespace
