/*
 * Carries out the commands typed at the console and completes their names. execute receives a line
 * already split into tokens, checks the token count and hands the arguments to the runner, the
 * settings, the instruction switches or the memory commands. It returns 0 in every case, so a
 * wrong token count shows only as printed help. lineedit_complete offers names from cmds, a list
 * separate from the comparisons in execute, so a new command has to be added to both.
 */
#include "shell.h"

#include <array>
#include <cstring>

#include "generate.h"
#include "memcmds.h"
#include "mystdio.h"
#include "runner.h"
#include "version.h"

const char *const version_text = TARNWHEEL_REVISION;

namespace {

// Command names offered by completion, in this order.
constexpr std::array<const char *, 10> cmds = {
    "help", "version", "set", "show", "test", "test_many", "enable", "disable", "read", "memtest",
};

// The latest completion result: at most every name, then a null pointer.
std::array<char *, cmds.size() + 1> compl_world;

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

} // namespace

void usage()
{
    print("Help:\r\n");
    print("\t\thelp\r\n");
    print("\t\tversion\r\n");
    print("\t\tset  [variable] [value]\r\n");
    print("\t\tshow [variable] [value]\r\n");
    print("\t\ttest [seed] [nr_insns]\r\n");
    print("\t\ttest_many [first_seed] [nr_insns] [nr_tests]\r\n");
    print("\t\tenable [insn]\r\n");
    print("\t\tdisable [insn]\r\n");
    print("\t\tmemtest [start_addr] [end_addr]\r\n");
}

// Tests the ranges from the top down, since in ASCII '0' < 'A' < 'a': 'f' gives 102 - 97 + 10 =
// 15. The base is not known here, so the caller must pass only digits that suit it.
uint8_t __atoi_one(uint8_t x)
{
    if (x >= 'a')
        return static_cast<uint8_t>(x - 'a' + 10);
    if (x >= 'A')
        return static_cast<uint8_t>(x - 'A' + 10);
    return static_cast<uint8_t>(x - '0');
}

// Each step moves the digits so far up one place: "2a" in base 16 gives 2, then 2 * 16 + 10 = 42.
// An empty string gives 0, and larger values wrap modulo 2^64.
uint64_t __atoi(const char *str, uint8_t base)
{
    uint64_t result = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(str); *p; p++)
        result = result * base + __atoi_one(*p);
    return result;
}

// An unknown variable changes nothing and prints nothing. A flag ignores any value but 0 and 1,
// while an unknown checksum kind prints the help text.
void set_variable(const char *var, const char *val)
{
    if (is(var, "registers") || is(var, "insns")) {
        bool &flag = is(var, "registers") ? setting::registers : setting::insns;
        if (is(val, "0"))
            flag = false;
        else if (is(val, "1"))
            flag = true;
    } else if (is(var, "checksum")) {
        if (is(val, "xor"))
            setting::hash_type = XOR;
        else if (is(val, "jenkins"))
            setting::hash_type = JENKINS;
        else
            usage();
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
    } else if (is(var, "checksum")) {
        print("checksum ");
        print(setting::hash_type == XOR ? "xor\r\n" : "jenkins\r\n");
    }
}

int execute(lineedit_t *pThis, int argc, const char *const *argv)
{
    (void)pThis;
    // argv[0] is read before argc is looked at, so the line must hold at least one token. argc
    // counts the command too: "test 5 100" has 3.
    const char *cmd = argv[0];
    if (is(cmd, "help")) {
        usage();
    } else if (is(cmd, "version")) {
        if (argc != 1)
            return usage(), 0;
        print("Version: ");
        print(version_text);
        print("\r\n");
    } else if (is(cmd, "test")) {
        if (argc != 3)
            return usage(), 0;
        run_one_test(__atoi(argv[1], 10), __atoi(argv[2], 10), nullptr);
    } else if (is(cmd, "test_many")) {
        if (argc != 4)
            return usage(), 0;
        run_many_tests(__atoi(argv[1], 10), __atoi(argv[2], 10), __atoi(argv[3], 10));
    } else if (is(cmd, "set")) {
        if (argc != 3)
            return usage(), 0;
        set_variable(argv[1], argv[2]);
    } else if (is(cmd, "show")) {
        if (argc != 2)
            return usage(), 0;
        show_variable(argv[1]);
    } else if (is(cmd, "enable") || is(cmd, "disable")) {
        // Further tokens are ignored; a missing pattern gets the help text.
        if (argc < 2)
            return usage(), 0;
        if (is(cmd, "enable"))
            enable_insn(argv[1]);
        else
            disable_insn(argv[1]);
    } else if (is(cmd, "read")) {
        if (argc != 2)
            return usage(), 0;
        read_data(argv[1]);
    } else if (is(cmd, "memtest")) {
        if (argc != 3)
            return usage(), 0;
        memtest(argv[1], argv[2]);
    }
    return 0;
}

char **lineedit_complete(lineedit_t *pThis, int argc, const char *const *argv)
{
    (void)pThis;
    size_t count = 0;
    compl_world[0] = nullptr;
    if (argc == 1) {
        // An empty token matches all 10 names, which with the null pointer just fill the 11
        // elements of compl_world.
        size_t len = strlen(argv[0]);
        for (const char *name : cmds)
            if (strncmp(name, argv[0], len) == 0)
                compl_world[count++] = const_cast<char *>(name);
    }
    compl_world[count] = nullptr;
    // The array is reused, so the next completion overwrites what this one returned.
    return compl_world.data();
}

void lineedit_print(lineedit_t *pThis, const char *str)
{
    (void)pThis;
    print(str);
}

void sigint(lineedit_t *pThis)
{
    (void)pThis;
}
