/*
 * Writes a campaign's results as lines of text and reads them back strictly, to resume an
 * interrupted campaign or to merge the files of its shards. The writing functions fix one exact
 * form for the header, the result lines and the totals; results_reader draws lines from a
 * line_reader and refuses text that departs from that form, from the order of the seeds or from
 * the counts. Its header() must run before next(), because it sets the shard and the number of
 * lines to expect. Parsing, resuming and merging go through this one reader, so they accept the
 * same files. Reports of differing seeds are kept apart, in blocks that state their own length.
 */
#include "results.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "campaign/names_hash.h"
#include "run/backend.h" // fault_name

namespace campaign {

namespace {

constexpr std::string_view FIRST_LINE = "# tarnwheel-campaign results";
constexpr std::string_view SHARD_PREFIX = "# shard ";
constexpr std::string_view SEEDS_PREFIX = "# seeds ";
constexpr std::string_view INSNS_PREFIX = "# insns ";
constexpr std::string_view TOTALS_PREFIX = "# totals ";
constexpr std::string_view COMPARE_PREFIX = "# compare ";
constexpr std::string_view FAULT_WORD = "exception ";

bool starts_with(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

std::string number(uint64_t n) { return std::to_string(n); }

} // namespace

uint32_t pool_hash(const std::vector<std::string> &pool) { return names_hash(pool); }

// The text is compared byte for byte with a file's header when a campaign is resumed, so a change
// of order, spacing or wording here makes existing files count as another campaign's. Lines for an
// empty compare, generator or profile are left out altogether.
std::string header_text(const campaign_t &c, shard_t s)
{
    char hash[16];
    snprintf(hash, sizeof hash, "%08x", pool_hash(c.pool));
    std::string h;
    h += FIRST_LINE;
    h += "\n# version " + c.version + "\n";
    h += "# reference " + c.reference + "\n";
    if (!c.compare.empty())
        h += std::string(COMPARE_PREFIX) + c.compare + "\n";
    h += std::string(INSNS_PREFIX) + number(c.nr_insns) + "\n";
    if (!c.generator.empty())
        h += "# generator " + c.generator + "\n";
    if (!c.profile.empty())
        h += "# profile " + c.profile + "\n";
    h += std::string(SEEDS_PREFIX) + number(c.first) + ":" + number(c.count) + "\n";
    h += "# pool " + number(c.pool.size()) + " " + hash;
    for (const std::string &name : c.pool)
        h += " " + name;
    h += "\n";
    // The default shard writes no line. The header of a merged file, which is a shard's header
    // without its shard line, is therefore the same as that of a campaign run in one piece.
    if (!(s == shard_t{}))
        h += std::string(SHARD_PREFIX) + number(s.index) + "/" + number(s.count) + "\n";
    return h;
}

// The reader checks a totals line by building it again with this function and comparing the text,
// so writer and reader cannot disagree on its form. The product of tests and instructions wraps
// modulo 2^64 on both sides alike.
std::string totals_line(const campaign_t &c, const totals_t &t)
{
    return std::string(TOTALS_PREFIX) + "tests " + number(t.tests) + " templates " +
           number(t.tests * c.nr_insns) + " faults " + number(t.faults) + " differences " +
           number(t.differences) + "\n";
}

// Counts the offsets index, index + s.count, index + 2 * s.count and so on that lie below `count`.
// For 10 seeds, shard 1/3 has (10 - 1 - 1) / 3 + 1 = 3 of them: 1, 4 and 7. The comparison keeps
// the subtraction from wrapping when the shard has no seed; `s.count` must not be 0.
uint64_t shard_size(uint64_t count, shard_t s)
{
    return count > s.index ? (count - s.index - 1) / s.count + 1 : 0;
}

// The shard's seed number `j`, counted from 0: with first seed 100, shard 1/3 and j = 2 it is 100
// + 1 + 2 * 3 = 107.
uint64_t shard_seed(const campaign_t &c, shard_t s, uint64_t j)
{
    return c.first + s.index + j * s.count; // wraps modulo 2^64, as test_many does
}

// On a false return `first` may already have been set, so the two values count only together and
// after a true return.
bool parse_seeds(std::string_view text, uint64_t &first, uint64_t &count)
{
    size_t colon = text.find(':');
    return colon != std::string_view::npos && parse_u64(text.substr(0, colon), first) &&
           parse_u64(text.substr(colon + 1), count);
}

// Requires the index to lie below the count: "2/3" passes, "3/3" and "0/0" do not. shard_size
// divides by the count and relies on this check.
bool parse_shard(std::string_view text, shard_t &s)
{
    size_t slash = text.find('/');
    return slash != std::string_view::npos && parse_u64(text.substr(0, slash), s.index) &&
           parse_u64(text.substr(slash + 1), s.count) && s.count > 0 && s.index < s.count;
}

namespace {

// Takes lower-case digits alone, and an empty string passes; the callers therefore check the
// length first.
bool is_hex(std::string_view s)
{
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A 32-bit value as puthex prints it: 16 digits, the first 8 zero.
bool hex32_form(std::string_view s)
{
    return s.size() == 16 && s.substr(0, 8) == "00000000" && is_hex(s.substr(8));
}

bool hex64_form(std::string_view s) { return s.size() == 16 && is_hex(s); }

// A fault's name as the shell prints it (fault_name).
bool fault_name_form(std::string_view s)
{
    // The words come from fault_name itself, so a change of its spelling is followed here. The
    // list of signals is not: a fault line that names another signal is refused as malformed.
    for (int sig : {SIGILL, SIGTRAP, SIGSEGV, SIGBUS, 0})
        if (s == fault_name(sig))
            return true;
    return false;
}

// What the shell prints after a seed: the checksum (the campaign's is the
// 32-bit Jenkins hash), or the fault report.
bool result_form(std::string_view s, bool &fault)
{
    fault = starts_with(s, FAULT_WORD);
    if (!fault)
        return hex32_form(s);
    s.remove_prefix(FAULT_WORD.size());
    constexpr std::string_view at = " at ";
    size_t pos = s.find(at);
    if (pos == std::string_view::npos || !fault_name_form(s.substr(0, pos)))
        return false;
    s.remove_prefix(pos + at.size());
    // 33 characters are the 16 digits of a 64-bit value, one blank and the 16 digits of a 32-bit
    // value. Testing the length first makes the index 16 and both pieces valid.
    return s.size() == 33 && hex64_form(s.substr(0, 16)) && s[16] == ' ' &&
           hex32_form(s.substr(17));
}

// Why a processor under test gave no result, as no_result_text cleans it up.
bool note_form(std::string_view s)
{
    // The limit of 160 is the longest note no_result_text makes, so the two must change together.
    if (s.empty() || s.size() > 160 || s.front() == ' ' || s.back() == ' ')
        return false;
    for (char c : s)
        if (c == '\0' || c == '\t' || c == '\r' || c == '\n')
            return false;
    return true;
}

// The text after the mark: the other side and its result, or why the
// processor under test gave none.
bool mark_form(std::string_view s, std::string_view &other)
{
    constexpr std::string_view model = "model ", dut = "dut ", none = "no result (";
    bool fault;
    if (starts_with(s, model)) {
        // The name is the constant without its trailing blank. It views a string literal, not `s`,
        // so it stays valid after the line it was read from is gone.
        other = model.substr(0, model.size() - 1);
        return result_form(s.substr(model.size()), fault);
    }
    if (!starts_with(s, dut))
        return false;
    other = dut.substr(0, dut.size() - 1);
    s.remove_prefix(dut.size());
    // This form must be tried before result_form, which would refuse it. With nothing after the
    // opening bracket the last character is "(", so the test of the closing one fails before the
    // length of the note is computed and could wrap.
    if (starts_with(s, none))
        return s.back() == ')' && note_form(s.substr(none.size(), s.size() - none.size() - 1));
    return result_form(s, fault);
}

} // namespace

// `info` is cleared first and then filled piece by piece, so after a false return it may hold a
// part of the line. A seed with leading zeros is refused ("07" fails, "0" alone passes), which
// leaves a seed one spelling in a results file.
bool parse_result_line(std::string_view line, line_info &info)
{
    info = line_info{};
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos || (blank > 1 && line[0] == '0') ||
        !parse_u64(line.substr(0, blank), info.seed))
        return false;
    std::string_view rest = line.substr(blank + 1);
    // The result has no blank before the mark in either form but the fault's
    // own, so the mark is the first " # ".
    size_t mark = rest.find(DIFFERS_MARK);
    info.differs = mark != std::string_view::npos;
    if (info.differs && !mark_form(rest.substr(mark + DIFFERS_MARK.size()), info.other))
        return false;
    return result_form(rest.substr(0, mark), info.fault);
}

// Builds the line that parse_result_line takes apart. An empty mark means that there is no
// difference to record; neither text may hold a line end, since one would split the record.
void append_result_line(std::string &lines, std::string_view line, std::string_view mark)
{
    lines += line;
    if (!mark.empty()) {
        lines += DIFFERS_MARK;
        lines += mark;
    }
    lines += '\n';
}

// Makes a note that fits in one result line. Line ends and tabs turn into blanks before the
// trimming, so a message that ended with a line end leaves no blank before the closing bracket.
std::string no_result_text(std::string_view why)
{
    std::string note(why);
    for (char &c : note)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    while (!note.empty() && note.back() == ' ')
        note.pop_back();
    // 157 bytes and three dots make exactly the 160 that note_form still takes: a note of 200
    // bytes loses its last 43.
    if (note.size() > 160)
        note = note.substr(0, 157) + "...";
    return "no result (" + note + ")";
}

// Takes whole lines: the text must end with a line end, as the step past it is what moves the loop
// on. The verdict of the parse is not looked at, so the text must be lines already known to be
// well formed.
totals_t count_result_lines(std::string_view lines)
{
    totals_t t;
    for (size_t pos = 0; pos < lines.size();) {
        size_t nl = lines.find('\n', pos);
        line_info info;
        parse_result_line(lines.substr(pos, nl - pos), info);
        t.count(info);
        pos = nl + 1;
    }
    return t;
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
    // The searches for the bracket and the tail only locate the numbers. The last comparison, with
    // the heading written anew from them, is what refuses other spellings, such as leading zeros.
    // The length test before it keeps the tail from overlapping the bracket and the last
    // subtraction from wrapping.
    size_t open = line.find(" (");
    return starts_with(line, head) && open != std::string_view::npos &&
           line.size() >= open + 2 + tail.size() &&
           line.substr(line.size() - tail.size()) == tail &&
           parse_u64(line.substr(head.size(), open - head.size()), seed) &&
           parse_u64(line.substr(open + 2, line.size() - tail.size() - open - 2), bytes) &&
           line == report_heading(seed, bytes);
}

} // namespace

// The heading gives the report's length in bytes, so a report can hold any text, even a line that
// looks like a heading, without confusing the readers.
std::string report_block(uint64_t seed, const std::string &report)
{
    return report_heading(seed, report.size()) + "\n" + report;
}

namespace {

// The heading of the report block that begins with `head` (the block's
// first bytes, at least those of its heading line if it is whole) with
// `available` bytes from its start to the end of the file: the length of
// the heading line with its line end, its seed and the report's bytes; 0
// when there is no whole block there.
size_t block_heading(std::string_view head, uint64_t available, uint64_t &seed, uint64_t &bytes)
{
    size_t nl = head.find('\n');
    // The report's length is compared with the bytes left instead of being added to a position, so
    // a huge number in a heading cannot overflow. The heading "## seed 7 (50 bytes)" takes 21
    // bytes with its line end: with 60 bytes available 39 are left, too few for 50, and the block
    // counts as cut short.
    if (nl == std::string_view::npos || !parse_report_heading(head.substr(0, nl), seed, bytes) ||
        available - (nl + 1) < bytes)
        return 0;
    return nl + 1;
}

// The length of the block of `seed`'s report that begins with `head` (the
// block's first bytes, at least those of its heading line if it is whole)
// with `available` bytes from its start to the end of the file; 0 when
// there is no whole block of that seed there.
uint64_t block_length(std::string_view head, uint64_t available, uint64_t seed)
{
    uint64_t s, bytes;
    size_t heading = block_heading(head, available, s, bytes);
    // The heading is tested first because `s` may be unset when there is none.
    return heading && s == seed ? heading + bytes : 0;
}

// More than the longest heading, "## seed " and two 20-digit numbers.
constexpr size_t HEADING_BYTES = 80;

} // namespace

// Measures how much of a reports file can be kept: the leading blocks that match `seeds` one by
// one, in order. It stops at the first block that is torn, malformed or of another seed, and
// returns the position there; `blocks` tells how many matched.
uint64_t report_prefix(const std::string &text, const std::vector<uint64_t> &seeds,
                       size_t &blocks)
{
    std::string_view all(text);
    uint64_t pos = 0;
    blocks = 0;
    while (blocks < seeds.size() && pos < all.size()) {
        // A window of HEADING_BYTES is enough: the longest heading has 8 + 20 + 2 + 20 + 7 bytes
        // and a line end, 58 in all. The report itself is judged by the count of available bytes
        // alone.
        uint64_t len = block_length(all.substr(pos, HEADING_BYTES), all.size() - pos, seeds[blocks]);
        if (len == 0)
            break;
        pos += len;
        blocks++;
    }
    return pos;
}

// The reports returned are views into `text`, which must outlive them. They are appended to
// `reports`, and after a false return those before the bad block are still in it.
bool read_reports(std::string_view text, std::vector<std::pair<uint64_t, std::string_view>> &reports)
{
    for (size_t pos = 0; pos < text.size();) {
        uint64_t seed, bytes;
        size_t heading = block_heading(text.substr(pos), text.size() - pos, seed, bytes);
        if (heading == 0)
            return false;
        reports.emplace_back(seed, text.substr(pos + heading, bytes));
        pos += heading + bytes;
    }
    return true;
}

// Groups the reports twice, by the third and by the fourth word of their template line, and counts
// apart those without such a line. `summary` is set only when the whole file was read; a bad block
// sets `error` instead.
bool reports_summary(std::string_view all, std::string &summary, std::string &error)
{
    struct group {
        uint64_t count = 0, first = 0;
    };
    std::map<std::string, group> templates, instructions;
    group unlocated;
    uint64_t seeds = 0;
    // The first seed of a group is the first in the order of the file, which need not be the
    // smallest.
    auto add = [](group &g, uint64_t seed) {
        if (g.count++ == 0)
            g.first = seed;
    };
    for (size_t pos = 0; pos < all.size();) {
        uint64_t seed, bytes;
        size_t heading = block_heading(all.substr(pos), all.size() - pos, seed, bytes);
        if (heading == 0) {
            error = "not a whole reports file (at byte " + number(pos) + ")";
            return false;
        }
        std::string_view report = all.substr(pos + heading, bytes);
        pos += heading + bytes;
        seeds++;
        // "template: ADDRESS WORD NAME MNEMONIC OPERANDS"
        size_t at = report.starts_with("template: ") ? 0 : report.find("\ntemplate: ");
        // The search took the word at the start of a line only, so "template: " in the middle of
        // another line does not make a report located.
        if (at == std::string_view::npos) {
            add(unlocated, seed);
            continue;
        }
        // `at` may stand on the line end before the word; this second search steps over it, and 10
        // is the length of "template: ".
        at = report.find("template: ", at) + 10;
        std::string_view line = report.substr(at, report.find('\n', at) - at);
        std::string_view words[4];
        // Takes the first four words and ignores what follows. A line with fewer words leaves the
        // rest empty, and such a report is then counted under an empty name.
        for (auto &w : words) {
            size_t blank = line.find(' ');
            w = line.substr(0, blank);
            line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        }
        add(templates[std::string(words[2])], seed);
        add(instructions[std::string(words[3])], seed);
    }
    // Largest groups first, equal counts by their first seed: counts 3 (first seed 9), 3 (first
    // seed 4) and 5 come out as 5, then 3 with seed 4, then 3 with seed 9. The stable sort leaves
    // full ties in the map's order, by name, so the same input gives the same summary.
    auto sorted = [](const std::map<std::string, group> &m) {
        std::vector<std::pair<std::string, group>> v(m.begin(), m.end());
        std::stable_sort(v.begin(), v.end(), [](const auto &a, const auto &b) {
            return a.second.count != b.second.count ? a.second.count > b.second.count
                                                    : a.second.first < b.second.first;
        });
        return v;
    };
    summary = "# tarnwheel-campaign summary: " + number(seeds) + " differing seeds, " +
              number(seeds - unlocated.count) + " located\n";
    for (const auto &[name, g] : sorted(templates))
        summary += "template " + number(g.count) + " " + name + " first seed " + number(g.first) + "\n";
    for (const auto &[name, g] : sorted(instructions))
        summary += "instruction " + number(g.count) + " " + name + " first seed " + number(g.first) + "\n";
    if (unlocated.count)
        summary += "not located " + number(unlocated.count) + " first seed " + number(unlocated.first) + "\n";
    return true;
}

// Puts the reports of several shards into the order of `differing`, and insists on an exact match:
// a differing seed without a report, a report of a seed that does not differ and a second report
// of one seed are errors. After a false return `out` may hold a part of the text or what it held
// before.
bool merge_reports(const std::vector<uint64_t> &differing, const std::vector<std::string> &names,
                   const std::vector<std::string> &texts, std::string &out, std::string &error)
{
    struct found {
        size_t file;
        std::string_view report;
        bool used;
    };
    // The entries view the strings in `texts`, so no report is copied until it is written out.
    std::map<uint64_t, found> reports; // by seed
    for (size_t i = 0; i < texts.size(); i++) {
        std::string_view all(texts[i]);
        for (size_t pos = 0; pos < all.size();) {
            uint64_t seed, bytes;
            size_t heading = block_heading(all.substr(pos), all.size() - pos, seed, bytes);
            if (heading == 0) {
                error = names[i] + ": not a whole reports file (at byte " + number(pos) + ")";
                return false;
            }
            // emplace leaves an existing entry alone and says so, which finds a repeated seed
            // within one file as well as between two.
            if (!reports.emplace(seed, found{i, all.substr(pos + heading, bytes), false}).second) {
                error = names[i] + ": a second report of seed " + number(seed);
                return false;
            }
            pos += heading + bytes;
        }
    }
    out.clear();
    for (uint64_t seed : differing) {
        auto it = reports.find(seed);
        if (it == reports.end()) {
            error = "no report of differing seed " + number(seed) + " in the shards' reports files";
            return false;
        }
        it->second.used = true;
        out += report_block(seed, std::string(it->second.report));
    }
    // What was not used belongs to no differing seed. The map is ordered, so the smallest such
    // seed is the one named.
    for (const auto &[seed, r] : reports)
        if (!r.used) {
            error = names[r.file] + ": a report of seed " + number(seed) + ", which does not differ";
            return false;
        }
    return true;
}

// ---- Reading ----------------------------------------------------------------

line_reader::got line_reader::next(std::string_view &line, bool &ended)
{
    for (;;) {
        // The comparison keeps memchr from being called on an empty range.
        const void *nl = end_ > scan_ ? memchr(data_ + scan_, '\n', end_ - scan_) : nullptr;
        if (nl) {
            size_t at = static_cast<size_t>(static_cast<const char *>(nl) - data_);
            line = std::string_view(data_ + begin_, at - begin_);
            ended = true;
            // The offset counts the line and its line end, so it is the position in the input just
            // after what has been returned.
            offset_ += at + 1 - begin_;
            begin_ = scan_ = at + 1;
            return got::line;
        }
        // These bytes need no second search when more are read, so a long line costs time in
        // proportion to its length.
        scan_ = end_;
        // Without this limit a file with no line ends would be read into memory whole.
        if (end_ - begin_ > MAX_LINE)
            return got::too_long;
        // At the end of the input a last piece is returned once, as not ended; the call after it
        // finds nothing left and returns `end`.
        if (eof_) {
            if (begin_ == end_)
                return got::end;
            line = std::string_view(data_ + begin_, end_ - begin_);
            ended = false;
            offset_ += end_ - begin_;
            begin_ = scan_ = end_;
            return got::line;
        }
        // Room for a block after what is left of the current line.
        constexpr size_t BLOCK = 65536;
        size_t left = end_ - begin_;
        // The unfinished line moves to the front to make room behind it. All of it has been
        // searched, so the scan goes on at its end.
        if (begin_ > 0) {
            memmove(buf_.data(), buf_.data() + begin_, left);
            begin_ = 0;
            scan_ = end_ = left;
        }
        // The buffer doubles so that a long line is not copied again for each block, up to a bound
        // that still holds a line of MAX_LINE bytes and a further block. It always leaves room for
        // at least one block.
        if (buf_.size() < left + BLOCK)
            buf_.resize(std::max(left + BLOCK, std::min(2 * buf_.size(), MAX_LINE + BLOCK + 1)));
        // Enlarging the buffer may have moved it, so the pointer is taken again.
        data_ = buf_.data();
        ssize_t n = read(fd_, buf_.data() + end_, buf_.size() - end_);
        // A read interrupted by a signal is simply tried again; nothing has changed since the loop
        // began.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return got::failed;
        if (n == 0)
            eof_ = true;
        end_ += static_cast<size_t>(n);
    }
}

namespace {

// The header of any results file is far shorter: a pool of every template
// and a long --dut command take some kilobytes.
constexpr size_t MAX_HEADER = size_t{16} << 20;

// The side a campaign compares with, as its marks name it: the first word
// of its compare line.
std::string_view compared_side(const std::string &compare)
{
    // A compare line of "dut ./run -x" gives "dut". Text without a blank is returned whole,
    // because substr cuts npos down to the length.
    return std::string_view(compare).substr(0, compare.find(' '));
}

} // namespace

// Ends the reading: with `done_` set, next() returns false from now on. It returns false itself so
// that a caller can report and leave in one statement. The line named is the last one read,
// counted from 1.
bool results_reader::fault(const std::string &why, std::string &error)
{
    error = "line " + number(line_no_) + ": " + why;
    done_ = true;
    return false;
}

// The next line of the file, counted; false at its end or on a fault.
bool results_reader::read_line(std::string_view &line, bool &ended, std::string &error)
{
    // The line that header() read too far is handed out here without counting it again; it was
    // counted when it was first read.
    if (pending_) {
        pending_ = false;
        line = pending_line_;
        ended = pending_ended_;
        return true;
    }
    switch (in_.next(line, ended)) {
    case line_reader::got::line:
        line_no_++;
        return true;
    // The end leaves `error` untouched. Callers clear it beforehand and tell an end from a fault
    // by whether it is empty.
    case line_reader::got::end:
        return false;
    case line_reader::got::too_long:
        line_no_++;
        return fault("a line longer than any of a results file (" + number(line_reader::MAX_LINE) +
                         " bytes)",
                     error);
    case line_reader::got::failed:
        // errno is saved before another call can change it. A value other than 0 later tells a
        // file that could not be read from one whose text is wrong.
        read_errno_ = errno;
        error = strerror(read_errno_);
        done_ = true;
        return false;
    }
    return false;
}

namespace {

// The facts of the header lines that decide nothing the reader checks (the
// version, the reference, the generator and the pool's names), for the
// reports that describe a file.
void read_header_facts(std::string_view line, campaign_t &c)
{
    auto value = [&line](std::string_view prefix, std::string &into) {
        if (starts_with(line, prefix))
            into = line.substr(prefix.size());
    };
    value("# version ", c.version);
    value("# reference ", c.reference);
    value("# generator ", c.generator);
    if (!starts_with(line, "# pool "))
        return;
    // "# pool COUNT HASH NAME...": the names after the count and the hash.
    c.pool.clear();
    std::string_view rest = line.substr(7);
    // Fields 0 and 1 are the count and the hash: "# pool 2 HASH add sub" yields "add" and "sub".
    // Neither the count nor the hash is checked against the names.
    for (int field = 0; !rest.empty(); field++) {
        size_t blank = rest.find(' ');
        std::string_view word = rest.substr(0, blank);
        if (field >= 2)
            c.pool.emplace_back(word);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
}

} // namespace

// Reads up to the first line that is not part of the header and keeps that line for next(). An
// empty file and a header torn in its last line both return true; the caller has to look at the
// header and at `torn` in the state.
bool results_reader::header(std::string &error)
{
    error.clear();
    bool have_seeds = false, have_insns = false;
    std::string_view line;
    bool ended;
    while (read_line(line, ended, error)) {
        // The totals line begins with "#" too, so it needs a test of its own to end the header.
        if (!starts_with(line, "#") || starts_with(line, TOTALS_PREFIX)) {
            // The first result line (or what stands in its place).
            pending_ = true;
            // The view stays valid because the line reader is not asked for another line before
            // next() takes this one.
            pending_line_ = line;
            pending_ended_ = ended;
            break;
        }
        if (!ended) {
            // A header torn by an interruption: nothing after it was written.
            f_.torn = true;
            done_ = true;
            return true;
        }
        if (line_no_ == 1 && line != FIRST_LINE)
            return fault("not a tarnwheel-campaign results file", error);
        // Bounds the memory that a file of nothing but "#" lines could claim.
        if (f_.header.size() + line.size() >= MAX_HEADER)
            return fault("a header longer than any of a results file", error);
        // The shard line stays out of `identity`, so that shards of one campaign have equal
        // identities, but it is part of `header`, so that a campaign is resumed with its own shard
        // alone.
        if (starts_with(line, SHARD_PREFIX)) {
            if (!parse_shard(line.substr(SHARD_PREFIX.size()), f_.shard))
                return fault("a malformed shard line", error);
        } else {
            f_.identity += line;
            f_.identity += '\n';
        }
        if (starts_with(line, SEEDS_PREFIX))
            have_seeds = parse_seeds(line.substr(SEEDS_PREFIX.size()), f_.campaign.first,
                                     f_.campaign.count);
        if (starts_with(line, INSNS_PREFIX))
            have_insns = parse_u64(line.substr(INSNS_PREFIX.size()), f_.campaign.nr_insns);
        if (starts_with(line, COMPARE_PREFIX))
            f_.campaign.compare = line.substr(COMPARE_PREFIX.size());
        read_header_facts(line, f_.campaign);
        f_.header += line;
        f_.header += '\n';
        // Moves on after each whole header line, so it marks where the text known to be good ends.
        f_.good_bytes = in_.offset();
    }
    if (!error.empty())
        return false;
    // A file whose first line has no "#" left the loop before the check of the first line, so it
    // is refused here. An empty file has no pending line and passes.
    if (f_.header.empty() && pending_)
        return fault("not a tarnwheel-campaign results file", error);
    if (!f_.header.empty() && (!have_seeds || !have_insns))
        return fault("a header without its seeds or insns line", error);
    // Needs the seeds and the shard, which may stand on different lines, so it is computed after
    // the whole header.
    expected_ = shard_size(f_.campaign.count, f_.shard);
    return true;
}

// Returns result lines that passed all checks. False with an empty `error` means the end, whole or
// torn, and the state's `complete` and `torn` tell which; otherwise `error` names the fault.
bool results_reader::next(std::string_view &line, line_info &info, std::string &error)
{
    error.clear();
    if (done_)
        return false;
    bool ended;
    // A pending line is already in the offset and has to be taken off again with its line end.
    // With a header of 300 bytes and a first line of 20, the offset is 321 and the start 321 - (20
    // + 1) = 300.
    uint64_t start = in_.offset() - (pending_ ? pending_line_.size() + pending_ended_ : 0);
    if (!read_line(line, ended, error)) {
        done_ = true;
        return false;
    }
    // A line without its end was cut by an interruption. It is not parsed or counted, even if it
    // looks whole, and `good_bytes` stays before it, so a resumed campaign writes it again.
    if (!ended) {
        f_.torn = true;
        done_ = true;
        return false;
    }
    if (starts_with(line, TOTALS_PREFIX)) {
        // Totals are accepted only after the last seed; earlier ones would pass off a partial file
        // as finished.
        if (f_.nr_lines != expected_)
            return fault("totals after " + number(f_.nr_lines) + " of " + number(expected_) +
                             " seeds",
                         error);
        if (std::string(line) + "\n" != totals_line(f_.campaign, f_.counted))
            return fault("totals that do not match the result lines", error);
        f_.complete = true;
        f_.good_bytes = in_.offset();
        // Here false is the wanted answer: the file ends. A failed read also gives false and has
        // set `error` itself.
        if (read_line(line, ended, error))
            return fault("text after the totals line", error);
        done_ = true;
        return false;
    }
    if (!parse_result_line(line, info))
        return fault("not a result line", error);
    if (f_.nr_lines >= expected_)
        return fault("more result lines than the campaign has seeds", error);
    // The place of a line decides its seed, so one comparison finds missing, repeated and
    // exchanged lines alike.
    uint64_t want = shard_seed(f_.campaign, f_.shard, f_.nr_lines);
    if (info.seed != want)
        return fault("seed " + number(info.seed) + " where seed " + number(want) + " belongs", error);
    if (info.differs && f_.campaign.compare.empty())
        return fault("a difference mark in a campaign that compares with nothing", error);
    if (info.differs && info.other != compared_side(f_.campaign.compare))
        return fault("a difference mark of " + std::string(info.other) +
                         " in a campaign compared with " +
                         std::string(compared_side(f_.campaign.compare)),
                     error);
    // The state changes only after the checks above, so after a fault it still describes the file
    // up to its last good line. shard_seed relies on `nr_lines` as the number of the next line.
    f_.nr_lines++;
    f_.counted.count(info);
    f_.good_bytes = in_.offset();
    line_start_ = start;
    return true;
}

// The lines are views into `text`, which must outlive `f`. An unfinished or torn file also returns
// true; `complete` and `torn` tell it apart.
bool parse_file(const std::string &text, parsed_file &f, std::string &error)
{
    f = parsed_file{};
    results_reader r{std::string_view(text)};
    if (!r.header(error))
        return false;
    std::string_view line;
    line_info info;
    while (r.next(line, info, error))
        f.lines.push_back(line);
    if (!error.empty())
        return false;
    // Assigns the part that comes from file_state and leaves the lines collected above in place.
    static_cast<file_state &>(f) = r.state();
    return true;
}

// Finds how much of an interrupted campaign's files can be kept: `keep` and `reports_keep` are
// lengths in bytes and `done` counts the results within `keep`. The files are not changed here.
// `fd` must stand at its start, since the reader reads from the current position.
resume_status read_resume_point(int fd, const std::string &header, bool locate, int reports_fd,
                                resume_point &p, std::string &error)
{
    p = resume_point{};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        error = strerror(errno);
        return resume_status::unreadable;
    }
    // Empty, or a header cut short: begin again.
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // A file that is a beginning of the header, an empty one included, holds no results, so the
    // campaign starts afresh. pread leaves the file's position alone, which the reader below needs
    // when the text does not match.
    if (size <= header.size()) {
        std::string text(size, '\0');
        ssize_t n = pread(fd, text.data(), size, 0);
        if (n < 0) {
            error = strerror(errno);
            return resume_status::unreadable;
        }
        if (static_cast<uint64_t>(n) == size && header.compare(0, size, text) == 0)
            return resume_status::fresh;
    }

