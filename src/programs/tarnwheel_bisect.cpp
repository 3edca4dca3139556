// tarnwheel-bisect: finds where a processor that runs memory images parts
// ways with the model.
//
//     tarnwheel-bisect [options] SEED NR_INSNS -- COMMAND [ARG...]
//
// COMMAND runs one image (its path is appended, or replaces an argument
// "{}") on the processor under test and prints the final registers in
// FILE.out's format.  The program writes the images of the counts it needs,
// compares each result with the model's, bisects over the count (diverge.h),
// runs the counts the answer rests on again and prints the divergence
// report, or that the processor under test is not deterministic.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run/backend.h"
#include "find/diverge.h"
#include "find/dut.h"
#include "find/dut_jobs.h"
#include "find/dut_serve.h"
#include "find/probe.h"
#include "find/placeholders.h"
#include "gen/generate.h"
#include "files/junit.h"
#include "files/outfile.h"
#include "run/image_formats.h"
#include "files/staged_file.h"
#include "base/decimal.h"
#include "base/revision.h"
#include "base/signals.h"
#include "base/tool_options.h"

namespace {

constexpr int EXIT_AGREE = 0;
constexpr int EXIT_FOUND = 1;
constexpr int EXIT_USAGE = TOOL_EXIT_USAGE; // as in every tool
constexpr int EXIT_COMMAND = 3;
constexpr int EXIT_FILES = 4;
constexpr int EXIT_OUTPUT = 5;
constexpr int EXIT_UNSTEADY = 6;

const char *const usage_text =
    "usage: tarnwheel-bisect [options] SEED NR_INSNS -- COMMAND [ARG...]\n"
    "Runs COMMAND on the memory images of test cases of 0 to NR_INSNS templates\n"
    "(the image's path appended, or in place of an argument {}; {bin}, {hex},\n"
    "{hex32}, {elf}, {out} in an argument are the paths of the image's forms and\n"
    "the model's registers, written for the run), compares the\n"
    "registers it prints (FILE.out's format) with the model's and reports the\n"
    "template where the two part ways.\n"
    "  --timeout SECONDS    a run of COMMAND longer than this is a failed run\n"
    "                       (default: 4 times the run of count 0, scaled, at least 60)\n"
    "  --keep DIR           keep the images and COMMAND's outputs in DIR\n"
    "  --reproducer PREFIX  also write PREFIX.bin and PREFIX.out for the template,\n"
    "                       and PREFIX.hex ($readmemh) and PREFIX.elf\n"
    "  --hex-width 32|64    the words of PREFIX.hex: 64 (default) or 32 bits\n"
    "  --window K           also the model's last K trace lines before the template's\n"
    "                       instruction, and its own (0 to 100)\n"
    "  --generator classic|wide  how the test cases are drawn (classic)\n"
    "  --profile power9|portable  portable: only what the ISA defines (power9)\n"
    "  --disable PATTERN    take templates out of the pool (NAME or PREFIX*)\n"
    "  --enable PATTERN     put templates back into the pool\n"
    "  --dut-serve COMMAND [ARG...]  in place of -- COMMAND: one process of COMMAND\n"
    "                       serves every image, a request line each (see the README)\n"
    "  --jobs J             run J images at once, J processes of COMMAND (or J served\n"
    "                       ones): rounds of J counts (1 to 32; 1)\n"
    "  --junit FILE         also write the outcome as a JUnit XML report to FILE\n"
    "  -h, --help           this text\n"
    "  --version            the source revision\n"
    "Exit status: 0 nothing to find, 1 found, 2 a wrong command line, 3 COMMAND\n"
    "cannot run or fails already at count 0, 4 a file cannot be written, 5 the\n"
    "standard output cannot be written, 6 the processor under test is not\n"
    "deterministic (the counts the answer rests on ran again and it did not hold;\n"
    "the report says which), 128 + N when ended by signal N.\n";

[[noreturn]] void bad_usage(const std::string &why)
{
    fprintf(stderr, "tarnwheel-bisect: %s\n", why.c_str());
    exit(EXIT_USAGE);
}

// A decimal number of at most `max`: digits only, no blank or sign.
bool parse_number(const char *s, uint64_t max, uint64_t &v)
{
    return parse_u64(s, v) && v <= max;
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

// The directory of this run's files, removed at the end unless they are to
// be kept.
struct workspace {
    std::string dir;
    bool keep = false;
    bool made_dir = false;

    void clean(const std::vector<std::string> &files)
    {
        if (keep)
            return;
        for (const std::string &f : files)
            unlink(f.c_str());
        if (made_dir)
            rmdir(dir.c_str());
    }
};

// A file written whole under a temporary name and renamed over `path`, so
// that a symlink there is replaced, not followed.  "" or why it failed.
std::string write_bytes(const std::string &path, const void *data, size_t size)
{
    int err = write_staged(path.c_str(), data, size);
    return err ? path + ": " + strerror(err) : "";
}

// --junit FILE: the search's outcome as one test case.  "" or why the
// file cannot be written.
struct junit_out {
    std::string path;
    junit_suite suite;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    std::string write(junit_case c)
    {
        if (path.empty())
            return "";
        suite.seconds = c.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        suite.cases = {c};
        std::string xml = junit_xml(suite);
        return write_bytes(path, xml.data(), xml.size());
    }
};

// The standard output: the report and what follows it.  Written as it
// comes (so that it keeps its place among the lines on standard error);
// the first error is kept for the end.
int output_error = 0;

void put_out(const char *text, size_t len)
{
    while (len && !output_error) {
        ssize_t n = write(STDOUT_FILENO, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            output_error = n < 0 ? errno : EIO;
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void put_out(const std::string &text) { put_out(text.data(), text.size()); }

// The status to end with: `status`, unless the standard output failed.
int finish(int status)
{
    if (!output_error)
        return status;
    fprintf(stderr, "tarnwheel-bisect: cannot write the standard output: %s\n",
            strerror(output_error));
    return EXIT_OUTPUT;
}

// An ending signal: COMMAND's processes and what they left go, and the
// temporary directory (not a --keep one), then the program ends with
// 128 + the signal, as a shell reports it.  The directory's path is set
// by make_scratch_dir (empty for a --keep directory).
char temp_dir_path[4096];

extern "C" void on_ending_signal(int sig) { end_by_signal(sig, temp_dir_path); }


} // namespace

int main(int argc, char **argv)
{
    dut_command cmd;
    cmd.timeout_seconds = DUT_TIMEOUT_FLOOR;
    cmd.scaled_timeout = true; // until --timeout gives one
    std::string keep_dir, reproducer;
    std::vector<std::string> positional;
    std::vector<std::pair<bool, std::string>> pool_changes;
    generator_t gen = generator_t::classic;
    profile_t profile = profile_t::power9;
    junit_out junit;
    unsigned hex_width = 64;
    std::string timeout_option; // as given, for the report's rerun line
    uint64_t window = 0;
    uint64_t jobs = 1;
    const std::vector<tool_option> options = {
        {"--jobs", "J", tool_option::role::value,
         [&](const char *v) -> std::string {
             if (!parse_number(v, MAX_PROBES, jobs) || jobs == 0)
                 return std::string("--jobs wants a number from 1 to ") + std::to_string(MAX_PROBES) +
                        ", not '" + v + "'";
             return "";
         }},
        {"--hex-width", "W", tool_option::role::value,
         [&](const char *v) -> std::string {
             uint64_t w = 0;
             if (!parse_number(v, 64, w) || (w != 32 && w != 64))
                 return std::string("--hex-width wants 32 or 64, not '") + v + "'";
             hex_width = static_cast<unsigned>(w);
             return "";
         }},
        {"--window", "K", tool_option::role::value,
         [&](const char *v) -> std::string {
             if (!parse_number(v, MAX_WINDOW, window))
                 return std::string("--window wants a number from 0 to ") + std::to_string(MAX_WINDOW) +
                        ", not '" + v + "'";
             return "";
         }},
        {"--timeout", "SECONDS", tool_option::role::value,
         [&](const char *v) -> std::string {
             if (!parse_timeout(v, &cmd.timeout_seconds))
                 return std::string("--timeout wants a number of seconds above 0, not '") + v + "'";
             cmd.scaled_timeout = false;
             timeout_option = shell_words({"--timeout", v});
             return "";
         }},
        {"--generator", "NAME", tool_option::role::value,
         [&](const char *v) -> std::string {
             if (!parse_generator(v, &gen))
                 return std::string("--generator wants classic or wide, not '") + v + "'";
             return "";
         }},
        {"--profile", "NAME", tool_option::role::value,
         [&](const char *v) -> std::string {
             if (!parse_profile(v, &profile))
                 return std::string("--profile wants power9 or portable, not '") + v + "'";
             return "";
         }},
        {"--keep", "DIR", tool_option::role::value,
         [&](const char *v) -> std::string {
             keep_dir = v;
             return keep_dir.empty() ? "--keep wants a directory, not ''" : "";
         }},
        {"--reproducer", "PREFIX", tool_option::role::value,
         [&](const char *v) -> std::string {
             reproducer = v;
             return reproducer.empty() ? "--reproducer wants a file name prefix, not ''" : "";
         }},
        {"--disable", "PATTERN", tool_option::role::value,
         [&](const char *v) -> std::string {
             pool_changes.emplace_back(false, v);
             return "";
         }},
        {"--enable", "PATTERN", tool_option::role::value,
         [&](const char *v) -> std::string {
             pool_changes.emplace_back(true, v);
             return "";
         }},
        {"--dut-serve", "COMMAND...", tool_option::role::rest, nullptr},
        {"--junit", "FILE", tool_option::role::value,
         [&](const char *v) -> std::string {
             junit.path = v;
             return junit.path.empty() ? "--junit wants a file name, not ''" : "";
         }},
        {"--help", nullptr, tool_option::role::help, nullptr, "-h"},
        {"--version", nullptr, tool_option::role::version, nullptr},
    };
    tool_args args = parse_tool_args(argc, argv, options, {dash_letter_option, false, true});
    switch (args.error) {
    case tool_args::fault::none:
        break;
    case tool_args::fault::unknown:
    case tool_args::fault::takes_no_value: // no inline values: not reached
        bad_usage("unknown option " + args.name);
    case tool_args::fault::needs_value:
        bad_usage(args.name + " needs a value");
    case tool_args::fault::refused:
        bad_usage(args.why);
    }
    if (args.help) {
        put_out(usage_text, strlen(usage_text));
        return finish(0);
    }
    if (args.version) {
        put_out(version_line("tarnwheel-bisect"));
        return finish(0);
    }
    positional = args.operands;
    cmd.argv = args.rest;
    if (positional.size() != 2)
        bad_usage("SEED and NR_INSNS are wanted before --");
    const bool serve = args.rest_option != nullptr;
    if (cmd.argv.empty())
        bad_usage(serve ? "no COMMAND after --dut-serve" : "no COMMAND after --");
    if (serve && names_a_run_file(cmd.argv))
        bad_usage(SERVED_NAMES_A_FILE);
    uint64_t seed, count;
    if (!parse_number(positional[0].c_str(), UINT32_MAX, seed))
        bad_usage("SEED must be a number from 0 to 4294967295, not '" + positional[0] + "'");
    if (!parse_number(positional[1].c_str(), MAX_INSNS, count))
        bad_usage("NR_INSNS must be a number from 0 to " + std::to_string(MAX_INSNS) + ", not '" +
                  positional[1] + "'");
    apply_profile(profile);
    for (const auto &[enable, pattern] : pool_changes)
        switch_templates(pattern.c_str(), enable, gen);
    if (!count_is_drawable(count, gen))
        bad_usage("no instruction enabled");
    junit.suite.program = "tarnwheel-bisect";
    junit.suite.name = "tarnwheel-bisect seed " + positional[0] + " insns " + positional[1];
    std::string command_line;
    for (int i = 0; i < argc; i++)
        (command_line += i ? " " : "") += argv[i];
    std::string command_text;
    for (const std::string &a : cmd.argv)
        (command_text += command_text.empty() ? "" : " ") += a;
    junit.suite.properties = {{"command", command_line},
                              {"version", version_text},
                              {"seed", positional[0]},
                              {"insns", positional[1]},
                              {"generator", gen == generator_t::wide ? "wide" : "classic"},
                              {"dut", command_text}};
    const std::string case_name = "seed " + positional[0] + " count " + positional[1];
    // The JUnit file, after the outcome; its failure is a file error.
    auto junit_done = [&](int status, junit_case c) {
        c.name = case_name;
        std::string error = junit.write(c);
        if (error.empty())
            return status;
        fprintf(stderr, "tarnwheel-bisect: cannot write %s\n", error.c_str());
        return status == EXIT_OUTPUT || status == EXIT_COMMAND ? status : EXIT_FILES;
    };

    // COMMAND's own children come to this program when COMMAND ends, to be
    // killed with it; children this process had before (a shell's, handed
    // on through exec) are left alone.
    spare_children();
    become_subreaper();
    // A standard output whose reader is gone is then a write error like
    // any other (its own status), and the temporary directory still goes.
    handle_ending_signals(on_ending_signal);
    workspace ws;
    if (!keep_dir.empty()) {
        ws.dir = keep_dir;
        ws.keep = true;
        if (mkdir(keep_dir.c_str(), 0777) != 0 && errno != EEXIST) {
            fprintf(stderr, "tarnwheel-bisect: cannot make %s: %s\n", keep_dir.c_str(),
                    strerror(errno));
            return EXIT_FILES;
        }
    } else {
        std::string templ;
        if (make_scratch_dir("tarnwheel-bisect", templ, temp_dir_path) < 0) {
            fprintf(stderr, "tarnwheel-bisect: cannot make a directory %s: %s\n", templ.c_str(),
                    strerror(errno));
            return EXIT_FILES;
        }
        ws.dir = templ;
        ws.made_dir = true;
    }

    static dut_server server;
    static dut_count_runner b;
    b.cmd = &cmd;
    if (serve) {
        server.cmd = cmd;
        b.serve = &server;
    }
    b.seed = seed;
    b.gen = gen;
    b.dir = ws.dir;
    b.prefix = "count-";
    b.keep = true; // the images and outputs stay for --keep; clean() removes them otherwise
    b.write_failed = "";
    // With --jobs, rounds of several runs at once.
    static dut_jobs many;
    many.runner = &b;
    many.jobs = jobs;
    const tested_runner tested{run_dut_count, &b, jobs > 1 ? run_dut_counts : nullptr, &many};
    static divergence d;
    find_status st = find_divergence(seed, count, tested, nullptr, d, gen);
    if (st == find_status::diverged)
        st = confirm_divergence(d, tested);
    // Probe images after the search: the store behind a load, the word of a group.
    if (st == find_status::diverged)
        st = run_probes(d, run_dut_image, &b);
    server.stop(); // a served DUT has had its last image
    many.stop();   // and those of the other jobs
    kill_children();
    if (jobs > 1 && (st == find_status::diverged || st == find_status::unsteady)) {
        // The report is the one of a search one run at a time; how the
        // rounds went is told here.
        auto rounds = [](uint64_t n) { return n == 1 ? "round" : "rounds"; };
        fprintf(stderr,
                "tarnwheel-bisect: %" PRIu64 " runs in %" PRIu64 " %s of up to %zu at once, then %" PRIu64
                " again in %" PRIu64 " %s\n",
                d.all_runs, d.rounds, rounds(d.rounds), many.widest, d.check_runs, d.check_rounds,
                rounds(d.check_rounds));
    }
    static char text[65536];
    const std::string command = shell_words(cmd.argv);
    const report_extras extras{command.c_str(), serve, timeout_option.c_str(), window};
    switch (st) {
    case find_status::agree: {
        char line[160];
        snprintf(line, sizeof line,
                 "seed %" PRIu64 ", count %" PRIu64
                 ": the processor under test agrees with the model, nothing to find\n",
                 seed, count);
        put_out(line);
        ws.clean(b.files);
        return finish(junit_done(EXIT_AGREE, {}));
    }
    case find_status::error:
        fprintf(stderr, "tarnwheel-bisect: %s\n", d.tested.note.data());
        ws.clean(b.files);
        return junit_done(!b.file_error ? EXIT_COMMAND : EXIT_FILES,
                          {"", junit_case::outcome::error, "error", d.tested.note.data(),
                           std::string(d.tested.note.data()) + "\n", 0});
    case find_status::zero: {
        const std::string report(text, format_divergence(d, "dut", text));
        fprintf(stderr, "tarnwheel-bisect: COMMAND fails already on the image of count 0\n%s",
                report.c_str());
        ws.clean(b.files);
        return junit_done(EXIT_COMMAND, {"", junit_case::outcome::error, "error",
                                         "COMMAND fails already on the image of count 0", report, 0});
    }
    case find_status::unsteady: {
        // No template to name, and no reproducer of one.
        const std::string report(text, format_divergence(d, "dut", text));
        put_out(report);
        ws.clean(b.files);
        return finish(junit_done(EXIT_UNSTEADY, {"", junit_case::outcome::failure, "not deterministic",
                                                 first_line(report), report, 0}));
    }
    case find_status::diverged:
        break;
    }
    const std::string report(text, format_divergence(d, "dut", text, &extras));
    put_out(report);
    int status = EXIT_FOUND;
    if (!reproducer.empty() && !d.reached) {
        fprintf(stderr, "tarnwheel-bisect: no reproducer: the model does not reach template %" PRIu64
                        "\n", d.k);
    } else if (!reproducer.empty()) {
        static image_t img;
        save_area_t expected{};
        uint64_t templ = 0;
        bool have_out = build_reproducer(d, img, expected, &templ);
        std::string bin = reproducer + ".bin", out = reproducer + ".out";
        std::string hex = reproducer + ".hex", elf = reproducer + ".elf";
        std::string error = write_bytes(bin, img.data(), img.size());
        if (error.empty() && have_out) {
            std::array<char, OUTFILE_TEXT_SIZE> t;
            size_t len = format_outfile(expected, t);
            error = write_bytes(out, t.data(), len);
            if (error.empty())
                put_out("reproducer: " + bin + " " + out + "\n");
        } else if (error.empty()) {
            unlink(out.c_str());
            put_out("reproducer: " + bin + " (the model does not complete it: no " + out + ")\n");
        }
        // The same image for $readmemh and as an ELF file, whose
        // tarnwheel_templates is the template's first word.
        if (error.empty()) {
            std::string text = readmemh_text(img, hex_width);
            error = write_bytes(hex, text.data(), text.size());
        }
        if (error.empty()) {
            std::string bytes = elf_file(img, templ);
            error = write_bytes(elf, bytes.data(), bytes.size());
        }
        if (error.empty())
            put_out("reproducer: " + hex + " " + elf + "\n");
        if (!error.empty()) {
            fprintf(stderr, "tarnwheel-bisect: cannot write %s\n", error.c_str());
            status = EXIT_FILES;
        }
    }
    ws.clean(b.files);
    return finish(junit_done(status, {"", junit_case::outcome::failure, "divergence", first_line(report),
                                      report, 0}));
}
