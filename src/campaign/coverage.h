// Coverage: what a campaign exercised.  Each test case is generated again
// with the origin of every word, run on the model one instruction at a
// time, and every executed instruction is counted for its template, with
// the outcome bins that its result falls into.  The reports: a plain-text
// table, a self-contained HTML page with a heat map of templates by bins,
// and a summary line (bins hit out of bins possible).
#pragma once

#include <array>
#include <cstdint>
#include <string>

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
    NR_BINS
};

const char *bin_name(unsigned b);

// The bins a template can fall into at all, as a bit mask.
uint64_t possible_bins(uint16_t id);

struct table {
    uint64_t tests = 0;
    uint64_t templates = 0; // templates drawn (checkpoints not counted)
    std::array<uint64_t, NR_TEMPLATE_IDS> runs{}; // executions of each template's first word
    std::array<std::array<uint64_t, NR_BINS>, NR_TEMPLATE_IDS> hits{};
    void add(const table &other);
};

// Generates the test case of seed and count with the pool as it stands and
// the generator given, runs it on the model and adds what it exercised.
void record_testcase(table &t, uint64_t seed, uint64_t nr_insns, generator_t gen);
// The same for a test case built already, with its origins.
void record_testcase(table &t, const built_testcase &tc);

struct summary {
    uint64_t hit = 0, possible = 0;
};
summary summarize(const table &t, generator_t gen);

// "coverage: HIT of POSSIBLE bins (P%), N templates run of M enabled, T tests"
std::string summary_line(const table &t, generator_t gen);
// One row per template that can run (enabled), one column per bin: counts,
// "-" where the bin is not possible, "0" for a hole.
std::string text_report(const table &t, generator_t gen);
// The same as a heat map, with no reference to anything outside the page.
std::string html_report(const table &t, generator_t gen, const std::string &title);

} // namespace coverage
