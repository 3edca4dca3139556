/*
 * Turns a coverage run into tab-separated text and back, and adds several runs into one. The
 * writer and the reader are two halves of one format: each template's runs line comes ahead of its
 * bin lines, and the reader refuses the text at the first line that breaks a rule, giving that
 * line's number. The merge works on runs already in memory: it checks that their stamps agree,
 * then works out which seeds they cover together, and only then sums the counts. After a failure
 * the result may hold part of the data and must not be used.
 */
#include "campaign/coverage_file.h"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <string_view>

#include "base/decimal.h"

namespace coverage {

namespace {

constexpr std::string_view MAGIC = "# tarnwheel coverage counts";

// Splits at every tab and keeps empty fields, so a line with two tabs gives three fields and the
// caller can check a line's form by the number of fields. The views point into the line's text and
// last only as long as it does.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> f;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return f;
        start = tab + 1;
    }
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "F:C" or "F:C shard I/K".
bool parse_piece(std::string_view text, seeds_piece &p)
{
    // "100:50 shard 1/4" gives first 100, count 50, shard 1 of 4; a plain "100:50" becomes shard 0
    // of 1. Without a space the search gives npos, and substr then takes the whole text as the
    // range.
    size_t space = text.find(' ');
    std::string_view range = text.substr(0, space);
    size_t colon = range.find(':');
    if (colon == std::string_view::npos || !parse_u64(range.substr(0, colon), p.first) ||
        !parse_u64(range.substr(colon + 1), p.count))
        return false;
    p.shard_index = 0;
    p.shard_count = 1;
    if (space == std::string_view::npos)
        return true;
    std::string_view shard = text.substr(space + 1);
    if (!starts_with(shard, "shard "))
        return false;
    shard.remove_prefix(6);
    size_t slash = shard.find('/');
    // A shard count of 1 is refused, so a whole range has only one form and merge_runs can compare
    // pieces for equality. The index must lie below the count: 3/4 passes, 4/4 does not.
    return slash != std::string_view::npos && parse_u64(shard.substr(0, slash), p.shard_index) &&
           parse_u64(shard.substr(slash + 1), p.shard_count) && p.shard_count > 1 &&
           p.shard_index < p.shard_count;
}

// Unlike fields, this takes several spaces in a row as one separator and gives no empty names: a
// leading or trailing space adds nothing.
std::vector<std::string> split_names(std::string_view s)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start < s.size()) {
        size_t space = s.find(' ', start);
        if (space == std::string_view::npos)
            space = s.size();
        if (space > start)
            names.emplace_back(s.substr(start, space - start));
        start = space + 1;
    }
    return names;
}

// Maps the names found in a file to this build's ids. The map is made on the first call and kept,
// and it holds only the ids below TEMPLATE_CHECKPOINT; any other name is unknown to the reader.
const std::map<std::string, uint16_t> &template_ids()
{
    static const std::map<std::string, uint16_t> ids = [] {
        std::map<std::string, uint16_t> m;
        for (uint16_t id = 0; id < TEMPLATE_CHECKPOINT; id++)
            m.emplace(template_key(id), id);
        return m;
    }();
    return ids;
}

// Gives -1 for a name this build does not have; callers must test for that before using the result
// as an index or a shift.
int bin_named(std::string_view name)
{
    for (unsigned b = 0; b < NR_BINS; b++)
        if (name == bin_name(b))
            return static_cast<int>(b);
    return -1;
}

} // namespace

std::string counts_text(const run &r)
{
    const table &t = *r.t;
    std::string out = std::string(MAGIC) + "\n" + stamp_lines(r.s) + "# tests " + std::to_string(t.tests) +
                      "\n# templates " + std::to_string(t.templates) + "\n";
    for (uint16_t id = 0; id < NR_TEMPLATE_IDS; id++) {
        if (!r.listed[id])
            continue;
        const std::string key = template_key(id);
        out += "runs\t" + key + "\t" + std::to_string(t.runs[id]) + "\n";
        for (unsigned b = 0; b < NR_BINS; b++) {
            // A bin's number is its bit in possible, so NR_BINS must not exceed 64. Possible bins
            // get a line even with no hits, since the reader rebuilds possible from the lines it
            // finds.
            if (!((r.possible[id] >> b) & 1))
                continue;
            const first_hit &f = t.first[id][b];
            // An index of 0 means never hit. Three hits, the first at seed 17 and index 5, end the
            // line with 3, 17, 5; a bin without a hit ends with 0 and two dashes.
            out += "bin\t" + key + "\t" + bin_name(b) + "\t" + std::to_string(t.hits[id][b]) + "\t" +
                   (f.index ? std::to_string(f.seed) + "\t" + std::to_string(f.index) : "-\t-") + "\n";
        }
    }
    return out;
}

