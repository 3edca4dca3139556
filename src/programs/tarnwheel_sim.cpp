// tarnwheel-sim: runs a batch-mode memory image on the built-in model of the
// processor, as a bare processor does, and prints the final registers in
// the format of FILE.out, so that
//
//     tarnwheel-sim FILE.bin | diff FILE.out -
//
// is the whole check of an image.  With --trace it first prints one line per
// executed instruction: its address, the word, its disassembly, the values
// it read and every register it changed (and, for a load or a store, the
// address and the bytes), for diffing against a core's own trace (trace.h).
// --trace-from K starts that trace at template K of the test case.
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "run/backend.h"
#include "disasm/disasm.h"
#include "gen/generate.h"
#include "run/image.h"
#include "gen/stubs.h"
#include "model/model.h"
#include "files/outfile.h"
#include "base/tool_options.h"
#include "disasm/trace.h"
#include "base/decimal.h"

namespace {

constexpr uint64_t DEFAULT_STEP_LIMIT = 10'000'000;

// Exit statuses.  A fault of the command line has the status it has in
// every tool (tool_options.h).
constexpr int EXIT_USAGE = TOOL_EXIT_USAGE;
constexpr int EXIT_NO_TEMPLATE = 1; // --trace-from names no template of the image
constexpr int EXIT_BAD_IMAGE = 2;
constexpr int EXIT_FAULT = 3;
constexpr int EXIT_LIMIT = 4;
constexpr int EXIT_OUTPUT = 5;

image_t image;

// Standard output failed (a full disk, a closed descriptor): what was
// printed is incomplete, which must not pass for a result.
[[noreturn]] void output_failed(int err)
{
    fprintf(stderr, "tarnwheel-sim: cannot write standard output: %s\n", strerror(err ? err : EIO));
    exit(EXIT_OUTPUT);
}

// Flushes standard output: 0 when everything printed so far has reached
// it, otherwise the error number.
int flush_output()
{
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout))
        return errno ? errno : EIO;
    return 0;
}

const char *const usage_line = "usage: tarnwheel-sim [--trace] [--trace-from K] [--max-steps N] IMAGE\n";

// A fault of the command line: one line, and the usage status.
[[noreturn]] void usage(const std::string &why)
{
    fprintf(stderr, "tarnwheel-sim: %s\n", why.c_str());
    exit(EXIT_USAGE);
}

const char *const help_text =
    "   or: tarnwheel-sim [options] [--generator G] [--disable P]... --seed S --insns N\n"
    "Runs the memory image IMAGE (or the test case it draws) on the model and\n"
    "prints its final registers as FILE.out holds them.\n"
    "  --trace         first a line for each instruction it runs\n"
    "  --trace-from K  the trace from template K on (1 and up; an image of the wide\n"
    "                  draw also wants --seed S and the draw's options)\n"
    "  --seed S        the seed of the test case (with --insns N: draw it, no IMAGE)\n"
    "  --insns N       the templates of the test case to draw\n"
    "  --generator classic|wide, --profile power9|portable, --disable P, --enable P\n"
    "                  the draw and its pool, as for tarnwheel-bisect\n"
    "  --max-steps N   stop after N instructions (10000000)\n"
    "  --serve         run the images named on standard input, a path a line,\n"
    "                  answering each with the path and the registers (or an\n"
    "                  error line), as tarnwheel-bisect --dut-serve asks\n"
    "  -h, --help      this text\n"
    "  --version       the source revision\n"
    "Exit status: 0 the image ran to its end, 1 no template K in the image (of\n"
    "the wide draw: of that seed and pool), 2 a wrong command line or not an image,\n"
    "3 a fault, 4 no end within the steps, 5 the standard output cannot be\n"
    "written.\n";

