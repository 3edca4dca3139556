/*
 * Turns a command line into a tool_args by one left-to-right walk over argv, guided by the tool's
 * option table and syntax. Each argument becomes an operand, an option with its value, or the
 * start of the rest. An option's apply runs as soon as the option is read, so those before a fault
 * have already taken effect. The result holds pointers into the table, which must therefore
 * outlive it; fault_words follows them to word a fault.
 */
#include "base/tool_options.h"

#include "version.h"

bool double_dash_option(std::string_view arg) { return arg.substr(0, 2) == "--"; }

bool dash_letter_option(std::string_view arg)
{
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

bool dash_option(std::string_view arg) { return !arg.empty() && arg[0] == '-'; }

tool_args parse_tool_args(int argc, char **argv, const std::vector<tool_option> &table,
                          const tool_syntax &syntax)
{
    tool_args a;
    auto fail = [&](tool_args::fault f, const tool_option *o) {
        a.error = f;
        a.option = o;
        return a;
    };
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (syntax.double_dash_ends && arg == "--") {
            a.rest.assign(argv + i + 1, argv + argc);
            return a;
        }
        const tool_option *opt = nullptr;
        // An alias is matched before is_option is asked, so "-h" works even in a tool whose
        // options begin with "--". It must equal the whole argument, so it never carries an inline
        // value.
        for (const tool_option &o : table)
            if (o.alias && arg == o.alias)
                opt = &o;
        std::string value;
        bool inline_value = false;
        a.name = std::string(arg);
        if (!opt) {
            if (!syntax.is_option(arg)) {
                a.operands.emplace_back(arg);
                continue;
            }
            // Only the first "=" splits: "--set=a=b" gives the name "--set" and the value "a=b",
            // and "--set=" gives an empty value that still counts as given.
            if (size_t eq = a.name.find('='); syntax.inline_values && eq != std::string::npos) {
                value = a.name.substr(eq + 1);
                a.name.resize(eq);
                inline_value = true;
            }
            for (const tool_option &o : table)
                if (a.name == o.name)
                    opt = &o;
        }
        if (!opt)
            return fail(tool_args::fault::unknown, nullptr);
        switch (opt->kind) {
        case tool_option::role::rest:
            a.rest_option = opt;
            // An inline value becomes the first word of the rest: "--run=a b c" leaves a, b, c.
            if (inline_value)
                a.rest.push_back(value);
            a.rest.insert(a.rest.end(), argv + i + 1, argv + argc);
            return a;
        case tool_option::role::value:
            if (!inline_value) {
                if (i + 1 >= argc)
                    return fail(tool_args::fault::needs_value, opt);
                value = argv[++i];
            }
            break;
        case tool_option::role::flag:
        case tool_option::role::help:
        case tool_option::role::version:
            if (inline_value)
                return fail(tool_args::fault::takes_no_value, opt);
            break;
        }
        if (opt->kind == tool_option::role::help || opt->kind == tool_option::role::version) {
            (opt->kind == tool_option::role::help ? a.help : a.version) = true;
            return a;
        }
        a.why = opt->apply(value.c_str());
        if (!a.why.empty())
            return fail(tool_args::fault::refused, opt);
    }
    return a;
}

std::string fault_words(const tool_args &a)
{
    switch (a.error) {
    case tool_args::fault::none:
        break;
    case tool_args::fault::unknown:
        return "unknown option " + a.name + " (see --help)";
    case tool_args::fault::needs_value:
        return a.name + " needs " + a.option->arg;
    case tool_args::fault::takes_no_value:
        return a.name + " takes no value";
    case tool_args::fault::refused:
        return a.why;
    }
    return "";
}

std::string version_line(const char *program)
{
    return std::string(program) + " " + TARNWHEEL_REVISION + "\n";
}
