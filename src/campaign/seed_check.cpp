#include "campaign/seed_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <unistd.h>

#include "run/backend.h"
#include "campaign/files.h"
#include "run/image_formats.h"
#include "campaign/program.h"
#include "find/diverge.h"
#include "find/probe.h"
#include "run/image.h"
#include "shell/runner.h"
#include "files/outfile.h"
#include "find/dut_jobs.h"
#include "find/dut_serve.h"

namespace campaign {

// The bytes the shell prints for one test's line, without its "\r\n".
std::string result_line(uint64_t seed, const test_result &r)
{
    char buf[256];
    size_t len = format_result(seed, r, buf);
    std::string_view line(buf, len);
    if (len + 1 >= sizeof buf || line.size() < 2 || line.substr(line.size() - 2) != "\r\n" ||
        line.find('\n') != line.size() - 1) {
        fprintf(stderr, "%s: seed %llu did not give one result line\n", PROGRAM,
                static_cast<unsigned long long>(seed));
        _exit(EXIT_WORKER);
    }
    return std::string(line.substr(0, line.size() - 2));
}

namespace {

// The batch pair, the $readmemh file and the ELF file of one seed:
// DIR/SEED.bin, .out, .hex and .elf.  No .out when the reference faulted,
// as in batch mode.
bool write_images(const run_plan &plan, const built_testcase &tc, const test_result &r,
                  std::string &error)
{
    static image_t img;
    put_testcase_image(img, tc);
    const uint64_t seed = tc.seed;
    std::string_view image(reinterpret_cast<const char *>(img.data()), img.size());

    std::string base = plan.images + "/" + std::to_string(seed);
    if (!write_named(base + ".bin", image, error) ||
        !write_named(base + ".hex", readmemh_text(img, plan.hex_width), error) ||
        !write_named(base + ".elf", elf_file(img), error))
        return false;

    std::string out_name = base + ".out";
    if (r.fault.signal) {
        if (unlink(out_name.c_str()) != 0 && errno != ENOENT) {
            error = "cannot remove " + out_name + ": " + errno_text();
            return false;
        }
        return true;
    }
    std::array<char, OUTFILE_TEXT_SIZE> text;
    size_t len = format_outfile(r.gprs, text);
    return write_named(out_name, std::string_view(text.data(), len), error);
}

// ---- The processor under test -------------------------------------------

// A result as the text after the mark: the line the shell prints for it
// without its seed, or why there is none.
std::string outcome_text(uint64_t seed, const outcome &o)
{
    if (o.what == outcome::kind::none)
        return no_result_text(o.note.data());
    test_result r;
    r.gprs = o.regs;
    if (o.what == outcome::kind::fault)
        r.fault = o.fault;
    std::string line = result_line(seed, r);
    return line.substr(line.find(' ') + 1);
}

#ifdef TARNWHEEL_CAMPAIGN_MODEL
// A worker's served DUT, started at its first image and kept for the next.
dut_server &worker_server(const run_plan &plan)
{
    static dut_server server;
    if (server.cmd.argv.empty())
        server.cmd = plan.dut;
    return server;
}

// The runs of one seed's images: in the scratch directory, named by the
// worker and the seed, removed after each run.
dut_count_runner seed_runner(const run_plan &plan, uint64_t seed)
{
    dut_count_runner c;
    c.cmd = &plan.dut;
    if (plan.dut_serve)
        c.serve = &worker_server(plan);
    c.seed = seed;
    c.gen = plan.generator;
    c.dir = plan.scratch;
    c.prefix = std::to_string(getpid()) + "-" + std::to_string(seed) + "-";
    c.not_started = plan.dut_serve ? "cannot run the --dut-serve COMMAND: " : "cannot run the --dut COMMAND: ";
    return c;
}
#endif

#ifdef TARNWHEEL_CAMPAIGN_MODEL
// A locate's jobs beyond its own, taken from the campaign's idle ones (as
// many as there are, up to `wanted`) and given back after the round.
size_t borrow_idle(void *budget, size_t wanted)
{
    auto &idle = *static_cast<std::atomic<uint64_t> *>(budget);
    uint64_t have = idle.load();
    for (;;) {
        uint64_t take = std::min<uint64_t>(have, wanted);
        if (take == 0 || idle.compare_exchange_weak(have, have - take))
            return static_cast<size_t>(take);
    }
}

void give_back_idle(void *budget, size_t n) { static_cast<std::atomic<uint64_t> *>(budget)->fetch_add(n); }
#endif

// The result of the image's run on the model in place of the host form's,
// when the two differ.  `image` is the model's outcome of the image, the
// reference a processor under test is compared with.
void image_reference(const built_testcase &tc, test_result &r, outcome &image)
{
    static outcome host;
    host_outcome(r.gprs.data(), r.fault, host);
    model_outcome(tc, image);
    if (outcomes_agree(host, image))
        return;
    if (image.what == outcome::kind::registers) {
        r.fault = run_fault{};
        r.gprs = image.regs;
    } else {
        r.fault = image.fault;
    }
}

// One seed between its start and its end: with a served DUT several are
// under way at once, their requests in flight.
struct seed_work {
    uint64_t seed = 0;
    test_result r;           // the host form's
    test_result line_result; // the line's
    built_testcase tc;
    bool built = false;
    outcome model; // with a processor under test: the reference
#ifdef TARNWHEEL_CAMPAIGN_MODEL
    dut_count_runner ctx; // with a served DUT: the image's request
    bool sent = false;    // false: ctx.error says why not
    outcome tested;
#endif

