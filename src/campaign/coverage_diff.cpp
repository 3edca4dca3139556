/*
 * Compares two coverage runs template by template and bin by bin, and renders the differences as
 * text or as a page. diff_runs collects and sorts the differing pairs; diff_text and diff_html
 * both start from its result and share the small formatting helpers, so the two reports list the
 * same rows in the same order. Bins hit in both runs are judged by count per test, which lets runs
 * of different lengths be compared. The runs are only read, and no state is kept between calls.
 */
#include "campaign/coverage_diff.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace coverage {

namespace {

// The mask is 64 bits wide, so the shift is valid only while NR_BINS stays at 64 or below.
bool possible(const run &r, uint16_t id, unsigned b) { return r.listed[id] && ((r.possible[id] >> b) & 1); }

// The order of the enumerators is the order of the groups in the reports, since the sort compares
// them directly.
enum class change { only_a, only_b, ratio };

change kind_of(const diff_line &l)
{
    if (l.a && !l.b)
        return change::only_a;
    if (l.b && !l.a)
        return change::only_b;
    return change::ratio;
}

// "-" means the bin is not possible in that run, while "0" is a hole: possible but never hit.
std::string count_text(bool in, uint64_t n) { return in ? std::to_string(n) : "-"; }

std::string change_text(const diff_line &l)
{
    switch (kind_of(l)) {
    case change::only_a:
        return "only A";
    case change::only_b:
        return "only B";
    case change::ratio:
        break;
    }
    // Decimals shrink as the factor grows: 1.5 gives "x1.500", 12.34 gives "x12.3" and 1500 gives
    // "x1500".
    char buf[32];
    if (l.ratio >= 1000)
        snprintf(buf, sizeof buf, "x%.0f", l.ratio);
    else if (l.ratio >= 10)
        snprintf(buf, sizeof buf, "x%.1f", l.ratio);
    else
        snprintf(buf, sizeof buf, "x%.3f", l.ratio);
    return buf;
}

} // namespace

std::vector<diff_line> diff_runs(const run &a, const run &b)
{
    std::vector<diff_line> out;
    const double tests_a = static_cast<double>(a.t->tests), tests_b = static_cast<double>(b.t->tests);
    for (uint16_t id = 0; id < NR_TEMPLATE_IDS; id++)
        for (unsigned bin = 0; bin < NR_BINS; bin++) {
            diff_line l{id, bin, possible(a, id, bin), possible(b, id, bin), 0, 0, 1};
            if (!l.in_a && !l.in_b)
                continue;
            // A count stored for a bin that is not possible in its run is ignored and taken as
            // zero.
            l.a = l.in_a ? a.t->hits[id][bin] : 0;
            l.b = l.in_b ? b.t->hits[id][bin] : 0;
            if (!l.a && !l.b)
                continue;
            // Cross-multiplying avoids rounding: 3 hits in 10 tests against 6 in 20 gives 3*20 ==
            // 6*10, so the pair is dropped. Two 64-bit factors always fit in 128 bits.
            if (l.a && l.b) {
                // Equal rates compare equal exactly, whatever the sizes.
                if (static_cast<unsigned __int128>(l.a) * b.t->tests == static_cast<unsigned __int128>(l.b) * a.t->tests)
                    continue;
                // For example, 10 hits in 100 tests for A and 30 in 200 for B give 0.15 / 0.1, a
                // factor of 1.5.
                l.ratio = (static_cast<double>(l.b) / tests_b) / (static_cast<double>(l.a) / tests_a);
            } else {
                l.ratio = l.a ? 0 : std::numeric_limits<double>::infinity();
            }
            out.push_back(l);
        }
    // Stability keeps ties in template order, then bin order, so the output is repeatable.
    std::stable_sort(out.begin(), out.end(), [](const diff_line &x, const diff_line &y) {
        change kx = kind_of(x), ky = kind_of(y);
        if (kx != ky)
            return kx < ky;
        // One of the two counts is zero here, so the maximum picks the one that was hit. Returning
        // now also keeps the ratios 0 and infinity away from the logarithm.
        if (kx != change::ratio)
            return std::max(x.a, x.b) > std::max(y.a, y.b);
        // The logarithm makes growth and shrinkage symmetric: x0.25 (1.39) sorts before x3 (1.10),
        // and x0.5 ties with x2.
        return std::fabs(std::log(x.ratio)) > std::fabs(std::log(y.ratio));
    });
    return out;
}

