// The command line of tarnwheel-campaign: its options, their parsing and
// the rules that tie them together.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "campaign/results.h"
#include "gen/generate.h"

namespace campaign {

struct options {
    bool have_seeds = false;
    uint64_t first = 0, count = 0;
    bool have_insns = false;
    uint64_t nr_insns = 0;
    uint64_t jobs = 0; // 0: the number of online processors
    std::vector<std::pair<bool, std::string>> pool_changes; // enable?, pattern
    std::string out;
    bool have_shard = false;
    shard_t shard;
    bool compare = false;
    std::vector<std::string> dut;
    bool dut_serve = false; // dut is a served DUT (--dut-serve), given every image on one process
    bool locate = false;
    bool have_timeout = false;
    double timeout = 60; // seconds for one run of the --dut COMMAND (the floor of the default: DUT_TIMEOUT_FLOOR)
    std::string images;
    bool images_all = false;
    unsigned hex_width = 64; // the words of DIR/SEED.hex
    bool have_hex_width = false;
    bool merge = false;
    bool summary = false;    // --summary FILE: print the summary of FILE.diverged
    uint64_t window = 0;     // --window K: trace lines in each report
    bool have_window = false;
    std::string timeout_text; // --timeout as given
    bool have_generator = false;
    generator_t generator = generator_t::classic;
    bool have_profile = false;
    profile_t profile = profile_t::power9;
    std::string coverage; // the report's file, or empty
    bool have_progress_interval = false;
    uint64_t progress_interval = 60; // seconds between plain progress lines; 0: none
    std::string junit, json;        // the CI reports' files, or empty
    bool merge_coverage = false; // --merge-coverage: the files are counts files
    bool coverage_diff = false;  // --coverage-diff: the two files are counts files
    std::vector<std::string> files;
    std::string command; // the whole command line, its words joined by blanks
    bool help = false, version = false;
};


// Parses the command line; a fault of it ends the program with its line
// and EXIT_USAGE.
options parse_command_line(int argc, char **argv);

void print_help();

// The rules between the options of a campaign run and of a merge, checked
// before anything is done: a breach ends the program with EXIT_USAGE.
void check_campaign_options(const options &o);
void check_merge_options(const options &o);
void check_summary_options(const options &o);
void check_merge_coverage_options(const options &o);
void check_coverage_diff_options(const options &o);

} // namespace campaign
