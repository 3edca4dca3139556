/*
 * Builds a complete JUnit report as one string, with escaping helpers for XML and JSON. junit_xml
 * counts the failures and errors first, because the opening tags carry the totals, then appends
 * the cases in order. Text supplied by the caller passes through xml_text on its way in.
 */
#include "files/junit.h"

#include <cstdio>

std::string xml_text(std::string_view s)
{
    std::string out;
    // The unsigned type matters: as a signed char, byte 0xe9 would be negative and fall among the
    // control characters below 0x20.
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
                // The output stays pure ASCII and so agrees with the UTF-8 declaration: byte 0xe9
                // becomes "&#xe9;".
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

std::string seconds_text(double s)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

} // namespace

std::string junit_xml(const junit_suite &s)
{
    size_t failures = 0, errors = 0;
    for (const junit_case &c : s.cases) {
        failures += c.what == junit_case::outcome::failure;
        errors += c.what == junit_case::outcome::error;
    }
    // The report has a single suite, so the same counts and time serve both enclosing elements.
    const std::string counts = "tests=\"" + std::to_string(s.cases.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
    const std::string time = seconds_text(s.seconds);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"" + xml_text(s.program) + "\" " + counts + " time=\"" + time + "\">\n";
    x += "  <testsuite name=\"" + xml_text(s.name) + "\" " + counts + " skipped=\"0\" time=\"" + time +
         "\">\n";
    x += "    <properties>\n";
    for (const auto &[name, value] : s.properties)
        x += "      <property name=\"" + xml_text(name) + "\" value=\"" + xml_text(value) + "\"/>\n";
    x += "    </properties>\n";
    for (const junit_case &c : s.cases) {
        x += "    <testcase classname=\"" + xml_text(s.program) + "\" name=\"" + xml_text(c.name) +
             "\" time=\"" + seconds_text(c.seconds) + "\"";
        // A passing case has no content and closes its own tag; past this point the outcome is
        // failure or error.
        if (c.what == junit_case::outcome::pass) {
            x += "/>\n";
            continue;
        }
        const char *element = c.what == junit_case::outcome::failure ? "failure" : "error";
        x += ">\n      <" + std::string(element) + " type=\"" + xml_text(c.type) + "\" message=\"" +
             xml_text(c.message) + "\">" + xml_text(c.text) + "</" + element + ">\n    </testcase>\n";
    }
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}
