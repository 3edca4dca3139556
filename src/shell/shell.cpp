/*
 * Carries out console command lines and the settings they change. execute finds the first word in
 * the commands table, checks the word count against that row and calls the row's function, which
 * converts the argument texts and passes them on. Help and completion read the same table, so a
 * new command needs only its function and its row. set_variable changes the settings that later
 * tests read, and show_variable prints them in the form set accepts.
 */
#include "shell/shell.h"

#include <array>
#include <cstring>

#include "run/backend.h"
#include "gen/generate.h"
#include "shell/memcmds.h"
#include "shell/console.h"
#include "base/revision.h"
#include "shell/runner.h"

namespace {

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

// The commands.  Each row: the name (completion offers the names in this
// order), the line of the help text (nullptr: not listed), how many words
// the command line may have (the name included; 0: any number), and what
// runs it.  A line with another number of words gets the help text.
struct command {
    const char *name;
    const char *help;
    size_t min_words, max_words;
    // May read argv up to index min_words - 1 without a check, because execute has counted the
    // words first. Lowering a row's min_words breaks that.
    void (*run)(const char *const *argv);
};

void run_help(const char *const *) { usage(); }

void run_version(const char *const *)
{
    print("Version: ");
    print(version_text);
    print("\r\n");
}

void run_set(const char *const *argv) { set_variable(argv[1], argv[2]); }
void run_show(const char *const *argv) { show_variable(argv[1]); }

// Inside this unnamed namespace the name hides the runner's four-parameter run_test, so the table
// below gets this one.
void run_test(const char *const *argv)
{
    // The texts are converted without validation: "1a" in base 10 gives 1 * 10 + 10 = 20. The
    // time-base delta is dropped.
    run_one_test(digits_to_u64(argv[1], 10), digits_to_u64(argv[2], 10), nullptr);
}

void run_test_many(const char *const *argv)
{
    run_many_tests(digits_to_u64(argv[1], 10), digits_to_u64(argv[2], 10), digits_to_u64(argv[3], 10));
}

// Further words are ignored.
void run_enable(const char *const *argv) { enable_insn(argv[1], setting::generator); }
// The generator setting at the moment of the command is the one passed on; changing the setting
// later does not repeat the switch.
void run_disable(const char *const *argv) { disable_insn(argv[1], setting::generator); }

void run_read(const char *const *argv) { read_data(argv[1]); }
void run_memtest(const char *const *argv) { memtest(argv[1], argv[2]); }

// clang-format off
constexpr std::array<command, 10> commands = {{
    {"help",      "help",                                        1, 0, run_help},
    {"version",   "version",                                     1, 1, run_version},
    {"set",       "set  [variable] [value]",                     3, 3, run_set},
    {"show",      "show [variable] [value]",                     2, 2, run_show},
    {"test",      "test [seed] [nr_insns]",                      3, 3, run_test},
    {"test_many", "test_many [first_seed] [nr_insns] [nr_tests]", 4, 4, run_test_many},
    {"enable",    "enable [insn]",                               2, 0, run_enable},
    {"disable",   "disable [insn]",                              2, 0, run_disable},
    {"read",      nullptr,                                       2, 2, run_read},
    {"memtest",   "memtest [start_addr] [end_addr]",             3, 3, run_memtest},
}};
// clang-format on

// The latest completion result: at most every name, then a null pointer.
std::array<char *, commands.size() + 1> compl_world;

} // namespace

void usage()
{
    print("Help:\r\n");
    for (const command &c : commands) {
        // Such a command still runs and is still offered by completion.
        if (!c.help)
            continue;
        print("\t\t");
        print(c.help);
        print("\r\n");
    }
}

