// The counts file of a coverage run (--coverage FILE writes FILE.counts):
// its stamp and, for each template the run lists, how often it ran and,
// for each bin possible for it, the count and the first hit.  Its one
// writer and one reader, and the merge of several into one.
//
//   # tarnwheel coverage counts
//   # version ...            the stamp (coverage::stamp_lines)
//   # tests 60
//   # templates 24000
//   runs TAB TEMPLATE TAB N
//   bin TAB TEMPLATE TAB BIN TAB COUNT TAB SEED TAB INDEX   (- -: never hit)
//
// Templates are named as template_key names them, bins by their names:
// a file is read by name, so a build whose tables grew reads it as long as
// its bin set is the same (the "# bins" hash).
#pragma once

#include <string>
#include <vector>

#include "campaign/coverage.h"

namespace coverage {

std::string counts_text(const run &r);

// Reads a counts file's text into r; false with why (without the file's
// name) when it is not one this build can read.  `other_tables` takes a
// file of another bin set or pool rows (another build's, for a
// comparison): its templates and bins that this build does not have are
// left out.
bool read_counts(const std::string &text, run &r, std::string &why, bool other_tables = false);

// Adds the runs into one.  They must come from the same version, draw,
// count, pool and bins; a piece of seeds given twice is refused.  The
// shards of a range that are all there become the range, whose first hits
// are the earliest in seed order: the merge of a campaign's shards is the
// run of the whole campaign.  Otherwise a bin's first hit is the one of
// the earliest run given that hit it.  False with why, naming the files
// by `names`.
bool merge_runs(const std::vector<run> &runs, const std::vector<std::string> &names, run &out,
                std::string &why);

} // namespace coverage