bool read_counts(const std::string &text, run &r, std::string &why, bool other_tables)
{
    // Marks left in r from an earlier use would make the first runs or bin line look like a
    // repeat.
    r = run{};
    table &t = *r.t;
    size_t pos = 0, line_no = 0;
    bool have_bins = false, have_pool = false, have_tests = false;
    auto bad = [&](const std::string &what) {
        why = "line " + std::to_string(line_no) + ": " + what;
        return false;
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // counts_text ends its text with a newline, so text without one at the end was cut short
        // and is refused, even if its last line would parse.
        if (end == std::string::npos) {
            line_no++;
            return bad("the file ends inside a line");
        }
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        line_no++;
        if (line_no == 1) {
            if (line != MAGIC)
                return bad("not a coverage counts file (it begins \"" + std::string(MAGIC) + "\")");
            continue;
        }
        uint64_t n = 0;
        if (starts_with(line, "# version ")) {
            r.s.version = line.substr(10);
        } else if (starts_with(line, "# generator ")) {
            // The view is not zero-terminated and the parser takes a C string, hence the copy.
            if (!parse_generator(std::string(line.substr(12)).c_str(), &r.s.generator))
                return bad("unknown generator");
        } else if (starts_with(line, "# profile ")) {
            profile_t p;
            if (!parse_profile(std::string(line.substr(10)).c_str(), &p) || p == profile_t::power9)
                return bad("unknown profile");
            r.s.profile = line.substr(10);
        } else if (starts_with(line, "# insns ")) {
            if (!parse_u64(line.substr(8), r.s.nr_insns))
                return bad("malformed count");
        } else if (starts_with(line, "# seeds ")) {
            // Each seeds line adds a piece, so a stamp may list several. Their order matters: the
            // first one sets the table's base at the end.
            seeds_piece p;
            if (!parse_piece(line.substr(8), p))
                return bad("malformed seeds");
            r.s.seeds.push_back(p);
        } else if (starts_with(line, "# pool ")) {
            // "# pool N HASH NAME...", as the results header has it.
            std::vector<std::string> words = split_names(line.substr(7));
            // The size is tested first, since size() - 2 would wrap around with fewer than two
            // words. "# pool 2 HASH a b" gives four words, so N must be 2.
            if (words.size() < 2 || !parse_u64(words[0], n) || n != words.size() - 2)
                return bad("malformed pool");
            r.s.pool.assign(words.begin() + 2, words.end());
            if (words[1] != pool_hash(r.s.pool))
                return bad("the pool's hash does not match its names");
            have_pool = true;
        } else if (starts_with(line, "# bins ")) {
            const std::string ours = std::to_string(NR_BINS) + " " + bins_hash();
            if (line.substr(7) != ours && !other_tables)
                return bad("its bins are not this build's (" + std::string(line.substr(7)) + ", this build " +
                           ours + ")");
            have_bins = true;
        } else if (starts_with(line, "# tests ")) {
            if (!parse_u64(line.substr(8), t.tests))
                return bad("malformed tests");
            have_tests = true;
        } else if (starts_with(line, "# templates ")) {
            if (!parse_u64(line.substr(12), t.templates))
                return bad("malformed templates");
        } else if (starts_with(line, "runs\t") || starts_with(line, "bin\t")) {
            std::vector<std::string_view> f = fields(line);
            const bool runs = f[0] == "runs";
            if (f.size() != (runs ? 3u : 6u))
                return bad("malformed line");
            auto it = template_ids().find(std::string(f[1]));
            // The bin lines of a template that was left out fail the same lookup and are dropped
            // here as well, before the test that would call them misplaced. Their number of fields
            // has been checked all the same.
            if (it == template_ids().end() && other_tables)
                continue;
            if (it == template_ids().end())
                return bad("unknown template " + std::string(f[1]));
            const uint16_t id = it->second;
            if (runs) {
                if (r.listed[id] || !parse_u64(f[2], t.runs[id]))
                    return bad("malformed or repeated template " + std::string(f[1]));
                r.listed[id] = true;
                continue;
            }
            const int b = bin_named(f[2]);
            if (b < 0 && other_tables)
                continue;
            // The sign is tested before the shift, which is undefined for a negative b. The bit in
            // possible also shows that the bin was already read, and listed shows that the
            // template's runs line came first.
            if (b < 0 || !r.listed[id] || ((r.possible[id] >> b) & 1))
                return bad("unknown, misplaced or repeated bin " + std::string(f[2]));
            r.possible[id] |= 1ull << b;
            if (!parse_u64(f[3], n))
                return bad("malformed count");
            t.hits[id][b] = n;
            first_hit &h = t.first[id][b];
            // The count and the first hit must agree: two dashes go with a count of 0 only, and a
            // higher count needs an index of at least 1, because 0 is the mark of a bin never hit.
            if (f[4] == "-" && f[5] == "-") {
                if (n != 0)
                    return bad("a bin hit with no first seed");
            } else if (!parse_u64(f[4], h.seed) || !parse_u64(f[5], h.index) || h.index == 0 || n == 0) {
                return bad("malformed first hit");
            }
        } else {
            return bad("unknown line");
        }
    }
    if (line_no == 0)
        return bad("empty");
    // The seeds must not be empty, as the base is taken from the first piece. With other_tables
    // the bins line is still required, though its hash may differ.
    if (!have_bins || !have_pool || !have_tests || r.s.version.empty() || r.s.seeds.empty())
        return bad("the stamp is incomplete");
    t.base = r.s.seeds[0].first;
    return true;
}

