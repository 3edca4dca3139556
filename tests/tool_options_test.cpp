// The tools' command-line parser on its own: how arguments are told apart,
// values taken, the rest handed on, and faults found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tool_options.h"

namespace {

// What one parse leaves behind for a test to compare. parse() builds the option table and an argv
// from plain words, runs parse_tool_args over them and returns this; the one test below then holds
// each field against a row of its case table.
struct parsed {
    tool_args args;
    std::vector<std::string> applied; // "--name=value" for each value taken, in order
    std::string words;                // fault_words, while the table lives
};

// The words exclude the program's name, which is added here. A value of "bad" makes an option's
// callback refuse it, so a case can cause a refusal from its words alone.
parsed parse(const std::vector<std::string> &words, const tool_syntax &syntax)
{
    parsed p;
    // Makes the callback for one table row. It writes into p by reference, so it may run only
    // while this call's p is alive.
    auto record = [&p](const char *name) {
        return [&p, name](const char *v) -> std::string {
            if (std::string(v) == "bad")
                return std::string(name) + " refuses bad";
            // Reached only by accepted values, so a refused one leaves no entry; the empty string
            // returned next means the value was taken.
            p.applied.push_back(std::string(name) + "=" + v);
            return "";
        };
    };
    const std::vector<tool_option> table = {
        {"--count", "N", tool_option::role::value, record("--count")},
        {"--flag", nullptr, tool_option::role::flag, record("--flag")},
        {"--cmd", "COMMAND...", tool_option::role::rest, nullptr},
        {"--help", nullptr, tool_option::role::help, nullptr, "-h"},
        {"--version", nullptr, tool_option::role::version, nullptr},
    };
    // The strings must all be in place before argv is filled: growing argv_text later could move
    // them and leave the pointers dangling.
    std::vector<std::string> argv_text = {"tool"};
    argv_text.insert(argv_text.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &w : argv_text)
        argv.push_back(w.data());
    p.args = parse_tool_args(static_cast<int>(argv.size()), argv.data(), table, syntax);
    // Built before the return destroys the table, whose "N" appears in a text such as "--count
    // needs N".
    p.words = fault_words(p.args);
    return p;
}

using fault = tool_args::fault;

TEST(ToolOptions, ArgumentsOptionsAndFaults)
{
    // The first bool allows "--name=value", the second makes "--" end the options. The function
    // decides what looks like an option: "-x" is an operand for campaign but an option for sim,
    // and "-1" is an operand for bisect.
    const tool_syntax campaign{double_dash_option, true, false};
    const tool_syntax bisect{dash_letter_option, false, true};
    const tool_syntax sim{dash_option, false, false};
    struct Case {
        const char *what;
        // Refers to one of the three locals above, which outlive the table.
        const tool_syntax &syntax;
        std::vector<std::string> words;
        fault error;
        std::string name; // the option a fault names
        // On a fault, applied still holds what was taken before it: "--count 1 --nope=2" leaves
        // "--count=1".
        std::vector<std::string> applied, operands, rest;
        bool help = false, version = false;
    };
    // With "--cmd=a b --flag", the inline "a" becomes the first word of rest, and "--flag" follows
    // it as plain text without its callback running.
    const Case cases[] = {
        {"values and flags in order", campaign, {"--count", "3", "f", "--flag", "--count=4"}, fault::none, "",
         {"--count=3", "--flag=", "--count=4"}, {"f"}, {}},
        {"a value is the next word, whatever it is", bisect, {"--count", "--flag"}, fault::none, "",
         {"--count=--flag"}, {}, {}},
        {"-1 and - are operands of bisect", bisect, {"-1", "-", "x"}, fault::none, "", {}, {"-1", "-", "x"}, {}},
        {"-x is an operand of the campaign", campaign, {"-x"}, fault::none, "", {}, {"-x"}, {}},
        {"-x is an option of the sim", sim, {"-x"}, fault::unknown, "-x", {}, {}, {}},
        {"- is an option of the sim", sim, {"-"}, fault::unknown, "-", {}, {}, {}},
        {"-- ends bisect's options", bisect, {"a", "--", "--count", "-h"}, fault::none, "", {}, {"a"},
         {"--count", "-h"}},
        {"-- is an option elsewhere", campaign, {"--"}, fault::unknown, "--", {}, {}, {}},
        {"the rest option takes the rest", campaign, {"--count", "1", "--cmd=a", "b", "--flag"}, fault::none, "",
         {"--count=1"}, {}, {"a", "b", "--flag"}},
        {"an unknown option", campaign, {"--count", "1", "--nope=2"}, fault::unknown, "--nope", {"--count=1"}, {}, {}},
        {"no inline values without them", bisect, {"--count=1"}, fault::unknown, "--count=1", {}, {}, {}},
        {"a value missing", bisect, {"--count"}, fault::needs_value, "--count", {}, {}, {}},
        {"a flag with a value", campaign, {"--flag=1"}, fault::takes_no_value, "--flag", {}, {}, {}},
        {"--help with a value", campaign, {"--help=1"}, fault::takes_no_value, "--help", {}, {}, {}},
        {"a value refused", sim, {"--count", "bad", "f"}, fault::refused, "--count", {}, {}, {}},
        {"-h is --help and ends the parse", sim, {"f", "-h", "--nope"}, fault::none, "", {}, {"f"}, {}, true},
        {"--version ends the parse", campaign, {"--version", "--help"}, fault::none, "", {}, {}, {}, false, true},
        {"a fault before --help wins", campaign, {"--nope", "--help"}, fault::unknown, "--nope", {}, {}, {}},
    };
    for (const Case &c : cases) {
        // Names the case in each failure message, since all rows share the same checks.
        SCOPED_TRACE(c.what);
        parsed p = parse(c.words, c.syntax);
        EXPECT_EQ(p.args.error, c.error);
        // The name is compared for faults alone; a successful parse leaves it unchecked.
        if (c.error != fault::none) {
            EXPECT_EQ(p.args.name, c.name);
        }
        if (c.error == fault::refused) {
            EXPECT_EQ(p.args.why, "--count refuses bad");
        }
        // The words of the tool's one line.
        const std::string words = c.error == fault::unknown          ? "unknown option " + c.name + " (see --help)"
                                  : c.error == fault::needs_value    ? c.name + " needs N"
                                  : c.error == fault::takes_no_value ? c.name + " takes no value"
                                  : c.error == fault::refused        ? "--count refuses bad"
                                                                     : "";
        // The "needs N" wording fits because --count is the one option the cases leave without its
        // value.
        EXPECT_EQ(p.words, words);
        EXPECT_EQ(p.applied, c.applied);
        EXPECT_EQ(p.args.operands, c.operands);
        EXPECT_EQ(p.args.rest, c.rest);
        // Help and version end the parse, so "--version --help" must set version and leave help
        // false.
        EXPECT_EQ(p.args.help, c.help);
        EXPECT_EQ(p.args.version, c.version);
    }
}

} // namespace
