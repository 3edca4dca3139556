// The instruction pool: its tables and the enable/disable reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_console.h"
#include "gen/generate.h"

namespace {

// Every test starts from the pool as it is at program start.
class Pool : public ::testing::Test {
protected:
    void SetUp() override
    {
        insns = insns_at_start;
        fake_console::take();
    }
    void TearDown() override { insns = insns_at_start; }

    static size_t enabled_count()
    {
        size_t n = 0;
        for (const insn &i : insns)
            n += i.enabled;
        return n;
    }
};

std::string lines(const char *prefix, std::initializer_list<const char *> names)
{
    std::string s;
    for (const char *n : names)
        s += std::string(prefix) + n + "\r\n";
    return s;
}

// The sizes, the enabled count at start and the opcode/mask layout of every
// row are compile-time checks in generate.h; these are the values of single
// rows that the order of the pool depends on.
TEST_F(Pool, SpotChecks)
{
    // The ends of runs and the oddities.
    EXPECT_STREQ(insns[0].name, "addi");
    EXPECT_STREQ(insns[163].name, "bc");
    EXPECT_EQ(insns[163].opcode, 0x40000008u);
    EXPECT_EQ(insns[163].mask, 0x03ff0001u);
    EXPECT_STREQ(insns[215].name, "sync");
    EXPECT_EQ(insns[215].mask, 0x03bff801u);
    EXPECT_STREQ(insns[219].name, "twi");
    EXPECT_STREQ(ldst_insns[38].name, "stdu");
    EXPECT_EQ(ldst_insns[38].align, 1);
    EXPECT_STREQ(ldst_insns[52].name, "stdcx.");
    EXPECT_EQ(fxvalues[1], fxvalues[19]);
    EXPECT_EQ(fxvalues[5], fxvalues[16]);
    EXPECT_EQ(fxvalues[24], 0xa5a5a5a5a5a5a5a5u);
}

TEST_F(Pool, OffAtStart)
{
    std::string off;
    for (const insn &i : insns)
        if (!i.enabled)
            off += std::string(i.name) + " ";
    EXPECT_EQ(off, "addex extswsli extswsli_rc maddhd maddhdu maddld cmprb cmpeqb setb bpermd "
                   "icbi tdi_ti td_ti tw twi ");
}

TEST_F(Pool, EnableExactNameOnly)
{
    insns[1].enabled = false;
    enable_insn("add");
    EXPECT_EQ(fake_console::take(), "Enabling add\r\n");
    EXPECT_EQ(enabled_count(), 205u);
    enable_insn("add");
    EXPECT_EQ(fake_console::take(), "");
}

TEST_F(Pool, DisablePrefixInRowOrder)
{
    disable_insn("add*");
    EXPECT_EQ(fake_console::take(),
              lines("Disabling ", {"addi", "add", "add_rc", "addis", "addc", "addc_rc", "addic",
                                   "addic_rc", "addze", "addze_rc", "adde", "adde_rc", "addme",
                                   "addme_rc", "addco", "addco_rc", "addzeo", "addzeo_rc", "addeo",
                                   "addeo_rc", "addmeo", "addmeo_rc"}));
    EXPECT_EQ(enabled_count(), 205u - 22u);
    disable_insn("add*");
    EXPECT_EQ(fake_console::take(), "");
}

TEST_F(Pool, IselRows)
{
    disable_insn("isel");
    EXPECT_EQ(fake_console::take(),
              lines("Disabling ", {"isel", "isel", "isel", "isel", "isel"}));
    EXPECT_TRUE(insns[156].enabled);
    for (size_t r = 157; r <= 161; r++)
        EXPECT_FALSE(insns[r].enabled);
    disable_insn("isel*");
    EXPECT_EQ(fake_console::take(), "Disabling isel0\r\n");
}

TEST_F(Pool, StarEnablesTheFifteen)
{
    enable_insn("*");
    EXPECT_EQ(fake_console::take(),
              lines("Enabling ", {"addex", "extswsli", "extswsli_rc", "maddhd", "maddhdu",
                                  "maddld", "cmprb", "cmpeqb", "setb", "bpermd", "icbi", "tdi_ti",
                                  "td_ti", "tw", "twi"}));
    EXPECT_EQ(enabled_count(), 220u);
}

TEST_F(Pool, StarDisablesAll)
{
    disable_insn("*");
    std::string out = fake_console::take();
    size_t n = 0;
    for (size_t pos = 0; (pos = out.find("Disabling ", pos)) != std::string::npos; pos++)
        n++;
    EXPECT_EQ(n, 205u);
    EXPECT_EQ(out.substr(0, 25), "Disabling addi\r\nDisabling");
    EXPECT_EQ(enabled_count(), 0u);
    EXPECT_FALSE(any_insn_enabled());
}

TEST_F(Pool, PatternsThatSelectNothing)
{
    for (const char *p : {"", "ADD", "Add*", "lbz", "stwcx.", "addx", "ad", "nonsense*"}) {
        disable_insn(p);
        enable_insn(p);
        EXPECT_EQ(fake_console::take(), "") << '"' << p << '"';
    }
    disable_insn(nullptr);
    enable_insn(nullptr);
    EXPECT_EQ(fake_console::take(), "");
    EXPECT_EQ(enabled_count(), 205u);
}

TEST_F(Pool, StarAloneIsAPrefixOfNothingElse)
{
    // "*" as the last character is the wildcard; elsewhere it is literal.
    disable_insn("a*d");
    EXPECT_EQ(fake_console::take(), "");
    disable_insn("mtspr_*");
    EXPECT_EQ(fake_console::take(), lines("Disabling ", {"mtspr_ctr", "mtspr_lr"}));
}

// The switch itself prints nothing: it returns the rows it turned, which
// the shell's enable and disable print.  A table of switches, each from the
// pool at start, as the wide generator or the classic one sees them.
TEST_F(Pool, SwitchReturnsTheRowsItTurnsAndPrintsNothing)
{
    struct switch_case {
        const char *pattern;
        bool enable;
        generator_t gen;
        std::vector<std::string> turned;
    };
    const std::vector<switch_case> cases = {
        {"add", true, generator_t::classic, {}},
        {"add", false, generator_t::classic, {"add"}},
        {"mtspr_*", false, generator_t::classic, {"mtspr_ctr", "mtspr_lr"}},
        {"isel", false, generator_t::classic, {"isel", "isel", "isel", "isel", "isel"}},
        {"tw*", true, generator_t::classic, {"tw", "twi"}},
        {"bc*", false, generator_t::classic, {"bc"}},
        {"bc*", false, generator_t::wide, {"bc", "bcl", "bclr", "bcctr"}},
        {"ls_*", false, generator_t::wide, {"ls_near", "ls_resv"}},
        {"nonsense*", false, generator_t::wide, {}},
        {nullptr, false, generator_t::wide, {}},
    };
    for (const switch_case &c : cases) {
        insns = insns_at_start;
        wide_templates = wide_templates_at_start;
        switched_rows r = switch_templates(c.pattern, c.enable, c.gen);
        std::vector<std::string> names;
        for (size_t i = 0; i < r.count; i++)
            names.emplace_back(template_name(r.ids[i]));
        const char *what = c.pattern ? c.pattern : "(null)";
        EXPECT_EQ(names, c.turned) << what;
        EXPECT_EQ(fake_console::take(), "") << what;
        // The rows returned are the rows switched, and no others.
        for (size_t i = 0; i < r.count; i++) {
            uint16_t id = r.ids[i];
            bool now = id < TEMPLATE_LDST_BASE ? insns[id].enabled
                                               : wide_templates[id - TEMPLATE_WIDE_BASE].enabled;
            EXPECT_EQ(now, c.enable) << what << " " << names[i];
        }
        size_t changed = 0;
        for (size_t j = 0; j < insns.size(); j++)
            changed += insns[j].enabled != insns_at_start[j].enabled;
        for (size_t k = 0; k < wide_templates.size(); k++)
            changed += wide_templates[k].enabled != wide_templates_at_start[k].enabled;
        EXPECT_EQ(changed, r.count) << what;
    }
    wide_templates = wide_templates_at_start;
}

} // namespace

