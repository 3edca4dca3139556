#include "results.h"

#include <charconv>
#include <map>
#include <cstdio>

namespace campaign {

namespace {

constexpr std::string_view FIRST_LINE = "# tarnwheel-campaign results";
constexpr std::string_view SHARD_PREFIX = "# shard ";
constexpr std::string_view SEEDS_PREFIX = "# seeds ";
constexpr std::string_view INSNS_PREFIX = "# insns ";
constexpr std::string_view TOTALS_PREFIX = "# totals ";
constexpr std::string_view FAULT_WORD = "exception ";

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

std::string number(uint64_t n) { return std::to_string(n); }

// Splits off the next line of `text` at `pos`: false at the end.  `ended`
// says whether the line had its line end.
bool next_line(std::string_view text, size_t &pos, std::string_view &line, bool &ended)
{
    if (pos >= text.size())
        return false;
    size_t nl = text.find('\n', pos);
    ended = nl != std::string_view::npos;
    size_t end = ended ? nl : text.size();
    line = text.substr(pos, end - pos);
    pos = ended ? nl + 1 : end;
    return true;
}

} // namespace

uint32_t pool_hash(const std::vector<std::string> &pool)
{
    uint32_t h = 2166136261u;
    auto add = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
    for (const std::string &name : pool) {
        for (char c : name)
            add(static_cast<unsigned char>(c));
        add(' ');
    }
    return h;
}

std::string header_text(const campaign_t &c, shard_t s)
{
    char hash[16];
    snprintf(hash, sizeof hash, "%08x", pool_hash(c.pool));
    std::string h;
    h += FIRST_LINE;
    h += "\n# version " + c.version + "\n";
    h += "# reference " + c.reference + "\n";
    if (!c.compare.empty())
        h += "# compare " + c.compare + "\n";
    h += std::string(INSNS_PREFIX) + number(c.nr_insns) + "\n";
    if (!c.generator.empty())
        h += "# generator " + c.generator + "\n";
    h += std::string(SEEDS_PREFIX) + number(c.first) + ":" + number(c.count) + "\n";
    h += "# pool " + number(c.pool.size()) + " " + hash;
    for (const std::string &name : c.pool)
        h += " " + name;
    h += "\n";
    if (!(s == shard_t{}))
        h += std::string(SHARD_PREFIX) + number(s.index) + "/" + number(s.count) + "\n";
    return h;
}

std::string totals_line(const campaign_t &c, const totals_t &t)
{
    return std::string(TOTALS_PREFIX) + "tests " + number(t.tests) + " templates " +
           number(t.tests * c.nr_insns) + " faults " + number(t.faults) + " differences " +
           number(t.differences) + "\n";
}

uint64_t shard_size(uint64_t count, shard_t s)
{
    return count > s.index ? (count - s.index - 1) / s.count + 1 : 0;
}

uint64_t shard_seed(const campaign_t &c, shard_t s, uint64_t j)
{
    return c.first + s.index + j * s.count; // wraps modulo 2^64, as test_many does
}

bool parse_u64(std::string_view text, uint64_t &value)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (char ch : text)
        if (ch < '0' || ch > '9')
            return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parse_seeds(std::string_view text, uint64_t &first, uint64_t &count)
{
    size_t colon = text.find(':');
    return colon != std::string_view::npos && parse_u64(text.substr(0, colon), first) &&
           parse_u64(text.substr(colon + 1), count);
}

bool parse_shard(std::string_view text, shard_t &s)
{
    size_t slash = text.find('/');
    return slash != std::string_view::npos && parse_u64(text.substr(0, slash), s.index) &&
           parse_u64(text.substr(slash + 1), s.count) && s.count > 0 && s.index < s.count;
}

bool parse_result_line(std::string_view line, line_info &info)
{
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos || !parse_u64(line.substr(0, blank), info.seed))
        return false;
    std::string_view rest = line.substr(blank + 1);
    if (rest.empty())
        return false;
    info.fault = starts_with(rest, FAULT_WORD);
    info.differs = rest.find(DIFFERS_MARK) != std::string_view::npos;
    return true;
}

