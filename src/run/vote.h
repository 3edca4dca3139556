// The five-run vote: the register state that occurred most often wins, a
// tie going to the state that appeared first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "run/backend.h"
#include "gen/stubs.h"

inline constexpr size_t NR_RUNS = 5;

struct vote_table {
    std::array<save_area_t, NR_RUNS> results{}; // distinct states, in order of first appearance
    std::array<run_fault, NR_RUNS> faults{};    // how each state's runs ended
    std::array<uint64_t, NR_RUNS> count{};
    std::array<int64_t, NR_RUNS> tbd{}; // delta of the first run of each state
    size_t nc = 0;
};

// Records one run's state (slot 31 already zero), how it ended and its
// time-base delta.  Two runs are the same result when their save areas and
// their faults are equal.
void vote_add(vote_table &t, const uint64_t *gprs, const run_fault &fault, int64_t tbdiff);

// Copies the winning state into gprs (and its fault into *fault, if given)
// and returns its delta.
int64_t vote_select(const vote_table &t, uint64_t *gprs, run_fault *fault = nullptr);
