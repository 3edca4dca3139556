/*
 * Turns the command line into one options record and refuses combinations that do not fit
 * together. A single table describes the options: its handlers write into the record and check
 * each value by itself, and the help text is printed from the same table. parse_command_line runs
 * the table over the arguments and then copies in what the handlers do not store, such as the
 * operands and the COMMAND words. Rules that span several options wait for the check functions,
 * one for each kind of operation, so they need a filled record and do not depend on the order in
 * which options were typed. Each problem ends in fail with EXIT_USAGE, and the first one found is
 * the one reported.
 */
#include "campaign/options.h"

#include <cstdio>
#include <string_view>

#include "campaign/program.h"
#include "find/dut.h" // parse_timeout
#include "find/placeholders.h"
#include "base/tool_options.h"

namespace campaign {

namespace {

// Gives an empty string when the value parsed into `out`, else the message for the user. Callers
// test the result for emptiness before they check a range, so that a malformed number is reported
// as malformed and not as out of range.
std::string need_number(const char *value, uint64_t &out, const char *what)
{
    if (!parse_u64(value, out))
        return std::string("malformed ") + what + " '" + value + "' (a decimal number)";
    return "";
}

// An argument of the --dut COMMAND, which the results header names on one
// line: a line end or any other control character cannot go there.
std::string check_dut_argument(const std::string &arg, size_t index, const std::string &option)
{
    // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 names, pass: as a
    // signed char they would be negative and so count as below 0x20.
    for (unsigned char c : arg)
        if (c < 0x20 || c == 0x7f) {
            // The text is four characters and the terminator, as "0x09" for a tab, since an
            // unsigned char never needs more than two hex digits.
            char code[8];
            snprintf(code, sizeof code, "0x%02x", c);
            // `index` counts from 0 and the message from 1, so the program name of COMMAND is word
            // 1.
            return "word " + std::to_string(index + 1) + " of the " + option + " COMMAND holds the control character " +
                   code + ", which the results header cannot hold";
        }
    return "";
}

// The options, in the order --help lists them, each writing into `o`.
std::vector<tool_option> option_table(options &o)
{
    // The handlers hold a reference to `o`, so the record must outlive the table and must not be
    // moved while the table is in use. A handler returns an empty string to accept its value, or
    // else the error text. The entries with no handler (the rest, help and version roles) leave
    // nothing in `o` by themselves; parse_command_line takes their results from the parsed
    // arguments.
    return {
        {"--seeds", "FIRST:COUNT", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.have_seeds = true;
             if (!parse_seeds(v, o.first, o.count))
                 return std::string("malformed --seeds '") + v + "' (FIRST:COUNT, both decimal)";
             // The generator takes 32-bit seeds: a larger one would silently
             // repeat the test case of its low 32 bits.
             constexpr uint64_t last_seed = UINT32_MAX;
             // The last seed is first + count - 1, but the test subtracts instead, so that a huge
             // count cannot wrap around and pass. 4294967295:1 is accepted (0 > 0 is false) and
             // 4294967295:2 is refused (1 > 0). The order matters: `first` must be known to be in
             // range before it is subtracted, and a count of 0 must be set aside before 1 is taken
             // from it.
             if (o.first > last_seed || (o.count > 0 && o.count - 1 > last_seed - o.first))
                 return std::string("--seeds ") + v + " goes beyond seed " + std::to_string(last_seed) +
                        " (the generator takes 32-bit seeds)";
             return "";
         },
         nullptr, "the seeds FIRST, FIRST+1, ..., COUNT of them, all at most 4294967295"},
        {"--insns", "N", tool_option::role::value,
         [&o](const char *v) -> std::string {
             // 0 is a valid count of templates, so the number alone cannot tell whether the option
             // was given; check_campaign_options asks this flag instead.
             o.have_insns = true;
             std::string e = need_number(v, o.nr_insns, "--insns");
             if (e.empty() && o.nr_insns > MAX_INSNS)
                 e = "--insns " + std::string(v) + " is above the largest count, " +
                     std::to_string(MAX_INSNS);
             return e;
         },
         nullptr, "templates per test case (0 to 8192)"},
        {"--jobs", "J", tool_option::role::value,
         [&o](const char *v) -> std::string {
             std::string e = need_number(v, o.jobs, "--jobs");
             // 0 is refused here, which lets has_run_option read a nonzero `jobs` as "the option
             // was given" without a separate flag.
             if (e.empty() && (o.jobs == 0 || o.jobs > 4096))
                 e = "--jobs " + std::string(v) + " is not between 1 and 4096";
             return e;
         },
         nullptr, "worker processes (default: the online processors)"},
        {"--enable", "PATTERN", tool_option::role::value,
         [&o](const char *v) -> std::string {
             // --enable and --disable append to the same list, true for on and false for off, so
             // their relative order is kept. Two separate lists would lose whether a pattern was
             // switched off before or after another was switched on.
             o.pool_changes.emplace_back(true, v);
             return "";
         },
         nullptr, "switch templates on, as the shell's enable"},
        {"--disable", "PATTERN", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.pool_changes.emplace_back(false, v);
             return "";
         },
         nullptr, "switch templates off, as the shell's disable"},
        {"--out", "FILE", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.out = v;
             // Refusing an empty name keeps one rule for the checks below: an empty `out` means
             // that --out was not given. The images, coverage, junit and json options follow the
             // same rule.
             return o.out.empty() ? "--out needs a file name" : "";
         },
         nullptr, "write the results to FILE, continuing it if it holds this campaign"},
        {"--shard", "I/K", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.have_shard = true;
             if (!parse_shard(v, o.shard))
                 return std::string("malformed --shard '") + v + "' (I/K with 0 <= I < K)";
             return "";
         },
         nullptr, "run only the seeds whose offset is I modulo K"},
        {"--compare", nullptr, tool_option::role::flag,
         [&o](const char *) -> std::string {
             o.compare = true;
             return "";
         },
         nullptr, "also run each test case on the model and mark the seeds that differ (POWER build)"},
        {"--dut", "COMMAND...", tool_option::role::rest, nullptr, nullptr,
         "run each image through COMMAND and compare with the model (model build); its words hold no control characters"},
        {"--dut-serve", "COMMAND...", tool_option::role::rest, nullptr, nullptr,
         "as --dut, with one process of COMMAND serving every image of a worker (the README's protocol)"},
        {"--timeout", "SECONDS", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.have_timeout = true;
             // The text is kept as typed beside the parsed value.
             o.timeout_text = v;
             if (!parse_timeout(v, &o.timeout))
                 return std::string("malformed --timeout '") + v + "' (seconds above 0)";
             return "";
         },
         nullptr, "a run of the --dut COMMAND longer than this gives no result (default: 4 times the run without templates, scaled, at least 60)"},
        {"--locate", nullptr, tool_option::role::flag,
         [&o](const char *) -> std::string {
             o.locate = true;
             return "";
         },
         nullptr, "locate each difference, into FILE.diverged (and its summary, FILE.summary)"},
        {"--window", "K", tool_option::role::value,
         [&o](const char *v) -> std::string {
             // A window of 0 is allowed, so this flag, not the value, tells the checks that the
             // option was used.
             o.have_window = true;
             std::string e = need_number(v, o.window, "--window");
             if (e.empty() && o.window > MAX_WINDOW)
                 e = "--window " + std::string(v) + " is not between 0 and " + std::to_string(MAX_WINDOW);
             return e;
         },
         nullptr, "with --locate: each report shows the model's last K trace lines before the instruction"},
        {"--images", "DIR", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.images = v;
             return o.images.empty() ? "--images needs a directory" : "";
         },
         nullptr, "write the images of the differing seeds to DIR"},
        {"--images-all", nullptr, tool_option::role::flag,
         [&o](const char *) -> std::string {
             o.images_all = true;
             return "";
         },
         nullptr, "with --images: the images of every seed"},
        {"--hex-width", "W", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.have_hex_width = true;
             uint64_t w = 0;
             std::string e = need_number(v, w, "--hex-width");
             // The test is made on the full 64-bit number, before the cast below narrows it:
             // 4294967328 (2 to the 32nd, plus 32) would otherwise become 32 where unsigned has 32
             // bits, and pass as a valid width.
             if (e.empty() && w != 32 && w != 64)
                 e = "--hex-width " + std::string(v) + " is not 32 or 64";
             o.hex_width = static_cast<unsigned>(w);
             return e;
         },
         nullptr, "with --images: the words of SEED.hex, 64 (default) or 32 bits"},
        {"--generator", "NAME", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.have_generator = true;
             if (!parse_generator(v, &o.generator))
                 return std::string("unknown generator '") + v + "' (classic or wide)";
             return "";
         },
         nullptr, "draw the test cases with the classic (default) or the wide generator"},
        {"--profile", "NAME", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.have_profile = true;
             if (!parse_profile(v, &o.profile))
                 return std::string("unknown profile '") + v + "' (power9 or portable)";
             return "";
         },
         nullptr, "power9 (default), or portable: only what the ISA defines, for a core that is not a POWER9"},
        {"--coverage", "FILE", tool_option::role::value,
         [&o](const char *v) -> std::string {
             // The same field serves a campaign, --merge and --merge-coverage as the place where
             // coverage goes; --coverage-diff and --summary refuse it.
             o.coverage = v;
             return o.coverage.empty() ? "--coverage needs a file name" : "";
         },
         nullptr, "record what the seeds run exercised: FILE (a table), FILE.html (a page) and FILE.counts (the counts); model build"},
        {"--progress-interval", "S", tool_option::role::value,
         [&o](const char *v) -> std::string {
             // 0 is a meaningful value here (no progress lines), hence the separate flag for
             // has_run_option.
             o.have_progress_interval = true;
             return need_number(v, o.progress_interval, "--progress-interval");
         },
         nullptr, "when standard error is no terminal, a progress line every S seconds (60; 0: none)"},
        {"--junit", "FILE", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.junit = v;
             return o.junit.empty() ? "--junit needs a file name" : "";
         },
         nullptr, "also write the results as a JUnit XML report to FILE"},
        {"--json", "FILE", tool_option::role::value,
         [&o](const char *v) -> std::string {
             o.json = v;
             return o.json.empty() ? "--json needs a file name" : "";
         },
         nullptr, "also write the totals, the header and the differing seeds as JSON to FILE"},
        {"--merge", nullptr, tool_option::role::flag,
         [&o](const char *) -> std::string {
             o.merge = true;
             return "";
         },
         nullptr, "merge the shard files FILE... into one results file (with --coverage F: their coverage too)"},
        {"--merge-coverage", nullptr, tool_option::role::flag,
         [&o](const char *) -> std::string {
             o.merge_coverage = true;
             return "";
         },
         nullptr, "add the coverage counts files FILE... of runs of one pool into --coverage F"},
        {"--coverage-diff", nullptr, tool_option::role::flag,
         [&o](const char *) -> std::string {
             o.coverage_diff = true;
             return "";
         },
         nullptr, "compare the coverage counts files A B; with --out PAGE also as a page"},
        {"--summary", nullptr, tool_option::role::flag,
         [&o](const char *) -> std::string {
             o.summary = true;
             return "";
         },
         nullptr, "print the summary of FILE.diverged for the results file FILE"},
        {"--help", nullptr, tool_option::role::help, nullptr, "-h", "print this help"},
        {"--version", nullptr, tool_option::role::version, nullptr, nullptr, "print the source revision"},
    };
}

} // namespace