namespace {

// The line before each report.
std::string report_heading(uint64_t seed, uint64_t bytes)
{
    return "## seed " + number(seed) + " (" + number(bytes) + " bytes)";
}

// A heading as report_heading writes it, and its seed and byte count.
bool parse_report_heading(std::string_view line, uint64_t &seed, uint64_t &bytes)
{
    constexpr std::string_view head = "## seed ", tail = " bytes)";
    size_t open = line.find(" (");
    return starts_with(line, head) && open != std::string_view::npos &&
           line.size() >= open + 2 + tail.size() &&
           line.substr(line.size() - tail.size()) == tail &&
           parse_u64(line.substr(head.size(), open - head.size()), seed) &&
           parse_u64(line.substr(open + 2, line.size() - tail.size() - open - 2), bytes) &&
           line == report_heading(seed, bytes);
}

} // namespace

std::string report_block(uint64_t seed, const std::string &report)
{
    return report_heading(seed, report.size()) + "\n" + report;
}

uint64_t report_prefix(const std::string &text, const std::vector<uint64_t> &seeds,
                       size_t &blocks)
{
    std::string_view all(text);
    size_t pos = 0;
    blocks = 0;
    while (blocks < seeds.size() && pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos)
            break;
        uint64_t seed, bytes;
        if (!parse_report_heading(all.substr(pos, nl - pos), seed, bytes) ||
            seed != seeds[blocks] || all.size() - (nl + 1) < bytes)
            break;
        pos = nl + 1 + bytes;
        blocks++;
    }
    return pos;
}

bool merge_reports(const std::string &merged, const std::vector<std::string> &names,
                   const std::vector<std::string> &texts, std::string &out, std::string &error)
{
    std::map<uint64_t, std::pair<size_t, std::string_view>> reports; // seed -> file, report
    for (size_t i = 0; i < texts.size(); i++) {
        std::string_view all(texts[i]);
        for (size_t pos = 0; pos < all.size();) {
            size_t nl = all.find('\n', pos);
            std::string_view line = all.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
            uint64_t seed, bytes;
            if (nl == std::string_view::npos || !parse_report_heading(line, seed, bytes) ||
                all.size() - (nl + 1) < bytes) {
                error = names[i] + ": not a whole reports file (at byte " + number(pos) + ")";
                return false;
            }
            if (!reports.emplace(seed, std::make_pair(i, all.substr(nl + 1, bytes))).second) {
                error = names[i] + ": a second report of seed " + number(seed);
                return false;
            }
            pos = nl + 1 + bytes;
        }
    }
    parsed_file f;
    if (!parse_file(merged, f, error))
        return false;
    out.clear();
    for (std::string_view l : f.lines) {
        line_info info;
        parse_result_line(l, info);
        auto it = reports.find(info.seed);
        if (!info.differs) {
            if (it != reports.end()) {
                error = names[it->second.first] + ": a report of seed " + number(info.seed) +
                        ", which does not differ";
                return false;
            }
            continue;
        }
        if (it == reports.end()) {
            error = "no report of differing seed " + number(info.seed) + " in the shards' reports files";
            return false;
        }
        out += report_block(info.seed, std::string(it->second.second));
    }
    return true;
}

