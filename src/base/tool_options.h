// The command lines of the tools around tarnwheel (tarnwheel-sim,
// tarnwheel-bisect, tarnwheel-campaign): each describes its options in a
// table, and one parser walks the arguments, so that --help, -h, --version
// and the faults of a command line are found alike in every tool.  Each
// tool words its own messages from what the parser found.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The exit status of a fault of the command line (an unknown option, a
// value refused, an argument missing) in every tool, after one line on
// standard error.
inline constexpr int TOOL_EXIT_USAGE = 2;

struct tool_option {
    enum class role { value, flag, rest, help, version };
    const char *name;  // "--timeout"
    const char *arg;   // the value's name in the help ("SECONDS"); nullptr for a flag
    role kind;
    // Takes the value (a flag's is empty): an empty text, or why the value
    // is refused.  None for help, version and rest.
    std::function<std::string(const char *value)> apply;
    const char *alias = nullptr; // another spelling, as given ("-h")
    const char *help = nullptr;  // its line in a help text drawn from the table
};

// How a tool's arguments are told apart.
struct tool_syntax {
    // Whether an argument is to be read as an option; the others are operands.
    bool (*is_option)(std::string_view arg);
    bool inline_values = false;    // "--name=VALUE" as well as "--name VALUE"
    bool double_dash_ends = false; // "--" ends the options: the arguments after it are the rest
};

// An argument that begins with "--" (campaign) or with "-" and is not a
// negative-looking number or "-" alone (bisect) or with "-" at all (sim).
bool double_dash_option(std::string_view arg);
bool dash_letter_option(std::string_view arg);
bool dash_option(std::string_view arg);

struct tool_args {
    enum class fault {
        none,
        unknown,        // `name` is no option of the tool
        needs_value,    // `option` was given last, without its value
        takes_no_value, // a flag `option` was given "=VALUE"
        refused,        // `option`'s apply refused its value: `why`
    };
    fault error = fault::none;
    std::string name;                     // the option as given (before any "=")
    const tool_option *option = nullptr;  // for needs_value, takes_no_value, refused
    std::string why;                      // refused: the reason apply gave
    bool help = false, version = false;   // the first of them ends the parse
    std::vector<std::string> operands;    // in order
    const tool_option *rest_option = nullptr; // the rest option given, if any
    std::vector<std::string> rest;        // after "--" or the rest option
};

// Walks argv[1...] in order.  It stops at the first fault, or at the first
// --help (or its alias) or --version, which the tool then answers without
// looking at the arguments after it.
tool_args parse_tool_args(int argc, char **argv, const std::vector<tool_option> &table,
                          const tool_syntax &syntax);

// The words of a fault the parse found (not none): "unknown option X (see
// --help)", "X needs ARG", "X takes no value" or the reason a value was
// refused, for the tool's one line "PROGRAM: WORDS".
std::string fault_words(const tool_args &a);

// What --version prints: "PROGRAM REVISION\n", the source revision the
// program was built from.
std::string version_line(const char *program);