// Prints the usage forms, one line for each table entry, and the exit statuses. An option added to
// the table shows up here by itself, but a new form of use or exit status has to be added to the
// text by hand.
void print_help()
{
    printf("Usage: %s --seeds FIRST:COUNT --insns N [OPTION]...\n"
           "       %s --merge FILE... [--out FILE] [--coverage F]\n"
           "       %s --merge-coverage FILE.counts... --coverage F\n"
           "       %s --coverage-diff A.counts B.counts [--out PAGE]\n"
           "       %s --summary FILE\n"
           "Runs the seeds on the %s and writes one result line per seed, in seed order.\n\n",
           PROGRAM, PROGRAM, PROGRAM, PROGRAM, PROGRAM, MODEL_BUILD ? "built-in model" : "host processor");
    // The table needs a record to bind its handlers to, but none of them is called here, so this
    // one is only a place holder and is thrown away.
    options scratch;
    for (const tool_option &o : option_table(scratch)) {
        // `alias` and `arg` may be null, and a std::string must not be built from a null pointer,
        // so each is tested first. The results look like "-h, --help" and "--seeds FIRST:COUNT".
        std::string left = (o.alias ? std::string(o.alias) + ", " : std::string()) + o.name +
                           (o.arg ? std::string(" ") + o.arg : "");
        // The left column is padded to 24 characters but not cut: a longer entry would push its
        // help text to the right.
        printf("  %-24s %s\n", left.c_str(), o.help);
    }
    printf("\nExit status: 0 complete, 1 complete and seeds differed, 2 a wrong command line,\n"
           "3 a file cannot be opened, read, written or merged, or the --dut COMMAND cannot run,\n"
           "4 a worker failed, 128 + N when ended by signal N (a closed standard output: 141).\n");
}