    results_reader r(fd);
    if (!r.header(error))
        return r.read_errno() ? resume_status::unreadable : resume_status::malformed;
    // The whole header must be equal, the shard line included; otherwise the new results would
    // follow those of a different campaign.
    if (r.state().header != header)
        return resume_status::other;
    uint64_t reports_size = 0;
    if (locate && reports_fd >= 0) {
        struct stat rs;
        if (fstat(reports_fd, &rs) != 0) {
            error = strerror(errno);
            return resume_status::unreadable;
        }
        reports_size = static_cast<uint64_t>(rs.st_size);
    }
    // With --locate: the reports are whole up to `reports_pos`, for every
    // differing line before the first that has none.
    bool cut = false;
    uint64_t reports_pos = 0;
    totals_t before;
    std::string_view line;
    line_info info;
    while (r.next(line, info, error)) {
        // Each differing line must be matched by the next report block, in the same order. After
        // the first that is not, reports are no longer looked at, but the reading goes on so that
        // the remaining lines are still checked.
        if (locate && info.differs && !cut) {
            char head[HEADING_BYTES];
            ssize_t n = 0;
            // Without a reports file the size is 0, so nothing is read and the first differing
            // line becomes the cut.
            if (reports_pos < reports_size)
                n = pread(reports_fd, head, std::min<uint64_t>(sizeof head, reports_size - reports_pos),
                          static_cast<off_t>(reports_pos));
            if (n < 0) {
                error = strerror(errno);
                return resume_status::unreadable;
            }
            uint64_t len = block_length(std::string_view(head, static_cast<size_t>(n)),
                                        reports_size - reports_pos, info.seed);
            // The results are cut just before this line, so that its seed is run again and gets
            // its report. If seeds 5 and 9 differ and only 5 has a report, `keep` ends before the
            // line of 9 and `reports_keep` after the report of 5.
            if (len == 0) {
                cut = true;
                p.keep = r.line_start();
                p.done = before;
                p.reports_keep = reports_pos;
            }
            reports_pos += len;
        }
        // Counted after the check above, so that at a cut `before` leaves out the line that is
        // dropped.
        before.count(info);
    }
    if (!error.empty())
        return r.read_errno() ? resume_status::unreadable : resume_status::malformed;
    // The totals line settles the matter: a complete file keeps its whole text and counts, even
    // where the loop had set a cut.
    if (r.state().complete) {
        p.done = r.state().counted;
        p.keep = r.state().good_bytes;
        return resume_status::complete;
    }
    if (!cut) {
        // A torn last line lies beyond `good_bytes` and is dropped with this length.
        p.keep = r.state().good_bytes;
        p.done = r.state().counted;
        p.reports_keep = reports_pos;
    }
    return resume_status::resume;
}

// ---- Merging ----------------------------------------------------------------

namespace {

// What a first reading of a shard file found: its header and lines, or the
// fault that stopped it (a whole line, naming the file).
struct shard_check {
    file_state state;
    std::string error;
};

void check_shard(const reader_source &open, const std::string &name, size_t i, shard_check &c)
{
    // When there is no reader, the source has put the reason into `c.error` itself.
    std::unique_ptr<results_reader> r = open(i, c.error);
    if (!r)
        return;
    std::string why;
    std::string_view line;
    line_info info;
    // The loop needs no body: reading each line to the end is what checks the file, and the state
    // gathers the counts.
    if (r->header(why))
        while (r->next(line, info, why)) {
        }
    if (!why.empty())
        c.error = r->read_errno() ? "cannot read " + name + ": " + why : name + ": " + why;
    c.state = r->state();
}

// Checks the files each on its own, some at a time in threads of their own:
// the memory is that of a few readers.
void check_shards(const std::vector<std::string> &names, const reader_source &open,
                  std::vector<shard_check> &checks)
{
    // All slots exist before a thread starts, and each thread writes only those whose number it
    // drew, so the results need no lock and stay in the order of the files.
    checks.assign(names.size(), shard_check{});
    struct pool {
        const std::vector<std::string> *names;
        const reader_source *open;
        std::vector<shard_check> *checks;
        std::atomic<size_t> next{0};
        static void *work(void *arg)
        {
            pool &p = *static_cast<pool *>(arg);
            // The atomic counter gives each file number to one thread. `open` is called from
            // several threads at once and has to allow that.
            for (size_t i; (i = p.next++) < p.names->size();)
                check_shard(*p.open, (*p.names)[i], i, (*p.checks)[i]);
            return nullptr;
        }
    } p;
    p.names = &names;
    p.open = &open;
    p.checks = &checks;
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // The calling thread works too, hence one helper fewer: 3 files on 16 processors take 2
    // helpers, 20 files take 7. A failed sysconf gives -1, which is raised to 1 and means no
    // helper. There must be at least one name, or the subtraction wraps.
    size_t helpers = std::min<size_t>(names.size(), static_cast<size_t>(std::clamp(cpus, 1L, 8L))) - 1;
    std::vector<pthread_t> threads;
    for (size_t t = 0; t < helpers; t++) {
        pthread_t th;
        if (pthread_create(&th, nullptr, pool::work, &p) != 0)
            break; // the others do its share
        threads.push_back(th);
    }
    pool::work(&p);
    // The threads use `p` and the caller's vectors, so they must have ended before this function
    // returns.
    for (pthread_t th : threads)
        pthread_join(th, nullptr);
}

} // namespace

// Works in two passes, so that a bad or missing shard is reported before any text goes to `out`. A
// failure in the second pass can leave a part of the text already written. Differing seeds are
// appended to `differing`, which may be null.
bool merge_shards(const std::vector<std::string> &names, const reader_source &open,
                  const text_sink &out, std::vector<uint64_t> *differing, totals_t &totals,
                  std::string &error)
{
    totals = totals_t{};
    if (names.empty()) {
        error = "no shard files";
        return false;
    }
    // First every file on its own, whole; faults are told in the order of
    // the files, each file's in the order of its reading.
    std::vector<shard_check> checks;
    check_shards(names, open, checks);
    const file_state &f0 = checks[0].state;
    for (size_t i = 0; i < names.size(); i++) {
        const file_state &f = checks[i].state;
        if (!checks[i].error.empty()) {
            error = checks[i].error;
            return false;
        }
        // The reader lets an empty file through; here it would be a shard without results.
        if (f.header.empty()) {
            error = names[i] + ": empty";
            return false;
        }
        if (f.identity != f0.identity) {
            error = names[i] + ": a shard of another campaign than " + names[0];
            return false;
        }
        // The number of shards is not part of the identity, so it is compared separately.
        if (f.shard.count != f0.shard.count) {
            error = names[i] + ": shard " + number(f.shard.index) + "/" + number(f.shard.count) +
                    " does not split the seeds as " + names[0] + " (shard " +
                    number(f0.shard.index) + "/" + number(f0.shard.count) + ")";
            return false;
        }
        if (!f.complete) {
            // Lines come in the order of the shard's seeds, so the number of lines read is also
            // the position of the first missing seed.
            error = names[i] + ": incomplete, seeds missing from seed " +
                    number(shard_seed(f.campaign, f.shard, f.nr_lines)) + " on";
            return false;
        }
    }
    const uint64_t k = f0.shard.count;
    // Each shard once; then, with as many files as shards, every one there.
    // Nothing is allocated by the shard count the files claim.
    std::map<uint64_t, size_t> by_index;
    for (size_t i = 0; i < names.size(); i++) {
        auto [it, fresh] = by_index.emplace(checks[i].state.shard.index, i);
        if (!fresh) {
            error = names[i] + ": overlaps " + names[it->second] + " (both shard " +
                    number(it->first) + "/" + number(k) + ")";
            return false;
        }
    }
    // Indexes are distinct and lie below `k`, so fewer than `k` entries means a gap. Walking the
    // keys in order finds the first: with 0, 1 and 3 present, `missing` stops at 2.
    if (by_index.size() < k) {
        uint64_t missing = 0;
        for (const auto &entry : by_index) {
            if (entry.first != missing)
                break;
            missing++;
        }
        error = "seeds missing: shard " + number(missing) + "/" + number(k);
        // With fewer seeds than shards the missing one may have no seed at all, and then none is
        // named.
        if (shard_size(f0.campaign.count, {missing, k}) > 0)
            error += " (seed " + number(shard_seed(f0.campaign, {missing, k}, 0)) + " and on)";
        error += " is not among the files";
        return false;
    }

    // Then the files side by side, each read again from its start, the
    // merged text written as it comes.  (A file changed since its first
    // reading is still refused as it is found.)
    std::vector<std::unique_ptr<results_reader>> shard_files(k);
    std::vector<const std::string *> shard_names(k);
    std::string why;
    for (const auto &[index, i] : by_index) {
        shard_names[index] = &names[i];
        shard_files[index] = open(i, error);
        if (!shard_files[index])
            return false;
        // The identity is compared again because the text already checked may have been replaced
        // since.
        if (!shard_files[index]->header(why) || shard_files[index]->state().identity != f0.identity) {
            error = *shard_names[index] + ": changed while it was merged";
            return false;
        }
    }
    auto fault = [&](uint64_t index, const std::string &why) {
        results_reader &r = *shard_files[index];
        // An empty reason means that the file ended properly but sooner than its first reading
        // promised.
        if (why.empty())
            error = *shard_names[index] + ": changed while it was merged";
        else
            error = r.read_errno() ? "cannot read " + *shard_names[index] + ": " + why
                                   : *shard_names[index] + ": " + why;
        return false;
    };
    std::string buf = f0.identity;
    constexpr size_t FLUSH = size_t{1} << 20;
    std::string_view line;
    line_info info;
    // Seeds were dealt to the shards in turn, so they are collected in turn: with k = 3, offsets
    // 0, 1, 2 and 3 come from shards 0, 1, 2 and 0. This restores the order of the seeds without
    // sorting.
    uint64_t index = 0;
    for (uint64_t offset = 0; offset < f0.campaign.count; offset++) {
        if (!shard_files[index]->next(line, info, why))
            return fault(index, why);
        buf += line;
        buf += '\n';
        totals.count(info);
        if (info.differs && differing)
            differing->push_back(info.seed);
        // Writing out at 1 MiB keeps the memory small whatever the number of seeds.
        if (buf.size() >= FLUSH) {
            if (!out(buf, error))
                return false;
            buf.clear();
        }
        if (++index == k)
            index = 0;
    }
    // Each file ends with its totals: a line more is refused by its reader.
    for (uint64_t i = 0; i < k; i++)
        if (shard_files[i]->next(line, info, why) || !why.empty() ||
            !shard_files[i]->state().complete)
            return fault(i, why);
    // The totals are those of the merged lines, not a sum of the shards' own. The last piece also
    // holds the header when the text never reached the limit.
    buf += totals_line(f0.campaign, totals);
    return out(buf, error);
}

// The same merge for texts in memory, with readers that view the strings instead of files. Looking
// at `texts` from several threads is harmless because nothing changes it. After a false return
// `merged` may hold a part of the result.
bool merge_files(const std::vector<std::string> &names, const std::vector<std::string> &texts,
                 std::string &merged, std::string &error)
{
    merged.clear();
    totals_t totals;
    return merge_shards(
        names,
        [&texts](size_t i, std::string &) {
            return std::make_unique<results_reader>(std::string_view(texts[i]));
        },
        [&merged](std::string_view text, std::string &) {
            merged += text;
            return true;
        },
        nullptr, totals, error);
}

} // namespace campaign
