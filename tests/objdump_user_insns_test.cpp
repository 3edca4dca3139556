// The words of the wide templates of the added instructions, read back by
// binutils' objdump: each is an instruction objdump decodes, and the
// disassembler prints objdump's text for it, at its address.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "disasm/disasm.h"
#include "gen/generate.h"
#include "objdump.h"
#include "run/backend.h"

namespace {

TEST(ObjdumpGenerated, AddedTemplateWordsAreTheirInstructions)
{
    static std::array<uint32_t, MAX_CODE_WORDS> code;
    static std::array<uint16_t, MAX_CODE_WORDS> origin;
    save_area_t save{};
    std::set<uint16_t> added;
    for (size_t w = 0; w < NR_WIDE_TEMPLATES; w++)
        if (!wide_templates_at_start[w].enabled)
            added.insert(static_cast<uint16_t>(TEMPLATE_WIDE_BASE + w));
    ASSERT_EQ(added.size(), 8u);
    insns = insns_at_start;
    wide_templates = wide_templates_at_start;
    for (wide_template &w : wide_templates)
        w.enabled = true;
    std::set<std::string> mnemonics;
    size_t checked = 0;
    for (uint64_t seed : {1u, 2u, 0xdeadbeefu}) {
        uint32_t *end = generate_testcase(code.data(), MEMPAGE_BASE + 32, save.data(), seed, 3000, false,
                                          false, nullptr, generator_t::wide, origin.data());
        const size_t n = static_cast<size_t>(end - code.data());
        std::vector<std::string> text = objdump_words({code.data(), n}, TESTCASE_BASE);
        for (size_t k = 0; k < n; k++) {
            if (!added.count(origin[k] & static_cast<uint16_t>(~ORIGIN_FIRST)))
                continue;
            char buf[DISASM_TEXT_SIZE];
            disassemble(code[k], TESTCASE_BASE + 4 * k, buf);
            EXPECT_FALSE(text[k].starts_with(".long")) << std::hex << code[k];
            EXPECT_EQ(std::string(buf), text[k]) << std::hex << code[k];
            mnemonics.insert(mnemonic(text[k]));
            checked++;
        }
    }
    insns = insns_at_start;
    wide_templates = wide_templates_at_start;
    EXPECT_GT(checked, 1500u);
    for (const char *m : {"eieio", "dcbt", "dcbtst", "dcbst", "dcbf", "sync", "dcbz", "dcbzl", "mcrxrx",
                          "addpcis", "bctar", "bctarl", "addg6s", "cdtbcd", "cbcdtd", "lq", "stq",
                          "lqarx", "stqcx."})
        EXPECT_TRUE(mnemonics.count(m)) << m;
}

} // namespace