// A positive decimal count (K > 0 with `nonzero`), no sign.
bool parse_count(const char *s, bool nonzero, uint64_t &out)
{
    char *end;
    errno = 0;
    out = strtoull(s, &end, 10);
    return !(errno || *end || end == s || s[0] == '-' || (nonzero && out == 0));
}

// Reads exactly IMAGE_SIZE bytes into `image`: an empty text, or what is
// wrong ("PATH: why").
std::string read_image(const char *path) { return read_image_file(path, image); }

// Reads exactly IMAGE_SIZE bytes; anything else is reported.
void load_image(const char *path)
{
    std::string why = read_image(path);
    if (!why.empty()) {
        fprintf(stderr, "tarnwheel-sim: %s\n", why.c_str());
        exit(EXIT_BAD_IMAGE);
    }
}

const char *fault_text(model::stop_reason r)
{
    switch (r) {
    case model::stop_reason::illegal:
        return "illegal instruction";
    case model::stop_reason::trap:
        return "trap";
    case model::stop_reason::storage:
        return "storage fault";
    case model::stop_reason::alignment:
        return "alignment fault";
    default:
        return "stop";
    }
}

// How a run that did not reach the final trap stopped, after `count`
// instructions: "illegal instruction at ADDRESS (word WORD) after N
// instructions" and the like.
std::string stop_text(const model::cpu &c, const model::step_result &r)
{
    char text[256];
    uint64_t fetched;
    int n;
    if (r.stop == model::stop_reason::storage && !model::read_memory(c, r.addr, 4, fetched)) {
        // The instruction itself lies outside memory: there is no word.
        n = snprintf(text, sizeof text, "instruction fetch outside memory at %016" PRIx64, r.addr);
    } else {
        n = snprintf(text, sizeof text, "%s at %016" PRIx64 " (word %08" PRIx32 ")", fault_text(r.stop),
                     r.addr, r.word);
        if (r.stop == model::stop_reason::storage || r.stop == model::stop_reason::alignment)
            n += snprintf(text + n, sizeof text - n, ", data address %016" PRIx64, r.data_addr);
    }
    snprintf(text + n, sizeof text - n, " after %" PRIu64 " instructions", c.count);
    return text;
}

// The final registers as FILE.out holds them.
void print_registers(const model::cpu &c)
{
    save_area_t regs = final_registers(c);
    std::array<char, OUTFILE_TEXT_SIZE> text;
    fwrite(text.data(), 1, format_outfile(regs, text), stdout);
}

// Serves images: for each line on standard input, the path of an image, the
// line again and then the registers the image ends with (FILE.out's block,
// whose empty line ends the answer) or "error WHY" when it has none.  Each
// answer is flushed whole.  Ends at the end of standard input (status 0),
// or when standard output cannot be written.
int serve(uint64_t max_steps)
{
    std::string request;
    for (;;) {
        request.clear();
        int ch;
        while ((ch = getchar()) != EOF && ch != '\n')
            request.push_back(static_cast<char>(ch));
        if (ch == EOF && request.empty())
            return 0;
        std::string why = read_image(request.c_str());
        fputs(request.c_str(), stdout);
        putchar('\n');
        if (why.empty()) {
            uint64_t end_trap = image_end_trap(image);
            model::cpu c = image_cpu(image);
            model::step_result r = model::run(c, max_steps, ~0ull);
            if (r.stop == model::stop_reason::limit)
                why = "no end after " + std::to_string(c.count) + " instructions";
            else if (r.stop == model::stop_reason::trap && r.addr == end_trap && end_trap != 0)
                print_registers(c);
            else
                why = stop_text(c, r);
        }
        if (!why.empty())
            printf("error %s\n", why.c_str());
        if (int err = flush_output())
            output_failed(err);
    }
}

} // namespace

