// The generator's reports as the shell prints them on the console.
#include "gen/generate.h"

#include "shell/console.h"

namespace {

void switch_on_console(const char *pattern, bool enable, generator_t gen)
{
    switched_rows turned = switch_templates(pattern, enable, gen);
    for (size_t i = 0; i < turned.count; i++) {
        print(enable ? "Enabling " : "Disabling ");
        print(template_name(turned.ids[i]));
        print("\r\n");
    }
}

} // namespace

void enable_insn(const char *pattern, generator_t gen) { switch_on_console(pattern, true, gen); }

void disable_insn(const char *pattern, generator_t gen) { switch_on_console(pattern, false, gen); }

uint32_t *generate_testcase(uint32_t *ptr, uint64_t mem, uint64_t *save, uint64_t seed,
                            uint64_t nr_insns, bool print_insns, bool sim, uint64_t *lenp,
                            generator_t gen, uint16_t *origin, uint16_t *group)
{
    return generate_testcase(ptr, mem, save, seed, nr_insns, print_insns ? &console_listing : nullptr,
                             sim, lenp, gen, origin, group);
}
