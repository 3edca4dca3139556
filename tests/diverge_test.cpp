// The divergence finder's parts: the FILE.out reader, the comparison of
// results, and the search itself against a
// processor under test made in-process from the model with one planted
// difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "disasm/disasm.h"
#include "find/diverge.h"
#include "gen/generate.h"
#include "files/outfile.h"

namespace {

save_area_t sample_slots()
{
    save_area_t s{};
    for (size_t n = 0; n < NR_SAVE_SLOTS; n++)
        s[n] = n == SLOT_FRAME ? 0 : 0x0123456789abcdefull * (n + 1);
    return s;
}

std::string text_of(const save_area_t &s)
{
    std::array<char, OUTFILE_TEXT_SIZE> t;
    size_t len = format_outfile(s, t);
    return std::string(t.data(), len);
}

TEST(OutFileReader, WrittenTextReadsBack)
{
    save_area_t s = sample_slots(), got{};
    std::string t = text_of(s);
    EXPECT_TRUE(t.starts_with("GPR0 0123456789ABCDEF\nGPR1 "));
    EXPECT_NE(t.find("\nGPR30 "), std::string::npos);
    EXPECT_NE(t.find("\nGPR31 \nCR "), std::string::npos);
    EXPECT_TRUE(t.ends_with("\n\n"));
    ASSERT_TRUE(parse_outfile(t, got));
    EXPECT_EQ(got, s);
}

TEST(OutFileReader, WhatReadsAndWhatDoesNot)
{
    const std::string good = text_of(sample_slots());
    auto replace = [&](const std::string &from, const std::string &to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Lower-case digits; the names stay as they are.
    std::string lower = good;
    bool in_value = false;
    for (char &c : lower) {
        if (c == '\n')
            in_value = false;
        else if (c == ' ')
            in_value = true;
        else if (in_value && c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    std::string crlf;
    for (char c : good)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char *what;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"as written", good, true},
        {"a banner first", "booting core 0\nGPR0 is a register\n" + good, true},
        {"lower-case digits", lower, true},
        {"CR LF line ends", crlf, true},
        {"blank lines after", good + "\n\n", true},
        {"nothing", "", false},
        {"cut short", good.substr(0, good.size() / 2), false},
        {"without the final empty line", good.substr(0, good.size() - 1), false},
        {"text after", good + "done\n", false},
        {"a line missing", replace("GPR7 ", "GPR8 "), false},
        {"a digit that is not one", replace("GPR3 0", "GPR3 X"), false},
        {"15 digits", replace("GPR3 0", "GPR3 "), false},
        {"GPR31 with a value", replace("GPR31 \n", "GPR31 0000000000000000\n"), false},
    };
    for (const Case &c : cases) {
        save_area_t got{};
        EXPECT_EQ(parse_outfile(c.text, got), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(got, sample_slots()) << c.what;
        }
    }
}

TEST(Outcomes, Agreement)
{
    outcome regs;
    regs.regs = sample_slots();
    regs.has_window = true;
    regs.window[3] = 7;
    outcome other_regs = regs;
    other_regs.regs[5] ^= 1;
    outcome other_window = regs;
    other_window.window[3] = 8;
    outcome no_window = other_window;
    no_window.has_window = false;
    outcome fault;
    fault.what = outcome::kind::fault;
    fault.fault = {4, 0x10330, 0x7c000026};
    outcome fault_elsewhere = fault;
    fault_elsewhere.fault.addr += 4;
    outcome none;
    none.what = outcome::kind::none;
    struct Case {
        const char *what;
        const outcome &tested, &model;
        bool agree;
    };
    const Case cases[] = {
        {"same registers and window", regs, regs, true},
        {"a register differs", other_regs, regs, false},
        {"the window differs", other_window, regs, false},
        {"no window to compare", no_window, regs, true},
        {"the same fault", fault, fault, true},
        {"a fault elsewhere", fault_elsewhere, fault, false},
        {"a fault against registers", fault, regs, false},
        {"no result against a fault", none, fault, true},
        {"no result against registers", none, regs, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(outcomes_agree(c.tested, c.model), c.agree) << c.what;
}

// A processor that is the model, but r5 has bit 0 flipped from template
// `plant` on.
struct planted {
    uint64_t seed, plant;
    uint64_t runs = 0;
    generator_t gen = generator_t::classic;
};

bool run_planted(void *ctx, uint64_t count, outcome &out)
{
    planted &p = *static_cast<planted *>(ctx);
    p.runs++;
    model_outcome(p.seed, count, out, p.gen);
    out.has_window = false;
    if (count >= p.plant)
        out.regs[5] ^= 1;
    return true;
}

TEST(FindDivergence, FindsThePlantedTemplate)
{
    insns = insns_at_start;
    const uint64_t count = 1000;
    for (uint64_t plant : {1u, 2u, 31u, 32u, 33u, 500u, 999u, 1000u}) {
        planted p{11, plant};
        static divergence d;
        ASSERT_EQ(find_divergence(p.seed, count, run_planted, &p, nullptr, d), find_status::diverged);
        EXPECT_EQ(d.k, plant);
        EXPECT_EQ(d.runs, p.runs);
        EXPECT_LE(p.runs, static_cast<uint64_t>(std::ceil(std::log2(count))) + 2);
        // A load/store template is its whole group, the access last.
        EXPECT_EQ(d.nwords > 1, (plant - 1) % 32 == 0) << plant;
        EXPECT_TRUE(d.reached);
        EXPECT_EQ(d.addr, d.first_addr + 4 * (d.nwords - 1));
        static char text[8192];
        format_divergence(d, "dut", text);
        EXPECT_NE(std::string(text).find("differs: r5 dut="), std::string::npos) << text;
    }
}

// Where the instruction found is a load, the record names the last store
// to the bytes it reads, and the report says it may be the cause: without
// a probe (the shell runs none) that is all.  Seed 3's template 993 is an
// lhzx of a byte that template 257's stdu stored last (a probe with the
// wrong_store_sim core differs there: e2e_bisect_test); template 994 is no
// load, and the load of template 33 reads bytes no template stored.
TEST(FindDivergence, ALoadNamesTheStoreBehindItsBytes)
{
    insns = insns_at_start;
    struct Case {
        uint64_t plant;
        const char *line; // the stored: line, or "" for none
    } cases[] = {
        {993, "\nstored: template 257, 000000000001085c fa300001 stdu stdu r17,0(r16), the last store to "
              "mem[000000000001c020] (1 byte), which the instruction loads: it may be the cause\nindex: "},
        {994, ""},
        {33, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plant);
        planted p{3, c.plant};
        static divergence d;
        ASSERT_EQ(find_divergence(p.seed, 1000, run_planted, &p, nullptr, d), find_status::diverged);
        EXPECT_EQ(d.k, c.plant);
        EXPECT_EQ(d.nbehind != 0, c.line[0] != 0);
        static char text[8192];
        report_extras extras;
        format_divergence(d, "host", text, &extras);
        const std::string report = text;
        if (c.line[0])
            EXPECT_NE(report.find(c.line), std::string::npos) << report;
        else
            EXPECT_EQ(report.find("\nstored: "), std::string::npos) << report;
        EXPECT_EQ(report.find("\nprobe: "), std::string::npos) << report;
    }
}

// The wide draw: a template is a group of words, checkpoints come between
// them; the search finds the planted template all the same, and the record
// holds its words, none of a checkpoint's.
TEST(FindDivergence, FindsThePlantedTemplateOfTheWideDraw)
{
    insns = insns_at_start;
    const uint64_t count = 1000;
    for (uint64_t plant : {1u, 31u, 32u, 33u, 64u, 777u, 1000u}) {
        planted p{23, plant, 0, generator_t::wide};
        static divergence d;
        ASSERT_EQ(find_divergence(p.seed, count, run_planted, &p, nullptr, d, generator_t::wide),
                  find_status::diverged);
        EXPECT_EQ(d.k, plant);
        EXPECT_LE(p.runs, static_cast<uint64_t>(std::ceil(std::log2(count))) + 2);
        EXPECT_TRUE(d.reached) << plant;
        EXPECT_EQ(d.addr, d.first_addr);
        ASSERT_NE(d.name, nullptr);
        EXPECT_STRNE(d.name, "checkpoint");
        for (size_t i = 0; i < d.nwords; i++)
            EXPECT_NE(d.words[i], 0x7c00fa78u) << plant << ": a checkpoint's xor r0,r0,r31";
        static image_t img;
        save_area_t expected{};
        EXPECT_TRUE(build_reproducer(d, img, expected)) << plant;
    }
}

TEST(FindDivergence, NothingToFindAndCountZero)
{
    insns = insns_at_start;
    static divergence d;
    planted never{5, MAX_INSNS + 1};
    EXPECT_EQ(find_divergence(5, 300, run_planted, &never, nullptr, d), find_status::agree);
    EXPECT_EQ(never.runs, 1u);
    planted always{5, 0};
    EXPECT_EQ(find_divergence(5, 300, run_planted, &always, nullptr, d), find_status::zero);
    EXPECT_EQ(d.k, 0u);
    auto cannot = [](void *, uint64_t, outcome &out) {
        snprintf(out.note.data(), out.note.size(), "no such processor");
        return false;
    };
    EXPECT_EQ(find_divergence(5, 300, cannot, nullptr, nullptr, d), find_status::error);
    EXPECT_STREQ(d.tested.note.data(), "no such processor");
}

// A processor whose answers change at several counts: count c differs
// from the model (r5 flipped) when an odd number of the `flips` are at or
// below c, so a later flip hides an earlier difference.  Its rounds take up
// to `width` counts at once; `not_at` is a count that cannot be run.
struct toggling {
    uint64_t seed;
    std::vector<uint64_t> flips;
    size_t width = 1;
    uint64_t not_at = ~0ull;
    uint64_t runs = 0;
    std::vector<size_t> round_sizes = {};
};

bool run_toggling(void *ctx, uint64_t count, outcome &out)
{
    toggling &t = *static_cast<toggling *>(ctx);
    t.runs++;
    if (count == t.not_at) {
        snprintf(out.note.data(), out.note.size(), "cannot run count %llu",
                 static_cast<unsigned long long>(count));
        return false;
    }
    // The model's answers, kept: the searches ask for the same counts.
    static std::map<std::pair<uint64_t, uint64_t>, outcome> known;
    auto [at, fresh] = known.try_emplace({t.seed, count});
    if (fresh)
        model_outcome(t.seed, count, at->second);
    out = at->second;
    out.has_window = false;
    size_t below = 0;
    for (uint64_t f : t.flips)
        below += f <= count;
    if (below % 2)
        out.regs[5] ^= 1;
    return true;
}

bool run_toggling_many(void *ctx, std::span<const uint64_t> counts, outcome *outs, size_t &ran)
{
    toggling &t = *static_cast<toggling *>(ctx);
    ran = std::min(counts.size(), t.width);
    t.round_sizes.push_back(ran);
    for (size_t i = 0; i < ran; i++)
        if (!run_toggling(ctx, counts[i], outs[i])) {
            ran = i;
            return false;
        }
    return true;
}

// Rounds of several runs at once find the template, and give the record
// and the report, of the search one count at a time, wherever the answers
// change; a round of J runs over 8192 templates goes down two levels of
// the binary search (three from J = 7), so J = 4 takes at most 7 rounds
// (the first also runs the full count and count 0), J = 1 fifteen.
TEST(FindDivergence, RoundsOfSeveralRunsFindWhatOneAtATimeFinds)
{
    insns = insns_at_start;
    struct Case {
        uint64_t count;
        std::vector<uint64_t> flips;
    };
    const Case cases[] = {
        {8192, {7903}},
        {8192, {1}},
        {8192, {8192}},
        {8192, {100, 3000, 5000}}, // differs from 100 and from 5000 on, agrees between
        {1000, {17, 18, 400, 401, 900}},
        {1000, {500, 501}}, // the full count agrees: nothing to find
        {2, {1}},
        {1, {1}},
        {1000, {0}}, // differs already at count 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.flips) + " of " + std::to_string(c.count));
        static divergence one, many;
        static char one_text[8192], many_text[8192];
        toggling t1{11, c.flips};
        const find_status st = find_divergence(t1.seed, c.count, run_toggling, &t1, nullptr, one);
        format_divergence(one, "dut", one_text);
        EXPECT_EQ(one.rounds, one.runs);
        for (size_t width : {2u, 3u, 4u, 7u, 32u}) {
            SCOPED_TRACE(width);
            toggling t{11, c.flips, width};
            const tested_runner tested{run_toggling, &t, run_toggling_many, &t};
            EXPECT_EQ(find_divergence(t.seed, c.count, tested, nullptr, many), st);
            EXPECT_EQ(many.k, one.k);
            EXPECT_EQ(many.runs, one.runs);
            EXPECT_EQ(many.all_runs, t.runs);
            format_divergence(many, "dut", many_text);
            EXPECT_STREQ(many_text, one_text);
            for (size_t n : t.round_sizes)
                EXPECT_LE(n, width);
            if (st != find_status::diverged)
                continue;
            if (c.count == 8192) {
                // The first round's steps beside the full count and count 0
                // go down floor(log2(J - 1)) levels, each later round's
                // floor(log2(J + 1)), of the 13.
                const auto levels = [](size_t nodes) { return static_cast<uint64_t>(std::log2(nodes + 1.0)); };
                const uint64_t first = levels(width - 2), later = levels(width);
                EXPECT_LE(many.rounds, 1 + (13 - first + later - 1) / later);
                if (width == 4) {
                    EXPECT_LE(many.rounds, 7u);
                }
            }
            // The check, at once: the same answer.
            toggling again1 = t1, again{11, c.flips, width};
            static divergence checked_one;
            checked_one = one;
            const find_status checked = confirm_divergence(checked_one, run_toggling, &again1);
            EXPECT_EQ(confirm_divergence(many, tested_runner{run_toggling, &again, run_toggling_many, &again}),
                      checked);
            EXPECT_EQ(many.why, checked_one.why);
            EXPECT_EQ(many.doubt_count, checked_one.doubt_count);
            EXPECT_EQ(many.check_runs, checked_one.check_runs);
            EXPECT_EQ(many.check_rounds, (many.check_runs + width - 1) / width);
        }
    }
    // A count that cannot be run is the search's error, with its note.
    for (size_t width : {1u, 4u}) {
        toggling t{11, {700}, width, 500};
        static divergence d;
        EXPECT_EQ(find_divergence(t.seed, 1000, tested_runner{run_toggling, &t, run_toggling_many, &t}, nullptr, d),
                  find_status::error);
        EXPECT_STREQ(d.tested.note.data(), "cannot run count 500");
    }
}

// The reproducer ends in the final trap after loading the state the report
// shows; the model's result for it is the model's state after the
// instruction (r0 folded with r31).
TEST(FindDivergence, TheReproducerHoldsThePreState)
{
    insns = insns_at_start;
    planted p{11, 500};
    static divergence d;
    ASSERT_EQ(find_divergence(p.seed, 1000, run_planted, &p, nullptr, d), find_status::diverged);
    static image_t img;
    save_area_t expected{};
    ASSERT_TRUE(build_reproducer(d, img, expected));
    EXPECT_NE(image_end_trap(img), 0u);
    for (unsigned n = 1; n <= 30; n++)
        EXPECT_EQ(expected[n], d.post.gpr[n]) << n;
    EXPECT_EQ(expected[0], d.post.gpr[0] ^ d.post.gpr[31]);
    EXPECT_EQ(expected[SLOT_CR], d.post.cr);
    EXPECT_EQ(expected[SLOT_XER], d.post.xer);
}

// The check of a found divergence: the planted processor with r5 wrong
// from a template that writes r5 stands; one with r5 wrong from a template
// that writes another register does not, nor one whose full count differs
// only on its first run.  The search's count of runs is left as it was.
TEST(FindDivergence, TheCheckRunsTheCountsAgain)
{
    insns = insns_at_start;
    static divergence d;
    struct Case {
        uint64_t plant;
        find_status status;
        doubt why;
    };
    // Seed 11's templates: 0 to 1000, where r5 is a target and where not.
    std::vector<uint64_t> writes_r5, writes_other;
    for (uint64_t k = 1; k <= 1000 && (writes_r5.empty() || writes_other.empty()); k++) {
        planted p{11, k};
        ASSERT_EQ(find_divergence(p.seed, 1000, run_planted, &p, nullptr, d), find_status::diverged);
        if (!d.reached || d.nwords != 1)
            continue;
        bool r5 = (disasm_inputs(d.word).gprs_written >> 5) & 1 || d.post.gpr[5] != d.pre.gpr[5];
        (r5 ? writes_r5 : writes_other).push_back(k);
    }
    ASSERT_FALSE(writes_r5.empty());
    ASSERT_FALSE(writes_other.empty());
    const Case cases[] = {
        {writes_r5[0], find_status::diverged, doubt::none},
        {writes_other[0], find_status::unsteady, doubt::not_written},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plant);
        planted p{11, c.plant};
        ASSERT_EQ(find_divergence(p.seed, 1000, run_planted, &p, nullptr, d), find_status::diverged);
        const uint64_t runs = d.runs;
        EXPECT_EQ(confirm_divergence(d, run_planted, &p), c.status);
        EXPECT_EQ(d.why, c.why);
        EXPECT_EQ(d.k, c.plant);
        EXPECT_EQ(d.runs, runs);
        EXPECT_EQ(d.check_runs, p.runs - runs);
        EXPECT_LE(d.check_runs, 4u);
    }
    // Differs once, at the full count: every count of the search agrees.
    struct once {
        uint64_t runs = 0;
    } o;
    auto first_only = [](void *ctx, uint64_t count, outcome &out) {
        once &x = *static_cast<once *>(ctx);
        model_outcome(11, count, out);
        out.has_window = false;
        if (x.runs++ == 0)
            out.regs[5] ^= 1;
        return true;
    };
    ASSERT_EQ(find_divergence(11, 1000, first_only, &o, nullptr, d), find_status::diverged);
    EXPECT_EQ(d.k, 1000u);
    EXPECT_EQ(confirm_divergence(d, first_only, &o), find_status::unsteady);
    EXPECT_EQ(d.why, doubt::differed_then_agreed);
    EXPECT_EQ(d.doubt_count, 1000u);
}

} // namespace
