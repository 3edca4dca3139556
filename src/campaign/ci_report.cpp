/*
 * Renders one set of campaign facts either as JUnit XML, by filling a junit_suite for junit_xml,
 * or as JSON, by appending text piece by piece. Both take the generator name and the pool hash
 * from the same helpers, so the two reports agree on them. Neither changes the facts, and each
 * returns its report as a string for the caller to store.
 */
#include "campaign/ci_report.h"

#include <cstdio>

#include "files/junit.h"

namespace campaign {

namespace {

std::string number(uint64_t n) { return std::to_string(n); }

std::string seconds_text(double s)
{
    char buf[32];
    // Three decimals, so 1.23456 becomes 1.235, which JSON takes as a number without quotes.
    snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

std::string pool_hash_text(const campaign_t &c)
{
    char buf[16];
    // Padded with zeros to eight digits: a hash of 0x1a2b reads 00001a2b.
    snprintf(buf, sizeof buf, "%08x", pool_hash(c.pool));
    return buf;
}

std::string generator_of(const campaign_t &c) { return c.generator.empty() ? "classic" : c.generator; }

std::string seeds_text(const campaign_t &c) { return number(c.first) + ":" + number(c.count); }

} // namespace

std::string junit_report(const ci_facts &f)
{
    const campaign_t &c = f.campaign;
    junit_suite s;
    s.program = f.program;
    // The shard joins the suite's name only when there is more than one; the properties below
    // carry it in either case.
    s.name = f.program + " seeds " + seeds_text(c) + " insns " + number(c.nr_insns) +
             (f.shard.count > 1 ? " shard " + number(f.shard.index) + "/" + number(f.shard.count) : "");
    s.seconds = f.seconds;
    s.properties = {{"command", f.command}, {"version", c.version}, {"reference", c.reference}};
    if (!c.compare.empty())
        s.properties.emplace_back("compare", c.compare);
    s.properties.insert(s.properties.end(),
                        {{"insns", number(c.nr_insns)},
                         {"seeds", seeds_text(c)},
                         {"generator", generator_of(c)},
                         {"pool", number(c.pool.size()) + " " + pool_hash_text(c)},
                         {"shard", number(f.shard.index) + "/" + number(f.shard.count)},
                         {"tests", number(f.totals.tests)},
                         {"faults", number(f.totals.faults)},
                         {"differences", number(f.totals.differences)}});
    if (!f.coverage.empty())
        s.properties.emplace_back("coverage", f.coverage);
    // A seed without a divergence report shows its result line as the failure's text.
    for (const ci_seed &d : f.differing)
        s.cases.push_back({"seed " + number(d.seed), junit_case::outcome::failure, "difference", d.line,
                           d.report.empty() ? d.line + "\n" : d.report, 0});
    // The subtraction is unsigned, so differing may not hold more seeds than totals.tests. With
    // 100 tests and 3 differing seeds, 97 agree and share a single passing case.
    const uint64_t agreeing = f.totals.tests - f.differing.size();
    s.cases.push_back({number(agreeing) + " seed" + (agreeing == 1 ? "" : "s") + " that agree",
                       junit_case::outcome::pass, "", "", "", f.seconds});
    return junit_xml(s);
}

std::string json_report(const ci_facts &f)
{
    const campaign_t &c = f.campaign;
    std::string j = "{\n";
    j += "  \"program\": " + json_string(f.program) + ",\n";
    j += "  \"command\": " + json_string(f.command) + ",\n";
    j += "  \"version\": " + json_string(c.version) + ",\n";
    j += "  \"reference\": " + json_string(c.reference) + ",\n";
    j += "  \"compare\": " + (c.compare.empty() ? std::string("null") : json_string(c.compare)) + ",\n";
    j += "  \"insns\": " + number(c.nr_insns) + ",\n";
    j += "  \"seeds\": {\"first\": " + number(c.first) + ", \"count\": " + number(c.count) + "},\n";
    j += "  \"generator\": " + json_string(generator_of(c)) + ",\n";
    j += "  \"pool\": {\"count\": " + number(c.pool.size()) + ", \"hash\": " +
         json_string(pool_hash_text(c)) + ", \"names\": [";
    for (size_t i = 0; i < c.pool.size(); i++)
        j += (i ? ", " : "") + json_string(c.pool[i]);
    j += "]},\n";
    j += "  \"shard\": {\"index\": " + number(f.shard.index) + ", \"count\": " + number(f.shard.count) +
         "},\n";
    // The number of templates is derived, not counted: 50 tests of 200 instructions give 10000.
    j += "  \"totals\": {\"tests\": " + number(f.totals.tests) + ", \"templates\": " +
         number(f.totals.tests * c.nr_insns) + ", \"faults\": " + number(f.totals.faults) +
         ", \"differences\": " + number(f.totals.differences) + "},\n";
    j += "  \"seconds\": " + seconds_text(f.seconds) + ",\n";
    j += "  \"differing\": [";
    // A comma precedes each entry but the first, and each entry starts a new line. An empty list
    // therefore closes at once as [], while a filled one closes on a line of its own.
    for (size_t i = 0; i < f.differing.size(); i++) {
        const ci_seed &s = f.differing[i];
        j += std::string(i ? "," : "") + "\n    {\"seed\": " + number(s.seed) + ", \"line\": " +
             json_string(s.line) + ", \"report\": " +
             (s.report.empty() ? std::string("null") : json_string(s.report)) + "}";
    }
    j += f.differing.empty() ? "],\n" : "\n  ],\n";
    j += "  \"coverage\": " + (f.coverage.empty() ? std::string("null") : json_string(f.coverage)) + "\n";
    j += "}\n";
    return j;
}

} // namespace campaign
