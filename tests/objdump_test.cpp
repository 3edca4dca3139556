// The tables and the generator's words, read back by binutils' objdump.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_console.h"
#include "gen/generate.h"
#include "gen/stubs.h"
#include "objdump.h"

namespace {

// The ISA mnemonic a template name stands for: `_rc` is the trailing dot,
// the special-register rows are mtspr/mfspr, the trap rows drop `_ti`.
std::string expected_mnemonic(const std::string &name)
{
    static const std::map<std::string, std::string> special = {
        {"mtspr_ctr", "mtspr"}, {"mfspr_ctr", "mfspr"}, {"mtspr_lr", "mtspr"},
        {"mfspr_lr", "mfspr"},  {"mfxer", "mfspr"},     {"mtxer", "mtspr"},
        {"isel0", "isel"},      {"tdi_ti", "tdi"},      {"td_ti", "td"},
    };
    if (auto it = special.find(name); it != special.end())
        return it->second;
    if (name.size() > 3 && name.ends_with("_rc"))
        return name.substr(0, name.size() - 3) + ".";
    return name;
}

// The operand objdump shows for the special-register rows.
const std::map<std::string, std::string> spr_text = {
    {"mtspr_ctr", "mtspr 9,r0"}, {"mfspr_ctr", "mfspr r0,9"}, {"mtspr_lr", "mtspr 8,r0"},
    {"mfspr_lr", "mfspr r0,8"},  {"mfxer", "mfspr r0,1"},     {"mtxer", "mtspr 1,r0"},
};

// A canonical word of a template: the opcode with its operand bits zero,
// except where zero operands are an invalid form that objdump refuses.
uint32_t canonical(uint32_t opcode, const std::string &name)
{
    // mfocrf/mtocrf need exactly one field-mask bit.
    if (name == "mfocrf" || name == "mtocrf")
        return opcode | 1u << 12;
    return opcode;
}

TEST(ObjdumpTables, EveryPoolTemplate)
{
    std::vector<uint32_t> words;
    for (const insn &i : insns_at_start)
        words.push_back(canonical(i.opcode, i.name));
    std::vector<std::string> text = objdump_words(words);
    for (size_t r = 0; r < words.size(); r++) {
        std::string name = insns_at_start[r].name;
        EXPECT_EQ(mnemonic(text[r]), expected_mnemonic(name))
            << "row " << r << " " << name << ": " << text[r];
        if (auto it = spr_text.find(name); it != spr_text.end()) {
            EXPECT_EQ(text[r], it->second) << "row " << r;
        }
    }
    // The branch row's fixed displacement is +8: from row 163's address.
    EXPECT_EQ(text[163], "bc 0,lt,0x" + [] {
        char b[16];
        snprintf(b, sizeof b, "%x", 163 * 4 + 8);
        return std::string(b);
    }());
}

TEST(ObjdumpTables, EveryLoadStoreTemplate)
{
    std::vector<uint32_t> words;
    for (const ldst_insn &l : ldst_insns) {
        // Update forms with RA = 0 are invalid forms; the generator never
        // makes them (it forces RA to 1), so check the word with RA = 1.
        uint32_t w = l.opcode;
        if (l.update)
            w |= 1u << 16;
        words.push_back(w);
    }
    std::vector<std::string> text = objdump_words(words);
    for (size_t r = 0; r < words.size(); r++)
        EXPECT_EQ(mnemonic(text[r]), ldst_insns[r].name) << "row " << r << ": " << text[r];
}

TEST(ObjdumpTables, Stubs)
{
    struct Stub {
        const char *name;
        std::vector<uint32_t> words;
        std::vector<std::string> text;
    };
    // objdump's raw syntax shows mfcr's absent field mask as -1 and blr's
    // branch hint field BH.
    std::vector<std::string> p1 = {"mfspr r0,8", "std r0,16(r1)", "stdu r1,-256(r1)", "mfcr r0,-1",
                                   "std r0,8(r1)"};
    for (unsigned n = 13; n <= 31; n++)
        p1.push_back("std r" + std::to_string(n) + "," + std::to_string(32 + 8 * (n - 13)) + "(r1)");
    p1.push_back("std r1,248(r3)");
    std::vector<std::string> e2 = {"mfcr r0,-1",        "std r0,256(r31)", "mfspr r0,8",
                                   "std r0,264(r31)", "mfspr r0,9",      "std r0,272(r31)",
                                   "mfspr r0,1",     "std r0,280(r31)", "ld r1,248(r31)",
                                   "ld r0,8(r1)",    "mtcrf 255,r0"};
    for (unsigned n = 13; n <= 31; n++)
        e2.push_back("ld r" + std::to_string(n) + "," + std::to_string(32 + 8 * (n - 13)) + "(r1)");
    e2.insert(e2.end(), {"addi r1,r1,256", "ld r0,16(r1)", "mtspr 8,r0", "bclr 20,lt,0"});
    const Stub stubs[] = {
        {"prolog1", {prolog1.begin(), prolog1.end()}, p1},
        {"prolog2",
         {prolog2.begin(), prolog2.end()},
         {"addi r0,0,0", "mtcrf 255,r0", "mtspr 8,r0", "mtspr 9,r0", "mtspr 1,r0"}},
        {"epilog1", {epilog1.begin(), epilog1.end()}, {"ori r0,r0,0", "xor r0,r0,r31"}},
        {"epilog2", {epilog2.begin(), epilog2.end()}, e2},
        {"trap", {TRAP_INSN}, {"tw 31,r0,r0"}},
    };
    size_t total = 0;
    for (const Stub &s : stubs) {
        ASSERT_EQ(s.words.size(), s.text.size()) << s.name;
        std::vector<std::string> text = objdump_words(s.words);
        for (size_t i = 0; i < s.words.size(); i++)
            EXPECT_EQ(text[i], s.text[i]) << s.name << " word " << i;
        total += s.words.size();
    }
    EXPECT_EQ(total, 66u + 1u);
}

// Every word the generator lists, over a sample of seeds and counts up to
// the largest, decodes as the template its listing line names.  Words whose
// random bits fall into a reserved field are refused by objdump (".long")
// and cannot be checked; they must stay a minority.
TEST(ObjdumpGenerated, ListedWordsAreTheirTemplates)
{
    static std::array<uint32_t, MAX_TESTCASE_WORDS> code;
    save_area_t save{};
    struct Sample {
        uint64_t seed, count;
    };
    std::vector<uint32_t> words;
    std::vector<std::string> names;
    for (Sample s : {Sample{1, 3}, Sample{2, 100}, Sample{0xdeadbeef, 1000},
                     Sample{12345, MAX_INSNS}, Sample{7, 33}}) {
        fake_console::take();
        generate_testcase(code.data(), 0x1c020, save.data(), s.seed, s.count, true, false,
                          nullptr);
        std::string listing = fake_console::take();
        size_t pos = 0, lines = 0;
        while (pos < listing.size()) {
            size_t eol = listing.find("\r\n", pos);
            ASSERT_NE(eol, std::string::npos);
            std::string line = listing.substr(pos, eol - pos);
            ASSERT_GT(line.size(), 17u) << line;
            ASSERT_EQ(line.substr(0, 8), "00000000") << line;
            words.push_back(static_cast<uint32_t>(std::stoul(line.substr(8, 8), nullptr, 16)));
            names.push_back(line.substr(17));
            pos = eol + 2;
            lines++;
        }
        EXPECT_EQ(lines, s.count);
    }
    std::vector<std::string> text = objdump_words(words);
    size_t checked = 0;
    for (size_t i = 0; i < words.size(); i++) {
        if (text[i].starts_with(".long"))
            continue;
        checked++;
        EXPECT_EQ(mnemonic(text[i]), expected_mnemonic(names[i]))
            << std::hex << words[i] << " listed as " << names[i] << ": " << text[i];
    }
    EXPECT_GT(checked, words.size() * 6 / 10) << checked << " of " << words.size();
}

} // namespace