// Fills the record and checks values one by one, but not whether the options fit together: the
// caller still has to run the check function for the chosen operation. Help and version are only
// noted in the record, not acted on.
options parse_command_line(int argc, char **argv)
{
    options o;
    // The handlers write straight into the `o` that is returned, so it is declared before the
    // table and filled while the arguments are parsed.
    const std::vector<tool_option> table = option_table(o);
    tool_args a = parse_tool_args(argc, argv, table, {double_dash_option, true, false});
    if (a.error != tool_args::fault::none)
        fail(EXIT_USAGE, fault_words(a));
    o.files = a.operands;
    // Keeps the whole command line, program name included, as one text. The words are joined by
    // single blanks without quoting, so it is meant to be read and not split into arguments again.
    for (int i = 0; i < argc; i++) {
        if (i)
            o.command += ' ';
        o.command += argv[i];
    }
    o.help = a.help;
    o.version = a.version;
    if (a.rest_option) {
        o.dut = a.rest;
        // Both options store their words in `dut`, and this flag alone tells them apart. The
        // string_view makes it a comparison of characters; comparing the bare pointers would
        // compare addresses.
        o.dut_serve = std::string_view(a.rest_option->name) == "--dut-serve";
        // An empty COMMAND is refused here, so that later an empty `dut` can only mean that
        // neither option was given.
        if (o.dut.empty())
            fail(EXIT_USAGE, a.name + " needs a command");
        for (size_t k = 0; k < o.dut.size(); k++)
            if (std::string e = check_dut_argument(o.dut[k], k, a.rest_option->name); !e.empty())
                fail(EXIT_USAGE, e);
    }
    return o;
}