namespace {

// The pool changes as options: applied to the pool at start they give the
// pool again, in either generator, and they are short (a pool mostly off
// begins with --disable '*').
TEST_F(Pool, ChangesAsOptionsMakeThePoolAgain)
{
    struct Case {
        generator_t gen;
        std::vector<std::pair<bool, const char *>> switches;
        const char *text;
    };
    const Case cases[] = {
        {generator_t::classic, {}, ""},
        {generator_t::wide, {}, ""},
        {generator_t::classic, {{false, "subf"}, {true, "tw"}}, "--disable subf --enable tw"},
        {generator_t::classic, {{false, "*"}, {true, "divd"}}, "--disable '*' --enable divd"},
        {generator_t::wide, {{false, "ls_near"}}, "--disable ls_near"},
        {generator_t::wide, {{false, "*"}, {true, "ls_resv"}, {true, "addi"}},
         "--disable '*' --enable addi --enable ls_resv"},
        // The wide templates are not the classic draw's: not named there.
        {generator_t::classic, {{false, "div*"}}, nullptr},
    };
    for (const Case &c : cases) {
        insns = insns_at_start;
        wide_templates = wide_templates_at_start;
        for (const auto &[enable, pattern] : c.switches)
            switch_templates(pattern, enable, c.gen);
        const auto want_insns = insns;
        const auto want_wide = wide_templates;
        char text[4096];
        format_pool_changes(c.gen, text);
        SCOPED_TRACE(text);
        if (c.text) {
            EXPECT_STREQ(text, c.text);
        }
        // Applied to the pool at start, the words give the same pool.
        insns = insns_at_start;
        wide_templates = wide_templates_at_start;
        std::string words = text;
        for (size_t at = 0; at < words.size();) {
            size_t blank = words.find(' ', at);
            std::string opt = words.substr(at, blank - at);
            at = blank + 1;
            blank = words.find(' ', at);
            std::string pattern = words.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
            at = blank == std::string::npos ? words.size() : blank + 1;
            if (pattern == "'*'")
                pattern = "*";
            switch_templates(pattern.c_str(), opt == "--enable", c.gen);
        }
        for (size_t i = 0; i < insns.size(); i++)
            EXPECT_EQ(insns[i].enabled, want_insns[i].enabled) << insns[i].name;
        if (c.gen == generator_t::wide) {
            for (size_t i = 0; i < wide_templates.size(); i++)
                EXPECT_EQ(wide_templates[i].enabled, want_wide[i].enabled) << wide_templates[i].name;
        }
    }
    wide_templates = wide_templates_at_start;
}

} // namespace
