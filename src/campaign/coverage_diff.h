// Two coverage runs compared: the bins hit in one and not in the other,
// then the bins hit in both whose count per test changed, by how much it
// changed (the largest first).
#pragma once

#include <string>
#include <vector>

#include "campaign/coverage.h"

namespace coverage {

struct diff_line {
    uint16_t id;
    unsigned bin;
    bool in_a, in_b;    // the bin is possible for the template in that run
    uint64_t a, b;      // the counts
    double ratio;       // b's count per test over a's; 0 or infinity for one side only
};

// The differences, sorted: hit in A only, hit in B only (each by the count,
// largest first), then the ratios farthest from 1.  None for a run
// compared with itself.
std::vector<diff_line> diff_runs(const run &a, const run &b);

// The lines as text, one per difference after two lines naming the runs;
// empty when there is none.
std::string diff_text(const run &a, const run &b, const std::string &name_a, const std::string &name_b);
// The same as a self-contained page.
std::string diff_html(const run &a, const run &b, const std::string &name_a, const std::string &name_b);

} // namespace coverage