    // The simulator form, built once for every consumer that reads it (the
    // model, the processor under test, coverage, the images) and only when
    // one does.
    const built_testcase &testcase(const run_plan &plan)
    {
        if (!built)
            build_testcase(tc, seed, plan.campaign.nr_insns, plan.generator, plan.coverage);
        built = true;
        return tc;
    }
};

// Compares the processor under test with the reference on one seed.  True
// when they differ: `mark` is then the text after the line's mark and
// `report` (with --locate) where the two part ways.  `fatal` is set when the
// processor under test cannot be run at all.
bool check_seed(const run_plan &plan, seed_work &w, std::string &mark, std::string &report, std::string &fatal)
{
    const built_testcase &tc = w.testcase(plan);
    const test_result &r = w.r;
    const uint64_t seed = tc.seed;
    (void)fatal; // only a command can fail to run
    static outcome tested, model;
    static divergence d;
    static char text[65536];
    const uint64_t n = plan.campaign.nr_insns;
    report_extras extras;
    extras.window = plan.window;
    find_status st = find_status::agree;
    if (plan.compare) {
        host_outcome(r.gprs.data(), r.fault, tested);
        model_outcome(tc, model);
        if (outcomes_agree(tested, model))
            return false;
        mark = "model " + outcome_text(seed, model);
        if (!plan.locate)
            return true;
        uint64_t s = seed;
        st = find_divergence(seed, n, run_on_host, &s, &tested, d, plan.generator, &tc);
        if (st == find_status::diverged)
            st = confirm_divergence(d, run_on_host, &s);
        format_divergence(d, "host", text, &extras);
    }
#ifdef TARNWHEEL_CAMPAIGN_MODEL
    if (!plan.dut.argv.empty()) {
        // A served DUT's request went out when the seed started; a
        // command runs now.
        dut_count_runner &ctx = w.ctx;
        if (!plan.dut_serve) {
            ctx = seed_runner(plan, seed);
            ctx.full = &tc;
        }
        bool ran = plan.dut_serve ? w.sent && take_dut_count(ctx, tested) : run_dut_count(&ctx, n, tested);
        if (!ran) {
            fatal = ctx.error;
            return false;
        }
        if (outcomes_agree(tested, w.model))
            return false;
        mark = "dut " + outcome_text(seed, tested);
        if (!plan.locate)
            return true;
        // With jobs of the campaign idle, a round runs several images at
        // once (the report is the same).
        static dut_jobs many;
        many.runner = &ctx;
        many.jobs = static_cast<size_t>(std::min<uint64_t>(plan.jobs, MAX_PROBES));
        many.borrow = borrow_idle;
        many.give_back = give_back_idle;
        many.budget = plan.idle_jobs;
        const tested_runner runs{run_dut_count, &ctx, plan.idle_jobs ? run_dut_counts : nullptr, &many};
        st = find_divergence(seed, n, runs, &tested, d, plan.generator, &tc);
        if (st == find_status::diverged)
            st = confirm_divergence(d, runs);
        if (st == find_status::diverged)
            st = run_probes(d, run_dut_image, &ctx); // a failed run sets ctx.error
        if (!ctx.error.empty()) {
            fatal = ctx.error;
            return false;
        }
        extras.command = plan.rerun_command.c_str();
        extras.served = plan.dut_serve;
        extras.options = plan.rerun_options.c_str();
        format_divergence(d, "dut", text, &extras);
    }
#endif
    switch (st) {
    case find_status::agree:
        report = "seed " + std::to_string(seed) + ": the two agreed when it ran again: not located\n";
        break;
    case find_status::error:
        report = "seed " + std::to_string(seed) + ": not located: " + d.tested.note.data() + "\n";
        break;
    default:
        report = text;
        break;
    }
    return true;
}

// The part of a seed that comes before its check: the host form's run,
// the line's result and, with a processor under test, the model's outcome
// of the image; with a served DUT the image's request is sent too.
void start_seed(const run_plan &plan, uint64_t seed, seed_work &w)
{
    w.seed = seed;
    w.built = false;
    if (!run_test(seed, plan.campaign.nr_insns, nullptr, w.r))
        _exit(EXIT_WORKER); // refused counts were refused before the start
    // The processor under test runs the image, whose memory starts at 0;
    // the host form has only the test memory.  Where the two part (an
    // access below the test memory faults in the host form alone), the
    // line is the image's run on the model, the reference the processor
    // under test is compared with.
    w.line_result = w.r;
    if (plan.checks_dut())
        image_reference(w.testcase(plan), w.line_result, w.model);
#ifdef TARNWHEEL_CAMPAIGN_MODEL
    if (plan.dut_serve && plan.checks_dut()) {
        w.ctx = seed_runner(plan, seed);
        w.ctx.full = &w.tc;
        w.sent = send_dut_count(w.ctx, plan.campaign.nr_insns, w.tested);
    }
#endif
}

// The rest of the seed: its check, its line, report, coverage and images.
bool end_seed(const run_plan &plan, seed_work &w, std::string &text, std::string &reports, std::string &error)
{
    const std::string line = result_line(w.seed, w.line_result);
    std::string mark, report;
    bool differs = (plan.compare || plan.checks_dut()) && check_seed(plan, w, mark, report, error);
    if (!error.empty())
        return false;
    append_result_line(text, line, differs ? mark : "");
    if (differs && plan.locate)
        reports += report_block(w.seed, report);
    if (plan.coverage)
        coverage::record_testcase(*plan.coverage, w.testcase(plan));
    if (!plan.images.empty() && (plan.images_all || differs) &&
        !write_images(plan, w.testcase(plan), w.r, error))
        return false;
    return true;
}

} // namespace

bool run_seeds(const run_plan &plan, uint64_t first, uint64_t count, std::string &text,
               std::string &reports, std::string &error)
{
    // A served DUT has the requests of the next seeds waiting while it runs
    // one, and the worker prepares the next batch of them meanwhile; the
    // seeds end in order.
    static std::vector<seed_work> work(SERVE_DEPTH);
    const bool served = plan.dut_serve && plan.checks_dut();
    const uint64_t depth = served ? SERVE_DEPTH : 1, batch = served ? SERVE_DEPTH / 2 : 1;
    uint64_t started = 0, ended = 0;
    bool ok = true;
    while (ended < started || (ok && started < count)) {
        if (ok && started < count && started - ended <= depth - batch) {
#ifdef TARNWHEEL_CAMPAIGN_MODEL
            dut_server *server = served ? &worker_server(plan) : nullptr;
            if (server)
                server->hold = true;
#endif
            for (uint64_t k = 0; k < batch && started < count; k++, started++)
                start_seed(plan, shard_seed(plan.campaign, plan.shard, first + started), work[started % depth]);
#ifdef TARNWHEEL_CAMPAIGN_MODEL
            if (server) {
                server->hold = false;
                server->post();
            }
#endif
            continue;
        }
        seed_work &w = work[ended % depth];
        ended++;
        if (!ok) {
#ifdef TARNWHEEL_CAMPAIGN_MODEL
            if (served && w.sent)
                take_dut_count(w.ctx, w.tested); // the requests left in flight are answered
#endif
            continue;
        }
        ok = end_seed(plan, w, text, reports, error);
    }
    return ok;
}

#ifdef TARNWHEEL_CAMPAIGN_MODEL
std::string check_empty_image(const run_plan &plan, uint64_t seed0)
{
    static outcome tested, model;
    dut_count_runner ctx = seed_runner(plan, seed0);
    if (!run_dut_count(&ctx, 0, tested))
        return ctx.error;
    model_outcome(seed0, 0, model, plan.generator);
    if (!outcomes_agree(tested, model))
        return std::string(plan.dut_serve ? "the --dut-serve" : "the --dut") +
               " COMMAND fails already on the image of seed " + std::to_string(seed0) +
               " without templates: " + outcome_text(seed0, tested);
    return "";
}
#endif

} // namespace campaign