// Checks a run of seeds. Later tests lean on earlier ones, so their order is part of the logic,
// and it also decides which message a user with several mistakes sees.
void check_campaign_options(const options &o)
{
    if (!o.have_seeds)
        fail(EXIT_USAGE, "--seeds FIRST:COUNT is required");
    if (!o.have_insns)
        fail(EXIT_USAGE, "--insns N is required");
    if (!o.files.empty())
        fail(EXIT_USAGE, "unexpected argument '" + o.files[0] + "' (files go with --merge, --merge-coverage or --coverage-diff)");
    if (o.compare && MODEL_BUILD)
        fail(EXIT_USAGE, "--compare needs the POWER build: the model build has no host processor "
                         "to compare with the model (use --dut COMMAND)");
    if (!o.dut.empty() && !MODEL_BUILD)
        fail(EXIT_USAGE, std::string(o.dut_serve ? "--dut-serve" : "--dut") +
                             " needs the model build: it compares COMMAND's results with the "
                             "model's");
    // One served process handles many images, so its words cannot name a file that belongs to a
    // single run. Plain --dut is not held to this.
    if (o.dut_serve && names_a_run_file(o.dut))
        fail(EXIT_USAGE, SERVED_NAMES_A_FILE);
    // True when something is there to compare with, without which no seed can be found to differ.
    // After the build tests above, only --dut can make it true in the model build and only
    // --compare in the POWER build, which is why the messages below name just the one option that
    // would help.
    const bool checks = o.compare || !o.dut.empty();
    if (o.locate && !checks)
        fail(EXIT_USAGE, std::string("--locate needs ") + (MODEL_BUILD ? "--dut COMMAND" : "--compare"));
    if (o.locate && o.out.empty())
        fail(EXIT_USAGE, "--locate needs --out FILE: the reports go to FILE.diverged");
    if (o.have_timeout && o.dut.empty())
        fail(EXIT_USAGE, "--timeout is for --dut COMMAND");
    if (o.have_window && !o.locate)
        fail(EXIT_USAGE, "--window is for --locate");
    if (o.summary)
        fail(EXIT_USAGE, "--summary takes only the results file");
    if (o.images_all && o.images.empty())
        fail(EXIT_USAGE, "--images-all needs --images DIR");
    if (o.have_hex_width && o.images.empty())
        fail(EXIT_USAGE, "--hex-width needs --images DIR");
    // Without a comparison no seed counts as differing, so --images DIR alone would have nothing
    // to write. --images-all lifts the need, since it does not depend on the outcome of a seed.
    if (!o.images.empty() && !o.images_all && !checks)
        fail(EXIT_USAGE, std::string("--images DIR writes the differing seeds' images, which need ") +
                             (MODEL_BUILD ? "--dut COMMAND" : "--compare") +
                             "; add --images-all for every seed's");
    if (!o.coverage.empty() && !MODEL_BUILD)
        fail(EXIT_USAGE, "--coverage needs the model build: it runs each test case on the model "
                         "an instruction at a time");
}

