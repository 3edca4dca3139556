/*
 * Runs one test case on the processor model. Setup maps the test memory, the save area and a stack
 * into a fresh processor and loads the registers the entry stub expects; finish then runs it to
 * the return address or a fault. model_run_testcase_once joins the two halves, on a stack that all
 * its calls share.
 */
#include "run/model_testcase.h"

#include <csignal>

#include "base/check.h"
#include "gen/stubs.h"
#include "run/image.h"

namespace {

alignas(16) model_stack own_stack;

} // namespace

model::cpu model_testcase_setup(uint8_t *memory, uint64_t entry, uint64_t *save,
                                model_stack &stack)
{
    model::cpu c = model::make_cpu();
    TW_CHECK(model::add_region(c, TESTCASE_BASE, TESTCASE_SIZE, memory));
    // Guest and host address are the same here, so r3 and the addresses in the generated code work
    // unchanged.
    TW_CHECK(model::add_region(c, reinterpret_cast<uintptr_t>(save), SAVE_AREA_BYTES,
                               reinterpret_cast<uint8_t *>(save)));
    TW_CHECK(model::add_region(c, MODEL_STACK_BASE, MODEL_STACK_SIZE, stack.data()));
    c.gpr[1] = MODEL_STACK_POINTER;
    c.gpr[3] = reinterpret_cast<uintptr_t>(save);
    c.gpr[12] = entry;
    c.gpr[13] = MODEL_THREAD_POINTER;
    c.lr = MODEL_RETURN_ADDRESS;
    c.pc = entry;
    return c;
}

int64_t model_testcase_finish(model::cpu &c, run_fault *fault)
{
    model::step_result r = model::run(c, IMAGE_STEP_LIMIT, MODEL_RETURN_ADDRESS);
    TW_CHECK(r.stop != model::stop_reason::limit);

    run_fault f;
    if (r.stop != model::stop_reason::none) {
        f.signal = signal_of(r.stop);
        f.addr = r.addr;
        f.word = r.word;
    } else {
        // The stubs restore both, as on the host.
        uint64_t r1_after = c.gpr[1], r1_before = MODEL_STACK_POINTER;
        uint64_t r13_after = c.gpr[13], r13_before = MODEL_THREAD_POINTER;
        // Checked only after a return: a fault can stop the run before the stubs have restored
        // them.
        TW_CHECK(r1_after == r1_before);
        TW_CHECK(r13_after == r13_before);
    }
    if (fault)
        *fault = f;
    return static_cast<int64_t>(c.count);
}

int64_t model_run_testcase_once(uint8_t *memory, uint64_t entry, uint64_t *save,
                                run_fault *fault)
{
    model::cpu c = model_testcase_setup(memory, entry, save, own_stack);
    return model_testcase_finish(c, fault);
}
