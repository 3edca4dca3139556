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

// Every value of the fields with corner cases in the added rows: the
// register pairs (odd, equal to RA or RB), dcbf's L, dcbz's bit 21 and its
// reserved bits, addpcis' split D, bctar's BO and BI, mcrxrx's BF and
// reserved bits.  The text is objdump's for the word, or for the word with
// its reserved bits clear; an invalid form reads .long as objdump prints it.
TEST(ObjdumpGenerated, AddedRowsFieldSweeps)
{
    struct sweep {
        uint32_t base, bits;
    };
    const sweep sweeps[] = {
        {0xe0000010, 0x00e7000f}, // lq: RTp, RA, reserved bits
        {0xf8000012, 0x00e70000}, // stq: RSp, RA
        {0x7c000228, 0x00e73801}, // lqarx: RTp, RA, RB, EH
        {0x7c00016d, 0x00e70800}, // stqcx.: RSp, RA, RB
        {0x7c0000ac, 0x03e10001}, // dcbf: reserved, L, RA, bit 0
        {0x7c0007ec, 0x03e10001}, // dcbz, dcbzl: bit 21, reserved, RA
        {0x7c00022c, 0x03e10001}, // dcbt: TH, RA, bit 0
        {0x4c000004, 0x001f8041}, // addpcis: d1, the ends of d0, d2
        {0x4c000460, 0x03ff0001}, // bctar: BO, BI, LK
        {0x7c000480, 0x03e10801}, // mcrxrx: BF, reserved
        {0x7c000094, 0x00000401}, // addg6s: bit 10, bit 0
        {0x7c0006ac, 0x03e10801}, // eieio: reserved
    };
    std::vector<uint32_t> words, canon;
    for (const sweep &s : sweeps) {
        uint32_t sub = 0;
        do {
            words.push_back(s.base | sub);
            canon.push_back(disasm_canonical(s.base | sub));
            sub = (sub - s.bits) & s.bits;
        } while (sub != 0);
    }
    std::vector<std::string> plain = objdump_words(words, TESTCASE_BASE);
    std::vector<std::string> cleared = objdump_words(canon, TESTCASE_BASE);
    int failures = 0;
    for (size_t i = 0; i < words.size(); i++) {
        char buf[DISASM_TEXT_SIZE];
        disassemble(words[i], TESTCASE_BASE + 4 * i, buf);
        const std::string text = buf;
        bool ok = text == cleared[i] && (plain[i].starts_with(".long") || plain[i] == cleared[i]);
        if (!ok && failures++ < 10)
            ADD_FAILURE() << std::hex << words[i] << ": disasm \"" << text << "\", objdump \"" << plain[i]
                          << "\", canonical " << canon[i] << " \"" << cleared[i] << "\"";
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
