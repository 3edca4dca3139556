// The reports of a campaign for continuous integration: JUnit XML, which
// CI servers and cocotb read (one test case per differing seed, its report
// as the failure's text, and one passing case for the seeds that agree),
// and JSON for scripts (the totals, the header's facts, the differing
// seeds and the coverage summary).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "campaign/results.h"

namespace campaign {

struct ci_seed {
    uint64_t seed;
    std::string line;   // its result line, mark included
    std::string report; // its divergence report (--locate), or empty
};

// What both reports say.
struct ci_facts {
    std::string program;  // "tarnwheel-campaign"
    std::string command;  // the command line, its words joined by blanks
    campaign_t campaign;
    shard_t shard;
    totals_t totals;
    std::vector<ci_seed> differing; // in seed order
    double seconds = 0;             // this run's time
    std::string coverage;           // the coverage summary line, or empty
};

std::string junit_report(const ci_facts &f);
std::string json_report(const ci_facts &f);

} // namespace campaign
