// The disassembler, word for word against binutils' objdump.
//
// For a word objdump refuses because of its reserved bits, the disassembler
// prints the text of its canonical word (the reserved bits clear), so every
// check compares with objdump's text for disasm_canonical(word) and checks
// separately that clearing those bits never changes a text objdump prints
// for the word itself.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "run/backend.h"
#include "disasm/disasm.h"
#include "fake_console.h"
#include "gen/generate.h"
#include "gen/stubs.h"
#include "model/model.h"
#include "objdump.h"

namespace {

std::string hex(uint32_t w)
{
    char b[16];
    snprintf(b, sizeof b, "%08x", w);
    return b;
}

// The text through the public interface, with its length checked; the
// buffer is larger than needed so that an overlong text would show.
std::string dis(uint32_t word, uint64_t addr)
{
    std::array<char, 2 * DISASM_TEXT_SIZE> buf;
    buf.fill('#');
    size_t n = disassemble(word, addr, buf);
    EXPECT_EQ(n, strlen(buf.data())) << hex(word);
    EXPECT_LT(n, DISASM_TEXT_SIZE) << hex(word);
    return {buf.data(), n};
}

bool is_long(const std::string &text) { return text.starts_with(".long "); }

std::string long_text(uint32_t w)
{
    char b[24];
    snprintf(b, sizeof b, ".long 0x%x", w);
    return b;
}

struct tally {
    size_t words = 0;   // compared
    size_t cleared = 0; // objdump refused the word, its canonical word was compared
    size_t longs = 0;   // printed as .long
};

// Compares the words, which lie at consecutive addresses from `start`, with
// objdump (two runs: the words and their canonical words).  Reports at most
// a few failures in detail.
tally compare_with_objdump(const std::vector<uint32_t> &words, uint64_t start,
                           const char *what)
{
    std::vector<uint32_t> canon;
    for (uint32_t w : words)
        canon.push_back(disasm_canonical(w));
    std::vector<std::string> plain = objdump_words(words, start);
    std::vector<std::string> cleared = objdump_words(canon, start);
    tally t;
    int failures = 0;
    for (size_t i = 0; i < words.size(); i++) {
        uint64_t addr = start + 4 * i;
        std::string text = dis(words[i], addr);
        bool ok = text == cleared[i] && (is_long(plain[i]) || plain[i] == cleared[i]) &&
                  (!is_long(text) || text == long_text(words[i]));
        if (!ok && failures++ < 10)
            ADD_FAILURE() << what << " word " << i << " " << hex(words[i]) << " at 0x"
                          << std::hex << addr << ": disasm \"" << text << "\", objdump \""
                          << plain[i] << "\", canonical " << hex(canon[i]) << " \""
                          << cleared[i] << "\"";
        t.words++;
        t.cleared += is_long(plain[i]) && !is_long(cleared[i]);
        t.longs += is_long(text);
    }
    EXPECT_EQ(failures, 0) << what << ": " << failures << " of " << words.size()
                           << " words differ";
    return t;
}

// mfocrf or mtocrf with other than exactly one field-mask bit: an invalid
// form, not a reserved bit, so objdump refuses it however it is cleared.
bool is_ocrf_without_one_field(uint32_t w)
{
    uint32_t xo = (w >> 1) & 0x3ff;
    return (w >> 26) == 31 && (xo == 19 || xo == 144) && (w & 1u << 20) &&
           std::popcount((w >> 12) & 0xffu) != 1;
}

class DisasmGenerated : public ::testing::Test {
protected:
    void SetUp() override
    {
        insns = insns_at_start;
        enable_insn("*");
        fake_console::take();
    }
    void TearDown() override { insns = insns_at_start; }
};

// Whole test cases, host and simulator form, with every template enabled,
// at the address where they run.
TEST_F(DisasmGenerated, TestCasesAtTheirAddress)
{
    static std::array<uint32_t, MAX_TESTCASE_WORDS> code;
    save_area_t save{};
    struct sample {
        uint64_t seed, count;
    };
    tally total;
    for (sample s : {sample{1, 3}, sample{2, 100}, sample{0xdeadbeef, 1000}, sample{12345, 3000},
                     sample{7, 33}}) {
        for (bool sim : {false, true}) {
            uint32_t *end = generate_testcase(code.data(), MEMPAGE_BASE + 32, save.data(),
                                              s.seed, s.count, false, sim, nullptr);
            std::vector<uint32_t> words(code.data(), end);
            std::string what = "seed " + std::to_string(s.seed) + " count " +
                               std::to_string(s.count) + (sim ? " sim" : " host");
            tally t = compare_with_objdump(words, TESTCASE_BASE, what.c_str());
            total.words += t.words;
            total.cleared += t.cleared;
            total.longs += t.longs;
            for (size_t i = 0; i < words.size(); i++) {
                if (is_long(dis(words[i], TESTCASE_BASE + 4 * i))) {
                    EXPECT_TRUE(is_ocrf_without_one_field(words[i]))
                        << what << " word " << i << " " << hex(words[i]);
                }
            }
        }
    }
    EXPECT_GT(total.words, 10000u);
    // The reserved-bit path is exercised, and it is not the rule.
    EXPECT_GT(total.cleared, 300u);
    EXPECT_LT(total.cleared, total.words / 5);
    EXPECT_GT(total.longs, 0u);
}

// Every template: its bare opcode, all its mask bits set, and random values.
// Clearing reserved bits never leaves the template: the canonical word
// differs from the word in mask bits only.
TEST(Disasm, EveryTemplate)
{
    std::mt19937 rng(20240611);
    std::vector<uint32_t> words;
    auto add = [&](uint32_t opcode, uint32_t mask) {
        std::vector<uint32_t> some = {opcode, opcode | mask};
        for (int k = 0; k < 40; k++)
            some.push_back(opcode | (static_cast<uint32_t>(rng()) & mask));
        for (uint32_t w : some) {
            EXPECT_EQ(disasm_canonical(w) & ~mask, opcode) << hex(w);
            words.push_back(w);
        }
    };
    for (const insn &i : insns_at_start)
        add(i.opcode, i.mask);
    for (const ldst_insn &l : ldst_insns)
        add(l.opcode, l.mask);
    tally t = compare_with_objdump(words, TESTCASE_BASE, "templates");
    EXPECT_GT(t.cleared, 1000u);
}

// Every row of the instruction table, whether or not a template makes it:
// its opcode with the other bits zero, all ones and random.  A new row is
// checked here without a test of its own.
TEST(Disasm, EveryTableRow)
{
    std::mt19937 rng(20261220);
    std::vector<uint32_t> words;
    for (const model::insn_info &row : model::insn_rows()) {
        const model::fmt::format_info &f = model::fmt::format_of(row.format);
        uint32_t mask = model::fmt::opcode_mask(f);
        uint32_t opcode = static_cast<uint32_t>(row.primary) << 26 |
                          static_cast<uint32_t>(row.xo) << model::fmt::xo_field_of(f.xo).shift |
                          f.fixed_bits;
        ASSERT_EQ(opcode & ~mask, 0u) << row.mnemonic;
        EXPECT_STREQ(model::insn_name(opcode), row.mnemonic) << hex(opcode);
        words.push_back(opcode);
        words.push_back(opcode | ~mask);
        for (int k = 0; k < 30; k++)
            words.push_back(opcode | (static_cast<uint32_t>(rng()) & ~mask));
    }
    EXPECT_GT(model::insn_rows().size(), 170u);
    compare_with_objdump(words, TESTCASE_BASE, "table rows");
}

// Every value of the fields with corner cases: branch options and condition
// bits, field masks, special-register numbers, shifts and mask boundaries,
// L fields, trap conditions, and the registers of update forms (RA = 0 and
// RA = RT are invalid for loads).  Each row is a word and the bits to run
// through every combination of.
TEST(Disasm, FieldSweeps)
{
    struct sweep {
        uint32_t base, bits;
    };
    const sweep sweeps[] = {
        {0x40000008, 0x03ff0001}, // bc: BO, BI, LK
        {0x4000fffa, 0x03e00001}, // bca backwards: BO, LK
        {0x4c000020, 0x03e1f801}, // bclr: BO, BI, BH, reserved, LK
        {0x7c00001e, 0x000107c1}, // isel: RA, BC, bit 0
        {0x4c000202, 0x03e10001}, // crand: BT, BA, bit 0
        {0x4c000382, 0x0000f801}, // cror: BB, bit 0
        {0x4c000000, 0x03fc0000}, // mcrf: BF, reserved, BFA
        {0x7c000026, 0x001ff800}, // mfcr/mfocrf: bit 20, FXM, bit 11
        {0x7c000120, 0x001ff000}, // mtcrf/mtocrf: bit 20, FXM
        {0x7c0002a6, 0x001ff800}, // mfspr: every SPR number
        {0x7c0003a6, 0x001ff800}, // mtspr: every SPR number
        {0x7c000674, 0x0000f803}, // sradi: SH, Rc
        {0x7c0006f4, 0x0000f803}, // extswsli: SH, Rc
        {0x78000000, 0x0000ffe2}, // rldicl: SH, MB
        {0x78000004, 0x000007e2}, // rldicr: ME, SH
        {0x78000008, 0x000007e1}, // rldic: MB, Rc
        {0x7800000c, 0x000007e1}, // rldimi: MB, Rc
        {0x78000010, 0x000007e1}, // rldcl: MB, Rc
        {0x78000012, 0x000007e1}, // rldcr: ME, Rc
        {0x54000000, 0x000007ff}, // rlwinm: MB, ME, Rc
        {0x5c000000, 0x0000f83e}, // rlwnm: RB, ME
        {0x7c0004ac, 0x03ff0000}, // sync: L, reserved
        {0x7c000000, 0x03e00001}, // cmp: BF, bit 22, L, bit 0
        {0x2c000000, 0x03e08001}, // cmpi: BF, bit 22, L, SI sign
        {0x28000000, 0x03e08001}, // cmpli
        {0x7c000180, 0x03e00001}, // cmprb
        {0x7c0001c0, 0x03e00001}, // cmpeqb
        {0x7c000100, 0x003f0001}, // setb: BFA, reserved
        {0x7c000008, 0x03e00001}, // tw: TO
        {0x7c000088, 0x03e00001}, // td: TO
        {0x0c000000, 0x03e08000}, // twi: TO, SI sign
        {0x7c00002c, 0x03e00001}, // icbt: CT
        {0x7c0007ac, 0x03e30000}, // icbi: reserved, RA
        {0x7c000154, 0x00000601}, // addex: CY, bit 0
        {0x7c000214, 0x00000401}, // add: OE, Rc
        {0x7c0000d0, 0x0000fc01}, // neg: RB, OE, Rc
        {0x7c000092, 0x00000401}, // mulhd: bit 10, Rc
        {0x84000000, 0x00e70000}, // lwzu: RT, RA
        {0x7c00006e, 0x00e70000}, // lwzux: RT, RA
        {0xe8000001, 0x00e70000}, // ldu: RT, RA
        {0x94000000, 0x00e70000}, // stwu: RS, RA
        {0x7c00016a, 0x00e70000}, // stdux: RS, RA
        {0x7c000028, 0x001f0001}, // lwarx: RA, EH
        {0x88000000, 0x001f8003}, // lbz: RA, displacement sign
        {0xe8000000, 0x001f8003}, // ld, ldu, lwa: RA, displacement sign
        {0x48000000, 0x02000003}, // b: LI sign, AA, LK
    };
    std::vector<uint32_t> words;
    for (const sweep &s : sweeps) {
        // Every subset of the bits, in order.
        uint32_t sub = 0;
        do {
            words.push_back(s.base | sub);
            sub = (sub - s.bits) & s.bits;
        } while (sub != 0);
    }
    compare_with_objdump(words, TESTCASE_BASE, "sweeps");
}

// The stubs, the register set-up of a few values, the host form's stores,
// nop, the trap, and the two branches at 0 and 0x100 of the memory image.
TEST(Disasm, StubsAndFixedWords)
{
    std::vector<uint32_t> words;
    words.insert(words.end(), prolog1.begin(), prolog1.end());
    words.insert(words.end(), prolog2.begin(), prolog2.end());
    words.insert(words.end(), epilog1.begin(), epilog1.end());
    words.insert(words.end(), epilog2.begin(), epilog2.end());
    for (unsigned n = 0; n <= 30; n++)
        words.push_back(std_to_slot(n));
    words.push_back(NOP_INSN);
    words.push_back(TRAP_INSN);
    std::array<uint32_t, LOAD_IMM_WORDS> imm;
    for (uint64_t v : fxvalues) {
        for (unsigned gpr : {0u, 1u, 31u}) {
            load_64bit_imm(imm.data(), gpr, v);
            words.insert(words.end(), imm.begin(), imm.end());
        }
    }
    tally t = compare_with_objdump(words, TESTCASE_BASE, "stubs");
    EXPECT_EQ(t.cleared, 0u);
    EXPECT_EQ(t.longs, 0u);

    // The image: b 0x10000 at 0 and at 0x100, zero words between them.
    std::vector<uint32_t> image(0x100 / 4 + 1, 0);
    image.front() = 0x48000000u | static_cast<uint32_t>(TESTCASE_BASE);
    image.back() = 0x48000000u | static_cast<uint32_t>(TESTCASE_BASE - 0x100);
    compare_with_objdump(image, 0, "image branches");
    EXPECT_EQ(dis(image.front(), 0), "b 0x10000");
    EXPECT_EQ(dis(image.back(), 0x100), "b 0x10000");
}

// The corner cases of objdump's raw syntax, spelt out.  `how` says how the
// text relates to objdump's: it prints it for the word itself (same), only
// for the word with its reserved bits clear (cleared), for neither (refused:
// an invalid form); or the word is not one the generator makes (unknown:
// ".long" whatever objdump does with it).
enum class how { same, cleared, refused, unknown };

struct quirk {
    uint32_t word;
    const char *text;
    how relation;
};

// Texts that do not depend on the word's address.
const quirk quirks[] = {
    {0x38000000, "addi r0,0,0", how::same},                 // RA = 0 reads as 0
    {0x3c00ffff, "addis r0,0,-1", how::same},               // lis: signed
    {0x6000ffff, "ori r0,r0,65535", how::same},             // unsigned
    {0x780007c6, "rldicr r0,r0,32,31", how::same},          // split SH and ME fields
    {0x7bf30782, "rldicl r19,r31,32,30", how::same},
    {0x5e6eb522, "rlwnm r14,r19,r22,20,17", how::same},
    {0x7ffffef6, "extswsli r31,r31,63", how::same},
    {0x7c00fe76, "sradi r0,r0,63", how::same},
    {0x7c0802a6, "mfspr r0,8", how::same},                  // mflr
    {0x7c0903a6, "mtspr 9,r0", how::same},                  // mtctr
    {0x7c0102a6, "mfspr r0,1", how::same},                  // mfxer
    {0x7c000026, "mfcr r0,-1", how::same},                  // no field mask: -1
    {0x7c4d7826, "mfcr r2,-1", how::cleared},               // reserved FXM bits
    {0x7c0ff120, "mtcrf 255,r0", how::same},
    {0x7e108026, "mfocrf r16,8", how::same},
    {0x7c101120, "mtocrf 1,r0", how::same},
    {0x7d396026, ".long 0x7d396026", how::refused},         // several FXM bits
    {0x7c100026, ".long 0x7c100026", how::refused},         // no FXM bit
    {0x4e800020, "bclr 20,lt,0", how::same},                // blr, with its BH field
    {0x4e800021, "bclrl 20,lt,0", how::same},
    {0x4e20f820, "bclr 16,lt,3", how::cleared},             // BO at = 01, bits 13-15
    {0x7c10001e, "isel r0,r16,r0,lt", how::same},
    {0x7c0000de, "isel r0,0,r0,so", how::same},
    {0x7fffffdf, "isel r31,r31,r31,4*cr7+so", how::same},   // bit 0 ignored
    {0x4f943b82, "cror 4*cr7+lt,4*cr5+lt,4*cr1+so", how::same},
    {0x4c480242, "creqv eq,4*cr2+lt,lt", how::same},
    {0x4d455203, "crand 4*cr2+eq,4*cr1+gt,4*cr2+eq", how::cleared},
    {0x4d5ac000, "mcrf cr2,cr6", how::cleared},
    {0x7c000000, "cmp cr0,0,r0,r0", how::same},
    {0x7cb8f800, "cmp cr1,1,r24,r31", how::same},
    {0x7c534000, "cmp cr0,0,r19,r8", how::cleared},         // bit 22
    {0x2fffffff, "cmpi cr7,1,r31,-1", how::same},           // bit 22 ignored
    {0x2bffffff, "cmpli cr7,1,r31,65535", how::same},
    {0x7ca00180, "cmprb cr1,1,r0,r0", how::same},
    {0x7da749c0, "cmpeqb cr3,r7,r9", how::cleared},
    {0x7c1c0100, "setb r0,cr7", how::same},
    {0x7c7f0100, "setb r3,cr7", how::cleared},
    {0x7c2004ac, "sync 1", how::same},
    {0x7fbffcad, "sync 1", how::cleared},
    {0x7c6004ac, ".long 0x7c6004ac", how::refused},         // L = 3
    {0x4ffff92d, "isync", how::cleared},
    {0x7f90302c, "icbt 28,r16,r6", how::same},
    {0x7c0007ac, "icbi 0,r0", how::same},
    {0x7fe00008, "tw 31,r0,r0", how::same},                 // the trap
    {0x0bffffff, "tdi 31,r31,-1", how::same},
    {0x7c000154, "addex r0,r0,r0,0", how::same},
    {0x7c000215, "add. r0,r0,r0", how::same},
    {0x7c000615, "addo. r0,r0,r0", how::same},
    {0x7ffff8d1, "neg. r31,r31", how::cleared},             // RB
    {0x7ffffc93, "mulhd. r31,r31,r31", how::cleared},       // bit 10
    {0x7ffff835, "cntlzw. r31,r31", how::cleared},
    {0x7ffffaf5, "popcntw r31,r31", how::cleared},          // RB and bit 0
    {0xf9a10020, "std r13,32(r1)", how::same},
    {0xf821ff01, "stdu r1,-256(r1)", how::same},
    {0xe8e8fffe, "lwa r7,-4(r8)", how::same},
    {0x88e88000, "lbz r7,-32768(r8)", how::same},
    {0x88a00001, "lbz r5,1(0)", how::same},
    {0x7c0000ae, "lbzx r0,0,r0", how::same},
    {0x7c6428af, "lbzx r3,r4,r5", how::cleared},            // bit 0
    {0x7c2110a9, "ldarx r1,r1,r2,1", how::same},            // EH
    {0x7c00056d, "stbcx. r0,0,r0", how::same},
    {0x94000000, ".long 0x94000000", how::refused},         // stwu RA = 0
    {0x8c210001, ".long 0x8c210001", how::refused},         // lbzu RA = RT
    {0x7c2110ef, ".long 0x7c2110ef", how::refused},         // lbzux RA = RT, bit 0
    {0x00000000, ".long 0x0", how::unknown},
    {0xfc000000, ".long 0xfc000000", how::unknown},         // fcmpu
    {0x7c0c42e6, ".long 0x7c0c42e6", how::unknown},         // mftb
    {0x7c00012c, ".long 0x7c00012c", how::unknown},         // stwcx. without its dot
};

// Branch targets, at the address given.
struct branch_quirk {
    uint32_t word;
    uint64_t addr;
    const char *text;
    how relation;
};

const branch_quirk branch_quirks[] = {
    {0x40000008, 0x28c, "bc 0,lt,0x294", how::same},              // the target, absolute
    {0x41190009, 0xa34, "bcl 8,4*cr6+gt,0xa3c", how::same},
    {0x40200008, 0x10000, "bc 0,lt,0x10008", how::cleared},       // BO z bit
    {0x40a00008, 0x10004, "bc 4,lt,0x1000c", how::cleared},       // BO at = 01
    {0x42200008, 0x10008, "bc 16,lt,0x10010", how::cleared},      // BO at = 01
    {0x43ff0009, 0x1000c, "bcl 20,4*cr7+so,0x10014", how::cleared}, // BO 1z1zz
    {0x4000fff8, 0x20, "bc 0,lt,0x18", how::same},                // backwards
    {0x40008000, 0, "bc 0,lt,0xffffffffffff8000", how::same},     // wraps at 2^64
    {0x4000fffa, 0x10000, "bca 0,lt,0xfffffff8", how::same},      // absolute: 32 bits
    {0x48010000, 0, "b 0x10000", how::same},
    {0x4800ff00, 0x100, "b 0x10000", how::same},
    {0x4bfffffc, 0x10000, "b 0xfffc", how::same},
    {0x4a000000, 0x14, "b 0xfffffffffe000014", how::same},
    {0x48000001, 0x10000, "bl 0x10000", how::same},
    {0x48000003, 0x10000, "bla 0x0", how::same},
};

// Checks a quirk's text and its relation to objdump's texts for the word
// and for its canonical word.
void check_quirk(uint32_t word, const char *want, how relation, const std::string &got,
                 const std::string &plain, const std::string &cleared)
{
    EXPECT_EQ(got, want) << hex(word);
    uint32_t canon = disasm_canonical(word);
    switch (relation) {
    case how::same:
        EXPECT_EQ(plain, want) << hex(word);
        EXPECT_EQ(cleared, want) << hex(word) << " as " << hex(canon);
        break;
    case how::cleared:
        EXPECT_TRUE(is_long(plain)) << hex(word) << ": " << plain;
        EXPECT_EQ(cleared, want) << hex(word) << " as " << hex(canon);
        break;
    case how::refused:
        EXPECT_EQ(plain, want) << hex(word);
        EXPECT_EQ(canon, word) << hex(word);
        break;
    case how::unknown:
        EXPECT_EQ(canon, word) << hex(word);
        break;
    }
}

TEST(Disasm, ObjdumpQuirks)
{
    std::vector<uint32_t> words, canon;
    for (const quirk &q : quirks) {
        words.push_back(q.word);
        canon.push_back(disasm_canonical(q.word));
    }
    std::vector<std::string> plain = objdump_words(words);
    std::vector<std::string> cleared = objdump_words(canon);
    for (size_t i = 0; i < words.size(); i++)
        check_quirk(quirks[i].word, quirks[i].text, quirks[i].relation, dis(words[i], 4 * i),
                    plain[i], cleared[i]);
}

TEST(Disasm, BranchTargetQuirks)
{
    for (const branch_quirk &q : branch_quirks) {
        std::array<uint32_t, 2> w = {q.word, disasm_canonical(q.word)};
        std::span<const uint32_t> pair(w);
        check_quirk(q.word, q.text, q.relation, dis(q.word, q.addr),
                    objdump_words(pair.first(1), q.addr)[0],
                    objdump_words(pair.last(1), q.addr)[0]);
    }
}

// The 32 condition-register bit names as objdump writes them.
TEST(Disasm, ConditionBitNames)
{
    const char *fields[4] = {"lt", "gt", "eq", "so"};
    for (uint32_t bi = 0; bi < 32; bi++) {
        std::string name = bi < 4 ? fields[bi]
                                   : "4*cr" + std::to_string(bi / 4) + "+" + fields[bi % 4];
        EXPECT_EQ(dis(0x4c000202 | bi << 21 | bi << 16 | bi << 11, 0),
                  "crand " + name + "," + name + "," + name);
        EXPECT_EQ(dis(0x7c00001e | bi << 6, 0), "isel r0,0,r0," + name);
    }
}

// A short buffer gets a prefix of the text, always terminated; an empty one
// is left alone.
TEST(Disasm, ShortBuffers)
{
    const uint32_t word = 0x4f943b82;
    const std::string full = "cror 4*cr7+lt,4*cr5+lt,4*cr1+so";
    for (size_t size = 1; size <= full.size() + 2; size++) {
        std::vector<char> buf(size + 1, '#');
        size_t n = disassemble(word, 0, std::span(buf).first(size));
        size_t expect = std::min(full.size(), size - 1);
        EXPECT_EQ(n, expect) << size;
        EXPECT_EQ(std::string(buf.data(), n), full.substr(0, expect)) << size;
        EXPECT_EQ(buf[n], '\0') << size;
        EXPECT_EQ(buf[size], '#') << size;
    }
    char untouched = '#';
    EXPECT_EQ(disassemble(word, 0, std::span(&untouched, 0)), 0u);
    EXPECT_EQ(untouched, '#');

    std::array<char, DISASM_TEXT_SIZE> buf;
    EXPECT_EQ(disassemble(0x42480f85, 0xfffffffffff003a8, buf), 34u);
    EXPECT_STREQ(buf.data(), "bcl 18,4*cr2+lt,0xfffffffffff0132c");
}

constexpr uint32_t R(unsigned n) { return 1u << n; }

// The inputs of a word: its source operands, and what its form implies.
TEST(Disasm, Inputs)
{
    struct Case {
        uint32_t word;
        const char *text; // for the reader; checked too
        uint32_t gprs;
        uint8_t cr_fields;
        bool xer, lr, ctr;
    };
    const Case cases[] = {
        {0x38600005, "addi r3,0,5", 0, 0, false, false, false},
        {0x3883fff9, "addi r4,r3,-7", R(3), 0, false, false, false},
        {0x7ca32215, "add. r5,r3,r4", R(3) | R(4), 0, true, false, false},
        {0x7ca32614, "addo r5,r3,r4", R(3) | R(4), 0, true, false, false},
        {0x7ca32114, "adde r5,r3,r4", R(3) | R(4), 0, true, false, false},
        {0x50a3103e, "rlwimi r3,r5,2,0,31", R(3) | R(5), 0, false, false, false},
        {0x7063ffff, "andi. r3,r3,65535", R(3), 0, true, false, false},
        {0x2c230005, "cmpi cr0,1,r3,5", R(3), 0, true, false, false},
        {0x90a60004, "stw r5,4(r6)", R(5) | R(6), 0, false, false, false},
        {0x8c660004, "lbzu r3,4(r6)", R(6), 0, false, false, false},
        {0x7c6030ae, "lbzx r3,0,r6", R(6), 0, false, false, false},
        {0x7ca0312d, "stwcx. r5,0,r6", R(5) | R(6), 0, true, false, false},
        {0x7c6521de, "isel r3,r5,r4,4*cr1+so", R(4) | R(5), 0x02, false, false, false},
        {0x41820008, "bc 12,eq,0x8", 0, 0x01, false, false, false},
        {0x42000008, "bc 16,lt,0x8", 0, 0, false, false, true},
        {0x4e800020, "bclr 20,lt,0", 0, 0, false, true, false},
        {0x4c9a0020, "bclr 4,4*cr6+eq,0", 0, 0x40, false, true, false},
        {0x4c1a0020, "bclr 0,4*cr6+eq,0", 0, 0x40, false, true, true},
        {0x4c89fa02, "crand 4*cr1+lt,4*cr2+gt,4*cr7+so", 0, 0x86, false, false, false},
        {0x7c600026, "mfcr r3,-1", 0, 0xff, false, false, false},
        {0x7c702026, "mfocrf r3,2", 0, 0x40, false, false, false},
        {0x7c781026, ".long 0x7c781026", 0, 0xff, false, false, false},
        {0x7c6802a6, "mfspr r3,8", 0, 0, false, true, false},
        {0x7c6102a6, "mfspr r3,1", 0, 0, true, false, false},
        {0x7c6903a6, "mtspr 9,r3", R(3), 0, false, false, false},
        {0x7c6ff120, "mtcrf 255,r3", R(3), 0, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dis(c.word, 0), c.text);
        insn_inputs in = disasm_inputs(c.word);
        EXPECT_TRUE(in.known);
        EXPECT_EQ(in.gprs, c.gprs);
        EXPECT_EQ(in.cr_fields, c.cr_fields);
        EXPECT_EQ(in.xer, c.xer);
        EXPECT_EQ(in.lr, c.lr);
        EXPECT_EQ(in.ctr, c.ctr);
    }
    EXPECT_FALSE(disasm_inputs(0).known);

    // The targets.
    const std::pair<uint32_t, uint32_t> targets[] = {
        {0x38600005, R(3)},         // addi r3,0,5
        {0x7ca32215, R(5)},         // add. r5,r3,r4
        {0x50a3103e, R(3)},         // rlwimi r3,r5,2,0,31
        {0x90a60004, 0},            // stw r5,4(r6)
        {0x94a60004, R(6)},         // stwu r5,4(r6)
        {0x8c660004, R(3) | R(6)},  // lbzu r3,4(r6)
        {0x2c230005, 0},            // cmpi
        {0x7c6802a6, R(3)},         // mfspr r3,8
        {0x7c6903a6, 0},            // mtspr 9,r3
    };
    for (auto [word, gprs] : targets)
        EXPECT_EQ(disasm_inputs(word).gprs_written, gprs) << std::hex << word;
}

} // namespace
