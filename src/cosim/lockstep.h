// The model of libtarnwheel (include/tarnwheel/cosim.h) as its C++ users
// see it: tarnwheel-tracecheck reads the state around the last step for its
// report.  One object per model, nothing shared between models.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tarnwheel/cosim.h"
#include "gen/generate.h"
#include "model/model.h"
#include "run/image.h"

struct tw_model {
    image_t initial{}; // the image as it was made, for tw_model_reset
    image_t image{};   // the memory the model runs in
    model::cpu cpu{};
    uint64_t end_trap = 0;
    unsigned compare = TW_CMP_ALL;
    // From a seed: what was drawn, and where each word came from.
    bool from_seed = false;
    uint64_t seed = 0, count = 0;
    generator_t gen = generator_t::classic;
    std::array<uint16_t, MAX_CODE_WORDS> origin{}, group{};
    // The last step: the state before it, its result and its record.
    bool stepped = false;
    model::cpu before{};
    model::step_result last{};
    tw_retire record{};
    std::array<char, 1024> text{};
};

// The model's next retire record (tw_step).
int lockstep_step(tw_model &m, tw_retire &r);

// Compares a core's record with the model's record of the same step (the
// model's state after it in m.cpu, before it in m.before), as tw_check does.
// True when they agree; else mm names the first difference.
bool compare_retire(const tw_model &m, const tw_retire &core, const tw_retire &model,
                    tw_mismatch &mm);

// The name of register `reg` (TW_REG_...) as trace lines write it: "r5",
// "cr", "cr3", "lr", "ctr", "xer"; "?" for another number.
const char *register_name(unsigned reg, std::array<char, 8> &buf);

// " core=... model=..." and the field's name: the difference in words, as
// tw_mismatch_text and tarnwheel-tracecheck show it.
size_t format_mismatch_field(const tw_mismatch &mm, const tw_retire &core, const tw_retire &model,
                             std::array<char, 512> &out);