namespace {

// The words the wide generator builds itself (group words, load/store
// accesses, checkpoints, the checkpoint routine and its set-up) are every
// one an instruction objdump decodes, the accesses as the row they name.
TEST(ObjdumpGenerated, WideGroupWordsAreValidInstructions)
{
    static std::array<uint32_t, MAX_CODE_WORDS> code;
    save_area_t save{};
    std::set<std::string> wide_names = {"checkpoint", "nop"};
    for (const wide_template &w : wide_templates_at_start)
        wide_names.insert(w.name);
    std::set<std::string> ldst_names;
    for (const ldst_insn &l : ldst_insns)
        ldst_names.insert(l.name);
    std::vector<uint32_t> words;
    std::vector<std::string> names;
    for (uint64_t seed : {1u, 2u, 3u, 0xdeadbeefu}) {
        fake_console::take();
        uint32_t *end = generate_testcase(code.data(), 0x1c020, save.data(), seed, 3000, true,
                                          false, nullptr, generator_t::wide);
        std::string listing = fake_console::take();
        // The preamble and the routine, before the register set-up.
        const size_t routine_end = 25 + 5 + 5 + 107;
        for (size_t i = 25 + 5; i < routine_end; i++) {
            words.push_back(code[i]);
            names.push_back("checkpoint");
        }
        std::istringstream in(listing);
        std::string word, name;
        while (in >> word >> name) {
            if (wide_names.count(name) || ldst_names.count(name)) {
                words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
                names.push_back(name);
            }
        }
        ASSERT_GT(end - code.data(), 3000);
    }
    std::vector<std::string> text = objdump_words(words);
    size_t accesses = 0;
    for (size_t i = 0; i < words.size(); i++) {
        EXPECT_FALSE(text[i].starts_with(".long")) << std::hex << words[i] << " (" << names[i] << ")";
        if (ldst_names.count(names[i])) {
            EXPECT_EQ(mnemonic(text[i]), names[i]) << std::hex << words[i] << ": " << text[i];
            accesses++;
        }
    }
    EXPECT_GT(accesses, 500u);
    EXPECT_GT(words.size(), 5000u);
}

} // namespace
