// JUnit XML, the test report that CI servers and cocotb read: one test
// suite with its properties and test cases, each passing, failing (a
// difference the tool found) or in error (the tool could not tell).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct junit_case {
    enum class outcome { pass, failure, error };
    std::string name;
    outcome what = outcome::pass;
    std::string type;    // of a failure or error: "difference", ...
    std::string message; // its one-line summary
    std::string text;    // its full text (a divergence report)
    double seconds = 0;
};

struct junit_suite {
    std::string program; // the testsuites' name and every case's classname
    std::string name;
    std::vector<std::pair<std::string, std::string>> properties; // name, value
    std::vector<junit_case> cases;
    double seconds = 0;
};

std::string junit_xml(const junit_suite &s);

// Text for XML character data and attribute values.  Bytes that XML cannot
// hold (control characters other than tab and line feed) become '?'; bytes
// above 0x7f are taken as Latin-1 characters, so that any bytes make a
// well-formed file.
std::string xml_text(std::string_view s);

// A JSON string with its quotes, every byte outside printable ASCII
// escaped (bytes above 0x7f as Latin-1 characters).
std::string json_string(std::string_view s);