bool parse_file(const std::string &text, parsed_file &f, std::string &error)
{
    f = parsed_file{};
    std::string_view all(text);
    size_t pos = 0, line_start = 0;
    std::string_view line;
    bool ended = false;
    uint64_t line_no = 0;
    auto fail = [&](const std::string &why) {
        error = "line " + number(line_no) + ": " + why;
        return false;
    };

    // The header: every "#" line before the first result line.
    bool have_seeds = false, have_insns = false;
    while (line_start = pos, next_line(all, pos, line, ended)) {
        if (!starts_with(line, "#") || starts_with(line, TOTALS_PREFIX))
            break;
        line_no++;
        if (!ended) {
            // A header torn by an interruption: nothing after it was written.
            f.torn = true;
            break;
        }
        if (line_no == 1 && line != FIRST_LINE)
            return fail("not a tarnwheel-campaign results file");
        if (starts_with(line, SHARD_PREFIX)) {
            if (!parse_shard(line.substr(SHARD_PREFIX.size()), f.shard))
                return fail("a malformed shard line");
        } else {
            f.identity += line;
            f.identity += '\n';
        }
        if (starts_with(line, SEEDS_PREFIX))
            have_seeds = parse_seeds(line.substr(SEEDS_PREFIX.size()), f.campaign.first,
                                     f.campaign.count);
        if (starts_with(line, INSNS_PREFIX))
            have_insns = parse_u64(line.substr(INSNS_PREFIX.size()), f.campaign.nr_insns);
        f.header += line;
        f.header += '\n';
        f.good_bytes = pos;
    }
    if (f.torn)
        return true;
    if (f.header.empty() && !text.empty())
        return fail("not a tarnwheel-campaign results file");
    if (!text.empty() && (!have_seeds || !have_insns))
        return fail("a header without its seeds or insns line");

    // The result lines, then at most a totals line.
    uint64_t expected = shard_size(f.campaign.count, f.shard);
    pos = line_start;
    while (line_start = pos, next_line(all, pos, line, ended)) {
        line_no++;
        if (!ended) {
            f.torn = true;
            break;
        }
        if (starts_with(line, TOTALS_PREFIX)) {
            if (f.lines.size() != expected)
                return fail("totals after " + number(f.lines.size()) + " of " + number(expected) +
                            " seeds");
            if (std::string(line) + "\n" != totals_line(f.campaign, f.counted))
                return fail("totals that do not match the result lines");
            if (pos != all.size())
                return fail("text after the totals line");
            f.complete = true;
            f.good_bytes = pos;
            return true;
        }
        line_info info;
        if (!parse_result_line(line, info))
            return fail("not a result line");
        uint64_t want = shard_seed(f.campaign, f.shard, f.lines.size());
        if (f.lines.size() >= expected)
            return fail("more result lines than the campaign has seeds");
        if (info.seed != want)
            return fail("seed " + number(info.seed) + " where seed " + number(want) + " belongs");
        f.lines.push_back(line);
        f.counted.count(info);
        f.good_bytes = pos;
    }
    return true;
}

bool merge_files(const std::vector<std::string> &names, const std::vector<std::string> &texts,
                 std::string &merged, std::string &error)
{
    std::vector<parsed_file> files(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        std::string why;
        if (!parse_file(texts[i], files[i], why)) {
            error = names[i] + ": " + why;
            return false;
        }
        if (files[i].header.empty()) {
            error = names[i] + ": empty";
            return false;
        }
        if (files[i].identity != files[0].identity) {
            error = names[i] + ": a shard of another campaign than " + names[0];
            return false;
        }
        if (files[i].shard.count != files[0].shard.count) {
            error = names[i] + ": shard " + number(files[i].shard.index) + "/" +
                    number(files[i].shard.count) + " does not split the seeds as " + names[0] +
                    " (shard " + number(files[0].shard.index) + "/" +
                    number(files[0].shard.count) + ")";
            return false;
        }
        if (!files[i].complete) {
            uint64_t next = shard_seed(files[i].campaign, files[i].shard, files[i].lines.size());
            error = names[i] + ": incomplete, seeds missing from seed " + number(next) + " on";
            return false;
        }
    }
    uint64_t k = files.empty() ? 1 : files[0].shard.count;
    std::vector<const parsed_file *> by_index(k, nullptr);
    for (size_t i = 0; i < files.size(); i++) {
        const parsed_file *&slot = by_index[files[i].shard.index];
        if (slot) {
            error = names[i] + ": overlaps " + names[static_cast<size_t>(slot - files.data())] +
                    " (both shard " + number(files[i].shard.index) + "/" + number(k) + ")";
            return false;
        }
        slot = &files[i];
    }
    for (uint64_t i = 0; i < k; i++)
        if (!by_index[i]) {
            const campaign_t &c = files[0].campaign;
            error = "seeds missing: shard " + number(i) + "/" + number(k);
            if (shard_size(c.count, {i, k}) > 0)
                error += " (seed " + number(shard_seed(c, {i, k}, 0)) + " and on)";
            error += " is not among the files";
            return false;
        }

    const parsed_file &f0 = files[0];
    merged = f0.identity;
    totals_t t;
    for (uint64_t offset = 0; offset < f0.campaign.count; offset++) {
        const parsed_file &f = *by_index[offset % k];
        merged += f.lines[offset / k];
        merged += '\n';
    }
    for (const parsed_file &f : files)
        t += f.counted;
    merged += totals_line(f0.campaign, t);
    return true;
}

} // namespace campaign
