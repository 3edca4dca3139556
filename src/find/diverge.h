// The divergence finder: where a processor under test and the model part
// ways on one test case.
//
// It rests on the prefix property of the generator: the first k templates of
// a test case are the same words at the same addresses for every count
// n >= k, so the state after k templates is the result of the test case of
// count k, on any processor, without instrumentation.  If count k-1 agrees
// and count k differs, template k is an instruction at which the two part
// ways; a binary search over k finds one with ceil(log2(n)) runs of the
// processor under test, after one run at n and one at 0.  (A later
// difference can hide an earlier one when its register is overwritten; the
// search still finds a real point of divergence.)
//
// The finder runs the model itself, on the memory image of each count.  The
// processor under test is a callback; the finder knows nothing of how it
// runs: in-process on the host (the shell), a command that runs images
// (tarnwheel-bisect), or whatever a caller has.  Plain records and fixed
// buffers only: the POWER program uses this too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "run/backend.h"
#include "gen/stubs.h"
#include "run/image.h"
#include "model/model.h"
#include "disasm/trace.h"

// What one processor gave for one test case.
struct outcome {
    enum class kind : uint8_t {
        registers, // it ran to the end: regs (and the window, if it has one)
        fault,     // it faulted: fault (signal, address and word)
        none,      // it gave no result (a command that failed): note says why
    };
    kind what = kind::registers;
    save_area_t regs{}; // slot 31 zero
    bool has_window = false;
    std::array<uint64_t, WINDOW_WORDS> window{};
    run_fault fault{};
    std::array<char, 1024> note{};
};

// Whether a result of the processor under test agrees with the model's.
// Registers must be equal, and the windows when both have one; faults must
// be the same signal at the same instruction.  A processor that gave no
// result agrees with a model that faulted (neither has registers) and with
// nothing else.
bool outcomes_agree(const outcome &tested, const outcome &model);

// The model's result for the test case of `count` templates of the current
// pool, drawn by `gen`, run from its memory image.
void model_outcome(uint64_t seed, uint64_t count, outcome &out,
                   generator_t gen = generator_t::classic);
// The same for a test case built already.
void model_outcome(const built_testcase &t, outcome &out);
// The model's result for an image (a probe, find/probe.h).
void model_outcome(const image_t &img, outcome &out);

// Runs the test case of `count` templates (of the current pool, drawn as
// the search was asked to) on the processor under test.  False when it cannot be run at all; `out.note`
// then says why.
using run_tested_fn = bool (*)(void *ctx, uint64_t count, outcome &out);

// Runs several test cases at once on the processor under test: the first
// `ran` of `counts` (at least one, as many as it can take now; the counts
// come in the order the search wants them most), outs[i] for counts[i].
// False when one of them cannot be run at all: `ran` is then its index and
// outs[ran].note says why.
using run_tested_many_fn = bool (*)(void *ctx, std::span<const uint64_t> counts, outcome *outs,
                                    size_t &ran);

// The processor under test as the search runs it: one count at a time, or
// with run_many several at once, a round of them.
struct tested_runner {
    run_tested_fn run = nullptr;
    void *ctx = nullptr;
    run_tested_many_fn run_many = nullptr; // null: one at a time
    void *many_ctx = nullptr;
};

// The most counts one round hands to run_many.
inline constexpr size_t MAX_PROBES = 32;

enum class find_status {
    agree,     // the full count agrees: nothing to find
    diverged,  // found: the record describes template k
    zero,      // the two differ already at count 0 (no template)
    error,     // the processor under test could not be run (tested.note)
    unsteady,  // (confirm_divergence) found, but the answers it rests on do
               // not hold (d.why): the processor under test is not deterministic
};

// Why an answer of the search does not hold.
enum class doubt : uint8_t {
    none,
    agreed_then_differed, // count d.doubt_count agreed, and differed when run again
    differed_then_agreed, // count d.doubt_count differed, and agreed when run again
    differed_otherwise,   // count d.doubt_count differed, and another way when run again
    not_written,          // only GPRs differ, and template k writes none of them
    probe_changed,        // a probe image (d.probe says which) answered otherwise when run again
};