int main(int argc, char **argv)
{
    bool trace = false, serving = false;
    uint64_t trace_from = 0;
    uint64_t max_steps = DEFAULT_STEP_LIMIT;
    const char *path = nullptr;
    bool have_seed = false, have_insns = false;
    uint64_t seed = 0, insns = 0;
    generator_t gen = generator_t::classic;
    profile_t profile = profile_t::power9;
    std::vector<std::pair<bool, std::string>> pool_changes;
    const std::vector<tool_option> options = {
        {"--trace", nullptr, tool_option::role::flag,
         [&](const char *) -> std::string {
             trace = true;
             return "";
         }},
        {"--trace-from", "K", tool_option::role::value,
         [&](const char *v) -> std::string {
             trace = true;
             return parse_count(v, true, trace_from)
                        ? ""
                        : std::string("--trace-from wants a template number from 1 up, not '") + v + "'";
         }},
        {"--serve", nullptr, tool_option::role::flag,
         [&](const char *) -> std::string {
             serving = true;
             return "";
         }},
        {"--seed", "S", tool_option::role::value,
         [&](const char *v) -> std::string {
             have_seed = true;
             return parse_u64(v, seed) && seed <= UINT32_MAX ? "" : "bad S";
         }},
        {"--insns", "N", tool_option::role::value,
         [&](const char *v) -> std::string {
             have_insns = true;
             return parse_u64(v, insns) && insns <= MAX_INSNS ? "" : "bad N";
         }},
        {"--generator", "G", tool_option::role::value,
         [&](const char *v) -> std::string { return parse_generator(v, &gen) ? "" : "bad G"; }},
        {"--profile", "NAME", tool_option::role::value,
         [&](const char *v) -> std::string {
             if (!parse_profile(v, &profile))
                 return std::string("--profile wants power9 or portable, not '") + v + "'";
             return "";
         }},
        {"--disable", "P", tool_option::role::value,
         [&](const char *v) -> std::string {
             pool_changes.emplace_back(false, v);
             return "";
         }},
        {"--enable", "P", tool_option::role::value,
         [&](const char *v) -> std::string {
             pool_changes.emplace_back(true, v);
             return "";
         }},
        {"--max-steps", "N", tool_option::role::value,
         [&](const char *v) -> std::string {
             return parse_count(v, false, max_steps)
                        ? ""
                        : std::string("--max-steps wants a number of instructions, not '") + v + "'";
         }},
        {"--help", nullptr, tool_option::role::help, nullptr, "-h"},
        {"--version", nullptr, tool_option::role::version, nullptr},
    };
    tool_args args = parse_tool_args(argc, argv, options, {dash_option, false, false});
    if (args.error != tool_args::fault::none)
        usage(fault_words(args));
    if (args.operands.size() > 1 && !args.help && !args.version)
        usage("unexpected argument '" + args.operands[1] + "' (one IMAGE)");
    if (args.help || args.version) {
        fputs(args.help ? usage_line : version_line("tarnwheel-sim").c_str(), stdout);
        if (args.help)
            fputs(help_text, stdout);
        if (int err = flush_output())
            output_failed(err);
        return 0;
    }
    if (serving) {
        if (trace || !args.operands.empty())
            usage(trace ? "--serve takes no --trace" : "--serve takes no IMAGE");
        return serve(max_steps);
    }
    if (!args.operands.empty())
        path = args.operands[0].c_str();
    // The test case is an image file, or drawn here from its seed.
    if (!path && !have_seed && !have_insns)
        usage("no IMAGE (see --help)");
    if ((!path && !(have_seed && have_insns)) || (path && have_insns) || (have_insns && !have_seed))
        usage("an IMAGE, or --seed S with --insns N, but not both (see --help)");
    apply_profile(profile); // before the pool changes, as the other tools do
    for (const auto &[enable, pattern] : pool_changes) {
        if (!insn_pattern_selects(pattern.c_str(), gen)) {
            fprintf(stderr, "tarnwheel-sim: %s names no template\n", pattern.c_str());
            return EXIT_USAGE;
        }
        switch_templates(pattern.c_str(), enable, gen);
    }
    if (path) {
        load_image(path);
    } else {
        if (!count_is_drawable(insns, gen)) {
            fprintf(stderr, "tarnwheel-sim: no instruction enabled\n");
            return EXIT_USAGE;
        }
        build_image(image, seed, insns, gen);
        path = "(drawn)";
    }

    model::cpu c = image_cpu(image);
    uint64_t end_trap = image_end_trap(image);
    // Tracing starts when the code reaches the first word of template
    // trace_from or anything after it (a branch may skip that word).
    uint64_t trace_start = 0;
    // Right after the entry stubs the classic draw loads r0 (lis r0,...);
    // the wide draw sets up its checkpoints there, and its templates take a
    // varying number of words that the image does not mark.
    const uint64_t after_stubs = TESTCASE_BASE + 4 * (prolog1.size() + prolog2.size());
    const bool classic = (image_word(image, after_stubs) & 0xffff0000u) == 0x3c000000u;
    if (trace_from && !classic && !have_seed) {
        // Its templates are not marked in the image: the seed tells them.
        fprintf(stderr, "tarnwheel-sim: %s: --trace-from needs an image of the classic draw\n", path);
        return EXIT_NO_TEMPLATE;
    }
    if (trace_from && !classic) {
        // The templates of the seed's wide test case, by the prefix
        // property; the image must hold that test case up to template K.
        static image_t drawn;
        static std::array<uint16_t, MAX_CODE_WORDS> origin;
        size_t words = 0;
        bool found = count_is_drawable(trace_from, generator_t::wide) &&
                     wide_image_template(drawn, origin.data(), seed, trace_from, trace_start, words);
        for (uint64_t a = 0; found && a < trace_start + 4 * words; a += 4)
            found = image_word(image, a) == image_word(drawn, a);
        if (!found) {
            fprintf(stderr,
                    "tarnwheel-sim: %s: no template %" PRIu64
                    " of the wide test case of seed %" PRIu64 " (and this pool) in this image\n",
                    path, trace_from, seed);
            return EXIT_NO_TEMPLATE;
        }
    } else if (trace_from) {
        size_t words = 0;
        if (!image_template(image, trace_from, trace_start, words)) {
            fprintf(stderr, "tarnwheel-sim: %s: no template %" PRIu64 " in this image\n", path,
                    trace_from);
            return EXIT_NO_TEMPLATE;
        }
    }

    model::step_result r{};
    bool tracing = false;
    text_line line;
    // A trace line out, every write checked.
    auto put_line = [&line] {
        errno = 0;
        if (puts(line.c_str()) < 0 || ferror(stdout))
            output_failed(errno);
    };
    for (;;) {
        if (c.count >= max_steps) {
            int err = flush_output();
            fprintf(stderr, "tarnwheel-sim: %s: no end after %" PRIu64 " instructions (at %016" PRIx64 ")\n",
                    path, c.count, c.pc);
            if (err)
                output_failed(err);
            return EXIT_LIMIT;
        }
        model::cpu before = c;
        r = model::step(c);
        if (r.stop != model::stop_reason::none)
            break;
        // From there on every instruction, a routine below it (the wide
        // draw's checkpoints) too.
        tracing = tracing || r.addr >= trace_start;
        if (trace && tracing) {
            line.clear();
            trace_line(line, before, c, r);
            put_line();
        }
    }
    if (r.stop == model::stop_reason::trap && r.addr == end_trap && end_trap != 0) {
        if (trace) {
            line.clear();
            add_instruction(line, r.addr, r.word);
            put_line();
        }
        print_registers(c);
        if (int err = flush_output())
            output_failed(err);
        return 0;
    }
    int err = flush_output();
    fprintf(stderr, "tarnwheel-sim: %s: %s\n", path, stop_text(c, r).c_str());
    if (err)
        output_failed(err);
    return EXIT_FAULT;
}
