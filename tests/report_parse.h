// Reads the divergence report that tarnwheel-bisect and the shell print.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The report's lines by their first word ("template:", "reads:", ...).
struct report {
    std::string text;
    // Numbers stay 0 and strings empty when the report lacks their line.
    uint64_t k = 0, runs = 0;
    uint64_t addr = 0;
    uint32_t word = 0;
    std::string name;
    std::map<std::string, uint64_t> reads; // "r3" -> value
    std::vector<std::string> differs;      // the lines after "differs: "
    std::string reads_line;                // what follows "reads:"
    std::vector<uint32_t> group;           // the words of the "group:" line

    explicit report(const std::string &t) : text(t)
    {
        std::smatch m;
        if (std::regex_search(t, m, std::regex("template (\\d+) \\((\\d+) runs\\)"))) {
            k = std::stoull(m[1]);
            runs = std::stoull(m[2]);
        }
        // The leading newline ties the match to the start of a line after the first.
        if (std::regex_search(t, m, std::regex("\ntemplate: ([0-9a-f]{16}) ([0-9a-f]{8}) (\\S+) "))) {
            addr = std::stoull(m[1], nullptr, 16);
            word = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
            name = m[3];
        }
        std::istringstream lines(t);
        for (std::string l; std::getline(lines, l);) {
            if (l.starts_with("reads: ")) {
                // Keeps the space after the colon, while the tokens below are cut one character
                // later.
                reads_line = l.substr(6);
                std::istringstream f(l.substr(7));
                for (std::string tok; f >> tok;) {
                    // "r3=1c000" is stored as reads["r3"] = 0x1c000; a token without '=' is
                    // skipped.
                    size_t eq = tok.find('=');
                    if (eq != std::string::npos && tok[0] == 'r' && tok != "resv")
                        reads[tok.substr(0, eq)] = std::stoull(tok.substr(eq + 1), nullptr, 16);
                }
            } else if (l.starts_with("group: ")) {
                std::istringstream f(l.substr(7));
                // This addr hides the member: the group line's address is read just to step over
                // it.
                std::string addr, w;
                f >> addr;
                while (f >> w)
                    group.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
            } else if (l.starts_with("differs: ")) {
                differs.push_back(l.substr(9));
            }
        }
    }
    // Value read from the register named by the five-bit field of word that starts at field_shift:
    // for 0x7c632214 and 16, r3. All ones means that the register was not listed, but is also
    // returned for one that holds all ones.
    uint64_t reg(unsigned field_shift) const
    {
        auto it = reads.find("r" + std::to_string((word >> field_shift) & 31));
        return it == reads.end() ? ~0ull : it->second;
    }
};

// "rN dut=X model=Y was=Z" of a register difference (or host=X).
struct reg_diff {
    std::string reg;
    uint64_t dut = 0, model = 0, was = 0;
};
// The whole line, without its "differs: " prefix, must fit the pattern; otherwise the result is
// false and d is untouched. The name before the first '=' is not kept, so a host value also lands
// in d.dut.
inline bool parse_diff(const std::string &line, reg_diff &d)
{
    std::smatch m;
    if (!std::regex_match(line, m,
                          std::regex("(\\S+) \\w+=([0-9a-f]+) model=([0-9a-f]+) was=([0-9a-f]+)")))
        return false;
    d = {m[1], std::stoull(m[2], nullptr, 16), std::stoull(m[3], nullptr, 16),
         std::stoull(m[4], nullptr, 16)};
    return true;
}

