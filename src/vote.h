// The five-run vote: the register state that occurred most often wins, a
// tie going to the state that appeared first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "helpers.h"

inline constexpr size_t NR_RUNS = 5;

struct vote_table {
    std::array<save_area_t, NR_RUNS> results{}; // distinct states, in order of first appearance
    std::array<uint64_t, NR_RUNS> count{};
    std::array<int64_t, NR_RUNS> tbd{}; // delta of the first run of each state
    size_t nc = 0;
};

// Records one run's state (slot 31 already zero) and its time-base delta.
void vote_add(vote_table &t, const uint64_t *gprs, int64_t tbdiff);

// Copies the winning state into gprs and returns its delta.
int64_t vote_select(const vote_table &t, uint64_t *gprs);
