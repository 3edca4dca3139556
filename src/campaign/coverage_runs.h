// The coverage files as the campaign writes and reads them: --coverage F
// writes F (the text table), F.html (the page) and F.counts (the counts
// file, which the merges and the comparison read), and the operations on
// counts files alone: --merge-coverage and --coverage-diff.
#pragma once

#include <string>
#include <vector>

#include "campaign/coverage.h"
#include "campaign/options.h"

namespace campaign {

// The names --coverage F writes.
std::vector<std::string> coverage_names(const std::string &name);

// Checks that F, F.html and F.counts can be written; a fault ends the
// program with EXIT_FILE.
void check_coverage_outputs(const std::string &name);

// Writes the three files of a run; a fault ends the program.
void write_coverage_files(const std::string &name, const coverage::run &r);

// The coverage of --merge's shard files: SHARD.coverage.counts of each,
// merged into the run of the whole range.  A fault ends the program.
coverage::run merge_shard_coverage(const std::vector<std::string> &shards);

// --merge-coverage and --coverage-diff; the exit status.
int run_merge_coverage(const options &o);
int run_coverage_diff(const options &o);

} // namespace campaign
