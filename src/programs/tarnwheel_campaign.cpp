// tarnwheel-campaign: runs a range of seeds on the reference, with every
// core, into one results file that can be resumed, sharded and merged.
//
// The parent process hands chunks of seeds to worker processes, each with
// its own test memory at the fixed address, and writes their lines in seed
// order, whole lines at a time.  The rooms: options (the command line),
// results_file (what it writes, and --merge), workers (the processes and
// the loop that feeds them), seed_check (one seed), scratch (the processor
// under test's directory) and progress.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/auxv.h>
#include <unistd.h>
#include <vector>

#include "campaign/coverage_runs.h"
#include "campaign/options.h"
#include "campaign/program.h"
#include "campaign/results.h"
#include "campaign/results_file.h"
#include "campaign/scratch.h"
#include "campaign/seed_check.h"
#include "campaign/workers.h"
#include "find/dut.h" // the processor under test (model build) and its --timeout
#include "gen/generate.h"
#include "base/revision.h"
#include "base/signals.h"
#include "base/tool_options.h"

using namespace campaign;

namespace {

// The reference as the header names it: the model, or the host with the
// processor the kernel reports ("host power9"; plain "host" where it
// reports none, as under an emulator).
std::string reference_name()
{
    if (MODEL_BUILD)
        return "model";
    const char *platform = reinterpret_cast<const char *>(getauxval(AT_PLATFORM));
    return platform && *platform ? std::string("host ") + platform : "host";
}

// The rows each switch turns are not reported; the campaign records the
// pool they leave.
void apply_pool(const options &o)
{
    for (const auto &[enable, pattern] : o.pool_changes) {
        if (!insn_pattern_selects(pattern.c_str(), o.generator))
            fail(EXIT_USAGE, "unknown template pattern '" + pattern + "' (" +
                                 (enable ? "--enable" : "--disable") + ")");
        switch_templates(pattern.c_str(), enable, o.generator);
    }
}

std::vector<std::string> enabled_names(generator_t gen)
{
    std::vector<std::string> names;
    for (const insn &row : insns)
        if (row.enabled)
            names.emplace_back(row.name);
    if (gen == generator_t::wide)
        for (const wide_template &row : wide_templates)
            if (row.enabled)
                names.emplace_back(row.name);
    return names;
}

// What decides the lines of the run and what each worker does with a seed.
run_plan make_plan(const options &o)
{
    run_plan plan;
    plan.campaign.version = version_text;
    plan.campaign.reference = reference_name();
    plan.campaign.nr_insns = o.nr_insns;
    plan.campaign.first = o.first;
    plan.campaign.count = o.count;
    plan.campaign.pool = enabled_names(o.generator);
    plan.campaign.generator = o.generator == generator_t::wide ? "wide" : "";
    plan.campaign.profile = o.profile == profile_t::portable ? "portable" : "";
    plan.generator = o.generator;
    plan.shard = o.shard;
    plan.images = o.images;
    plan.images_all = o.images_all;
    plan.hex_width = o.hex_width;
    plan.compare = o.compare;
    plan.locate = o.locate;
    plan.window = o.window;
    // The report's tarnwheel-bisect line runs COMMAND as this run does.
    if (!o.dut.empty())
        plan.rerun_command = shell_words(o.dut);
    if (o.have_timeout)
        plan.rerun_options = shell_words({"--timeout", o.timeout_text});
#ifdef TARNWHEEL_CAMPAIGN_MODEL
    plan.dut.argv = o.dut;
    plan.dut.timeout_seconds = o.timeout;
    plan.dut.scaled_timeout = !o.have_timeout;
#endif
    plan.dut_serve = o.dut_serve;
    if (o.compare)
        plan.campaign.compare = "model";
    if (!o.dut.empty()) {
        plan.campaign.compare = o.dut_serve ? "dut --dut-serve" : "dut";
        for (const std::string &a : o.dut)
            plan.campaign.compare += " " + a;
    }
    return plan;
}

// The processor under test is started once before the results file is
// taken, on the image without templates of the shard's first seed.
void start_dut(run_plan &plan)
{
#ifdef TARNWHEEL_CAMPAIGN_MODEL
    if (plan.checks_dut()) {
        // A COMMAND that cannot run an image without templates cannot run
        // any: that is an error of the whole campaign, not a difference.
        handle_ending_signals(on_early_end);
        make_scratch(plan);
        subreaper = become_subreaper();
        std::string why = first_dut_check(plan, shard_seed(plan.campaign, plan.shard, 0));
        if (!why.empty())
            fail(EXIT_FILE, why);
    }
#else
    (void)plan;
#endif
}

// What the coverage files say of the run.
coverage::stamp coverage_stamp(const options &o, const run_plan &plan)
{
    coverage::stamp s;
    s.version = plan.campaign.version;
    s.generator = o.generator;
    s.profile = plan.campaign.profile;
    s.nr_insns = o.nr_insns;
    coverage::seeds_piece p{o.first, o.count, 0, 1};
    if (o.have_shard && o.shard.count > 1)
        p = {o.first, o.count, o.shard.index, o.shard.count};
    s.seeds.push_back(p);
    s.pool = plan.campaign.pool;
    return s;
}

int run_campaign(const options &o)
{
    struct timespec started;
    clock_gettime(CLOCK_REALTIME, &started);
    // The children this process has from before it started (a shell can
    // hand on its own through exec) are not the campaign's to stop.
    spare_children();
    check_campaign_options(o);
    setting::generator = o.generator;
    apply_profile(o.profile);
    apply_pool(o);
    if (const char *why = refusal(o.nr_insns)) {
        std::string w(why);
        fail(EXIT_USAGE, w.substr(0, w.find('\r')) + " (--insns " + std::to_string(o.nr_insns) +
                             " with this pool)");
    }

    run_plan plan = make_plan(o);
    const std::string header = header_text(plan.campaign, plan.shard);
    const uint64_t total = shard_size(o.count, o.shard);
    check_outputs(o, shard_seed(plan.campaign, plan.shard, 0), started);
    start_dut(plan);

    // The results file: new, or continued after its last complete line.
    results_output out;
    auto elapsed = [&started] {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<double>(now.tv_sec - started.tv_sec) +
               static_cast<double>(now.tv_nsec - started.tv_nsec) / 1e9;
    };
    if (!out.open(o, header)) { // complete
        write_ci_reports(o, out, plan.campaign, plan.shard, elapsed(), "");
        return out.done().differences ? EXIT_DIFFERENCES : EXIT_OK;
    }
    out.keep_differing(o.out.empty() && (!o.junit.empty() || !o.json.empty()));

    catch_interrupts();
    const uint64_t resumed = out.resumed();
    const uint64_t budget = o.jobs ? o.jobs : static_cast<uint64_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    uint64_t jobs = std::max<uint64_t>(1, std::min(budget, total - resumed));
    share_idle_jobs(plan, budget, jobs);

    coverage_tables cov;
    if (!o.coverage.empty())
        cov.map(jobs, plan.campaign.first);
    std::vector<worker> workers;
    if (resumed < total)
        workers = start_workers(plan, jobs, {out.fd(), out.reports_fd()}, cov);

    std::string failure;
    if (int status = run_workers(plan, workers, total, jobs, o.progress_interval, out, failure); status != EXIT_OK)
        fail(status, failure + "; " + out.name() + " holds " + std::to_string(out.written().tests) +
                         " of " + std::to_string(total) + " seeds");
    if (interrupted == SIGPIPE)
        end_reader_gone(); // quietly: no one reads what would be said
    if (interrupted) {
        fprintf(stderr, "%s: interrupted: %s holds %llu of %llu seeds%s\n", PROGRAM,
                out.name().c_str(), static_cast<unsigned long long>(out.written().tests),
                static_cast<unsigned long long>(total),
                o.out.empty() ? "" : "; the same command continues it");
        return 128 + interrupted;
    }
    std::string coverage_summary;
    if (!o.coverage.empty())
        coverage_summary = write_coverage(o, coverage::current_run(cov.sum(), coverage_stamp(o, plan)));
    // The summary before the totals line: a complete FILE has its summary.
    if (o.locate)
        write_summary(o.out);
    out.finish(plan.campaign);
    write_ci_reports(o, out, plan.campaign, plan.shard, elapsed(), coverage_summary);
    return out.done().differences ? EXIT_DIFFERENCES : EXIT_OK;
}

} // namespace

int main(int argc, char **argv)
{
    options o = parse_command_line(argc, argv);
    if (o.help) {
        print_help();
        return EXIT_OK;
    }
    if (o.version) {
        fputs(version_line(PROGRAM).c_str(), stdout);
        return EXIT_OK;
    }
    if (o.merge + o.merge_coverage + o.coverage_diff > 1)
        fail(EXIT_USAGE, "--merge, --merge-coverage and --coverage-diff go alone");
    if (o.merge_coverage)
        return run_merge_coverage(o);
    if (o.coverage_diff)
        return run_coverage_diff(o);
    if (o.summary)
        return run_summary(o);
    return o.merge ? run_merge(o) : run_campaign(o);
}