// names runs parallel to runs. Each run must hold at least one piece of seeds, which read_counts
// ensures, and out must not be one of the runs, because it is cleared before their counts are
// read.
bool merge_runs(const std::vector<run> &runs, const std::vector<std::string> &names, run &out,
                std::string &why)
{
    if (runs.empty()) {
        why = "no coverage to merge";
        return false;
    }
    const stamp &s0 = runs[0].s;
    for (size_t i = 1; i < runs.size(); i++) {
        const stamp &s = runs[i].s;
        const char *differs = s.generator != s0.generator ? "generator"
                              : s.profile != s0.profile   ? "profile"
                              : s.pool != s0.pool         ? "pool"
                              : s.nr_insns != s0.nr_insns ? "count of templates"
                              : s.version != s0.version   ? "version"
                                                          : nullptr;
        if (differs) {
            why = names[i] + " and " + names[0] + " differ in their " + differs +
                  ": only runs of the same draw add up";
            return false;
        }
    }
    // The pieces, each once; a range whose shards are all there becomes
    // the whole range.
    std::vector<seeds_piece> pieces;
    for (size_t i = 0; i < runs.size(); i++)
        for (const seeds_piece &p : runs[i].s.seeds) {
            // Refusing equal pieces keeps the shard indexes of a range distinct, so the count of
            // shards below can stand for a complete set.
            if (std::find(pieces.begin(), pieces.end(), p) != pieces.end()) {
                why = names[i] + " covers seeds " + seeds_text(p) + " again";
                return false;
            }
            pieces.push_back(p);
        }
    std::vector<seeds_piece> merged;
    for (const seeds_piece &p : pieces) {
        seeds_piece whole{p.first, p.count, 0, 1};
        if (p.shard_count == 1) {
            merged.push_back(p);
            continue;
        }
        if (std::find(merged.begin(), merged.end(), whole) != merged.end())
            continue;
        // With 0:100 as shards 0/3, 1/3 and 2/3 the count is 3, so the first of them adds 0:100
        // whole and the other two find it in merged and add nothing. With only 0/3 and 2/3 the
        // count is 2, and both stay as they are.
        size_t shards = std::count_if(pieces.begin(), pieces.end(), [&](const seeds_piece &q) {
            return q.first == p.first && q.count == p.count && q.shard_count == p.shard_count;
        });
        if (shards == p.shard_count)
            merged.push_back(whole);
        else
            merged.push_back(p);
    }

    out = run{};
    out.s = s0;
    out.s.seeds = merged;
    table &t = *out.t;
    t.base = merged[0].first;
    for (size_t i = 0; i < runs.size(); i++) {
        const run &r = runs[i];
        // First hits are compared by seed offset only between runs of one
        // range (its shards); otherwise the earlier run's stays.
        const bool same_range = r.s.seeds[0].first == t.base;
        for (uint16_t id = 0; id < NR_TEMPLATE_IDS; id++) {
            if (!r.listed[id])
                continue;
            // Only a template that an earlier run listed is compared; one listed for the first
            // time brings its own bins.
            if (out.listed[id] && out.possible[id] != r.possible[id]) {
                why = names[i] + " and " + names[0] + " differ in the bins of " + template_name(id);
                return false;
            }
            out.listed[id] = true;
            out.possible[id] = r.possible[id];
            t.runs[id] += r.t->runs[id];
            for (unsigned b = 0; b < NR_BINS; b++) {
                t.hits[id][b] += r.t->hits[id][b];
                const first_hit &h = r.t->first[id][b];
                // After 0:100, a run of 500:100 has another base, so its first hit is taken only
                // where the bin has none yet. The order of the runs therefore matters between
                // ranges.
                if (h.index && (same_range || t.first[id][b].index == 0))
                    t.note_first(id, b, h);
            }
        }
        t.tests += r.t->tests;
        t.templates += r.t->templates;
    }
    return true;
}

} // namespace coverage
