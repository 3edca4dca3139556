// The text escapes of the CI reports: any bytes give well-formed XML and a
// valid JSON string (the files themselves are parsed by
// tests/ci_reports_test.sh).
#include <gtest/gtest.h>

#include <string>

#include "files/junit.h"

namespace {

// Newline and tab pass through to the XML, while NUL, BEL, CR and DEL each become a question mark,
// since XML 1.0 cannot carry NUL even as a character reference. Bytes from 0x80 up are escaped one
// by one and not decoded as UTF-8, so the two bytes c3 a9 give two references.
TEST(CiReportText, EscapesForXmlAndJson)
{
    const struct {
        std::string in, xml, json;
    } cases[] = {
        {"plain text 0123", "plain text 0123", "\"plain text 0123\""},
        {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;", "\"a<b>&\\\"c\\\"\""},
        {"line\nnext\ttab", "line\nnext\ttab", "\"line\\nnext\\u0009tab\""},
        {std::string("nul\0bell\a\r\x7f", 11), "nul?bell???", "\"nul\\u0000bell\\u0007\\u000d\\u007f\""},
        {"back\\slash", "back\\slash", "\"back\\\\slash\""},
        {"\xc3\xa9\xff", "&#xc3;&#xa9;&#xff;", "\"\\u00c3\\u00a9\\u00ff\""},
    };
    for (const auto &c : cases) {
        // The JSON form names the row because it is printable ASCII even where the input holds
        // control bytes.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(xml_text(c.in), c.xml);
        EXPECT_EQ(json_string(c.in), c.json);
    }
}

TEST(CiReportText, SuiteCountsItsCases)
{
    junit_suite s;
    s.program = "tool";
    s.name = "tool run";
    s.properties = {{"seed", "1"}};
    s.cases = {{"a", junit_case::outcome::pass, "", "", "", 0},
               {"b", junit_case::outcome::failure, "difference", "b differs", "the <report>\n", 0},
               {"c", junit_case::outcome::error, "error", "cannot run", "why\n", 0}};
    const std::string x = junit_xml(s);
    // The searched text stops after the errors attribute, so more attributes may follow it. Three
    // cases with one failure and one error must give exactly these counts.
    EXPECT_NE(x.find("<testsuites name=\"tool\" tests=\"3\" failures=\"1\" errors=\"1\""), std::string::npos)
        << x;
    EXPECT_NE(x.find("<property name=\"seed\" value=\"1\"/>"), std::string::npos) << x;
    EXPECT_NE(x.find("<testcase classname=\"tool\" name=\"a\" time=\"0.000\"/>"), std::string::npos) << x;
    EXPECT_NE(x.find("<failure type=\"difference\" message=\"b differs\">the &lt;report&gt;\n</failure>"),
              std::string::npos)
        << x;
    EXPECT_NE(x.find("<error type=\"error\" message=\"cannot run\">why\n</error>"), std::string::npos) << x;
}

} // namespace
