// Coverage: what a campaign exercised.  Each test case is generated again
// with the origin of every word, run on the model one instruction at a
// time, and every executed instruction is counted for its template, with
// the outcome bins that its result falls into.  The reports: a plain-text
// table, a self-contained HTML page with the holes and a heat map of
// templates by bins, and a summary line (bins hit out of bins possible);
// the counts file, its merge and the comparison of two runs are in
// coverage_file.h and coverage_diff.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gen/generate.h"

struct built_testcase;

namespace coverage {

enum bin : uint8_t {
    CA_IN0, CA_IN1, CA_OUT0, CA_OUT1, CA32_OUT0, CA32_OUT1,
    OV_IN0, OV_IN1, OV_OUT0, OV_OUT1, OV32_OUT0, OV32_OUT1,
    CR0_LT, CR0_GT, CR0_EQ, CR0_SO,
    TAKEN, NOT_TAKEN, LINK, CTR_ZERO, CTR_NONZERO,
    STCX_OK, STCX_FAIL,
    DIV_ZERO, DIV_OVERFLOW, DIV_NORMAL,
    SHIFT_BELOW, SHIFT_ABOVE,
    MASK_WRAPS, MASK_PLAIN,
    BOUNDARY, IMM_EVEN, IMM_ODD,
    SIZE1, SIZE2, SIZE4, SIZE8, ALIGNED, UNALIGNED,
    SAME_BYTES, PARTIAL_OVERLAP, STORE_TO_LOAD, ALIAS,
    IMM_EDGE, SRC_ALIAS, RT_ALIAS, OTHER_BYTES_DW, OTHER_BYTES_GRANULE, STORE_IN_RESV, CR_IN_LOOP,
    SIZE16, BLOCK128,
    NR_BINS
};

const char *bin_name(unsigned b);

// The bins a template can fall into at all, as a bit mask.
uint64_t possible_bins(uint16_t id);

// Where a bin was hit first: the seed, and the template of its test case
// (1 for the first drawn; 0: never hit).  The test case of that seed drawn
// with `index` templates ends with the one that hit the bin.
struct first_hit {
    uint64_t seed = 0;
    uint64_t index = 0;
};

struct table {
    uint64_t tests = 0;
    uint64_t templates = 0; // templates drawn (checkpoints not counted)
    // The first seed of the run's range: first hits are ordered by their
    // seed's offset from it, as the campaign orders its seeds.
    uint64_t base = 0;
    std::array<uint64_t, NR_TEMPLATE_IDS> runs{}; // executions of each template's first word
    std::array<std::array<uint64_t, NR_BINS>, NR_TEMPLATE_IDS> hits{};
    std::array<std::array<first_hit, NR_BINS>, NR_TEMPLATE_IDS> first{};
    // Adds the counts of a table of the same range: the earlier first hit
    // of each bin stays.
    void add(const table &other);
    // Keeps `h` as the first hit of the bin when it comes before the one
    // there (or there is none).
    void note_first(uint16_t id, unsigned b, const first_hit &h);
};

// Generates the test case of seed and count with the pool as it stands and
// the generator given, runs it on the model and adds what it exercised.
void record_testcase(table &t, uint64_t seed, uint64_t nr_insns, generator_t gen);
// The same for a test case built already, with its origins.
void record_testcase(table &t, const built_testcase &tc);

// The seeds a run covered: FIRST:COUNT, or shard I/K of it.
struct seeds_piece {
    uint64_t first = 0, count = 0;
    uint64_t shard_index = 0, shard_count = 1; // 1: the whole range
    bool operator==(const seeds_piece &) const = default;
};

// What a run was: the program's version, the draw, the count, the seeds
// and the pool (the enabled templates' names, as the results header lists
// them).
struct stamp {
    std::string version;
    generator_t generator = generator_t::classic;
    std::string profile; // "portable", or empty for the default (no line)
    uint64_t nr_insns = 0;
    std::vector<seeds_piece> seeds;
    std::vector<std::string> pool;
};

// A run's coverage as the reports show it: the stamp, the counts, the
// templates listed (the run's pool and the load/store rows) and the bins
// possible for each.
struct run {
    stamp s;
    std::unique_ptr<table> t = std::make_unique<table>();
    std::array<bool, NR_TEMPLATE_IDS> listed{};
    std::array<uint64_t, NR_TEMPLATE_IDS> possible{};
};

// The run of a table recorded with the pool as it stands: the templates
// enabled now are listed, with the bins this build finds possible.
run current_run(const table &t, const stamp &s);

struct summary {
    uint64_t hit = 0, possible = 0;
};
summary summarize(const run &r);
summary summarize(const table &t, generator_t gen);

// "coverage: HIT of POSSIBLE bins (P%), N templates run of M enabled, T tests"
std::string summary_line(const run &r);
std::string summary_line(const table &t, generator_t gen);
// The summary line, the stamp (when the run has one: a version), then one
// row per template that can run (enabled), one column per bin: "+" hit,
// "-" where the bin is not possible, "0" for a hole.
std::string text_report(const run &r);
std::string text_report(const table &t, generator_t gen);
// The same as a page with no reference to anything outside it: the stamp,
// the holes, a heat map with the counts in its cells, and the first seed
// of each bin hit with the command that draws its test case.
std::string html_report(const run &r, const std::string &title);
std::string html_report(const table &t, generator_t gen, const std::string &title);

// The stamp as lines "# NAME VALUE" (the seeds line for each piece), for
// the reports and the counts file; the pool line holds the number of
// names, their hash and the names, the bins line their number and hash.
std::string stamp_lines(const stamp &s);
// The pool's line, "# pool N HASH NAME...", as the results header has it.
std::string pool_line(const std::vector<std::string> &pool);
// The hash of the pool's names, as the results header has it (8
// hexadecimal digits), and the same of the bin set (the bins' names in
// order): files whose hashes differ came from other pools or other bins.
std::string pool_hash(const std::vector<std::string> &pool);
std::string bins_hash();
// "0:60" or "0:60 shard 1/4".
std::string seeds_text(const seeds_piece &p);
// The command that writes the image of a seed's test case of `index`
// templates, as batch mode draws it.
std::string reproduce_command(const stamp &s, const first_hit &h);

// The pieces the pages share: text made safe for HTML, a count in at most
// five characters (k, M, G), the style sheet and the stamp as a table.
std::string html_escape(std::string_view s);
std::string short_count(uint64_t n);
const char *page_style();
std::string stamp_table(const run &r);

// A template's name in the counts file: its name, with "#N" after the
// N-th row of a name that several rows share (N from 2).
std::string template_key(uint16_t id);

} // namespace coverage
