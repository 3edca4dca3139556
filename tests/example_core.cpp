// The core behind the README's example of a served DUT, for its test: the
// model, in the place where a testbench drives its processor.  Never part
// of a shipped program.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "model/model.h"
#include "run/image.h"

void init_console() {}
int getchar_unbuffered() { return CONSOLE_EOF; }
void putchar_unbuffered(unsigned char) {}

extern "C" const char *run_on_core(const unsigned char *bytes, uint64_t gpr[31], uint64_t *cr,
                                   uint64_t *lr, uint64_t *ctr, uint64_t *xer)
{
    static image_t img;
    static char why[128];
    memcpy(img.data(), bytes, img.size());
    const uint64_t trap = image_end_trap(img);
    model::cpu c = image_cpu(img);
    model::step_result r = model::run(c, IMAGE_STEP_LIMIT, ~0ull);
    if (r.stop != model::stop_reason::trap || r.addr != trap || trap == 0) {
        snprintf(why, sizeof why, "stopped at %016" PRIx64, r.addr);
        return why;
    }
    save_area_t regs = final_registers(c);
    for (int n = 0; n <= 30; n++)
        gpr[n] = regs[n];
    *cr = regs[32];
    *lr = regs[33];
    *ctr = regs[34];
    *xer = regs[35];
    return nullptr;
}