// A store before the instruction of a divergence that was the last to
// store some of the bytes the instruction loads, and so may have stored
// them wrong (find/probe.h).  A store-conditional that fails in the model
// counts as a store of the bytes it would store: a processor whose one
// succeeds stores them.
struct store_behind {
    bool found = false;
    uint64_t k = 0;          // its template
    uint64_t addr = 0;       // its address and word
    uint32_t word = 0;
    const char *name = nullptr; // the template's name
    bool failed = false;     // a store-conditional that fails in the model
    uint64_t bytes_addr = 0; // the bytes the instruction loads that it stored last:
    unsigned bytes_len = 0;  // from bytes_addr on (at most 16),
    uint16_t mask = 0;       // bit i for byte bytes_addr + i
    uint64_t index = 0;      // its place among the instructions run (1 for the first)
};
inline constexpr size_t MAX_STORES_BEHIND = 4;

// What the probe images run after the search found (find/probe.h).
struct probe_record {
    uint64_t runs = 0; // runs of the processor under test on probe images
    // The probe of the store behind a load: the test case cut after the
    // store's template, then loads of the bytes.
    enum class store_answer : uint8_t { none, agrees, no_result, differs };
    store_answer store = store_answer::none; // differs: of d.stored
    std::array<store_answer, MAX_STORES_BEHIND> answers{}; // of d.behind[i]
    // With `differs` the record is the store's, and this is what the
    // search named: the load's template, address, word and name.
    uint64_t load_k = 0, load_addr = 0;
    uint32_t load_word = 0;
    const char *load_name = nullptr;
    std::array<uint8_t, 16> tested_bytes{}, model_bytes{}; // the bytes the probe loaded
    // The probe whose answer did not hold when it ran again
    // (doubt::probe_changed): the store's (doubt_word 0) or the one cut
    // after word doubt_word; whether it agreed the first time, and whether
    // it gave another difference (not an agreement) the second.
    size_t doubt_word = 0;
    bool doubt_first_agreed = false, doubt_otherwise = false;
    // A wide template narrowed to a word: the test case of count k with
    // the words of the group after word i made nops, for i from 0 on.
    bool narrowed = false;
    size_t word_index = 0; // the first whose probe differs (0 for the first)
    size_t group_words = 0;
    size_t word_probes = 0; // the probes run to narrow it, the checks among them
    uint64_t word_addr = 0;
    uint32_t word = 0;
    const char *word_name = nullptr; // the row the word comes from
};

// Where the two part ways and what the model knows about that point.
struct divergence {
    uint64_t seed = 0;
    uint64_t count = 0;
    generator_t gen = generator_t::classic;
    uint64_t k = 0;      // the template (1 for the first)
    uint64_t runs = 0;   // runs of the processor under test by the search
    uint64_t check_runs = 0; // and runs again by confirm_divergence
    // The rounds of the search and its runs in them: with run_many a round
    // runs several counts, and `runs` counts only those whose answers the
    // search took (the runs of a search one count at a time), so that the
    // report is the same however many run at once.
    uint64_t rounds = 0;
    uint64_t all_runs = 0;
    uint64_t check_rounds = 0; // the rounds of confirm_divergence's check_runs
    doubt why = doubt::none;  // set by confirm_divergence when an answer fails
    uint64_t doubt_count = 0; // the count whose answer failed
    // Template k: its words and the instruction the report names.  In the
    // classic draw that is the last word (the access of a load/store group,
    // a pool template's only word) and the state before it is the state
    // just before that word; a template of the wide draw is the whole group
    // of words, from its first word on.
    uint64_t first_addr = 0;
    size_t nwords = 0;
    std::array<uint32_t, 64> words{};
    uint64_t addr = 0;
    uint32_t word = 0;
    const char *name = nullptr;  // the template's name
    bool reached = false;        // the model came to the instruction
    uint64_t index = 0;          // and it was the index-th it ran from address 0 (1 for the first)
    model::cpu pre{};            // the model's state just before it
    std::array<uint8_t, MEMPAGE_SIZE> pre_data{}; // and the data page's bytes
    input_set inputs;            // what it (or the group from it on) reads
    model::step_result step{};   // the model's (last) step
    model::cpu post{};           // and the state after it (or the group)
    outcome tested;             // both results for count k
    outcome model;
    outcome tested_full;        // the processor under test's for the full count
    // The stores behind a load, the latest first (find_divergence fills
    // them); and the one a probe found, when the record is its template.
    std::array<store_behind, MAX_STORES_BEHIND> behind{};
    size_t nbehind = 0;
    store_behind stored;
    probe_record probe;         // what the probes found (run_probes)
};

