#include "campaign/ci_report.h"

#include <cstdio>

namespace campaign {

std::string xml_text(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n':
        case '\t': out += static_cast<char>(c); break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += '?';
            } else if (c > 0x7f) {
                char ref[16];
                snprintf(ref, sizeof ref, "&#x%02x;", c);
                out += ref;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string json_string(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {

std::string number(uint64_t n) { return std::to_string(n); }

std::string seconds_text(double s)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

std::string pool_hash_text(const campaign_t &c)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08x", pool_hash(c.pool));
    return buf;
}

std::string generator_of(const campaign_t &c) { return c.generator.empty() ? "classic" : c.generator; }

std::string seeds_text(const campaign_t &c) { return number(c.first) + ":" + number(c.count); }

} // namespace

std::string junit_report(const ci_facts &f)
{
    const campaign_t &c = f.campaign;
    const uint64_t agreeing = f.totals.tests - f.differing.size();
    const std::string tests = number(f.differing.size() + 1);
    const std::string failures = number(f.differing.size());
    const std::string time = seconds_text(f.seconds);
    const std::string suite = f.program + " seeds " + seeds_text(c) + " insns " + number(c.nr_insns) +
                              (f.shard.count > 1 ? " shard " + number(f.shard.index) + "/" +
                                                       number(f.shard.count)
                                                 : "");
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"" + xml_text(f.program) + "\" tests=\"" + tests + "\" failures=\"" +
         failures + "\" errors=\"0\" time=\"" + time + "\">\n";
    x += "  <testsuite name=\"" + xml_text(suite) + "\" tests=\"" + tests + "\" failures=\"" + failures +
         "\" errors=\"0\" skipped=\"0\" time=\"" + time + "\">\n";
    x += "    <properties>\n";
    auto property = [&x](const std::string &name, const std::string &value) {
        x += "      <property name=\"" + name + "\" value=\"" + xml_text(value) + "\"/>\n";
    };
    property("command", f.command);
    property("version", c.version);
    property("reference", c.reference);
    if (!c.compare.empty())
        property("compare", c.compare);
    property("insns", number(c.nr_insns));
    property("seeds", seeds_text(c));
    property("generator", generator_of(c));
    property("pool", number(c.pool.size()) + " " + pool_hash_text(c));
    property("shard", number(f.shard.index) + "/" + number(f.shard.count));
    property("tests", number(f.totals.tests));
    property("faults", number(f.totals.faults));
    property("differences", number(f.totals.differences));
    if (!f.coverage.empty())
        property("coverage", f.coverage);
    x += "    </properties>\n";
    for (const ci_seed &s : f.differing) {
        x += "    <testcase classname=\"" + xml_text(f.program) + "\" name=\"seed " + number(s.seed) +
             "\" time=\"0\">\n";
        x += "      <failure type=\"difference\" message=\"" + xml_text(s.line) + "\">" +
             xml_text(s.report.empty() ? s.line + "\n" : s.report) + "</failure>\n";
        x += "    </testcase>\n";
    }
    x += "    <testcase classname=\"" + xml_text(f.program) + "\" name=\"" + number(agreeing) + " seed" +
         (agreeing == 1 ? "" : "s") + " that agree\" time=\"" + time + "\"/>\n";
    x += "  </testsuite>\n</testsuites>\n";
    return x;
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
    j += "  \"totals\": {\"tests\": " + number(f.totals.tests) + ", \"templates\": " +
         number(f.totals.tests * c.nr_insns) + ", \"faults\": " + number(f.totals.faults) +
         ", \"differences\": " + number(f.totals.differences) + "},\n";
    j += "  \"seconds\": " + seconds_text(f.seconds) + ",\n";
    j += "  \"differing\": [";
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