std::string diff_text(const run &a, const run &b, const std::string &name_a, const std::string &name_b)
{
    std::vector<diff_line> lines = diff_runs(a, b);
    if (lines.empty())
        return "";
    std::string out = "A " + name_a + ": " + summary_line(a) + "\nB " + name_b + ": " + summary_line(b) + "\n";
    // The bin column is as wide as the longest bin name.
    int width = 3;
    for (unsigned b = 0; b < NR_BINS; b++)
        width = std::max(width, static_cast<int>(std::string_view(bin_name(b)).size()));
    char buf[256];
    // The heading and the rows below use the same column widths, so change both formats together.
    snprintf(buf, sizeof buf, "%-8s %-12s %-*s %12s %12s\n", "change", "template", width, "bin", "A", "B");
    out += buf;
    for (const diff_line &l : lines) {
        snprintf(buf, sizeof buf, "%-8s %-12s %-*s %12s %12s\n", change_text(l).c_str(), template_name(l.id),
                 width, bin_name(l.bin), count_text(l.in_a, l.a).c_str(), count_text(l.in_b, l.b).c_str());
        out += buf;
    }
    return out;
}

std::string diff_html(const run &a, const run &b, const std::string &name_a, const std::string &name_b)
{
    std::vector<diff_line> lines = diff_runs(a, b);
    const std::string title = "tarnwheel coverage: " + name_a + " against " + name_b;
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    html_escape(title) + "</title>\n<style>\n" + page_style() +
                    "td.only-a{background:#e8463c;color:#fff}\n"
                    "td.only-b{background:#2e8b57;color:#fff}\n"
                    "</style>\n</head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n";
    h += "<h2>A: " + html_escape(name_a) + "</h2>\n<p id=\"summary-a\">" + html_escape(summary_line(a)) + "</p>\n" +
         stamp_table(a);
    h += "<h2>B: " + html_escape(name_b) + "</h2>\n<p id=\"summary-b\">" + html_escape(summary_line(b)) + "</p>\n" +
         stamp_table(b);
    h += "<h2>Differences: " + std::to_string(lines.size()) + "</h2>\n";
    // Unlike diff_text, which returns an empty string, this still yields a full page when nothing
    // differs.
    if (lines.empty()) {
        h += "<p>The two runs hit the same bins at the same rates.</p>\n";
    } else {
        h += "<p>Bins hit in one run only, then bins whose count per test changed, the largest change "
             "first (the factor is B's count per test over A's).</p>\n"
             "<table id=\"diff\">\n<thead><tr><th>change</th><th>template</th><th>bin</th><th>A</th>"
             "<th>B</th></tr></thead>\n<tbody>\n";
        for (const diff_line &l : lines) {
            change k = kind_of(l);
            // The class names match the two rules added after page_style above; ratio rows stay
            // unstyled.
            const char *cls = k == change::only_a ? " class=\"only-a\"" : k == change::only_b ? " class=\"only-b\"" : "";
            h += "<tr><td" + std::string(cls) + ">" + change_text(l) + "</td><td class=\"name\">" +
                 html_escape(template_name(l.id)) + "</td><td class=\"text\">" + html_escape(bin_name(l.bin)) +
                 "</td><td>" + count_text(l.in_a, l.a) + "</td><td>" + count_text(l.in_b, l.b) + "</td></tr>\n";
        }
        h += "</tbody>\n</table>\n";
    }
    h += "</body>\n</html>\n";
    return h;
}

} // namespace coverage