// Searches the test case of `count` templates.  `tested_at_count`, if
// given, is the processor under test's result for the full count, which the
// caller has already; `full`, if given, the test case of the full count,
// built already.
find_status find_divergence(uint64_t seed, uint64_t count, run_tested_fn run, void *ctx,
                            const outcome *tested_at_count, divergence &d,
                            generator_t gen = generator_t::classic,
                            const built_testcase *full = nullptr);
// The same with rounds of several runs at once.  A round runs the counts
// the search needs next (the full count and count 0 while they are not
// known) and fills the rest of it with the counts of the binary search's
// next steps, level by level, lower counts first: the midpoint of the
// interval, then the midpoints of its two halves, and so on.  The search
// then walks its binary path through the answers it has, so the template
// it finds, and its record and report, are those of the search one count
// at a time, for any processor whose answers do not change between runs;
// only the rounds (and the runs ahead on paths it did not take) differ.
find_status find_divergence(uint64_t seed, uint64_t count, const tested_runner &tested,
                            const outcome *tested_at_count, divergence &d,
                            generator_t gen = generator_t::classic,
                            const built_testcase *full = nullptr);

// Fills the record's description of template d.k of its test case: the
// words, the instruction, the state before and after it, what it reads
// (find_divergence does so for the template it finds).
void describe_template(divergence &d);

// Whether a second answer for one count (or image) is the first one again:
// the same registers (and window), the same fault, or again no result
// (whose reason may name a time or a process, and is not compared).
bool same_answer(const outcome &a, const outcome &b);

// Checks a divergence that find_divergence found, for a processor under
// test that may not be deterministic.  The result rests on four answers:
// count 0 and count k-1 agree, count k and the full count differ.  Each of
// those counts runs once more and must answer as before, and when only
// GPRs differ, one of them must be one that template k writes.  Otherwise
// the status is unsteady and d.why says which failed; error when the
// processor cannot be run (d.tested.note).  d.runs stays the search's.
find_status confirm_divergence(divergence &d, run_tested_fn run, void *ctx);
// The same with the counts run again at once (as many as run_many takes);
// their answers are judged in the same order, so the status and d.why are
// those of the one-at-a-time check.
find_status confirm_divergence(divergence &d, const tested_runner &tested);

// What a report of a located divergence tells after its lines, for getting
// the same case again.
struct report_extras {
    // The processor under test's COMMAND as shell words, for a
    // tarnwheel-bisect line; null for the host, which bisect cannot run.
    const char *command = nullptr;
    // COMMAND is a served DUT's: the line gives it after --dut-serve.
    bool served = false;
    // Options of that line that the report does not know ("--timeout 5").
    const char *options = "";
    // The trace lines of the model before the instruction (and its own).
    uint64_t window = 0;
};

// The most trace lines a window shows before the instruction.
inline constexpr uint64_t MAX_WINDOW = 100;

// The text of a divergence: a few lines, each ending in "\n".  `tested` names
// the processor under test ("host", "dut").  With `extras`, a located
// divergence's report goes on after those lines: "index:" (the
// instruction's place among those the model runs from address 0, as
// tarnwheel-sim --trace numbers its lines), "generator:", "pool:" (the pool
// changes as options), "version:", "rerun:" lines (tarnwheel-bisect with
// the command, tarnwheel-sim tracing from the template), "gdb:" (the
// breakpoint in the image's ELF file) and, with a window, "window:" lines
// in tarnwheel-sim --trace's form.  Returns the length (the text is cut
// short at the end of out, and always terminated).
size_t format_divergence(const divergence &d, const char *tested, std::span<char> out,
                         const report_extras *extras = nullptr);

// The state before the instruction of d as a list of what it reads:
// " r3=... xer=...", as a trace line shows its inputs.
size_t format_inputs(const divergence &d, std::span<char> out);

// A reproducer: an image that loads the state before template k (every GPR,
// CR, XER, LR, CTR and the data page's bytes), runs the template's words and
// ends in the final trap; and the model's registers for it.  A template of
// the wide draw is followed by the final checkpoint (the routine set up
// first), so that what shows only in memory or in a field the group writes
// over shows in the registers, as it does in the test case; a store that a
// probe found (d.probe) by the probe's loads of its bytes.  False when the
// model did not reach the template.  `templates`, if given, receives the
// address of the template's first word in the image.
bool build_reproducer(const divergence &d, image_t &img, save_area_t &expected,
                      uint64_t *templates = nullptr);
