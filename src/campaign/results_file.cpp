/*
 * Moves campaign results between memory and disk for three jobs: a run, a merge of shard files,
 * and a summary of reports. A run opens its output through results_output, which locks the file,
 * finds the resume point and cuts off what is not kept; take() then gathers lines and reports,
 * flush() writes them, and finish() adds the totals line. A merge streams the shards into a staged
 * file and puts it in place after its reports and coverage are written. The CI reports of a file
 * are made by reading that file back. Errors mostly go to fail(), which ends the program.
 */
#include "campaign/results_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "campaign/coverage_runs.h"
#include "campaign/files.h"
#include "campaign/program.h"
#include "files/staged_file.h"

namespace campaign {

namespace {

// The lines of `lines` that differ, with their reports from the blocks of
// `reports`, appended to `into`.
void keep_differing_lines(std::string_view lines, std::string_view reports, std::vector<ci_seed> &into)
{
    std::vector<std::pair<uint64_t, std::string_view>> blocks;
    read_reports(reports, blocks);
    size_t b = 0;
    for (size_t pos = 0; pos < lines.size();) {
        size_t end = lines.find('\n', pos);
        // A last line without a line end is taken up to the end of the text; pos then becomes size
        // + 1 and the loop stops.
        if (end == std::string_view::npos)
            end = lines.size();
        std::string_view line = lines.substr(pos, end - pos);
        pos = end + 1;
        line_info info;
        // The parse comes first in the condition because info.differs has no value until a line
        // has been parsed.
        if (!parse_result_line(line, info) || !info.differs)
            continue;
        while (b < blocks.size() && blocks[b].first < info.seed)
            b++;
        // Stays empty when no block has this seed, as in a run without --locate, so the seed is
        // still listed with its line.
        std::string report;
        if (b < blocks.size() && blocks[b].first == info.seed)
            report = blocks[b].second;
        into.push_back({info.seed, std::string(line), report});
    }
}


// Opens and locks the results file --out FILE and finds where the run
// continues it.  False when FILE is complete, after saying so: the run has
// nothing to do.  A complete FILE that cannot be written (a read-only mount,
// no write permission) is still found complete.
bool open_results(const options &o, const std::string &header, int &out_fd, resume_point &rp)
{
    // Opened without O_TRUNC, since the old contents decide where the run continues. errno is
    // saved at once because the second open and later calls can overwrite it.
    out_fd = open_regular(o.out, O_RDWR | O_CREAT);
    int open_errno = errno;
    bool read_only = false;
    // Just these two errors lead to a second try for reading; after another failure, such as a
    // missing parent directory, the file could not be read either or the reason must be shown as
    // it is.
    if (out_fd == -1 && (open_errno == EROFS || open_errno == EACCES)) {
        out_fd = open_regular(o.out, O_RDONLY);
        read_only = out_fd >= 0;
        // The message below then gives the reason of the first open, the one that asked for write
        // access.
        if (out_fd == -1)
            errno = open_errno;
    }
    // Tested before the general failure because a file of the wrong kind has its own message and
    // no errno text to show.
    if (out_fd == NOT_REGULAR)
        fail(EXIT_FILE, o.out + " is not a regular file");
    if (out_fd < 0)
        fail(EXIT_FILE, "cannot open " + o.out + ": " + errno_text());
    // The lock is taken before the contents are read, so no other run that takes it can append
    // between the reading and our first write. LOCK_NB refuses at once instead of waiting. The
    // lock goes with the open file, so the caller holds it for as long as out_fd stays open.
    if (flock(out_fd, LOCK_EX | LOCK_NB) != 0)
        fail(EXIT_FILE, o.out + " is in use by another run");
    // The reports so far, read where they are (not made here).
    int old_reports = -1;
    const std::string reports_name = o.out + ".diverged";
    if (o.locate) {
        // Opened without O_CREAT: a missing reports file leaves old_reports at -1, which
        // read_resume_point takes as no reports.
        old_reports = open_regular(reports_name, O_RDONLY);
        if (old_reports == NOT_REGULAR)
            fail(EXIT_FILE, reports_name + " is not a regular file");
        if (old_reports < 0 && errno != ENOENT)
            fail(EXIT_FILE, "cannot open " + reports_name + ": " + errno_text());
    }
    std::string why;
    resume_status st = read_resume_point(out_fd, header, o.locate, old_reports, rp, why);
    if (old_reports >= 0)
        close(old_reports);
    switch (st) {
    case resume_status::unreadable:
        fail(EXIT_FILE, "cannot read " + o.out + ": " + why);
    case resume_status::malformed:
        fail(EXIT_FILE, o.out + ": " + why + "; not a results file of this campaign, left as it is");
    case resume_status::other:
        fail(EXIT_FILE, o.out + " holds another campaign (its header differs); left as it is");
    case resume_status::complete:
        // Refused as a usage error, while a complete file without --coverage is a normal end with
        // nothing to do.
        if (!o.coverage.empty())
            fail(EXIT_USAGE, o.out + " is complete: no seed is left to run, so --coverage "
                                     "would record nothing (it covers the seeds a run executes)");
        fprintf(stderr, "%s: %s is complete: %llu seeds\n", PROGRAM, o.out.c_str(),
                static_cast<unsigned long long>(rp.done.tests));
        return false;
    case resume_status::fresh:
    case resume_status::resume:
        break;
    }
    // Checked after the switch, so a read-only file that is complete, malformed or of another
    // campaign has already been answered as such. What is left here would need writing, and the
    // saved errno says why that is impossible.
    if (read_only)
        fail(EXIT_FILE, "cannot open " + o.out + ": " + strerror(open_errno));
    return true;
}

} // namespace

// that one that cannot be written is not found only at the end: the
// coverage reports, and the images directory (made if need be, and cleared
// of the temporary files of runs that were killed while writing into it).
// The results file and its reports are opened before the first seed too.
void check_outputs(const options &o, uint64_t first_seed, const struct timespec &started)
{
    if (!o.coverage.empty())
        check_coverage_outputs(o.coverage);
    // staged_probe returns 0 or an error number, hence strerror(err) here and not errno_text().
    for (const std::string *name : {&o.junit, &o.json})
        if (!name->empty())
            if (int err = staged_probe(name->c_str()))
                fail(EXIT_FILE, "cannot write " + *name + ": " + strerror(err));
    if (!o.images.empty()) {
        // EEXIST also comes back when the name is not a directory; the access check and the probe
        // of a name below it decide whether it can be used.
        if (mkdir(o.images.c_str(), 0777) != 0 && errno != EEXIST)
            fail(EXIT_FILE, "cannot make " + o.images + ": " + errno_text());
        if (access(o.images.c_str(), W_OK | X_OK) != 0)
            fail(EXIT_FILE, "cannot write into " + o.images + ": " + errno_text());
        // For first seed 42 the probe is for IMAGES/42.bin, so a name inside the directory is
        // tried and not just the permission bits of the directory.
        std::string first = o.images + "/" + std::to_string(first_seed) + ".bin";
        if (int err = staged_probe(first.c_str()))
            fail(EXIT_FILE, "cannot write into " + o.images + ": " + strerror(err));
        remove_stale_staged(o.images.c_str(), started);
    }
    if (o.locate) {
        // A missing reports file is fine, as it is made later. lstat does not follow links, so
        // this catches a directory standing at the name itself.
        struct stat st;
        std::string reports = o.out + ".diverged";
        if (lstat(reports.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            fail(EXIT_FILE, "cannot open " + reports + ": " + strerror(EISDIR));
    }
}

// Prepares the output and returns true when seeds are left to run; false means the file is
// complete, with done_ holding its totals. The results file is examined first, then the reports
// file is made, then both are cut to their resume points and positioned for appending. Must come
// before take(), flush() and finish().
bool results_output::open(const options &o, const std::string &header)
{
    out_name_ = o.out.empty() ? "the standard output" : o.out;
    reports_name_ = o.out + ".diverged";
    // With --locate, FILE.diverged holds a report for each differing seed.
    uint64_t reports_keep = 0;
    if (!o.out.empty()) {
        resume_point rp;
        if (!open_results(o, header, out_fd_, rp)) {
            done_ = rp.done;
            return false; // complete
        }
        done_ = rp.done;
        reports_keep = rp.reports_keep;
        // Opened once FILE is known to be this campaign's, so that a
        // refusal makes no file.
        if (o.locate) {
            reports_fd_ = open_regular(reports_name_, O_RDWR | O_CREAT);
            if (reports_fd_ == NOT_REGULAR)
                fail(EXIT_FILE, reports_name_ + " is not a regular file");
            if (reports_fd_ < 0)
                fail(EXIT_FILE, "cannot open " + reports_name_ + ": " + errno_text());
        }
        struct stat st;
        if (fstat(out_fd_, &st) != 0)
            fail(EXIT_FILE, "cannot read " + o.out + ": " + errno_text());
        // Cuts off what the resume point does not keep, such as a torn last line: with 5000 bytes
        // in the file and keep at 4980, the last 20 bytes go and writing continues at 4980.
        if (rp.keep < static_cast<uint64_t>(st.st_size) &&
            ftruncate(out_fd_, static_cast<off_t>(rp.keep)) != 0)
            fail(EXIT_FILE, "cannot repair " + o.out + ": " + errno_text());
        if (lseek(out_fd_, static_cast<off_t>(rp.keep), SEEK_SET) < 0)
            fail(EXIT_FILE, "cannot seek in " + o.out + ": " + errno_text());
        // keep is 0 for a fresh file, including one whose header was cut short; the truncation
        // above has emptied it, so the header is written whole. A resumed file already has its
        // header.
        if (rp.keep == 0 && !write_all(out_fd_, header.data(), header.size()))
            fail(EXIT_FILE, "cannot write " + o.out + ": " + errno_text());
    } else if (!write_all(out_fd_, header.data(), header.size())) {
        if (is_reader_gone(out_fd_, errno))
            end_reader_gone();
        fail(EXIT_FILE, "cannot write the standard output: " + errno_text());
    }

    // Removes reports beyond those kept, for instance one whose line was never written. The
    // results were cut first, so a stop between the two cuts leaves surplus reports, which the
    // next run drops, and not lines without reports.
    if (o.locate && (ftruncate(reports_fd_, static_cast<off_t>(reports_keep)) != 0 ||
                     lseek(reports_fd_, static_cast<off_t>(reports_keep), SEEK_SET) < 0))
        fail(EXIT_FILE, "cannot repair " + reports_name_ + ": " + errno_text());
    // Lines kept from earlier runs count as written from the start, and resumed_ remembers how
    // many seeds they were.
    written_ = done_;
    resumed_ = done_.tests;
    return true;
}

// Queues whole result lines, with their line ends, and the report blocks of the same seeds. A
// report must come in the same call as its line, because the two are matched within one call.
// Calls must follow seed order, as the text is appended unchanged.
void results_output::take(const std::string &lines, const std::string &reports)
{
    pending_ += lines;
    pending_reports_ += reports;
    const totals_t t = count_result_lines(lines);
    // done_ counts lines as soon as they are taken, written_ once flush() has put them out;
    // pending_counted_ is what lies between.
    done_ += t;
    pending_counted_ += t;
    if (keep_differing_ && t.differences)
        keep_differing_lines(lines, reports, differing_);
}

// The reports go first: a line of a differing seed is never written
// before its report.
bool results_output::flush(std::string &failure)
{
    bool ok = true;
    // The else-if chain means that a failed write of the reports leaves the lines unattempted,
    // which keeps a differing line from reaching the file without its report.
    if (!pending_reports_.empty() &&
        !write_all(reports_fd_, pending_reports_.data(), pending_reports_.size())) {
        failure = "cannot write " + reports_name_ + ": " + errno_text();
        ok = false;
    } else if (!pending_.empty() && !write_all(out_fd_, pending_.data(), pending_.size())) {
        // Lets a reader that closed its end of a pipe be told apart from a real write error.
        reader_gone_ = is_reader_gone(out_fd_, errno);
        failure = "cannot write " + out_name_ + ": " + errno_text();
        ok = false;
    } else {
        written_ += pending_counted_;
    }
    // Dropped after a failure too: part of the text may have gone out, and sending it again could
    // repeat bytes. written_ then stays behind done_.
    pending_.clear();
    pending_reports_.clear();
    pending_counted_ = totals_t{};
    return ok;
}

// Ends the output with the totals of the lines taken. Call it after the last flush(): it does not
// write pending lines, and lines written after the totals line would make the file malformed.
void results_output::finish(const campaign_t &c)
{
    std::string totals = totals_line(c, done_);
    if (!write_all(out_fd_, totals.data(), totals.size())) {
        if (is_reader_gone(out_fd_, errno))
            end_reader_gone();
        fail(EXIT_FILE, "cannot write " + out_name_ + ": " + errno_text());
    }
    // The result of close is checked because some file systems report a failed write only then.
    // Closing also gives up the lock; standard output is left open.
    if (out_fd_ != STDOUT_FILENO && close(out_fd_) != 0)
        fail(EXIT_FILE, "cannot write " + out_name_ + ": " + errno_text());
}

// The summary goes to standard error, since standard output may carry the results, and is returned
// for use in the CI reports.
std::string write_coverage(const options &o, const coverage::run &r)
{
    write_coverage_files(o.coverage, r);
    std::string summary = coverage::summary_line(r);
    fprintf(stderr, "%s: %s\n", PROGRAM, summary.c_str());
    return summary;
}

namespace {

// The facts of the results file `path` read back whole (the lines of
// earlier runs and of every shard included), with the reports of
// `reports_path` when that is not empty.
void read_back(const std::string &path, const std::string &reports_path, ci_facts &f)
{
    int fd = open_regular(path, O_RDONLY);
    if (fd < 0)
        fail(EXIT_FILE, "cannot read " + path + ": " + errno_text());
    results_reader reader(fd);
    std::string error, lines;
    std::string_view line;
    line_info info;
    // header() must succeed before next() is called. Lines without a difference are counted by the
    // reader but not kept, so memory grows with the differing seeds and not with the file.
    if (reader.header(error))
        while (reader.next(line, info, error))
            if (info.differs)
                (lines += line) += '\n';
    close(fd);
    // Both header() and next() return false on a fault, and next() also at the normal end, so the
    // text in error is what tells the cases apart.
    if (!error.empty())
        fail(EXIT_FILE, path + ": " + error);
    f.campaign = reader.state().campaign;
    f.shard = reader.state().shard;
    f.totals = reader.state().counted;
    std::string reports;
    // With no reports path the text stays empty, and each differing seed gets an empty report.
    if (!reports_path.empty()) {
        int rfd = open_regular(reports_path, O_RDONLY);
        if (rfd < 0 || !read_all(rfd, reports))
            fail(EXIT_FILE, "cannot read " + reports_path + ": " + errno_text());
        close(rfd);
    }
    keep_differing_lines(lines, reports, f.differing);
}

void write_ci_files(const options &o, const ci_facts &f)
{
    // The files are written in turn; if the JUnit one fails, the JSON one is not tried and error
    // holds the first reason.
    std::string error;
    if ((!o.junit.empty() && !write_named(o.junit, junit_report(f), error)) ||
        (!o.json.empty() && !write_named(o.json, json_report(f), error)))
        fail(EXIT_FILE, error);
}

// Fills the facts that do not depend on the results; the caller adds the campaign, shard, totals
// and differing seeds.
ci_facts facts_of(const options &o, double seconds)
{
    ci_facts f;
    f.program = PROGRAM;
    f.command = o.command;
    f.seconds = seconds;
    return f;
}

} // namespace

void write_ci_reports(const options &o, const results_output &out, const campaign_t &c, shard_t s,
                      double seconds, const std::string &coverage_summary)
{
    if (o.junit.empty() && o.json.empty())
        return;
    ci_facts f = facts_of(o, seconds);
    f.coverage = coverage_summary;
    // Results sent to standard output cannot be read again, so the facts come from what take()
    // gathered. With a file they are read back, which brings in seeds of earlier runs that this
    // process has counted but whose lines it never held.
    if (o.out.empty()) {
        f.campaign = c;
        f.shard = s;
        f.totals = out.done();
        f.differing = out.differing();
    } else {
        read_back(o.out, o.locate ? o.out + ".diverged" : "", f);
    }
    write_ci_files(o, f);
}

// Merges the shard files named in o.files into OUT or to standard output, and returns
// EXIT_DIFFERENCES when a merged seed differs, otherwise EXIT_OK. With OUT the order is: lock,
// merge into a staged file, check coverage, write reports, write coverage, commit, then summary
// and CI files, which read what is in place by then.
int run_merge(const options &o)
{
    check_merge_options(o);
    for (const std::string *name : {&o.junit, &o.json})
        if (!name->empty())
            if (int err = staged_probe(name->c_str()))
                fail(EXIT_FILE, "cannot write " + *name + ": " + strerror(err));
    // The shards' coverage is read and merged before anything is written,
    // and written (beside OUT.diverged) before OUT is in place.
    coverage::run merged_coverage;
    if (!o.coverage.empty()) {
        merged_coverage = merge_shard_coverage(o.files);
        check_coverage_outputs(o.coverage);
    }

    // OUT is replaced whole at the end.  A campaign writing it holds its
    // lock, and so does the merge until OUT is in place.
    int lock_fd = -1;
    if (!o.out.empty()) {
        // Opened without O_CREAT, so a missing OUT is not made just to be locked; lock_fd stays -1
        // and the lock is passed over.
        lock_fd = open_regular(o.out, O_RDONLY);
        if (lock_fd == NOT_REGULAR)
            fail(EXIT_FILE, o.out + " is not a regular file");
        // One that cannot be opened at all cannot be locked either: it is
        // replaced as before (a campaign writing it must be another user's).
        if (lock_fd < 0 && errno != ENOENT && errno != EACCES)
            fail(EXIT_FILE, "cannot open " + o.out + ": " + errno_text());
        if (lock_fd >= 0 && flock(lock_fd, LOCK_EX | LOCK_NB) != 0)
            fail(EXIT_FILE, o.out + " is in use by another run");
    }
    // Every shard is open at once: as many descriptors as the system lets
    // this process have.
    struct rlimit lim;
    // Raises the soft limit to the hard one, which an ordinary process may do. A failure is
    // ignored here, since too low a limit shows up as a failed open in the loop below.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::vector<int> fds;
    for (const std::string &name : o.files) {
        int fd = open_regular(name, O_RDONLY);
        if (fd == NOT_REGULAR)
            fail(EXIT_FILE, name + " is not a regular file");
        if (fd < 0)
            fail(EXIT_FILE, "cannot read " + name + ": " + errno_text());
        fds.push_back(fd);
    }
    // Rewinds the shard's one descriptor for each new reader, because a shard is read more than
    // once. Readers of the same shard share its file offset, so one must be finished with before
    // the next is opened. The reader does not close the descriptor.
    auto open_shard = [&](size_t i, std::string &error) -> std::unique_ptr<results_reader> {
        if (lseek(fds[i], 0, SEEK_SET) < 0) {
            error = "cannot read " + o.files[i] + ": " + errno_text();
            return nullptr;
        }
        return std::make_unique<results_reader>(fds[i]);
    };
    // A shard run again continues its results but covers only the seeds
    // of its last run: coverage of fewer seeds than the results is refused.
    auto coverage_matches = [&](const totals_t &totals) -> bool {
        if (o.coverage.empty())
            return true;
        // The coverage is of the results' campaign: its header names the
        // same version, count, draw, seeds and pool.
        std::string why;
        // The header of the first shard stands for them all, as this runs after merge_shards has
        // accepted the files as one campaign.
        std::unique_ptr<results_reader> first = open_shard(0, why);
        if (first && !first->header(why))
            first.reset();
        if (!first) {
            fprintf(stderr, "%s: %s\n", PROGRAM, why.c_str());
            return false;
        }
        const file_state &st = first->state();
        const coverage::stamp &s = merged_coverage.s;
        // Names the first fact that differs, or is null when they agree. The searches include the
        // line ends so that a whole line must match: without the closing one, version 1a2b would
        // be found in a header with 1a2b3c4. A header without a generator line means the classic
        // draw.
        const char *differs =
            st.campaign.nr_insns != s.nr_insns ? "count of templates"
            : st.campaign.first != s.seeds[0].first || st.campaign.count != s.seeds[0].count ? "seeds"
            : st.header.find("\n# version " + s.version + "\n") == std::string::npos ? "version"
            : (st.header.find("\n# generator wide\n") != std::string::npos) != (s.generator == generator_t::wide)
                ? "generator"
            : st.header.find("\n" + coverage::pool_line(s.pool)) == std::string::npos ? "pool"
                                                                                     : nullptr;
        if (differs) {
            fprintf(stderr, "%s: the shards' coverage is not of their campaign: its %s differs from %s's\n",
                    PROGRAM, differs, o.files[0].c_str());
            return false;
        }
        // Example: four shards of 250 seeds, each stopped after 200 and continued, have coverage
        // of 50 seeds each, so 200 against 1000 in the results, and the coverage is refused.
        if (merged_coverage.t->tests != totals.tests) {
            fprintf(stderr, "%s: the shards' coverage covers %llu of their %llu seeds (a shard that "
                            "was continued covers only the seeds of its last run); no coverage written\n",
                    PROGRAM, static_cast<unsigned long long>(merged_coverage.t->tests),
                    static_cast<unsigned long long>(totals.tests));
            return false;
        }
        return true;
    };
    auto write_merged_coverage = [&] {
        if (!o.coverage.empty())
            write_coverage(o, merged_coverage);
    };
    totals_t totals;
    std::string error;
    if (o.out.empty()) {
        auto to_stdout = [](std::string_view text, std::string &why) {
            if (write_all(STDOUT_FILENO, text.data(), text.size()))
                return true;
            if (is_reader_gone(STDOUT_FILENO, errno))
                end_reader_gone();
            why = "cannot write the standard output: " + errno_text();
            return false;
        };
        if (!merge_shards(o.files, open_shard, to_stdout, nullptr, totals, error))
            fail(EXIT_FILE, error);
        // The merged text has already gone out here, so a mismatch shows in the exit status and on
        // standard error, and no coverage is written.
        if (!coverage_matches(totals))
            return EXIT_FILE;
        write_merged_coverage();
        return totals.differences ? EXIT_DIFFERENCES : EXIT_OK;
    }

    staged_file staged;
    // The merged text goes to a staged file, leaving OUT as it was until staged_commit. The
    // failure paths from here on discard the staged file before fail(), which does not come back
    // to do it.
    if (int err = staged_create(staged, o.out.c_str()))
        fail(EXIT_FILE, "cannot write " + o.out + ": " + strerror(err));
    long written = 0;
    auto to_staged = [&](std::string_view text, std::string &why) {
        // Pieces are written at an explicit offset; written moves on after a success, so it is
        // both the length so far and the place of the next piece.
        if (int err = write_all_at(staged.fd, text.data(), text.size(), written)) {
            why = "cannot write " + o.out + ": " + strerror(err);
            return false;
        }
        written += static_cast<long>(text.size());
        return true;
    };
    std::vector<uint64_t> differing;
    if (!merge_shards(o.files, open_shard, to_staged, &differing, totals, error)) {
        staged_discard(staged);
        fail(EXIT_FILE, error);
    }
    // Checked before any report or coverage file is written, so a mismatch leaves the files in
    // place untouched.
    if (!coverage_matches(totals)) {
        staged_discard(staged);
        return EXIT_FILE;
    }
    // The shards' reports, if they were located, into OUT.diverged, which is
    // in place before OUT is.
    std::vector<std::string> report_names, report_texts;
    bool located = false;
    for (const std::string &name : o.files) {
        report_names.push_back(name + ".diverged");
        // An entry is added even for a shard without a reports file, so that names and texts keep
        // the same index; its text stays empty.
        report_texts.emplace_back();
        int fd = open_regular(report_names.back(), O_RDONLY);
        if (fd == -1 && errno == ENOENT)
            continue;
        if (fd < 0 || !read_all(fd, report_texts.back())) {
            // The reason is put together before the staged file is discarded, as later calls can
            // change errno.
            error = fd == NOT_REGULAR ? report_names.back() + " is not a regular file"
                                      : "cannot read " + report_names.back() + ": " + errno_text();
            staged_discard(staged);
            fail(EXIT_FILE, error);
        }
        close(fd);
        located = true;
    }
    std::string reports;
    // merge_reports gets the differing seeds found by the merge and picks one block for each; a
    // refusal there happens before OUT.diverged is written.
    if (located && (!merge_reports(differing, report_names, report_texts, reports, error) ||
                    !write_named(o.out + ".diverged", reports, error))) {
        staged_discard(staged);
        fail(EXIT_FILE, error);
    }
    write_merged_coverage();
    if (int err = staged_commit(staged))
        fail(EXIT_FILE, "cannot write " + o.out + ": " + strerror(err));
    if (located)
        write_summary(o.out);
    // read_back opens OUT by name, so this has to follow the commit. The lambda gathers the facts
    // just when a CI file is wanted, with 0 seconds since no seeds were run.
    if (!o.junit.empty() || !o.json.empty())
        write_ci_files(o, [&] {
            ci_facts f = facts_of(o, 0);
            read_back(o.out, located ? o.out + ".diverged" : "", f);
            return f;
        }());
    if (lock_fd >= 0)
        close(lock_fd);
    return totals.differences ? EXIT_DIFFERENCES : EXIT_OK;
}

namespace {

// The summary of FILE.diverged, or the end of the program with its reason.
std::string summary_of(const std::string &file)
{
    const std::string name = file + ".diverged";
    std::string text, summary, error;
    int fd = open_regular(name, O_RDONLY);
    if (fd == NOT_REGULAR)
        fail(EXIT_FILE, name + " is not a regular file");
    if (fd < 0 || !read_all(fd, text))
        fail(EXIT_FILE, "cannot read " + name + ": " + errno_text());
    close(fd);
    // reports_summary refuses text that is not whole blocks, so a reports file with a cut end
    // gives an error and not a partial summary.
    if (!reports_summary(text, summary, error))
        fail(EXIT_FILE, name + ": " + error);
    return summary;
}

} // namespace

void write_summary(const std::string &file)
{
    std::string error;
    // summary_of runs before write_named is entered, so a bad reports file ends the program with
    // FILE.summary untouched.
    if (!write_named(file + ".summary", summary_of(file), error))
        fail(EXIT_FILE, error);
}

// Prints to standard output the same text that write_summary puts into FILE.summary. The options
// are checked first, since files[0] needs a file to have been named.
int run_summary(const options &o)
{
    check_summary_options(o);
    const std::string summary = summary_of(o.files[0]);
    if (!write_all(STDOUT_FILENO, summary.data(), summary.size()))
        fail(EXIT_FILE, "cannot write the standard output: " + errno_text());
    return EXIT_OK;
}

} // namespace campaign