namespace {

// An option of a campaign run, which the file operations do not take.
bool has_run_option(const options &o)
{
    // A new option for runs must be added here, or the file operations will accept it and ignore
    // it. Options whose value may be 0 or a default are tested by their have_ flag, the others by
    // the value itself. --out, --coverage, --junit and --json are left out on purpose, because
    // some file operations take them; each check below tests those for itself.
    return o.have_seeds || o.have_insns || o.have_shard || !o.pool_changes.empty() || o.compare ||
           !o.dut.empty() || o.locate || !o.images.empty() || o.images_all || o.jobs ||
           o.have_generator || o.have_profile || o.have_timeout || o.have_progress_interval ||
           o.have_window || o.have_hex_width;
}

} // namespace

// Checks --merge, the file operation that takes the most: --out, --coverage, --junit and --json
// are all let through. One shard file is enough, and --out may be missing as long as no report is
// asked for.
void check_merge_options(const options &o)
{
    if (o.files.empty())
        fail(EXIT_USAGE, "--merge needs the shard files");
    if (has_run_option(o) || o.merge_coverage || o.coverage_diff || o.summary)
        fail(EXIT_USAGE, "--merge takes only the files and --out, and --coverage F for the shards' coverage, "
                         "--junit and --json");
    if ((!o.junit.empty() || !o.json.empty()) && o.out.empty())
        fail(EXIT_USAGE, "--merge with --junit or --json needs --out FILE: the reports describe it");
}

void check_merge_coverage_options(const options &o)
{
    if (o.files.empty())
        fail(EXIT_USAGE, "--merge-coverage needs the counts files");
    // Here --coverage names the output and the operands are the inputs, so without it the sum
    // would have nowhere to go. --out is refused below for the same reason.
    if (o.coverage.empty())
        fail(EXIT_USAGE, "--merge-coverage needs --coverage F, where the merged coverage goes");
    if (has_run_option(o) || !o.out.empty() || o.coverage_diff || !o.junit.empty() || !o.json.empty())
        fail(EXIT_USAGE, "--merge-coverage takes only the counts files and --coverage F");
}

void check_coverage_diff_options(const options &o)
{
    // Exactly two, and their order counts: the operands stay as typed, the first being A and the
    // second B.
    if (o.files.size() != 2)
        fail(EXIT_USAGE, "--coverage-diff needs two counts files, A and B");
    // --out is not tested because it is allowed here, where it names the page and not a results
    // file.
    if (has_run_option(o) || !o.coverage.empty() || !o.junit.empty() || !o.json.empty())
        fail(EXIT_USAGE, "--coverage-diff takes only the two counts files and --out PAGE");
}

void check_summary_options(const options &o)
{
    if (o.files.size() != 1)
        fail(EXIT_USAGE, "--summary needs one results file");
    // --out is refused, unlike in a merge, because the summary is printed. Testing the flags of
    // the other operations keeps a line that asks for two of them from quietly doing only this
    // one.
    if (has_run_option(o) || !o.coverage.empty() || o.merge || o.merge_coverage || o.coverage_diff ||
        !o.out.empty())
        fail(EXIT_USAGE, "--summary takes only the results file");
}

} // namespace campaign