// An unknown variable is ignored silently. A bad value is ignored too for registers, insns and
// compare, but brings the help text for checksum, generator and profile.
void set_variable(const char *var, const char *val)
{
    if (is(var, "registers") || is(var, "insns")) {
        // The reference lets both switches share one parser; a value other than "0" or "1" leaves
        // the flag as it was.
        bool &flag = is(var, "registers") ? setting::registers : setting::insns;
        if (is(val, "0"))
            flag = false;
        else if (is(val, "1"))
            flag = true;
    } else if (is(var, "compare")) {
        // Tested ahead of the plain "1" case, so the setting stays off where test cases run on the
        // model; "0" is accepted everywhere.
        if (is(val, "1") && !runs_on_host_processor)
            print("set compare 1 needs a POWER host: this program runs test cases on the model\r\n");
        else if (is(val, "1"))
            setting::compare = true;
        else if (is(val, "0"))
            setting::compare = false;
    } else if (is(var, "checksum")) {
        if (is(val, "xor"))
            setting::hash_type = XOR;
        else if (is(val, "jenkins"))
            setting::hash_type = JENKINS;
        else
            usage();
    } else if (is(var, "generator")) {
        if (!parse_generator(val, &setting::generator))
            usage();
    } else if (is(var, "profile")) {
        // Starts uninitialised and is read only after parse_profile has succeeded. The false below
        // selects the "Disabling" wording for the templates that apply_profile returns.
        profile_t p;
        if (!parse_profile(val, &p))
            usage();
        else
            report_switched(apply_profile(p), false);
    }
}

void show_variable(const char *var)
{
    if (is(var, "registers")) {
        print("registers ");
        print(setting::registers ? "1\r\n" : "0\r\n");
    } else if (is(var, "insns")) {
        print("insns ");
        print(setting::insns ? "1\r\n" : "0\r\n");
    } else if (is(var, "compare")) {
        print("compare ");
        print(setting::compare ? "1\r\n" : "0\r\n");
    } else if (is(var, "checksum")) {
        print("checksum ");
        // Any kind but XOR shows as jenkins, matching checksum, which hashes that way for
        // everything but XOR.
        print(setting::hash_type == XOR ? "xor\r\n" : "jenkins\r\n");
    } else if (is(var, "generator")) {
        print("generator ");
        print(generator_name(setting::generator));
        print("\r\n");
    } else if (is(var, "profile")) {
        print("profile ");
        // The profile is not kept in the setting namespace: it is read from draw_profile.
        print(profile_name(draw_profile));
        print("\r\n");
    }
}

// An unknown command does nothing.
int execute(lineedit_t *pThis, int argc, const char *const *argv)
{
    (void)pThis;
    // argv[0] is read whatever the count is, so the caller must pass at least one word.
    size_t words = static_cast<size_t>(argc);
    for (const command &c : commands) {
        if (!is(argv[0], c.name))
            continue;
        // "test 5" has two words where three are needed and gets the help text; "enable a b" runs,
        // since a maximum of 0 sets no limit.
        if (words < c.min_words || (c.max_words != 0 && words > c.max_words))
            usage();
        else
            c.run(argv);
        break;
    }
    return 0;
}

// Completes only the first word; with more words the list is empty. "te" yields test and
// test_many, and an empty word matches every name. The pointers lead into the constant table and
// the array is reused by the next call, so the caller must neither free nor modify them.
char **lineedit_complete(lineedit_t *pThis, int argc, const char *const *argv)
{
    (void)pThis;
    size_t count = 0;
    compl_world[0] = nullptr;
    if (argc == 1) {
        size_t len = strlen(argv[0]);
        for (const command &c : commands)
            if (strncmp(c.name, argv[0], len) == 0)
                compl_world[count++] = const_cast<char *>(c.name);
    }
    // At most every command matches, so count never exceeds commands.size(), and the array's extra
    // element takes the terminator.
    compl_world[count] = nullptr;
    return compl_world.data();
}

void lineedit_print(lineedit_t *pThis, const char *str)
{
    (void)pThis;
    print(str);
}

// Does nothing: an interrupt reported by the line editor changes no state here.
void sigint(lineedit_t *pThis)
{
    (void)pThis;
}
