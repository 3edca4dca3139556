/*
 * Moves coverage runs between files and memory for the campaign's merges and its comparison.
 * Counts files are read whole and parsed, the runs are merged or compared in memory, and the
 * results are written out under names derived from one base name. Faults end the program through
 * fail at the point where they are found, so the functions return only on success and their
 * callers check nothing.
 */
#include "campaign/coverage_runs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "campaign/coverage_diff.h"
#include "campaign/coverage_file.h"
#include "campaign/files.h"
#include "campaign/program.h"
#include "files/staged_file.h"

namespace campaign {

namespace {

// Reads a counts file; a fault ends the program with `status`.
coverage::run read_counts_file(const std::string &name, int missing_status, const std::string &missing_why,
                               bool other_tables = false)
{
    int fd = open_regular(name, O_RDONLY);
    // The test is for -1 exactly, since errno belongs to the failed open only then. An empty
    // missing_why lets an absent file fall through to the general message and EXIT_FILE.
    if (fd == -1 && errno == ENOENT && !missing_why.empty())
        fail(missing_status, missing_why);
    // NOT_REGULAR is negative too, so it has to be ruled out before the test below, which reports
    // errno.
    if (fd == NOT_REGULAR)
        fail(EXIT_FILE, name + " is not a regular file");
    if (fd < 0)
        fail(EXIT_FILE, "cannot read " + name + ": " + errno_text());
    std::string text;
    if (!read_all(fd, text))
        fail(EXIT_FILE, "cannot read " + name + ": " + errno_text());
    close(fd);
    coverage::run r;
    std::string why;
    if (!coverage::read_counts(text, r, why, other_tables))
        fail(EXIT_FILE, name + ": " + why);
    return r;
}

std::string page_title(const coverage::run &r)
{
    return std::string("tarnwheel coverage: ") + generator_name(r.s.generator) + ", " +
           std::to_string(r.t->tests) + " tests of " + std::to_string(r.s.nr_insns) + " templates";
}

} // namespace

// write_coverage_files spells out the same suffixes itself: a change to this list, which the check
// before a run goes by, must be made there too.
std::vector<std::string> coverage_names(const std::string &name)
{
    return {name, name + ".html", name + ".counts"};
}

void check_coverage_outputs(const std::string &name)
{
    for (const std::string &n : coverage_names(name))
        if (int err = staged_probe(n.c_str()))
            fail(EXIT_FILE, "cannot write " + n + ": " + strerror(err));
}

void write_coverage_files(const std::string &name, const coverage::run &r)
{
    std::string error;
    // The counts last: a file that has them has its reports too.
    if (!write_named(name, coverage::text_report(r), error) ||
        !write_named(name + ".html", coverage::html_report(r, page_title(r)), error) ||
        !write_named(name + ".counts", coverage::counts_text(r), error))
        fail(EXIT_FILE, error);
}

coverage::run merge_shard_coverage(const std::vector<std::string> &shards)
{
    std::vector<coverage::run> runs;
    std::vector<std::string> names;
    for (const std::string &s : shards) {
        names.push_back(s + ".coverage.counts");
        runs.push_back(read_counts_file(
            names.back(), EXIT_USAGE,
            "--merge takes only the files and --out, and --coverage F for the shards' coverage: " +
                names.back() + " is missing (each shard SHARD must have run with --coverage SHARD.coverage)"));
    }
    coverage::run merged;
    std::string why;
    if (!coverage::merge_runs(runs, names, merged, why))
        fail(EXIT_FILE, why);
    // Both tests are needed: shards 0/3 and 2/3 leave two pieces, while 0/3 alone leaves one piece
    // whose shard count is 3.
    if (merged.s.seeds.size() != 1 || merged.s.seeds[0].shard_count != 1) {
        std::string pieces;
        for (const coverage::seeds_piece &p : merged.s.seeds)
            pieces += (pieces.empty() ? "" : ", ") + coverage::seeds_text(p);
        fail(EXIT_FILE, "the shards' coverage is not one whole range of seeds: " + pieces);
    }
    return merged;
}

int run_merge_coverage(const options &o)
{
    check_merge_coverage_options(o);
    std::vector<coverage::run> runs;
    for (const std::string &name : o.files)
        runs.push_back(read_counts_file(name, EXIT_FILE, ""));
    // The outputs are probed before the merge, and every input has been read to its end before the
    // first output is written.
    check_coverage_outputs(o.coverage);
    coverage::run merged;
    std::string why;
    if (!coverage::merge_runs(runs, o.files, merged, why))
        fail(EXIT_FILE, why);
    write_coverage_files(o.coverage, merged);
    fprintf(stderr, "%s: %s\n", PROGRAM, coverage::summary_line(merged).c_str());
    return EXIT_OK;
}

int run_coverage_diff(const options &o)
{
    // The two files are indexed below without a test of their number, so this check has to come
    // first.
    check_coverage_diff_options(o);
    // Runs of other builds compare on what this one has.
    coverage::run a = read_counts_file(o.files[0], EXIT_FILE, "", true);
    coverage::run b = read_counts_file(o.files[1], EXIT_FILE, "", true);
    std::string error;
    if (!o.out.empty() &&
        !write_named(o.out, coverage::diff_html(a, b, o.files[0], o.files[1]), error))
        fail(EXIT_FILE, error);
    const std::string text = coverage::diff_text(a, b, o.files[0], o.files[1]);
    if (!write_all(STDOUT_FILENO, text.data(), text.size()))
        fail(EXIT_FILE, "cannot write the standard output: " + errno_text());
    // An empty text means the comparison found nothing to report; write_all then writes nothing
    // and succeeds.
    return text.empty() ? EXIT_OK : EXIT_DIFFERENCES;
}

} // namespace campaign
