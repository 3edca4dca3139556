// The generator's reports as the shell prints them on the console.
#include "gen/generate.h"

#include "shell/console.h"

// Prints one line for each entry of ids, in their order; a count of zero prints nothing.
void report_switched(const switched_rows &turned, bool enable)
{
    for (size_t i = 0; i < turned.count; i++) {
        print(enable ? "Enabling " : "Disabling ");
        print(template_name(turned.ids[i]));
        print("\r\n");
    }
}

namespace {

void switch_on_console(const char *pattern, bool enable, generator_t gen)
{
    // The switch happens first and its result is what gets reported.
    report_switched(switch_templates(pattern, enable, gen), enable);
}

} // namespace

void enable_insn(const char *pattern, generator_t gen) { switch_on_console(pattern, true, gen); }

void disable_insn(const char *pattern, generator_t gen) { switch_on_console(pattern, false, gen); }

uint32_t *generate_testcase(uint32_t *ptr, testcase_request req, bool print_insns)
{
    // The flag alone decides on the listing, replacing whatever req carried; req is a copy, so the
    // caller's request is untouched.
    req.list = print_insns ? &console_listing : nullptr;
    return generate_testcase(ptr, req);
}
