// The processor model: directed tests of every instruction family on its
// boundary values, the decode of every template, faults, and whole generated
// test cases run from entry to return.
//
// Expected values are worked out by hand from the ISA (and, for what it
// leaves undefined, from POWER9's behaviour); the instruction words are
// built here from their field layouts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gen/generate.h"
#include "base/jenkins.h"
#include "base/lfsr.h"
#include "model/model.h"
#include "model/wide.h"
#include "run/model_testcase.h"
#include "qemu_departures.h"
#include "setup_values.h"

namespace {

using model::stop_reason;

// ---- Instruction words ----

constexpr uint32_t RT = 3, RA = 4, RB = 5; // the registers most cases use

// The mask on the immediate lets callers pass a negative displacement cast to uint32_t. A
// displacement of -8 arrives as 0xfffffff8 and is cut to 0xfff8; without the mask its high ones
// would overwrite the register fields and the opcode. As an example, d_form(14, 3, 4, 0xffff)
// gives 0x3864ffff, which is addi r3,r4,-1.
constexpr uint32_t d_form(uint32_t op, uint32_t rt, uint32_t ra, uint32_t imm)
{
    return op << 26 | rt << 21 | ra << 16 | (imm & 0xffff);
}
// Primary opcode 31 with a ten-bit extended opcode in bits 1-10. For example x_form(444, 3, 4, 5)
// gives 0x7c642b78, an or with register 3 as source and 4 as target. The rt argument is just the
// field at bit 21, so traps pass their condition bits there and compares pass bf_l(). The bit0
// argument sets the record bit, or a reserved bit in instructions that have no record form.
constexpr uint32_t x_form(uint32_t xo, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t bit0 = 0)
{
    return 31u << 26 | rt << 21 | ra << 16 | rb << 11 | xo << 1 | bit0;
}
// The extended opcode here has nine bits, because bit 10 belongs to OE. The overflow form of an
// instruction is therefore the same word with 1 << 10 added. The defaulted register arguments
// serve cases that need another operand field, such as neg with its unused RB field set to zero.
constexpr uint32_t xo_form(uint32_t xo, bool oe, bool rc, uint32_t rt = RT, uint32_t ra = RA,
                           uint32_t rb = RB)
{
    return 31u << 26 | rt << 21 | ra << 16 | rb << 11 | uint32_t{oe} << 10 | xo << 1 | uint32_t{rc};
}
// M form: rlwinm (21), rlwnm (23), rlwimi (20).
constexpr uint32_t m_form(uint32_t op, uint32_t sh, uint32_t mb, uint32_t me, bool rc = false)
{
    // Bits 11-15 hold a shift count for rlwinm and rlwimi, but the number of a register holding
    // the count for rlwnm. That is why the rlwnm case passes RB as sh and gives the count in its
    // rb column.
    return op << 26 | RT << 21 | RA << 16 | sh << 11 | mb << 6 | me << 1 | uint32_t{rc};
}
// MD form: the 6-bit shift is split into bits 11-15 and bit 1, the 6-bit
// mask boundary into bits 6-10 (its low five bits) and bit 5 (its high bit).
constexpr uint32_t md_form(uint32_t xo, uint32_t sh, uint32_t mb, bool rc = false)
{
    // A shift of 36 is split into 36 & 31 = 4 at bit 11 and 36 >> 5 = 1 at bit 1. A mask boundary
    // of 32 becomes 0 at bit 6 and 1 at bit 5. The cases with shifts of 32 and above, or
    // boundaries of 32 and above, are the ones that show whether the decoder puts the split parts
    // together again.
    return 30u << 26 | RT << 21 | RA << 16 | (sh & 31) << 11 | (mb & 31) << 6 | (mb >> 5) << 5 |
           xo << 2 | (sh >> 5) << 1 | uint32_t{rc};
}
// The shift count comes from register RB, so there is no sixth shift bit and the extended opcode
// is four bits wide at bit 1. Its values 8 and 9 set bit 4, which the MD form leaves clear for the
// opcodes 0 to 3 used here, so the two forms cannot be confused.
constexpr uint32_t mds_form(uint32_t xo, uint32_t mb, bool rc = false)
{
    return 30u << 26 | RT << 21 | RA << 16 | RB << 11 | (mb & 31) << 6 | (mb >> 5) << 5 | xo << 1 |
           uint32_t{rc};
}
// XS form (sradi 413, extswsli 445).
constexpr uint32_t xs_form(uint32_t xo, uint32_t sh, bool rc = false)
{
    // The nine-bit extended opcode sits above bit 1, which carries the high bit of the shift. Seen
    // as a ten-bit X-form opcode, sradi is thus 826 for shifts below 32 and 827 from 32 up, and a
    // decoder must accept both.
    return 31u << 26 | RT << 21 | RA << 16 | (sh & 31) << 11 | xo << 2 | (sh >> 5) << 1 | uint32_t{rc};
}
// Here rc_reg is the number of a third source register at bits 6-10, not a record bit. The
// extended opcode fills the low six bits, so these words have no record form.
constexpr uint32_t va_form(uint32_t xo, uint32_t rc_reg)
{
    return 4u << 26 | RT << 21 | RA << 16 | RB << 11 | rc_reg << 6 | xo;
}
constexpr uint32_t spr_form(uint32_t xo, uint32_t rs, uint32_t spr, uint32_t bit0 = 0)
{
    // The two five-bit halves of the register number are swapped in the word: the low half goes to
    // bit 16 and the high half to bit 11. For 268 that puts 12 at bit 16 and 8 at bit 11. Numbers
    // below 32, such as 1, 8 and 9, have a zero high half, so only larger numbers show whether the
    // high half is looked at.
    return 31u << 26 | rs << 21 | (spr & 31) << 16 | (spr >> 5) << 11 | xo << 1 | bit0;
}
constexpr uint32_t bc_word(uint32_t bo, uint32_t bi, int32_t bd, bool aa = false, bool lk = false)
{
    // The displacement is in bytes and must be a multiple of four, since the mask drops the low
    // two bits to make room for AA and LK. A displacement of -8 becomes 0xfff8.
    return 16u << 26 | bo << 21 | bi << 16 | (static_cast<uint32_t>(bd) & 0xfffc) | uint32_t{aa} << 1 |
           uint32_t{lk};
}
constexpr uint32_t b_word(int32_t li, bool aa = false, bool lk = false)
{
    // The field is a signed 26-bit byte offset whose low two bits are taken by AA and LK. For
    // -0x2000000, the lowest value that fits, the mask leaves 0x02000000, which is just the sign
    // bit of the field.
    return 18u << 26 | (static_cast<uint32_t>(li) & 0x03fffffc) | uint32_t{aa} << 1 | uint32_t{lk};
}
constexpr uint32_t xl_form(uint32_t xo, uint32_t bt, uint32_t ba, uint32_t bb, uint32_t bit0 = 0)
{
    // The three operand fields hold CR bit numbers for the logical operations. For mcrf they hold
    // a field number times four, and for the branch to LR the first two are BO and BI.
    return 19u << 26 | bt << 21 | ba << 16 | bb << 11 | xo << 1 | bit0;
}
// Compares: BF in bits 23-25, L in bit 21.
constexpr uint32_t bf_l(uint32_t bf, uint32_t l) { return bf << 2 | l; }

// XER values.
constexpr uint64_t SO = 1ull << 31, OV = 1ull << 30, CA = 1ull << 29, OV32 = 1ull << 19,
                   CA32 = 1ull << 18;
// CR field values.
constexpr uint32_t LT = 8, GT = 4, EQ = 2, FSO = 1;
// A CR field has four bits, so 0xff cannot be mistaken for an expected value. Where a table gives
// it, the loops in fact expect CR0 to keep the zero they put there.
constexpr uint32_t NO_CR = 0xff; // a case whose CR is not checked

constexpr uint64_t MIN64 = 0x8000000000000000ull;
constexpr uint64_t ALL = 0xffffffffffffffffull;

// ---- The machine ----

constexpr uint64_t CODE = 0x10000;
// The code region ends at 0x11000, so there is a wide unmapped gap below DATA. An access one byte
// below the data region therefore faults instead of reaching code.
constexpr uint64_t DATA = 0x20000;
// The small size lets the fault tests check each byte of the region and place accesses right at
// its end.
constexpr uint64_t DATA_SIZE = 0x100;

// Single instructions at CODE; data at DATA.  The host arrays live in the
// fixture: the model sees them only as guest addresses.
class Model : public ::testing::Test {
protected:
    // The region table points at the two arrays, so a test may change code or data directly after
    // this and the model sees the change at its next access. Bytes stored by the model can be read
    // back from the arrays in the same way.
    void SetUp() override
    {
        // A zero word is illegal, so running past the instructions that a test placed stops at
        // once instead of executing leftovers.
        code.fill(0);
        // The filler is nonzero so that a store which writes too few or too many bytes shows up
        // next to the bytes it was meant to write.
        data.fill(0xee);
        c = model::make_cpu();
        ASSERT_TRUE(model::add_region(c, CODE, code.size(), code.data()));
        ASSERT_TRUE(model::add_region(c, DATA, data.size(), data.data()));
        c.pc = CODE;
    }

    // The address must lie in the code region with room for four bytes, because it is turned into
    // an array index without a check. The word is written low byte first, as the model fetches it:
    // 0x38600007 is stored as 07 00 60 38.
    void put_word(uint64_t addr, uint32_t w)
    {
        uint8_t *p = code.data() + (addr - CODE);
        for (unsigned i = 0; i < 4; i++)
            p[i] = static_cast<uint8_t>(w >> (8 * i));
    }

    // Runs one instruction word at CODE.
    model::step_result exec(uint32_t w)
    {
        // Only pc and the word at CODE are replaced. Registers, CR, XER, the reservation and the
        // step count carry over from one call to the next, which lets a test build up state over
        // several instructions; a test that needs a known value must set it first.
        c.pc = CODE;
        put_word(CODE, w);
        return model::step(c);
    }

    // Runs a word that must complete.
    void ok(uint32_t w)
    {
        // A failed ASSERT in a helper returns from the helper alone, so the calling test carries
        // on with its own checks after the failure is recorded.
        model::step_result r = exec(w);
        ASSERT_EQ(r.stop, stop_reason::none) << std::hex << w;
        // This check makes the helper fit only for words that fall through to the next one;
        // branches go through ok_or_branch() or exec().
        ASSERT_EQ(c.pc, CODE + 4);
    }

    // Runs a word that must complete, wherever it leaves pc.
    void ok_or_branch(uint32_t w)
    {
        model::step_result r = exec(w);
        ASSERT_EQ(r.stop, stop_reason::none) << std::hex << w;
    }

    // Fields are numbered from the most significant end, so field 0 is shifted down by 28, field 3
    // by 16 and field 7 by 0.
    uint32_t field(unsigned n) const { return (c.cr >> (28 - 4 * n)) & 0xf; }

    uint64_t data_le(uint64_t off, unsigned n) const
    {
        // The value is put together from single bytes with the byte at the lowest offset as the
        // least significant, so the result does not depend on the byte order of the host. The
        // offset is relative to DATA and n may be at most 8.
        uint64_t v = 0;
        for (unsigned i = 0; i < n; i++)
            v |= static_cast<uint64_t>(data[off + i]) << (8 * i);
        return v;
    }

    // These are 1024 words. The tests of run() rely on that number: they place programs at words
    // such as 1017, 1019 and 1021 so that they end at the region's last word or are cut off by it.
    std::array<uint8_t, 0x1000> code{};
    std::array<uint8_t, DATA_SIZE> data{};
    // Copying this object saves the registers and the region table, but not the guest memory,
    // since the table refers to the arrays above. Tests that replay a run must save and restore
    // the arrays on their own.
    model::cpu c{};
};

constexpr uint64_t low32_of(uint64_t v) { return v & 0xffffffffu; }

// Values are compared as hex strings so that a failed check prints both sides in hex, which is how
// the tables are written. Equal numbers always give equal strings because there is no padding.
std::string hex(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// ---- Add, subtract, carries ----

// RT = f(RA, RB) with XER and CR0 before and after.
struct arith_case {
    const char *what;
    uint32_t word;
    // The XER on entry matters for two reasons: the extended forms add CA in, and the forms that
    // set overflow or carry must clear old bits while SO stays set.
    uint64_t a, b, xer_in;
    uint64_t rt, xer_out;
    uint32_t cr0; // NO_CR: not a record form
};

constexpr uint32_t ADD = 266, SUBF = 40, NEG = 104, ADDC = 10, ADDE = 138, ADDME = 234,
                   ADDZE = 202, SUBFC = 8, SUBFE = 136, SUBFME = 232, SUBFZE = 200;

// CA is the carry out of bit 63 and CA32 the carry out of the low word: 0xffffffff + 1 sets only
// CA32, while 0xffffffff00000000 + 0x100000000 sets only CA. Subtracts compute b - a as ~a + b +
// 1, so a carry means no borrow and equal values carry. Only a 64-bit overflow sets OV and SO; a
// word overflow such as 0x7fffffff + 1 sets OV32 alone. CR0 compares the 64-bit result with zero,
// then copies SO as it stands after the instruction.
const arith_case arith_cases[] = {
    {"add", xo_form(ADD, 0, 0), 1, 2, 0, 3, 0, NO_CR},
    {"add wraps", xo_form(ADD, 0, 0), ALL, 2, 0, 1, 0, NO_CR},
    {"addo 64-bit overflow", xo_form(ADD, 1, 0), 0x7fffffffffffffff, 1, 0, MIN64, SO | OV, NO_CR},
    {"addo 32-bit overflow only", xo_form(ADD, 1, 0), 0x7fffffff, 1, 0, 0x80000000, OV32, NO_CR},
    {"addo clears OV, keeps SO", xo_form(ADD, 1, 0), 1, 1, SO | OV | OV32, 2, SO, NO_CR},
    {"addo both overflows", xo_form(ADD, 1, 0), MIN64 | 0x80000000, MIN64 | 0x80000000, 0, 0x100000000, SO | OV | OV32, NO_CR},
    {"add leaves CA", xo_form(ADD, 0, 0), ALL, 1, CA | CA32, 0, CA | CA32, NO_CR},
    {"add. negative", xo_form(ADD, 0, 1), 0, ALL, 0, ALL, 0, LT},
    {"add. zero with SO", xo_form(ADD, 0, 1), 1, ALL, SO, 0, SO, EQ | FSO},
    {"add. judges 64 bits", xo_form(ADD, 0, 1), 0x7fffffff, 1, 0, 0x80000000, 0, GT},
    {"addo. overflow sets SO in CR0", xo_form(ADD, 1, 1), 0x7fffffffffffffff, 1, 0, MIN64, SO | OV, LT | FSO},
    {"subf", xo_form(SUBF, 0, 0), 1, 0, 0, ALL, 0, NO_CR},
    {"subfo overflow", xo_form(SUBF, 1, 0), 1, MIN64, 0, 0x7fffffffffffffff, SO | OV, NO_CR},
    {"subfo 32-bit overflow", xo_form(SUBF, 1, 0), 1, 0x80000000, 0, 0x7fffffff, OV32, NO_CR},
    {"subf. positive", xo_form(SUBF, 0, 1), 2, 7, 0, 5, 0, GT},
    {"neg", xo_form(NEG, 0, 0), 5, 0, 0, 0xfffffffffffffffb, 0, NO_CR},
    {"nego of the minimum", xo_form(NEG, 1, 0), MIN64, 0, 0, MIN64, SO | OV, NO_CR},
    {"nego of the word minimum", xo_form(NEG, 1, 0), 0x80000000, 0, 0, 0xffffffff80000000, OV32, NO_CR},
    {"nego of zero", xo_form(NEG, 1, 0), 0, 0, OV | OV32, 0, 0, NO_CR},
    {"neg. ", xo_form(NEG, 0, 1), 1, 0, 0, ALL, 0, LT},
    {"addc both carries", xo_form(ADDC, 0, 0), ALL, 1, 0, 0, CA | CA32, NO_CR},
    {"addc carry of the low word only", xo_form(ADDC, 0, 0), 0xffffffff, 1, 0, 0x100000000, CA32, NO_CR},
    {"addc carry of the doubleword only", xo_form(ADDC, 0, 0), 0xffffffff00000000, 0x100000000, 0, 0, CA, NO_CR},
    {"addc clears CA", xo_form(ADDC, 0, 0), 1, 1, CA | CA32, 2, 0, NO_CR},
    {"addco overflow and carry", xo_form(ADDC, 1, 0), MIN64, MIN64, 0, 0, CA | SO | OV, NO_CR},
    {"addc. ", xo_form(ADDC, 0, 1), ALL, 1, 0, 0, CA | CA32, EQ},
    {"adde with CA", xo_form(ADDE, 0, 0), 1, 2, CA, 4, 0, NO_CR},
    {"adde carry from CA", xo_form(ADDE, 0, 0), ALL, 0, CA, 0, CA | CA32, NO_CR},
    {"addeo carry-in overflows the low word", xo_form(ADDE, 1, 0), 0x7fffffff, 0, CA, 0x80000000, OV32, NO_CR},
    {"addme without CA", xo_form(ADDME, 0, 0), 0, 0, 0, ALL, 0, NO_CR},
    {"addme with CA", xo_form(ADDME, 0, 0), 0, 0, CA, 0, CA | CA32, NO_CR},
    {"addme carries", xo_form(ADDME, 0, 0), 5, 0, 0, 4, CA | CA32, NO_CR},
    {"addmeo 32-bit overflow", xo_form(ADDME, 1, 0), 0x80000000, 0, 0, 0x7fffffff, CA | CA32 | OV32, NO_CR},
    {"addmeo 64-bit overflow", xo_form(ADDME, 1, 0), MIN64, 0, 0, 0x7fffffffffffffff, CA | SO | OV, NO_CR},
    {"addze with CA", xo_form(ADDZE, 0, 0), ALL, 0, CA, 0, CA | CA32, NO_CR},
    {"addze without CA", xo_form(ADDZE, 0, 0), 7, 0, CA32, 7, 0, NO_CR},
    {"addzeo overflow", xo_form(ADDZE, 1, 0), 0x7fffffffffffffff, 0, CA, MIN64, SO | OV | CA32, NO_CR},
    {"subfc no borrow", xo_form(SUBFC, 0, 0), 1, 2, 0, 1, CA | CA32, NO_CR},
    {"subfc borrow", xo_form(SUBFC, 0, 0), 2, 1, CA | CA32, ALL, 0, NO_CR},
    {"subfc of equal values carries", xo_form(SUBFC, 0, 0), 0, 0, 0, 0, CA | CA32, NO_CR},
    {"subfc borrow in the low word only", xo_form(SUBFC, 0, 0), 1, 0x100000000, 0, 0xffffffff, CA, NO_CR},
    {"subfco overflow", xo_form(SUBFC, 1, 0), 1, MIN64, 0, 0x7fffffffffffffff, CA | SO | OV, NO_CR},
    {"subfe without CA", xo_form(SUBFE, 0, 0), 1, 2, 0, 0, CA | CA32, NO_CR},
    {"subfe with CA", xo_form(SUBFE, 0, 0), 1, 2, CA, 1, CA | CA32, NO_CR},
    {"subfeo", xo_form(SUBFE, 1, 0), 0, MIN64, 0, 0x7fffffffffffffff, CA | SO | OV, NO_CR},
    {"subfme with CA", xo_form(SUBFME, 0, 0), 0, 0, CA, ALL, CA | CA32, NO_CR},
    {"subfme without CA", xo_form(SUBFME, 0, 0), 0, 0, 0, 0xfffffffffffffffe, CA | CA32, NO_CR},
    {"subfme of all ones", xo_form(SUBFME, 0, 0), ALL, 0, 0, ALL, 0, NO_CR},
    {"subfmeo overflow", xo_form(SUBFME, 1, 0), 0x7fffffffffffffff, 0, 0, 0x7fffffffffffffff, CA | SO | OV, NO_CR},
    {"subfze with CA", xo_form(SUBFZE, 0, 0), 0, 0, CA, 0, CA | CA32, NO_CR},
    {"subfze without CA", xo_form(SUBFZE, 0, 0), 0, 0, 0, ALL, 0, NO_CR},
    {"subfzeo overflow", xo_form(SUBFZE, 1, 0), MIN64, 0, CA, MIN64, SO | OV | CA32, NO_CR},
    {"subfze. ", xo_form(SUBFZE, 0, 1), 1, 0, 0, 0xfffffffffffffffe, 0, LT},
    {"addic carries", d_form(12, RT, RA, 1), ALL, 0, 0, 0, CA | CA32, NO_CR},
    {"addic negative immediate", d_form(12, RT, RA, 0xffff), 0, 0, CA, ALL, 0, NO_CR},
    {"addic immediate is sign-extended", d_form(12, RT, RA, 0x8000), 0x10000, 0, 0, 0x8000, CA | CA32, NO_CR},
    {"addic. ", d_form(13, RT, RA, 1), 0x7fffffffffffffff, 0, SO, MIN64, SO | CA32, LT | FSO},
    {"addic. zero", d_form(13, RT, RA, 1), ALL, 0, 0, 0, CA | CA32, EQ},
    {"subfic", d_form(8, RT, RA, 0), 1, 0, CA, ALL, 0, NO_CR},
    {"subfic of zero carries", d_form(8, RT, RA, 0), 0, 0, 0, 0, CA | CA32, NO_CR},
    {"subfic", d_form(8, RT, RA, 100), 1, 0, 0, 99, CA | CA32, NO_CR},
    {"addi", d_form(14, RT, RA, 0xffff), 10, 0, 0, 9, 0, NO_CR},
    {"addis", d_form(15, RT, RA, 0x8000), 0, 0, 0, 0xffffffff80000000, 0, NO_CR},
    {"addex with OV in", x_form(170, RT, RA, RB), 1, 2, OV, 4, 0, NO_CR},
    {"addex carries out into OV", x_form(170, RT, RA, RB), ALL, 1, 0, 0, OV | OV32, NO_CR},
    {"addex leaves CA and SO", x_form(170, RT, RA, RB), 0xffffffff, 1, CA | SO, 0x100000000, CA | SO | OV32, NO_CR},
    {"addex bit 0 is no record bit", x_form(170, RT, RA, RB, 1), ALL, 1, 0, 0, OV | OV32, NO_CR},
};

TEST_F(Model, AddSubtractAndCarries)
{
    for (const arith_case &k : arith_cases) {
        // The trace adds the row's name to any failure in the loop body, which is the only way to
        // tell which row failed, as all rows share the same lines.
        SCOPED_TRACE(k.what);
        c.gpr[RA] = k.a;
        c.gpr[RB] = k.b;
        c.xer = k.xer_in;
        c.cr = 0x0aaaaaaa; // CR0 0: a record form must write it, others must not
        ok(k.word);
        EXPECT_EQ(hex(c.gpr[RT]), hex(k.rt));
        // Comparing the whole register, not single bits, also catches an instruction that touches
        // a bit it should leave alone, as with add, which must keep CA and CA32.
        EXPECT_EQ(hex(c.xer), hex(k.xer_out));
        // The remaining seven fields must keep their alternating pattern, whether or not the form
        // records.
        EXPECT_EQ(c.cr & 0x0fffffff, 0x0aaaaaaau);
        EXPECT_EQ(field(0), k.cr0 == NO_CR ? 0u : k.cr0);
    }
}

TEST_F(Model, AddiAndAddisReadRaZeroAsZero)
{
    // The value 1000 makes a wrong read visible: if register 0 were used as the base, the first
    // result would be 1005 instead of 5.
    c.gpr[0] = 1000;
    ok(d_form(14, RT, 0, 5));
    EXPECT_EQ(c.gpr[RT], 5u);
    ok(d_form(15, RT, 0, 1));
    EXPECT_EQ(c.gpr[RT], 0x10000u);
    ok(d_form(14, RT, RA, 5)); // a register other than 0 is read
    EXPECT_EQ(c.gpr[RT], c.gpr[RA] + 5);
}

// ---- Logical, extend, count, parity, cmpb, bpermd ----

// RA = f(RS, RB); RS is register 3 and RA register 4 in these forms.
struct logical_case {
    const char *what;
    // In these words the field called rt holds the source and the field called ra the target, the
    // reverse of the arithmetic forms. The loop therefore loads register 3 and checks register 4.
    uint32_t word;
    uint64_t rs, rb;
    uint64_t ra;
    uint32_t cr0;
};

constexpr uint32_t lx(uint32_t xo, bool rc = false) { return x_form(xo, RT, RA, RB, rc); }
// In each 16-bit group the nibbles of the two values pair up as (f,0), (f,f), (0,f) and (0,0). One
// case thus covers all four input combinations of the operation, and the result's nibbles can be
// read as its truth table: 0f00 for and, fff0 for or, f0f0 for xor.
constexpr uint64_t LA = 0xff00ff00ff00ff00, LB = 0x0ff00ff00ff00ff0;

// In bpermd each byte of RS picks one bit of RB, counted from the most significant end, and an
// index of 64 or more gives 0. In the first case the indexes 0, 1, 2, 3, 0x3f, 0x40, 0xff and 7
// pick 1, 0, 1, 0, 1, 0, 0, 0 from 0xa000000000000001, which makes 0xa8. The parity cases look
// only at the lowest bit of each byte, so 0xff counts as one set bit and all bytes 0xfe give 0.
const logical_case logical_cases[] = {
    {"and", lx(28), LA, LB, 0x0f000f000f000f00, NO_CR},
    {"or", lx(444), LA, LB, 0xfff0fff0fff0fff0, NO_CR},
    {"xor", lx(316), LA, LB, 0xf0f0f0f0f0f0f0f0, NO_CR},
    {"nand", lx(476), LA, LB, 0xf0fff0fff0fff0ff, NO_CR},
    {"nor", lx(124), LA, LB, 0x000f000f000f000f, NO_CR},
    {"andc", lx(60), LA, LB, 0xf000f000f000f000, NO_CR},
    {"eqv", lx(284), LA, LB, 0x0f0f0f0f0f0f0f0f, NO_CR},
    {"orc", lx(412), LA, LB, 0xff0fff0fff0fff0f, NO_CR},
    {"and. zero", lx(28, true), LA, ~LA, 0, EQ},
    {"or. negative", lx(444, true), MIN64, 0, MIN64, LT},
    {"xor. positive", lx(316, true), 1, 0, 1, GT},
    {"nor. of zeros", lx(124, true), 0, 0, ALL, LT},
    {"andi.", d_form(28, RT, RA, 0xff00), 0x123456789abcdef0, 0, 0xde00, GT},
    {"andi. zero", d_form(28, RT, RA, 0x00ff), 0xff00, 0, 0, EQ},
    {"andis.", d_form(29, RT, RA, 0x8000), ALL, 0, 0x80000000, GT},
    {"ori", d_form(24, RT, RA, 0x8001), 0x1000000000000000, 0, 0x1000000000008001, NO_CR},
    {"oris", d_form(25, RT, RA, 0x8001), 0, 0, 0x80010000, NO_CR},
    {"xori", d_form(26, RT, RA, 0xffff), 0xffff0000ffff, 0, 0xffff00000000, NO_CR},
    {"xoris", d_form(27, RT, RA, 0xffff), ALL, 0, 0xffffffff0000ffff, NO_CR},
    {"extsb negative", lx(954), 0x1234567890abcd80, 0, 0xffffffffffffff80, NO_CR},
    {"extsb positive", lx(954), 0xffffffffffffff7f, 0, 0x7f, NO_CR},
    {"extsh", lx(922), 0x8000, 0, 0xffffffffffff8000, NO_CR},
    {"extsh positive", lx(922), 0xffffffffffff7fff, 0, 0x7fff, NO_CR},
    {"extsw", lx(986), 0x80000000, 0, 0xffffffff80000000, NO_CR},
    {"extsw positive", lx(986), 0x123456787fffffff, 0, 0x7fffffff, NO_CR},
    {"extsw.", lx(986, true), 0x80000000, 0, 0xffffffff80000000, LT},
    {"extsb. zero", lx(954, true), 0xff00, 0, 0, EQ},
    {"cntlzw of zero", lx(26), 0, 0, 32, NO_CR},
    {"cntlzw ignores the high word", lx(26), 0xffffffff00000001, 0, 31, NO_CR},
    {"cntlzw of the sign bit", lx(26), 0x80000000, 0, 0, NO_CR},
    {"cntlzw. gives GT", lx(26, true), 0, 0, 32, GT},
    {"cntlzw. gives EQ", lx(26, true), 0x80000000, 0, 0, EQ},
    {"cntlzd of zero", lx(58), 0, 0, 64, NO_CR},
    {"cntlzd", lx(58), 0x00000000ffffffff, 0, 32, NO_CR},
    {"cntlzd of the sign bit", lx(58), MIN64, 0, 0, NO_CR},
    {"cnttzw of zero", lx(538), 0, 0, 32, NO_CR},
    {"cnttzw ignores the high word", lx(538), 0x100000000, 0, 32, NO_CR},
    {"cnttzw", lx(538), 0x80000000, 0, 31, NO_CR},
    {"cnttzd of zero", lx(570), 0, 0, 64, NO_CR},
    {"cnttzd", lx(570), MIN64, 0, 63, NO_CR},
    {"cnttzd.", lx(570, true), 1, 0, 0, EQ},
    {"popcntb", lx(122), 0x0001020304050607, 0, 0x0001010201020203, NO_CR},
    {"popcntb of ones", lx(122), ALL, 0, 0x0808080808080808, NO_CR},
    {"popcntw", lx(378), 0xffffffff00000001, 0, 0x0000002000000001, NO_CR},
    {"popcntw of ones", lx(378), ALL, 0, 0x0000002000000020, NO_CR},
    {"popcntd", lx(506), ALL, 0, 64, NO_CR},
    {"popcntd", lx(506), 0xa5a5a5a5a5a5a5a5, 0, 32, NO_CR},
    {"prtyw even", lx(154), 0x0101010101010101, 0, 0, NO_CR},
    {"prtyw per word", lx(154), 0x0000000100000101, 0, 0x0000000100000000, NO_CR},
    {"prtyw low byte", lx(154), 0xff, 0, 1, NO_CR},
    {"prtyw only bit 0 of bytes", lx(154), 0xfefefefefefefefe, 0, 0, NO_CR},
    {"prtyd even", lx(186), 0x0101010101010101, 0, 0, NO_CR},
    {"prtyd", lx(186), 0x0100000000000000, 0, 1, NO_CR},
    {"prtyd odd", lx(186), 0x0000000100000101, 0, 1, NO_CR},
    {"cmpb", lx(508), 0x0011223344556677, 0x0011ff33ff55ff77, 0xffff00ff00ff00ff, NO_CR},
    {"cmpb all equal", lx(508), ALL, ALL, ALL, NO_CR},
    {"cmpb none equal", lx(508), 0, ALL, 0, NO_CR},
    {"cmpb bytes differing in bit 7 only", lx(508), 0x0080008000800080, 0, 0xff00ff00ff00ff00, NO_CR},
    {"bpermd", lx(252), 0x000102033f40ff07, 0xa000000000000001, 0xa8, NO_CR},
    {"bpermd out of range", lx(252), 0x4041424380ff6465, ALL, 0, NO_CR},
    {"bpermd all set", lx(252), 0x0001020304050607, ALL, 0xff, NO_CR},
};

TEST_F(Model, LogicalExtendCountParity)
{
    for (const logical_case &k : logical_cases) {
        SCOPED_TRACE(k.what);
        c.gpr[RT] = k.rs;
        c.gpr[RB] = k.rb;
        // A stale value that no row expects, so an instruction that leaves its target unwritten
        // fails the check.
        c.gpr[RA] = 0x5555;
        c.xer = 0;
        c.cr = 0x0aaaaaaa;
        ok(k.word);
        EXPECT_EQ(hex(c.gpr[RA]), hex(k.ra));
        EXPECT_EQ(c.cr & 0x0fffffff, 0x0aaaaaaau);
        EXPECT_EQ(field(0), k.cr0 == NO_CR ? 0u : k.cr0);
        // None of these instructions may change XER, not even the record forms, which only read SO
        // from it.
        EXPECT_EQ(c.xer, 0u);
    }
}

TEST_F(Model, RecordFormCopiesSo)
{
    // The table loop above runs with XER at zero, so this test is what covers the copy of SO into
    // CR0 for logical instructions. It also covers andi., which records in all cases because its
    // encoding has no record bit.
    c.xer = SO;
    c.gpr[RT] = 0;
    ok(lx(444, true)); // or. 0,0
    EXPECT_EQ(field(0), EQ | FSO);
    ok(d_form(28, RT, RA, 0)); // andi.
    EXPECT_EQ(field(0), EQ | FSO);
}

// ---- Rotates and shifts ----

struct rotate_case {
    const char *what;
    uint32_t word;
    // The old content of RA matters only for the insert forms, rlwimi and rldimi, which keep the
    // bits outside the mask. The other forms must overwrite the register completely.
    uint64_t rs, ra_in, rb;
    uint64_t ra;
    uint64_t xer_in, xer_out;
    uint32_t cr0;
};

// The sixteen nibbles are all different, so a rotate by the wrong amount cannot give the expected
// value by chance.
constexpr uint64_t R = 0x0123456789abcdef;

// The word rotates copy the low word into both halves before rotating, and a mask that wraps
// around takes in the high half. So rlwinm with MB 28 and ME 3 turns 0x12345678 into
// 0x1234567810000008. The algebraic right shifts set CA and CA32 only if the source is negative
// and a 1 is shifted out: 0x80000001 by 1 sets them, 0x80000000 by 4 clears them. Word shifts use
// six bits of the count and doubleword shifts seven, so a count of 64 or 128 respectively acts as
// 0.
const rotate_case rotate_cases[] = {
    {"rlwinm rotate", m_form(21, 8, 0, 31), 0x12345678, 0, 0, 0x34567812, 0, 0, NO_CR},
    {"rlwinm ignores the high word", m_form(21, 8, 0, 31), 0xffffffff12345678, 0, 0, 0x34567812, 0, 0, NO_CR},
    {"rlwinm extract", m_form(21, 4, 28, 31), 0x12345678, 0, 0, 0x1, 0, 0, NO_CR},
    {"rlwinm wrap-around mask keeps the duplicated word", m_form(21, 0, 28, 3), 0x12345678, 0, 0, 0x1234567810000008, 0, 0, NO_CR},
    {"rlwinm mask MB = ME + 1 is all ones", m_form(21, 0, 1, 0), 0x12345678, 0, 0, 0x1234567812345678, 0, 0, NO_CR},
    {"rlwinm. ", m_form(21, 0, 0, 0, true), 0x80000000, 0, 0, 0x80000000, 0, 0, GT},
    {"rlwnm uses 5 bits of RB", m_form(23, RB, 0, 31), 0x12345678, 0, 0x28, 0x34567812, 0, 0, NO_CR},
    {"rlwimi", m_form(20, 8, 24, 31), 0x12345678, ALL, 0, 0xffffffffffffff12, 0, 0, NO_CR},
    {"rlwimi wrap", m_form(20, 0, 31, 0), 0x80000001, 0, 0, 0x8000000180000001, 0, 0, NO_CR},
    {"rldicl", md_form(0, 4, 0), R, 0, 0, 0x123456789abcdef0, 0, 0, NO_CR},
    {"rldicl mask", md_form(0, 4, 32), R, 0, 0, 0x9abcdef0, 0, 0, NO_CR},
    {"rldicl shift of 36 (sixth bit)", md_form(0, 36, 0), R, 0, 0, 0x9abcdef012345678, 0, 0, NO_CR},
    {"rldicl MB = 63", md_form(0, 0, 63), R, 0, 0, 1, 0, 0, NO_CR},
    {"rldicl. ", md_form(0, 0, 0, true), MIN64, 0, 0, MIN64, 0, 0, LT},
    {"rldicr", md_form(1, 0, 7), R, 0, 0, 0x0100000000000000, 0, 0, NO_CR},
    {"rldicr shift left 32 (load immediate)", md_form(1, 32, 31), 0x12345678, 0, 0, 0x1234567800000000, 0, 0, NO_CR},
    {"rldic", md_form(2, 8, 8), R, 0, 0, 0x00456789abcdef00, 0, 0, NO_CR},
    {"rldic wrap-around mask", md_form(2, 16, 56), R, 0, 0, 0x456789abcdef0023, 0, 0, NO_CR},
    {"rldimi", md_form(3, 56, 0), 0xab, ALL, 0, 0xabffffffffffffff, 0, 0, NO_CR},
    {"rldimi shift 0", md_form(3, 0, 48), 0x1234, 0, 0, 0x1234, 0, 0, NO_CR},
    {"rldcl uses 6 bits of RB", mds_form(8, 0), R, 0, 0x44, 0x123456789abcdef0, 0, 0, NO_CR},
    {"rldcr", mds_form(9, 3), R, 0, 4, 0x1000000000000000, 0, 0, NO_CR},
    {"rldcl. zero", mds_form(8, 63, true), 2, 0, 0, 0, 0, 0, EQ},
    {"slw", x_form(24, RT, RA, RB), 0xffffffff80000001, 0, 1, 2, 0, 0, NO_CR},
    {"slw by 31", x_form(24, RT, RA, RB), 1, 0, 31, 0x80000000, 0, 0, NO_CR},
    {"slw by 32", x_form(24, RT, RA, RB), ALL, 0, 32, 0, 0, 0, NO_CR},
    {"slw by 63", x_form(24, RT, RA, RB), ALL, 0, 63, 0, 0, 0, NO_CR},
    {"slw by 64 uses 6 bits", x_form(24, RT, RA, RB), 0x80000001, 0, 64, 0x80000001, 0, 0, NO_CR},
    {"slw. judges 64 bits", x_form(24, RT, RA, RB, 1), 0x40000000, 0, 1, 0x80000000, 0, 0, GT},
    {"srw", x_form(536, RT, RA, RB), 0xffffffff80000000, 0, 31, 1, 0, 0, NO_CR},
    {"srw by 32", x_form(536, RT, RA, RB), ALL, 0, 32, 0, 0, 0, NO_CR},
    {"srw by 0", x_form(536, RT, RA, RB), ALL, 0, 0, 0xffffffff, 0, 0, NO_CR},
    {"sld by 63", x_form(27, RT, RA, RB), 1, 0, 63, MIN64, 0, 0, NO_CR},
    {"sld by 64", x_form(27, RT, RA, RB), ALL, 0, 64, 0, 0, 0, NO_CR},
    {"sld by 127", x_form(27, RT, RA, RB), ALL, 0, 127, 0, 0, 0, NO_CR},
    {"sld by 128 uses 7 bits", x_form(27, RT, RA, RB), 1, 0, 128, 1, 0, 0, NO_CR},
    {"srd by 63", x_form(539, RT, RA, RB), MIN64, 0, 63, 1, 0, 0, NO_CR},
    {"srd by 64", x_form(539, RT, RA, RB), ALL, 0, 64, 0, 0, 0, NO_CR},
    {"sraw shifts out a 1", x_form(792, RT, RA, RB), 0x80000001, 0, 1, 0xffffffffc0000000, 0, CA | CA32, NO_CR},
    {"sraw by 0", x_form(792, RT, RA, RB), 0x80000001, 0, 0, 0xffffffff80000001, CA | CA32, 0, NO_CR},
    {"sraw only zeros lost", x_form(792, RT, RA, RB), 0x80000000, 0, 4, 0xfffffffff8000000, CA, 0, NO_CR},
    {"sraw by 32, negative", x_form(792, RT, RA, RB), 0x80000000, 0, 32, ALL, 0, CA | CA32, NO_CR},
    {"sraw by 32, positive", x_form(792, RT, RA, RB), 0x7fffffff, 0, 32, 0, CA, 0, NO_CR},
    {"sraw by 63", x_form(792, RT, RA, RB), 0xfffffffe, 0, 63, ALL, 0, CA | CA32, NO_CR},
    {"sraw ignores the high word", x_form(792, RT, RA, RB), 0x8000000000000010, 0, 4, 1, 0, 0, NO_CR},
    {"sraw positive carries nothing", x_form(792, RT, RA, RB), 0x7fffffff, 0, 4, 0x07ffffff, 0, 0, NO_CR},
    {"sraw. ", x_form(792, RT, RA, RB, 1), 0x80000000, 0, 31, ALL, 0, 0, LT},
    {"srawi by 31, no 1 lost", x_form(824, RT, RA, 31), 0x80000000, 0, 0, ALL, 0, 0, NO_CR},
    {"srawi of -1", x_form(824, RT, RA, 1), 0xffffffff, 0, 0, ALL, 0, CA | CA32, NO_CR},
    {"srawi by 0", x_form(824, RT, RA, 0), 0x7fffffff, 0, 0, 0x7fffffff, 0, 0, NO_CR},
    {"srad by 63, no 1 lost", x_form(794, RT, RA, RB), MIN64, 0, 63, ALL, 0, 0, NO_CR},
    {"srad by 64 loses the sign bit", x_form(794, RT, RA, RB), MIN64, 0, 64, ALL, 0, CA | CA32, NO_CR},
    {"srad by 127", x_form(794, RT, RA, RB), 0xfffffffffffffff0, 0, 127, ALL, 0, CA | CA32, NO_CR},
    {"srad by 64, positive", x_form(794, RT, RA, RB), 0x7fffffffffffffff, 0, 64, 0, CA, 0, NO_CR},
    {"srad by 128 uses 7 bits", x_form(794, RT, RA, RB), ALL, 0, 128, ALL, CA, 0, NO_CR},
    {"srad shifts out a 1", x_form(794, RT, RA, RB), 0xfffffffffffffff1, 0, 4, ALL, 0, CA | CA32, NO_CR},
    {"sradi by 63", xs_form(413, 63), 0xfffffffffffffffe, 0, 0, ALL, 0, CA | CA32, NO_CR},
    {"sradi by 0", xs_form(413, 0), ALL, 0, 0, ALL, CA | CA32, 0, NO_CR},
    {"sradi by 32, zeros lost", xs_form(413, 32), 0xffffffff00000000, 0, 0, ALL, 0, 0, NO_CR},
    {"sradi by 1 (low five bits)", xs_form(413, 1), 0x8000000000000003, 0, 0, 0xc000000000000001, 0, CA | CA32, NO_CR},
    {"sradi.", xs_form(413, 1, true), 2, 0, 0, 1, 0, 0, GT},
    {"extswsli", xs_form(445, 1), 0x80000001, 0, 0, 0xffffffff00000002, 0, 0, NO_CR},
    {"extswsli by 33 (sixth bit)", xs_form(445, 33), 3, 0, 0, 0x0000000600000000, 0, 0, NO_CR},
    {"extswsli ignores the high word", xs_form(445, 0), 0xffffffff00000005, 0, 0, 5, 0, 0, NO_CR},
    {"extswsli.", xs_form(445, 63, true), 1, 0, 0, MIN64, 0, 0, LT},
};

TEST_F(Model, RotatesAndShifts)
{
    for (const rotate_case &k : rotate_cases) {
        SCOPED_TRACE(k.what);
        c.gpr[RT] = k.rs;
        c.gpr[RA] = k.ra_in;
        c.gpr[RB] = k.rb;
        // Some rows enter with CA already set, to show that an algebraic shift which loses no 1
        // clears it instead of leaving it alone.
        c.xer = k.xer_in;
        c.cr = 0x0aaaaaaa;
        ok(k.word);
        EXPECT_EQ(hex(c.gpr[RA]), hex(k.ra));
        EXPECT_EQ(hex(c.xer), hex(k.xer_out));
        EXPECT_EQ(field(0), k.cr0 == NO_CR ? 0u : k.cr0);
    }
}

// ---- Multiply, divide, modulo ----

constexpr uint32_t MULLD = 233, MULLW = 235, MULHD = 73, MULHDU = 9, MULHW = 75, MULHWU = 11,
                   DIVD = 489, DIVDU = 457, DIVW = 491, DIVWU = 459, DIVWE = 427, DIVWEU = 395,
                   DIVDE = 425, DIVDEU = 393;
constexpr uint64_t W(int32_t v) { return static_cast<uint32_t>(v); } // a word, zero-extended
// A doubleword with the sign carried into the high half: D(-7) is 0xfffffffffffffff9 where W(-7)
// is 0xfffffff9. Comparing a result with one or the other tells whether an instruction
// sign-extends or zero-extends its word.
constexpr uint64_t D(int64_t v) { return static_cast<uint64_t>(v); }

// Where the quotient is undefined, by a zero divisor or an overflow, the expected result is 0 and
// the record forms give EQ. The extended divides shift the dividend up by one operand width first:
// divwe of 1 by -2 is 2^32 / -2 = -2^31, which fits and is returned zero-extended as 0x80000000,
// so its record form gives GT. Multiply and divide overflows set OV and OV32 together, unlike the
// additions.
const arith_case muldiv_cases[] = {
    {"mulli", d_form(7, RT, RA, 0xfffe), 3, 0, 0, D(-6), 0, NO_CR},
    {"mulld low doubleword", xo_form(MULLD, 0, 0), 0x100000000, 0x100000000, 0, 0, 0, NO_CR},
    {"mulldo overflow", xo_form(MULLD, 1, 0), 0x100000000, 0x100000000, 0, 0, SO | OV | OV32, NO_CR},
    {"mulldo no overflow clears OV", xo_form(MULLD, 1, 0), 3, 4, OV | OV32, 12, 0, NO_CR},
    {"mulldo minimum times -1", xo_form(MULLD, 1, 0), MIN64, ALL, 0, MIN64, SO | OV | OV32, NO_CR},
    {"mulldo -1 times -1", xo_form(MULLD, 1, 0), ALL, ALL, 0, 1, 0, NO_CR},
    {"mulldo minimum fits", xo_form(MULLD, 1, 0), 0x4000000000000000, D(-2), 0, MIN64, 0, NO_CR},
    {"mulld. ", xo_form(MULLD, 0, 1), ALL, 1, 0, ALL, 0, LT},
    {"mullw of the low words", xo_form(MULLW, 0, 0), 0x12345678ffffffff, 0xffffffff, 0, 1, 0, NO_CR},
    {"mullw full product", xo_form(MULLW, 0, 0), 0x7fffffff, 2, 0, 0xfffffffe, 0, NO_CR},
    {"mullwo overflow", xo_form(MULLW, 1, 0), 0x7fffffff, 2, 0, 0xfffffffe, SO | OV | OV32, NO_CR},
    {"mullwo fits", xo_form(MULLW, 1, 0), W(-1), 0x7fffffff, 0, 0xffffffff80000001, 0, NO_CR},
    {"mullwo -1 times the word minimum", xo_form(MULLW, 1, 0), W(-1), 0x80000000, 0, 0x80000000, SO | OV | OV32, NO_CR},
    {"mullw. judges 64 bits", xo_form(MULLW, 0, 1), 0x7fffffff, 2, 0, 0xfffffffe, 0, GT},
    {"mullw. negative", xo_form(MULLW, 0, 1), W(-1), 2, 0, D(-2), 0, LT},
    {"mulhd", xo_form(MULHD, 0, 0), MIN64, MIN64, 0, 0x4000000000000000, 0, NO_CR},
    {"mulhd sign", xo_form(MULHD, 0, 0), ALL, 1, 0, ALL, 0, NO_CR},
    {"mulhd. ", xo_form(MULHD, 0, 1), 2, 3, 0, 0, 0, EQ},
    {"mulhdu", xo_form(MULHDU, 0, 0), ALL, ALL, 0, 0xfffffffffffffffe, 0, NO_CR},
    {"mulhdu", xo_form(MULHDU, 0, 0), MIN64, 2, 0, 1, 0, NO_CR},
    {"mulhw copies its word up", xo_form(MULHW, 0, 0), 1, W(-1), 0, ALL, 0, NO_CR},
    {"mulhw", xo_form(MULHW, 0, 0), 0x40000000, 4, 0, 0x0000000100000001, 0, NO_CR},
    {"mulhw. from the word: LT", xo_form(MULHW, 0, 1), 1, W(-1), 0, ALL, 0, LT},
    {"mulhw. GT", xo_form(MULHW, 0, 1), 0x40000000, 4, 0, 0x0000000100000001, 0, GT},
    {"mulhwu", xo_form(MULHWU, 0, 0), 0xffffffff, 0xffffffff, 0, 0xfffffffefffffffe, 0, NO_CR},
    {"mulhwu. negative word", xo_form(MULHWU, 0, 1), 0xffffffff, 0xffffffff, 0, 0xfffffffefffffffe, 0, LT},
    {"mulhwu ignores the high words", xo_form(MULHWU, 0, 0), 0xffffffff00000002, 0xffffffff80000000, 0, 0x0000000100000001, 0, NO_CR},
    {"maddhd", va_form(48, 6), MIN64, 2, 0, 0xfffffffffffffffe, 0, NO_CR},
    {"maddhd RC is sign-extended", va_form(48, 6), 1, 1, 0, 0, 0, NO_CR},
    {"maddhdu RC is zero-extended", va_form(49, 6), 1, 1, 0, 1, 0, NO_CR},
    {"maddhdu", va_form(49, 7), ALL, ALL, 0, ALL, 0, NO_CR},
    {"maddld", va_form(51, 6), 3, 4, 0, 11, 0, NO_CR},

    {"divd truncates", xo_form(DIVD, 0, 0), 7, D(-2), 0, D(-3), 0, NO_CR},
    {"divd truncates", xo_form(DIVD, 0, 0), D(-7), 2, 0, D(-3), 0, NO_CR},
    {"divd by zero", xo_form(DIVD, 0, 0), 5, 0, 0, 0, 0, NO_CR},
    {"divdo by zero", xo_form(DIVD, 1, 0), 5, 0, 0, 0, SO | OV | OV32, NO_CR},
    {"divdo. by zero", xo_form(DIVD, 1, 1), 5, 0, 0, 0, SO | OV | OV32, EQ | FSO},
    {"divd. by zero", xo_form(DIVD, 0, 1), D(-5), 0, 0, 0, 0, EQ},
    {"divdo minimum by -1", xo_form(DIVD, 1, 0), MIN64, ALL, 0, 0, SO | OV | OV32, NO_CR},
    {"divdo clears OV", xo_form(DIVD, 1, 0), 4, 2, OV | OV32 | SO, 2, SO, NO_CR},
    {"divdu", xo_form(DIVDU, 0, 0), ALL, 2, 0, 0x7fffffffffffffff, 0, NO_CR},
    {"divduo by zero", xo_form(DIVDU, 1, 0), ALL, 0, 0, 0, SO | OV | OV32, NO_CR},
    {"divdu. ", xo_form(DIVDU, 0, 1), ALL, 1, 0, ALL, 0, LT},
    {"divw zero-extends", xo_form(DIVW, 0, 0), W(-7), 2, 0, W(-3), 0, NO_CR},
    {"divw. never LT", xo_form(DIVW, 0, 1), W(-7), 2, 0, W(-3), 0, GT},
    {"divw of the low words", xo_form(DIVW, 0, 0), 0x1234567800000064, 0xffffffff0000000a, 0, 10, 0, NO_CR},
    {"divw by zero", xo_form(DIVW, 0, 0), 5, 0xffffffff00000000, 0, 0, 0, NO_CR},
    {"divwo by zero", xo_form(DIVW, 1, 0), 5, 0, 0, 0, SO | OV | OV32, NO_CR},
    {"divwo. minimum by -1", xo_form(DIVW, 1, 1), 0x80000000, W(-1), 0, 0, SO | OV | OV32, EQ | FSO},
    {"divw. by zero", xo_form(DIVW, 0, 1), 5, 0, SO, 0, SO, EQ | FSO},
    {"divwu", xo_form(DIVWU, 0, 0), 0xffffffff, 2, 0, 0x7fffffff, 0, NO_CR},
    {"divwuo by zero", xo_form(DIVWU, 1, 0), 0xffffffff, 0x100000000, 0, 0, SO | OV | OV32, NO_CR},
    {"divwu. ", xo_form(DIVWU, 0, 1), 0xffffffff, 1, 0, 0xffffffff, 0, GT},
    {"divwe result zero-extended", xo_form(DIVWE, 0, 0), 1, D(-2), 0, 0x80000000, 0, NO_CR},
    {"divwe. of it", xo_form(DIVWE, 0, 1), 1, D(-2), 0, 0x80000000, 0, GT},
    {"divweo overflow", xo_form(DIVWE, 1, 0), 1, 1, 0, 0, SO | OV | OV32, NO_CR},
    {"divweo by zero", xo_form(DIVWE, 1, 0), 0, 0, 0, 0, SO | OV | OV32, NO_CR},
    {"divwe negative dividend", xo_form(DIVWE, 0, 0), 0xffffffff, 2, 0, 0x80000000, 0, NO_CR},
    {"divweo -2^32 / -1 overflows", xo_form(DIVWE, 1, 0), 0xffffffff, W(-1), 0, 0, SO | OV | OV32, NO_CR},
    {"divwe of the low words", xo_form(DIVWE, 0, 0), 0x1234567800000001, 0xffffffff00000004, 0, 0x40000000, 0, NO_CR},
    {"divweuo", xo_form(DIVWEU, 1, 0), 1, 2, 0, 0x80000000, 0, NO_CR},
    {"divweuo overflow", xo_form(DIVWEU, 1, 0), 2, 2, 0, 0, SO | OV | OV32, NO_CR},
    {"divweu by zero", xo_form(DIVWEU, 0, 0), 0, 0, 0, 0, 0, NO_CR},
    {"divweu", xo_form(DIVWEU, 0, 0), 0x7fffffff, 0x80000000, 0, 0xfffffffe, 0, NO_CR},
    {"divdeo quotient 2^63 overflows", xo_form(DIVDE, 1, 0), 1, 2, 0, 0, SO | OV | OV32, NO_CR},
    {"divdeo. quotient 2^63", xo_form(DIVDE, 1, 1), 1, 2, 0, 0, SO | OV | OV32, EQ | FSO},
    {"divde", xo_form(DIVDE, 0, 0), 1, 4, 0, 0x4000000000000000, 0, NO_CR},
    {"divde most negative fits", xo_form(DIVDE, 0, 0), ALL, 2, 0, MIN64, 0, NO_CR},
    {"divde most negative fits", xo_form(DIVDE, 0, 0), 1, D(-2), 0, MIN64, 0, NO_CR},
    {"divdeo 2^63 from negatives", xo_form(DIVDE, 1, 0), ALL, D(-2), 0, 0, SO | OV | OV32, NO_CR},
    {"divdeo by zero", xo_form(DIVDE, 1, 0), 0, 0, 0, 0, SO | OV | OV32, NO_CR},
    {"divde thirds", xo_form(DIVDE, 0, 0), 1, 3, 0, 0x5555555555555555, 0, NO_CR},
    {"divde negative thirds", xo_form(DIVDE, 0, 0), ALL, 3, 0, 0xaaaaaaaaaaaaaaab, 0, NO_CR},
    {"divdeuo", xo_form(DIVDEU, 1, 0), 1, 2, 0, MIN64, 0, NO_CR},
    {"divdeuo overflow", xo_form(DIVDEU, 1, 0), 2, 2, 0, 0, SO | OV | OV32, NO_CR},
    {"divdeu", xo_form(DIVDEU, 0, 0), 0xfffffffffffffffe, ALL, 0, 0xfffffffffffffffe, 0, NO_CR},
    {"divdeu. by zero", xo_form(DIVDEU, 0, 1), 0, 0, 0, 0, 0, EQ},

    {"modsd", x_form(777, RT, RA, RB), 7, D(-2), 0, 1, 0, NO_CR},
    {"modsd takes the dividend's sign", x_form(777, RT, RA, RB), D(-7), 2, 0, ALL, 0, NO_CR},
    {"modsd minimum by -1", x_form(777, RT, RA, RB), MIN64, ALL, 0, 0, 0, NO_CR},
    {"modsd by zero", x_form(777, RT, RA, RB), 9, 0, 0, 0, 0, NO_CR},
    {"modud", x_form(265, RT, RA, RB), ALL, 10, 0, 5, 0, NO_CR},
    {"modud by zero", x_form(265, RT, RA, RB), ALL, 0, 0, 0, 0, NO_CR},
    {"modsw sign-extends", x_form(779, RT, RA, RB), W(-7), 2, 0, ALL, 0, NO_CR},
    {"modsw word minimum by -1", x_form(779, RT, RA, RB), 0x80000000, W(-1), 0, 0, 0, NO_CR},
    {"modsw by zero", x_form(779, RT, RA, RB), 9, 0x100000000, 0, 0, 0, NO_CR},
    {"modsw of the low words", x_form(779, RT, RA, RB), 0x7fffffff0000000b, 0x0000000500000004, 0, 3, 0, NO_CR},
    {"moduw", x_form(267, RT, RA, RB), 0xffffffff, 10, 0, 5, 0, NO_CR},
    {"moduw zero-extends", x_form(267, RT, RA, RB), 0x12345678fffffff9, 0x10, 0, 9, 0, NO_CR},
    {"moduw by zero", x_form(267, RT, RA, RB), 5, 0, 0, 0, 0, NO_CR},
};

TEST_F(Model, MultiplyDivideModulo)
{
    for (const arith_case &k : muldiv_cases) {
        SCOPED_TRACE(k.what);
        c.gpr[RA] = k.a;
        c.gpr[RB] = k.b;
        // All ones means -1 to maddhd and 2^64 - 1 to maddhdu. For 1 times 1 the signed sum is 0,
        // whose high half is 0, while the unsigned sum is 2^64, whose high half is 1, so the two
        // extensions give different results.
        c.gpr[6] = ALL; // RC of the multiply-adds
        c.gpr[7] = ALL;
        c.xer = k.xer_in;
        c.cr = 0x0aaaaaaa;
        ok(k.word);
        EXPECT_EQ(hex(c.gpr[RT]), hex(k.rt));
        EXPECT_EQ(hex(c.xer), hex(k.xer_out));
        EXPECT_EQ(field(0), k.cr0 == NO_CR ? 0u : k.cr0);
    }
}

// ---- Compares ----

struct compare_case {
    const char *what;
    // Field 3 rather than field 0 is the target, so a compare that ignores its BF operand and
    // writes CR0 is caught.
    uint32_t word; // result in field 3
    // The XER value serves as input and as expected output at once, because a compare may read SO
    // but must not change the register.
    uint64_t a, b, xer;
    uint32_t field3;
};

// The ordinary compares put SO in the lowest bit of the field. The byte compares cmprb and cmpeqb
// give only GT or 0 and leave SO out, which their rows with SO set check. In cmprb the low byte of
// RB is the lower bound and the next byte the upper one, so 0x7a61 means 'a' to 'z' inclusive;
// with L = 1 the upper halfword 0x5a41 adds the range 'A' to 'Z'.
const compare_case compare_cases[] = {
    {"cmp word: -1 < 1", x_form(0, bf_l(3, 0), RA, RB), 0xffffffff, 1, 0, LT},
    {"cmp doubleword: 0xffffffff > 1", x_form(0, bf_l(3, 1), RA, RB), 0xffffffff, 1, 0, GT},
    {"cmp word ignores the high words", x_form(0, bf_l(3, 0), RA, RB), 0x1234567800000005, 5, 0, EQ},
    {"cmp copies SO", x_form(0, bf_l(3, 1), RA, RB), 2, 2, SO, EQ | FSO},
    {"cmp doubleword signed", x_form(0, bf_l(3, 1), RA, RB), MIN64, 0x7fffffffffffffff, 0, LT},
    {"cmpl word", x_form(32, bf_l(3, 0), RA, RB), 0x100000000, 1, 0, LT},
    {"cmpl doubleword", x_form(32, bf_l(3, 1), RA, RB), 0x100000000, 1, 0, GT},
    {"cmpl unsigned", x_form(32, bf_l(3, 1), RA, RB), MIN64, 1, 0, GT},
    {"cmpl word unsigned", x_form(32, bf_l(3, 0), RA, RB), 0x80000000, 0x7fffffff, SO, GT | FSO},
    {"cmpi", d_form(11, bf_l(3, 1), RA, 0xffff), ALL, 0, 0, EQ},
    {"cmpi word", d_form(11, bf_l(3, 0), RA, 5), 0xffffffff00000005, 0, 0, EQ},
    {"cmpi doubleword", d_form(11, bf_l(3, 1), RA, 5), 0xffffffff00000005, 0, 0, LT},
    {"cmpi word negative", d_form(11, bf_l(3, 0), RA, 0), 0x80000000, 0, 0, LT},
    {"cmpli", d_form(10, bf_l(3, 1), RA, 0xffff), 0xffff, 0, 0, EQ},
    {"cmpli zero-extends", d_form(10, bf_l(3, 1), RA, 0xffff), 0x10000, 0, 0, GT},
    {"cmpli word", d_form(10, bf_l(3, 0), RA, 1), 0x100000000, 0, 0, LT},
    {"cmprb in range", x_form(192, bf_l(3, 0), RA, RB), 'm', 0x7a61, SO, GT},
    {"cmprb out of range", x_form(192, bf_l(3, 0), RA, RB), 'A', 0x7a61, SO, 0},
    {"cmprb bounds are inclusive", x_form(192, bf_l(3, 0), RA, RB), 'z', 0x7a61, 0, GT},
    {"cmprb second range with L = 1", x_form(192, bf_l(3, 1), RA, RB), 'A', 0x5a417a61, 0, GT},
    {"cmprb second range ignored with L = 0", x_form(192, bf_l(3, 0), RA, RB), 'A', 0x5a410000, 0, 0},
    {"cmprb uses the low byte of RA", x_form(192, bf_l(3, 0), RA, RB), 0xffffff6d, 0x7a61, 0, GT},
    {"cmpeqb match", x_form(224, bf_l(3, 0), RA, RB), 0x44, 0x0011223344556677, SO, GT},
    {"cmpeqb no match", x_form(224, bf_l(3, 0), RA, RB), 0x45, 0x0011223344556677, 0, 0},
    {"cmpeqb low byte only", x_form(224, bf_l(3, 0), RA, RB), 0x1234567800, 0x1111111111111100, 0, GT},
};

TEST_F(Model, Compares)
{
    for (const compare_case &k : compare_cases) {
        SCOPED_TRACE(k.what);
        c.gpr[RA] = k.a;
        c.gpr[RB] = k.b;
        c.xer = k.xer;
        c.cr = 0x12345678;
        ok(k.word);
        // Field 3 holds 4 before the compare, so a row that expects LT, EQ or 0 also proves that
        // the old bits were replaced.
        EXPECT_EQ(field(3), k.field3);
        EXPECT_EQ(c.cr & ~0x000f0000u, 0x12305678u); // the other fields unchanged
        EXPECT_EQ(c.xer, k.xer);
    }
}

// The result depends on two bits in a fixed order: LT gives -1 even if GT is set as well,
// otherwise GT gives 1, and EQ or SO alone gives 0.
TEST_F(Model, Setb)
{
    const struct {
        uint32_t field;
        uint64_t rt;
    } cases[] = {{LT, ALL}, {GT, 1}, {EQ, 0}, {LT | GT, ALL}, {FSO, 0}, {0, 0}};
    for (const auto &k : cases) {
        c.cr = k.field << (28 - 4 * 5); // field 5
        // The CR field number occupies the top three bits of the RA slot, hence the shift by two;
        // the low two bits there are reserved.
        ok(x_form(128, RT, 5 << 2, 0));
        EXPECT_EQ(c.gpr[RT], k.rt) << k.field;
    }
}

// ---- Condition register operations ----

TEST_F(Model, CrLogical)
{
    // Truth tables for (BA, BB) = 00, 01, 10, 11.
    const struct {
        const char *name;
        uint32_t xo;
        // Indexed by (BA << 1) | BB, so the third entry is the result for BA = 1 and BB = 0.
        // Operations that are not symmetric, such as crandc and crorc, depend on this order.
        bool out[4];
    } ops[] = {
        {"crand", 257, {0, 0, 0, 1}}, {"crandc", 129, {0, 0, 1, 0}}, {"creqv", 289, {1, 0, 0, 1}},
        {"crnand", 225, {1, 1, 1, 0}}, {"crnor", 33, {1, 0, 0, 0}},   {"cror", 449, {0, 1, 1, 1}},
        {"crorc", 417, {1, 0, 1, 1}},  {"crxor", 193, {0, 1, 1, 0}},
    };
    // The three bits lie in three different CR fields, 1, 4 and 7, so code that handles a whole
    // field instead of one bit changes something that the final check sees.
    const uint32_t BA = 5, BB = 17, BT = 30; // CR bits in the ISA's numbering
    for (const auto &op : ops) {
        for (unsigned in = 0; in < 4; in++) {
            // Running each input on an all-zero and an all-one CR shows that the target bit is
            // both set and cleared when needed, and that the other bits survive in either state.
            for (uint32_t background : {0u, 0xffffffffu}) {
                SCOPED_TRACE(std::string(op.name) + " " + std::to_string(in));
                uint32_t cr = background & ~(1u << (31 - BA)) & ~(1u << (31 - BB));
                cr |= (in >> 1) << (31 - BA) | (in & 1) << (31 - BB);
                c.cr = cr;
                ok(xl_form(op.xo, BT, BA, BB));
                // The expected value is the CR before the instruction with only the target bit
                // replaced, so the comparison covers the other 31 bits too.
                uint32_t expect = (cr & ~(1u << (31 - BT))) | uint32_t{op.out[in]} << (31 - BT);
                EXPECT_EQ(hex(c.cr), hex(expect));
            }
        }
    }
    // The target may be a source.
    c.cr = 1u << (31 - 4);
    // Bit 6 is clear, so bit 4 keeps its 1. This fails if the target is cleared before the sources
    // are read.
    ok(xl_form(193, 4, 4, 6)); // crxor 4,4,6
    EXPECT_EQ(c.cr, 1u << (31 - 4));
    ok(xl_form(193, 4, 4, 4)); // crclr 4
    EXPECT_EQ(c.cr, 0u);
}

TEST_F(Model, McrfAndCrMoves)
{
    c.cr = 0x12345678;
    // Field 0 holds 1 and replaces the 8 in field 7. The second move below starts from this
    // result, not from the original value, which is why the expected string there still ends in 1.
    ok(xl_form(0, 7 << 2, 0 << 2, 0)); // mcrf 7,0
    EXPECT_EQ(hex(c.cr), "12345671");
    ok(xl_form(0, 0 << 2, 6 << 2, 0)); // mcrf 0,6
    EXPECT_EQ(hex(c.cr), "72345671");

    // Bit 20 selects the one-field form, and the FXM mask starts at bit 12 with field 0 as its
    // highest bit, 0x80. Register 3 is the target here and the source in the opposite move below.
    const auto mfcr = [](uint32_t fxm, bool one) { return 31u << 26 | RT << 21 | uint32_t{one} << 20 | fxm << 12 | 19u << 1; };
    const auto mtcrf = [](uint32_t fxm, bool one) { return 31u << 26 | RT << 21 | uint32_t{one} << 20 | fxm << 12 | 144u << 1; };
    c.cr = 0x12345678;
    ok(mfcr(0, false));
    EXPECT_EQ(hex(c.gpr[RT]), "12345678");
    ok(mfcr(0xff, false)); // mfcr's FXM bits are reserved
    EXPECT_EQ(hex(c.gpr[RT]), "12345678");
    // The chosen field stays at its own place in the result instead of being moved down: field 1
    // of 0x12345678 reads as 0x02000000.
    ok(mfcr(0x40, true)); // mfocrf field 1
    EXPECT_EQ(hex(c.gpr[RT]), "2000000");
    ok(mfcr(0x01, true)); // mfocrf field 7
    EXPECT_EQ(hex(c.gpr[RT]), "8");
    ok(mfcr(0x81, true)); // several fields: read as mfcr (assumed, power9.h)
    EXPECT_EQ(hex(c.gpr[RT]), "12345678");

    // The high word has a pattern of its own, so a move that took its bits from there would give
    // something other than all ones.
    c.gpr[RT] = 0xabcdef01ffffffff;
    const struct {
        uint32_t fxm;
        bool one;
        uint32_t cr;
    } moves[] = {
        {0x81, false, 0xf000000f}, {0xff, false, 0xffffffff}, {0x00, false, 0x00000000},
        {0x10, true, 0x000f0000},  {0x01, true, 0x0000000f},  {0x81, true, 0xf000000f}, // assumed, as mtcrf
    };
    for (const auto &m : moves) {
        c.cr = 0;
        ok(mtcrf(m.fxm, m.one));
        EXPECT_EQ(hex(c.cr), hex(m.cr)) << m.fxm << " " << m.one;
    }
    c.gpr[RT] = 0x12345678;
    c.cr = 0xffffffff;
    // The mask 0x24 has the bits 0x20 and 0x04, for fields 2 and 5. These take the digits 3 and 6
    // from 0x12345678, while the others keep their f.
    ok(mtcrf(0x24, false)); // fields 2 and 5
    EXPECT_EQ(hex(c.cr), "ff3ff6ff");
}

TEST_F(Model, Isel)
{
    const auto isel = [](uint32_t ra, uint32_t bc) { return 31u << 26 | RT << 21 | ra << 16 | RB << 11 | bc << 6 | 15u << 1; };
    // Register 0 holds a nonzero value, so reading it instead of a literal zero would give 77.
    c.gpr[0] = 77;
    c.gpr[RA] = 100;
    c.gpr[RB] = 200;
    // The first, a middle and the last CR bit, which between them show a wrong bit numbering or a
    // field taken for a bit.
    for (uint32_t bc : {0u, 13u, 31u}) {
        c.cr = 1u << (31 - bc);
        ok(isel(RA, bc));
        EXPECT_EQ(c.gpr[RT], 100u);
        ok(isel(0, bc)); // RA = 0 reads as zero
        EXPECT_EQ(c.gpr[RT], 0u);
        // All bits but the tested one are set, so reading any other bit selects the wrong operand.
        // The first half of the loop body does the reverse, with only the tested bit set.
        c.cr = ~(1u << (31 - bc));
        ok(isel(RA, bc));
        EXPECT_EQ(c.gpr[RT], 200u);
    }
}

// ---- Special registers ----

TEST_F(Model, SpecialRegisters)
{
    c.gpr[RT] = ALL;
    ok(spr_form(467, RT, 1)); // mtxer
    EXPECT_EQ(hex(c.xer), "e00c007f"); // only the architected bits (assumed, power9.h)
    ok(spr_form(339, 6, 1)); // mfxer
    EXPECT_EQ(hex(c.gpr[6]), "e00c007f");
    c.gpr[RT] = 0x123456789abcdef0;
    ok(spr_form(467, RT, 8)); // mtlr
    EXPECT_EQ(c.lr, 0x123456789abcdef0u);
    ok(spr_form(467, RT, 9, 1)); // mtctr; bit 0 is reserved
    EXPECT_EQ(c.ctr, 0x123456789abcdef0u);
    c.lr = 1;
    c.ctr = 2;
    ok(spr_form(339, 7, 8)); // mflr
    EXPECT_EQ(c.gpr[7], 1u);
    ok(spr_form(339, 8, 9, 1)); // mfctr
    EXPECT_EQ(c.gpr[8], 2u);
    c.gpr[RT] = SO | CA;
    // This puts CA in XER, so that the next instruction has an old carry to replace. Adding 0 can
    // never carry, so only SO may be left after it.
    ok(spr_form(467, RT, 1));
    ok(d_form(12, 9, 9, 0)); // addic: CA from the sum, not kept from mtxer
    EXPECT_EQ(c.xer, SO);
    // These two go through exec() because they must stop. An unsupported register number is
    // reported as an illegal instruction, for reads and for writes.
    EXPECT_EQ(exec(spr_form(339, 7, 268)).stop, stop_reason::illegal); // time base: not modelled
    EXPECT_EQ(exec(spr_form(467, 7, 1023)).stop, stop_reason::illegal);
}

// ---- Branches ----

TEST_F(Model, ConditionalBranchClasses)
{
    // taken[i] for CTR = 0, 1, 2^32 + 1 before the instruction; `decrements`
    // tells whether CTR counts down.
    const struct {
        // In BO, 16 means that the CR bit is ignored, 8 gives the CR value wanted, 4 means that
        // CTR is neither decremented nor tested, 2 asks for CTR to be zero after the decrement,
        // and 1 is a hint. So BO 0 branches if CTR is nonzero after counting down and the CR bit
        // is 0, and BO 20 branches always.
        uint32_t bo;
        bool cr_bit;
        bool decrements;
        bool taken[3];
    } cases[] = {
        {0, 0, true, {1, 0, 1}},   {0, 1, true, {0, 0, 0}},   {2, 0, true, {0, 1, 0}},
        {2, 1, true, {0, 0, 0}},   {4, 0, false, {1, 1, 1}},  {4, 1, false, {0, 0, 0}},
        {5, 0, false, {1, 1, 1}},  {8, 0, true, {0, 0, 0}},   {8, 1, true, {1, 0, 1}},
        {10, 1, true, {0, 1, 0}},  {10, 0, true, {0, 0, 0}},  {12, 1, false, {1, 1, 1}},
        {12, 0, false, {0, 0, 0}}, {16, 0, true, {1, 0, 1}},  {16, 1, true, {1, 0, 1}},
        {18, 0, true, {0, 1, 0}},  {18, 1, true, {0, 1, 0}},  {20, 0, false, {1, 1, 1}},
        {20, 1, false, {1, 1, 1}}, {22, 0, false, {1, 1, 1}}, {28, 0, false, {1, 1, 1}},
        {31, 1, false, {1, 1, 1}}, {25, 1, true, {1, 0, 1}},  {14, 0, false, {0, 0, 0}},
    };
    // The first value wraps to all ones and so counts as nonzero. The last one becomes 2^32, whose
    // low word is 0, so a model that tested only 32 bits of CTR would take the wrong path.
    const uint64_t ctrs[3] = {0, 1, 0x100000001};
    const uint64_t after[3] = {ALL, 0, 0x100000000};
    const uint32_t BI = 9;
    for (const auto &k : cases) {
        for (unsigned i = 0; i < 3; i++) {
            for (bool lk : {false, true}) {
                SCOPED_TRACE("BO " + std::to_string(k.bo) + " CR " + std::to_string(k.cr_bit) +
                             " CTR " + hex(ctrs[i]) + " LK " + std::to_string(lk));
                c.ctr = ctrs[i];
                // The tested bit differs from all the other bits of CR, so reading a neighbour
                // gives the opposite answer.
                c.cr = k.cr_bit ? 1u << (31 - BI) : ~(1u << (31 - BI));
                c.lr = 0x5555;
                // The displacement is 8 so that a taken branch lands on a different address from
                // the fall-through at CODE + 4.
                ok_or_branch(bc_word(k.bo, BI, 8, false, lk));
                EXPECT_EQ(hex(c.pc), hex(CODE + (k.taken[i] ? 8 : 4)));
                EXPECT_EQ(hex(c.ctr), hex(k.decrements ? after[i] : ctrs[i]));
                // LR is written whenever LK is set, even if the branch is not taken, and the count
                // in CTR goes down in that case as well.
                EXPECT_EQ(hex(c.lr), hex(lk ? CODE + 4 : 0x5555));
            }
        }
    }
}

// The branch is executed with step() alone, so its target need not be mapped: only the address
// left in pc counts, and a fetch there would be a separate step.
TEST_F(Model, BranchTargets)
{
    const struct {
        const char *what;
        uint32_t word;
        uint64_t pc;      // where the branch is
        uint64_t target;
        bool links;
    } cases[] = {
        {"b forward", b_word(0x100), CODE + 0x10, CODE + 0x110, false},
        {"b backward", b_word(-4), CODE + 0x10, CODE + 0xc, false},
        {"b to the most negative displacement", b_word(-0x2000000), CODE + 0x10, CODE + 0x10 - 0x2000000, false},
        {"ba", b_word(0x100, true), CODE + 0x10, 0x100, false},
        {"ba negative is sign-extended", b_word(-0x100, true), CODE + 0x10, ALL - 0xff, false},
        {"bl", b_word(0x100, false, true), CODE + 0x10, CODE + 0x110, true},
        {"bc backward", bc_word(20, 0, -8), CODE + 0x10, CODE + 0x8, false},
        {"bca", bc_word(20, 0, 0x1000, true), CODE + 0x10, 0x1000, false},
        {"bcl", bc_word(20, 0, 0x20, false, true), CODE + 0x10, CODE + 0x30, true},
        {"image reset vector: b 0x10000 from 0x100", b_word(0xff00), 0x100, 0x10000, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        c.lr = 0x5555;
        put_word(CODE + 0x10, k.word);
        std::array<uint8_t, 0x200> low{};
        // The copy is kept for its region table. The last case adds a region backed by an array
        // that lives only for this turn of the loop, so the table must be put back at the end of
        // the turn, before the array is gone.
        model::cpu saved = c;
        // The reset vector case sits at guest address 0x100, which neither fixture region covers,
        // so it needs a mapping of its own and a second copy of its word there.
        if (k.pc == 0x100) {
            ASSERT_TRUE(model::add_region(c, 0, low.size(), low.data()));
            for (unsigned i = 0; i < 4; i++)
                low[0x100 + i] = static_cast<uint8_t>(k.word >> (8 * i));
        }
        c.pc = k.pc;
        ASSERT_EQ(model::step(c).stop, stop_reason::none);
        EXPECT_EQ(hex(c.pc), hex(k.target));
        EXPECT_EQ(hex(c.lr), hex(k.links ? k.pc + 4 : 0x5555));
        c.mem = saved.mem;
        c.nmem = saved.nmem;
    }
}

TEST_F(Model, BranchToLinkRegister)
{
    c.lr = 0x10103; // the low two bits are dropped
    // The branch itself must not write LR: without the link bit the register keeps even the low
    // two bits that the target drops.
    ok_or_branch(0x4e800020); // blr
    EXPECT_EQ(hex(c.pc), "10100");
    EXPECT_EQ(hex(c.lr), "10103");
    c.lr = 0x20000;
    // Reading the target after writing the link address would branch to CODE + 4 instead.
    ok_or_branch(0x4e800021); // blrl: the target is LR before the instruction
    EXPECT_EQ(hex(c.pc), "20000");
    EXPECT_EQ(hex(c.lr), hex(CODE + 4));
    c.lr = 0x30000;
    c.ctr = 2;
    // BO 16 counts down CTR and ignores the CR bit. The decrement comes before the test, so a CTR
    // of 2 branches and a CTR of 1 does not.
    ok_or_branch(xl_form(16, 16, 0, 0)); // bdnzlr: CTR 2 -> 1, taken
    EXPECT_EQ(hex(c.pc), "30000");
    EXPECT_EQ(c.ctr, 1u);
    ok_or_branch(xl_form(16, 16, 0, 0)); // CTR 1 -> 0, not taken
    EXPECT_EQ(hex(c.pc), hex(CODE + 4));
    EXPECT_EQ(c.ctr, 0u);
    c.cr = 1u << 31; // CR0 LT
    // BO 12 branches on a set CR bit and BO 4 on a clear one. Both leave CTR alone, and LR still
    // holds 0x30000 from above.
    ok_or_branch(xl_form(16, 12, 0, 0)); // bltlr
    EXPECT_EQ(hex(c.pc), "30000");
    ok_or_branch(xl_form(16, 4, 0, 0)); // bgelr: not taken
    EXPECT_EQ(hex(c.pc), hex(CODE + 4));
}

// ---- Traps ----

TEST_F(Model, Traps)
{
    const struct {
        const char *what;
        // The trap condition is a set of bits in the rt slot: 16 for signed less, 8 for signed
        // greater, 4 for equal, 2 for unsigned less and 1 for unsigned greater. The trap is taken
        // if any chosen relation holds, so 24 means not equal and 31 is unconditional.
        uint32_t word;
        uint64_t a, b;
        bool traps;
    } cases[] = {
        {"tw 31,0,0 ends the simulator form", TRAP_INSN, 0, 0, true},
        {"tw lt word", x_form(4, 16, RA, RB), 0xffffffff, 1, true},
        {"tw lt word, not", x_form(4, 16, RA, RB), 1, 0xffffffff, false},
        {"tw gt word", x_form(4, 8, RA, RB), 1, 0xffffffff, true},
        {"tw eq of the low words", x_form(4, 4, RA, RB), 0x1234567800000005, 5, true},
        {"tw ltu word", x_form(4, 2, RA, RB), 1, 0xffffffff, true},
        {"tw gtu word", x_form(4, 1, RA, RB), 0xffffffff, 1, true},
        {"tw gtu word, not", x_form(4, 1, RA, RB), 1, 0xffffffff, false},
        {"tw no condition", x_form(4, 0, RA, RB), 0, 0, false},
        {"tw ne", x_form(4, 24, RA, RB), 3, 3, false},
        {"td eq of doublewords", x_form(68, 4, RA, RB), 0x1234567800000005, 5, false},
        {"td lt", x_form(68, 16, RA, RB), 0xffffffff, 1, false},
        {"td gt", x_form(68, 8, RA, RB), 0xffffffff, 1, true},
        {"td ltu", x_form(68, 2, RA, RB), 0, ALL, true},
        {"td gtu", x_form(68, 1, RA, RB), MIN64, 1, true},
        {"twi eq, immediate sign-extended", d_form(3, 4, RA, 0xffff), 0xffffffff, 0, true},
        {"twi lt", d_form(3, 16, RA, 0), 0x80000000, 0, true},
        {"tdi ltu", d_form(2, 2, RA, 0xffff), 0, 0, true},
        {"tdi eq", d_form(2, 4, RA, 0xffff), 0xffffffff, 0, false},
        {"tdi gt", d_form(2, 8, RA, 0x7fff), 0x8000, 0, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        c.gpr[RA] = k.a;
        c.gpr[RB] = k.b;
        // The count is reset so that the check can tell a completed instruction from a stopped
        // one: a trap leaves it at 0, and a trap instruction whose condition fails counts as 1.
        c.count = 0;
        model::cpu before = c;
        put_word(CODE, k.word);
        c.pc = CODE;
        before.pc = CODE;
        model::step_result r = model::step(c);
        if (k.traps) {
            EXPECT_EQ(r.stop, stop_reason::trap);
            EXPECT_EQ(r.addr, CODE);
            EXPECT_EQ(r.word, k.word);
            // The pc stays on the trapping instruction, the same address as the result reports, so
            // a caller can see where it stopped from either.
            EXPECT_EQ(c.pc, CODE);
            EXPECT_EQ(c.count, 0u);
        } else {
            EXPECT_EQ(r.stop, stop_reason::none);
            EXPECT_EQ(c.pc, CODE + 4);
            EXPECT_EQ(c.count, 1u);
        }
        EXPECT_EQ(c.gpr, before.gpr);
    }
}

// ---- Loads and stores ----

constexpr uint32_t ds_form(uint32_t op, uint32_t rt, uint32_t ra, int32_t disp, uint32_t xo)
{
    // The displacement must be a multiple of four, as its low two bits are taken over by the
    // extended opcode, which tells ld, ldu and lwa apart. The mask also cuts a negative value to
    // 16 bits.
    return op << 26 | rt << 21 | ra << 16 | (static_cast<uint32_t>(disp) & 0xfffc) | xo;
}
constexpr uint32_t dd(uint32_t op, int32_t disp) { return d_form(op, RT, RA, static_cast<uint32_t>(disp)); }

constexpr uint64_t EA = DATA + 0x40; // every access of the tables below
using bytes8 = std::array<uint8_t, 8>;
// The bytes are all different and have a clear top bit, so a wrong byte order or size is visible
// and sign extension changes nothing.
constexpr bytes8 M1 = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
// In little-endian order the byte 0x80, the halfword 0xff80, the word 0x80feff80 and the
// doubleword 0x8403020180feff80 all have their top bit set. Loads that zero-extend and loads that
// sign-extend therefore differ at each size below a doubleword.
constexpr bytes8 M2 = {0x80, 0xff, 0xfe, 0x80, 0x01, 0x02, 0x03, 0x84};

struct load_case {
    const char *what;
    uint32_t word;
    uint64_t ra, rb;
    bytes8 mem;
    uint64_t rt;
    bool update; // RA ends holding EA
};

// The base and the offset differ from row to row, but their sum is EA in all of them. For example
// lhzux adds -0x10 to EA + 0x10, which needs the index register taken as a full 64-bit value that
// wraps.
const load_case load_cases[] = {
    {"lbz", dd(34, 8), EA - 8, 0, M1, 0x10, false},
    {"lbzu", dd(35, -8), EA + 8, 0, M2, 0x80, true},
    {"lbzx", x_form(87, RT, RA, RB), DATA, 0x40, M1, 0x10, false},
    {"lbzux", x_form(119, RT, RA, RB), DATA, 0x40, M1, 0x10, true},
    {"lhz", dd(40, 0x20), EA - 0x20, 0, M1, 0x1110, false},
    {"lhz zero-extends", dd(40, 0), EA, 0, M2, 0xff80, false},
    {"lhzu", dd(41, 2), EA - 2, 0, M1, 0x1110, true},
    {"lhzx", x_form(279, RT, RA, RB), DATA, 0x40, M1, 0x1110, false},
    {"lhzux", x_form(311, RT, RA, RB), EA + 0x10, D(-0x10), M1, 0x1110, true},
    {"lha sign-extends", dd(42, 0), EA, 0, M2, 0xffffffffffffff80, false},
    {"lha positive", dd(42, 0), EA, 0, M1, 0x1110, false},
    {"lhau", dd(43, -2), EA + 2, 0, M2, 0xffffffffffffff80, true},
    {"lhax", x_form(343, RT, RA, RB), DATA, 0x40, M2, 0xffffffffffffff80, false},
    {"lhaux", x_form(375, RT, RA, RB), DATA, 0x40, M2, 0xffffffffffffff80, true},
    {"lwz", dd(32, 4), EA - 4, 0, M1, 0x13121110, false},
    {"lwz zero-extends", dd(32, 0), EA, 0, M2, 0x80feff80, false},
    {"lwzu", dd(33, 4), EA - 4, 0, M1, 0x13121110, true},
    {"lwzx", x_form(23, RT, RA, RB), DATA, 0x40, M1, 0x13121110, false},
    {"lwzux", x_form(55, RT, RA, RB), DATA, 0x40, M1, 0x13121110, true},
    {"lwa", ds_form(58, RT, RA, 8, 2), EA - 8, 0, M2, 0xffffffff80feff80, false},
    {"lwa positive", ds_form(58, RT, RA, 0, 2), EA, 0, M1, 0x13121110, false},
    {"lwax", x_form(341, RT, RA, RB), DATA, 0x40, M2, 0xffffffff80feff80, false},
    {"lwaux", x_form(373, RT, RA, RB), DATA, 0x40, M2, 0xffffffff80feff80, true},
    {"ld", ds_form(58, RT, RA, 0x10, 0), EA - 0x10, 0, M1, 0x1716151413121110, false},
    {"ldu", ds_form(58, RT, RA, -0x10, 1), EA + 0x10, 0, M1, 0x1716151413121110, true},
    {"ldx", x_form(21, RT, RA, RB), DATA, 0x40, M2, 0x8403020180feff80, false},
    {"ldux", x_form(53, RT, RA, RB), DATA, 0x40, M1, 0x1716151413121110, true},
    {"lhbrx", x_form(790, RT, RA, RB), DATA, 0x40, M1, 0x1011, false},
    {"lhbrx zero-extends", x_form(790, RT, RA, RB), DATA, 0x40, M2, 0x80ff, false},
    {"lwbrx", x_form(534, RT, RA, RB), DATA, 0x40, M1, 0x10111213, false},
    {"lwbrx zero-extends", x_form(534, RT, RA, RB), DATA, 0x40, M2, 0x80fffe80, false},
    {"ldbrx", x_form(532, RT, RA, RB), DATA, 0x40, M1, 0x1011121314151617, false},
};

TEST_F(Model, Loads)
{
    for (const load_case &k : load_cases) {
        SCOPED_TRACE(k.what);
        data.fill(0xee);
        std::memcpy(data.data() + (EA - DATA), k.mem.data(), 8);
        // A stale target value that no row expects, so a load that fails to write its register is
        // caught.
        c.gpr[RT] = 0x5555;
        c.gpr[RA] = k.ra;
        c.gpr[RB] = k.rb;
        model::step_result r = exec(k.word);
        ASSERT_EQ(r.stop, stop_reason::none);
        EXPECT_EQ(hex(c.gpr[RT]), hex(k.rt));
        // The update forms must leave the effective address in RA, and the plain forms must leave
        // their base alone.
        EXPECT_EQ(hex(c.gpr[RA]), hex(k.update ? EA : k.ra));
        // A zero length in the result means that the step stored nothing; the store tests check
        // the other side.
        EXPECT_EQ(r.store_len, 0u);
    }
}

TEST_F(Model, LoadsWithRaZero)
{
    std::array<uint8_t, 0x100> low{};
    // With a zero base a D-form load reaches only 0x7fff upwards, since the displacement is
    // signed. The data region at 0x20000 is out of its reach, hence this extra region at a low
    // address.
    ASSERT_TRUE(model::add_region(c, 0x7000, low.size(), low.data()));
    low[0x10] = 0x42;
    low[0x11] = 0x43;
    // If register 0 were used as the base, the access would go to 0x9999 + 0x7010, which is
    // unmapped, and the load would fault.
    c.gpr[0] = 0x9999;
    ok(d_form(34, RT, 0, 0x7010)); // lbz rt,0x7010(0)
    EXPECT_EQ(c.gpr[RT], 0x42u);
    c.gpr[RB] = 0x7011;
    ok(x_form(87, RT, 0, RB)); // lbzx rt,0,rb
    EXPECT_EQ(c.gpr[RT], 0x43u);
    ok(ds_form(58, RT, 0, 0x7010, 0)); // ld rt,0x7010(0)
    EXPECT_EQ(c.gpr[RT], 0x4342u);
}

struct store_case {
    const char *what;
    uint32_t word;
    uint64_t rs, ra, rb;
    // Keeping all eight bytes, not just the stored ones, shows both the byte order and that the
    // bytes after the store are untouched.
    bytes8 mem; // the bytes at EA after the store, initially all 0xee
    unsigned len;
    bool update;
};

// Eight different bytes in descending significance: a little-endian store writes 08 first, a
// byte-reversed doubleword store writes 01 first.
constexpr uint64_t V = 0x0102030405060708;

const store_case store_cases[] = {
    {"stb", dd(38, 1), 0xab, EA - 1, 0, {0xab, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}, 1, false},
    {"stbu", dd(39, -1), 0xfffe, EA + 1, 0, {0xfe, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}, 1, true},
    {"stbx", x_form(215, RT, RA, RB), V, DATA, 0x40, {0x08, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}, 1, false},
    {"stbux", x_form(247, RT, RA, RB), V, DATA, 0x40, {0x08, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}, 1, true},
    {"sth", dd(44, 0), 0x1234, EA, 0, {0x34, 0x12, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}, 2, false},
    {"sthu", dd(45, 6), V, EA - 6, 0, {0x08, 0x07, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}, 2, true},
    {"sthx", x_form(407, RT, RA, RB), V, DATA, 0x40, {0x08, 0x07, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}, 2, false},
    {"sthux", x_form(439, RT, RA, RB), V, DATA, 0x40, {0x08, 0x07, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}, 2, true},
    {"sthbrx", x_form(918, RT, RA, RB), 0x1234, DATA, 0x40, {0x12, 0x34, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee}, 2, false},
    {"stw", dd(36, 0), 0xffffffff12345678, EA, 0, {0x78, 0x56, 0x34, 0x12, 0xee, 0xee, 0xee, 0xee}, 4, false},
    {"stwu", dd(37, -4), V, EA + 4, 0, {0x08, 0x07, 0x06, 0x05, 0xee, 0xee, 0xee, 0xee}, 4, true},
    {"stwx", x_form(151, RT, RA, RB), V, DATA, 0x40, {0x08, 0x07, 0x06, 0x05, 0xee, 0xee, 0xee, 0xee}, 4, false},
    {"stwux", x_form(183, RT, RA, RB), V, DATA, 0x40, {0x08, 0x07, 0x06, 0x05, 0xee, 0xee, 0xee, 0xee}, 4, true},
    {"stwbrx", x_form(662, RT, RA, RB), 0x12345678, DATA, 0x40, {0x12, 0x34, 0x56, 0x78, 0xee, 0xee, 0xee, 0xee}, 4, false},
    {"std", ds_form(62, RT, RA, 8, 0), V, EA - 8, 0, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 8, false},
    {"stdu", ds_form(62, RT, RA, -8, 1), V, EA + 8, 0, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 8, true},
    {"stdx", x_form(149, RT, RA, RB), V, DATA, 0x40, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 8, false},
    {"stdux", x_form(181, RT, RA, RB), V, DATA, 0x40, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 8, true},
    {"stdbrx", x_form(660, RT, RA, RB), V, DATA, 0x40, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 8, false},
};

TEST_F(Model, Stores)
{
    for (const store_case &k : store_cases) {
        SCOPED_TRACE(k.what);
        data.fill(0xee);
        c.gpr[RT] = k.rs;
        c.gpr[RA] = k.ra;
        c.gpr[RB] = k.rb;
        model::step_result r = exec(k.word);
        ASSERT_EQ(r.stop, stop_reason::none);
        bytes8 got;
        std::memcpy(got.data(), data.data() + (EA - DATA), 8);
        EXPECT_EQ(got, k.mem);
        // The byte just before the target must also keep its filler; the bytes behind it are part
        // of the comparison above.
        EXPECT_EQ(data[EA - DATA - 1], 0xee);
        // A step reports the address and length of its store, and this pins both down for each
        // width, including the update and byte-reversed forms.
        EXPECT_EQ(r.store_addr, EA);
        EXPECT_EQ(r.store_len, k.len);
        EXPECT_EQ(hex(c.gpr[RA]), hex(k.update ? EA : k.ra));
        EXPECT_EQ(c.gpr[RT], k.rs);
    }
}

TEST_F(Model, StoreWithUpdateStoresRaBeforeTheUpdate)
{
    data.fill(0xee);
    c.gpr[RA] = EA - 8;
    // Base and source are the same register. The word stored must be the old value EA - 8, and
    // only then may the register become EA; the other order would store EA.
    ok(d_form(37, RA, RA, 8)); // stwu r4,8(r4)
    EXPECT_EQ(data_le(0x40, 4), low32_of(EA - 8));
    EXPECT_EQ(c.gpr[RA], EA);
}

// The invalid forms of the update instructions (assumed, power9.h): the base
// is register RA itself even when RA = 0, and a load with RA = RT leaves the
// address in it.
TEST_F(Model, InvalidUpdateForms)
{
    std::memcpy(data.data() + 0x40, M1.data(), 8);
    c.gpr[RA] = EA - 4;
    // The word at the address is 0x13121110, but the update is what remains in the register,
    // because the address is written after the loaded value.
    ok(d_form(33, RA, RA, 4)); // lwzu r4,4(r4)
    EXPECT_EQ(hex(c.gpr[RA]), hex(EA));
    c.gpr[RA] = DATA;
    c.gpr[RB] = 0x40;
    ok(x_form(55, RA, RA, RB)); // lwzux r4,r4,r5
    EXPECT_EQ(hex(c.gpr[RA]), hex(EA));
    c.gpr[0] = EA - 8;
    ok(d_form(35, RT, 0, 8)); // lbzu r3,8(0): from register 0, which gets EA
    EXPECT_EQ(c.gpr[RT], 0x10u);
    EXPECT_EQ(hex(c.gpr[0]), hex(EA));
    c.gpr[0] = EA - 8;
    c.gpr[RT] = 0xab;
    ok(d_form(39, RT, 0, 8)); // stbu r3,8(0)
    EXPECT_EQ(data[0x40], 0xab);
    EXPECT_EQ(hex(c.gpr[0]), hex(EA));
}

// ---- Load and reserve, store conditional ----

constexpr uint32_t LBARX = 52, LHARX = 116, LWARX = 20, LDARX = 84;
constexpr uint32_t STBCX = 694, STHCX = 726, STWCX = 150, STDCX = 214;
// Loads with reservation go to register 6 and store-conditionals take register 7, so neither
// disturbs the address registers 4, 5 and 8. Passing 8 as the index gives an address four bytes
// further on.
constexpr uint32_t larx(uint32_t xo, uint32_t rb = RB) { return x_form(xo, 6, RA, rb); }
// Bit 0 is always set here, as it belongs to the encoding of a store-conditional; the same word
// without it is illegal.
constexpr uint32_t stcx(uint32_t xo, uint32_t rb = RB) { return x_form(xo, 7, RA, rb, 1); }

TEST_F(Model, ReservationPairs)
{
    // RA = DATA, RB = 0x40 (EA), register 8 = 0x44 (another address).
    const struct {
        const char *what;
        // These words run one after the other at CODE. They share registers and the reservation,
        // so their order is part of the case: with a second lwarx at another address, only the
        // later reservation counts.
        std::vector<uint32_t> before; // run first
        uint32_t stcx_word;
        unsigned size;
        bool stored;
    } cases[] = {
        {"stbcx. after lbarx", {larx(LBARX)}, stcx(STBCX), 1, true},
        {"sthcx. after lharx", {larx(LHARX)}, stcx(STHCX), 2, true},
        {"stwcx. after lwarx", {larx(LWARX)}, stcx(STWCX), 4, true},
        {"stdcx. after ldarx", {larx(LDARX)}, stcx(STDCX), 8, true},
        {"no reservation", {}, stcx(STWCX), 4, false},
        {"other length", {larx(LWARX)}, stcx(STDCX), 8, false},
        {"other length, shorter", {larx(LDARX)}, stcx(STWCX), 4, false},
        {"other address", {larx(LWARX)}, stcx(STWCX, 8), 4, false},
        {"a later lwarx moves the reservation", {larx(LWARX), larx(LWARX, 8)}, stcx(STWCX), 4, false},
        {"a plain store keeps it (assumed)", {larx(LWARX), x_form(151, 9, RA, RB)}, stcx(STWCX), 4, true},
        {"a store-conditional clears it", {larx(LWARX), stcx(STWCX)}, stcx(STWCX), 4, false},
        {"a failed store-conditional clears it", {larx(LWARX), stcx(STWCX, 8)}, stcx(STWCX), 4, false},
    };
    for (const auto &k : cases) {
        for (bool so : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (so ? " SO" : ""));
            data.fill(0xee);
            // A new processor for each case and SO setting, so that no reservation, register or CR
            // content is left from the one before.
            c = model::make_cpu();
            ASSERT_TRUE(model::add_region(c, CODE, code.size(), code.data()));
            ASSERT_TRUE(model::add_region(c, DATA, data.size(), data.data()));
            c.gpr[RA] = DATA;
            c.gpr[RB] = 0x40;
            c.gpr[7] = 0x1122334455667788;
            c.gpr[8] = 0x44;
            c.gpr[9] = 0x0badf00d;
            c.xer = so ? SO : 0;
            for (uint32_t w : k.before)
                ok(w);
            // Taken after the preparing instructions and not from the filler, since some of them
            // store to the same address. The check for a refused store-conditional compares with
            // this.
            bytes8 before;
            std::memcpy(before.data(), data.data() + 0x40, 8);
            // Starting from all ones proves that the LT and GT bits of CR0 are cleared, not just
            // left alone, and that the other seven fields are not touched.
            c.cr = 0xffffffff;
            model::step_result r = exec(k.stcx_word);
            ASSERT_EQ(r.stop, stop_reason::none);
            EXPECT_EQ(field(0), (k.stored ? EQ : 0u) | (so ? FSO : 0u));
            EXPECT_EQ(c.cr & 0x0fffffff, 0x0fffffffu);
            // The reservation is used up whether the store was done or refused, so a second
            // store-conditional in a row cannot succeed.
            EXPECT_FALSE(c.resv_valid);
            if (k.stored) {
                // The expected value is the low part of register 7. A size of 8 is handled apart
                // because the mask would need a shift by 64, which C++ leaves undefined.
                EXPECT_EQ(hex(data_le(0x40, k.size)), hex(k.size == 8 ? 0x1122334455667788 : 0x1122334455667788 & ((1ull << (8 * k.size)) - 1)));
                EXPECT_EQ(r.store_addr, EA);
                EXPECT_EQ(r.store_len, k.size);
            } else {
                bytes8 after;
                std::memcpy(after.data(), data.data() + 0x40, 8);
                EXPECT_EQ(after, before);
                EXPECT_EQ(r.store_len, 0u);
            }
        }
    }
}

TEST_F(Model, LoadAndReserve)
{
    std::memcpy(data.data() + 0x40, M2.data(), 8);
    c.gpr[RA] = DATA;
    c.gpr[RB] = 0x40;
    const struct {
        uint32_t xo;
        uint64_t value;
        unsigned len;
    } cases[] = {{LBARX, 0x80, 1}, {LHARX, 0xff80, 2}, {LWARX, 0x80feff80, 4}, {LDARX, 0x8403020180feff80, 8}};
    for (const auto &k : cases) {
        // With the hint bit set the same instruction must run, with the same value loaded and the
        // same reservation made.
        ok(larx(k.xo) | 1); // bit 0 (EH) is a hint
        EXPECT_EQ(hex(c.gpr[6]), hex(k.value));
        EXPECT_TRUE(c.resv_valid);
        EXPECT_EQ(c.resv_addr, EA);
        // The length is remembered along with the address, because a store-conditional of another
        // size must be refused even at the same address.
        EXPECT_EQ(c.resv_len, k.len);
    }
}

TEST_F(Model, ReservedAccessesMustBeAligned)
{
    c.gpr[RA] = DATA;
    const struct {
        uint32_t word;
        uint64_t offset;
    } cases[] = {{larx(LWARX), 0x42}, {larx(LDARX), 0x44}, {larx(LHARX), 0x41},
                 {stcx(STWCX), 0x42}, {stcx(STDCX), 0x44}, {stcx(STHCX), 0x41}};
    for (const auto &k : cases) {
        c.gpr[RB] = k.offset;
        uint32_t w = k.word;
        // The copy shows that a refused access has no side effect. The store-conditionals run here
        // without a reservation, so alignment must be checked first; otherwise they would complete
        // and report a failed store in CR0.
        model::cpu before = c;
        model::step_result r = exec(w);
        EXPECT_EQ(r.stop, stop_reason::alignment) << std::hex << w;
        EXPECT_EQ(c.pc, CODE);
        EXPECT_EQ(c.gpr, before.gpr);
        EXPECT_EQ(c.resv_valid, before.resv_valid);
    }
    c.gpr[RB] = 0x41;
    EXPECT_EQ(exec(larx(LBARX)).stop, stop_reason::none); // a byte is always aligned
}

// ---- Illegal words, storage faults ----

TEST_F(Model, IllegalWords)
{
    const uint32_t words[] = {
        0x00000000,                  // primary 0
        0x04000000,                  // primary 1
        0xfc000000,                  // primary 63 (floating point)
        0x44000002,                  // sc
        0x4c000420,                  // bcctr: not modelled
        0x7c0000a6,                  // mfmsr
        0x7c000154 | 1u << 9,        // addex with CY = 1
        0x7c000154 | 2u << 9,        // addex with CY = 2
        0x7c000154 | 3u << 9,        // addex with CY = 3
        x_form(150, 7, RA, RB),      // stwcx. without its dot
        x_form(214, 7, RA, RB),      // stdcx. without its dot
        0x7c6004ac,                  // sync with L = 3 (assumed)
        30u << 26 | 10u << 1,        // primary 30, extended opcode 10 (bits 1-4)
        30u << 26 | 15u << 1,        // primary 30, extended opcode 15
        58u << 26 | 3,               // DS form load, XO 3
        62u << 26 | 1u << 21 | 2,    // stq with an odd register pair (assumed)
        4u << 26 | 50,               // primary 4, XO 50
        spr_form(339, 3, 268),       // mftb
        spr_form(467, 3, 256),       // mtspr to VRSAVE
        spr_form(339, 3, 17),        // mfspr of SPR 17 (DSCR): XER's number + 16
        spr_form(467, 3, 24),        // mtspr to SPR 24: LR's number + 16
        spr_form(339, 3, 0),         // mfspr of SPR 0 (MQ, not in 64-bit Power)
        0xe8000003,                  // DS XO 3 again, other bits
    };
    for (uint32_t w : words) {
        // The base and index are valid addresses, so a load or store that is wrongly accepted
        // would complete and be caught, rather than stop for another reason.
        c.gpr[RA] = DATA;
        c.gpr[RB] = 0x40;
        // A nonzero count shows that a refused instruction neither adds to it nor resets it.
        c.count = 5;
        model::cpu before = c;
        model::step_result r = exec(w);
        EXPECT_EQ(r.stop, stop_reason::illegal) << std::hex << w;
        EXPECT_EQ(r.word, w);
        EXPECT_EQ(r.addr, CODE);
        EXPECT_EQ(c.pc, CODE);
        EXPECT_EQ(c.count, 5u);
        EXPECT_EQ(c.gpr, before.gpr);
        EXPECT_EQ(c.cr, before.cr);
        EXPECT_EQ(c.xer, before.xer);
    }
    // The name lookup must agree with execution: a word that no table row matches has no name.
    EXPECT_EQ(model::insn_name(0x00000000), nullptr);
    EXPECT_EQ(model::insn_name(0xfc000000), nullptr);
    // addex decodes whatever its CY field; its handler refuses the reserved values.
    EXPECT_STREQ(model::insn_name(0x7c000154 | 1u << 9), "addex");
    // Without bit 0 the word has no row at all, so here, unlike for addex, the refusal already
    // happens in the decoder.
    EXPECT_EQ(model::insn_name(x_form(150, 7, RA, RB)), nullptr);
    EXPECT_STREQ(model::insn_name(x_form(150, 7, RA, RB, 1)), "stwcx.");
}

TEST_F(Model, StorageFaults)
{
    // A load outside every region: nothing changes.
    c.gpr[RA] = 0x900000;
    c.gpr[RT] = 0x5555;
    model::step_result r = exec(dd(32, 0));
    EXPECT_EQ(r.stop, stop_reason::storage);
    EXPECT_EQ(r.data_addr, 0x900000u);
    EXPECT_EQ(c.gpr[RT], 0x5555u);
    EXPECT_EQ(c.pc, CODE);

    // An update form that faults leaves RA alone.
    r = exec(dd(33, 8)); // lwzu
    EXPECT_EQ(r.stop, stop_reason::storage);
    // The base register is updated only once the access has succeeded, so the instruction could be
    // run again from the same state.
    EXPECT_EQ(c.gpr[RA], 0x900000u);

    // A store whose last bytes lie beyond the region writes nothing.
    data.fill(0xee);
    c.gpr[RT] = ALL;
    // The eight bytes would run from 0x200fc to 0x20103, while the region ends before 0x20100. The
    // first four would fit, so the loop below shows that the full range is checked before any byte
    // is written.
    c.gpr[RA] = DATA + DATA_SIZE - 4;
    r = exec(ds_form(62, RT, RA, 0, 0)); // std
    EXPECT_EQ(r.stop, stop_reason::storage);
    EXPECT_EQ(r.store_len, 0u);
    for (unsigned i = 0; i < DATA_SIZE; i++)
        ASSERT_EQ(data[i], 0xee) << i;
    // The same address with a word fits.
    EXPECT_EQ(exec(dd(36, 0)).stop, stop_reason::none);
    EXPECT_EQ(data_le(DATA_SIZE - 4, 4), 0xffffffffu);
    // A load one byte below the region.
    c.gpr[RA] = DATA - 1;
    // The first of the two bytes, at 0x1ffff, is unmapped and the second is the first byte of the
    // region, so a check of the last byte alone would let this through.
    EXPECT_EQ(exec(dd(40, 0)).stop, stop_reason::storage); // lhz

    // A store-conditional outside, without a reservation (assumed).
    c.gpr[RA] = 0x900000;
    c.gpr[RB] = 0;
    // The address is checked before the reservation, so the instruction stops here instead of
    // completing as a refused store.
    EXPECT_EQ(exec(stcx(STWCX)).stop, stop_reason::storage);

    // icbi translates its address (assumed); icbt never faults.
    EXPECT_EQ(exec(x_form(982, 0, RA, RB)).stop, stop_reason::storage);
    EXPECT_EQ(exec(x_form(22, 0, RA, RB)).stop, stop_reason::none);
    c.gpr[RA] = DATA;
    EXPECT_EQ(exec(x_form(982, 0, RA, RB)).stop, stop_reason::none);

    // Instruction fetch outside every region.
    c.pc = 0x900000;
    c.count = 0;
    r = model::step(c);
    EXPECT_EQ(r.stop, stop_reason::storage);
    EXPECT_EQ(r.addr, 0x900000u);
    // No word could be fetched, so the result reports 0 for it. The address of the failed fetch is
    // in addr, and the data address is not involved.
    EXPECT_EQ(r.word, 0u);
    EXPECT_EQ(c.pc, 0x900000u);
    EXPECT_EQ(c.count, 0u);
}

TEST_F(Model, AccessesAcrossAdjacentRegions)
{
    std::array<uint8_t, 16> next{};
    // The new region starts exactly where the data region ends in guest addresses, but its bytes
    // lie elsewhere in the host. An access that spans both must therefore be split and cannot go
    // through a single host pointer.
    ASSERT_TRUE(model::add_region(c, DATA + DATA_SIZE, next.size(), next.data()));
    c.gpr[RT] = V;
    c.gpr[RA] = DATA + DATA_SIZE - 3;
    ok(ds_form(62, RT, RA, 0, 0)); // an unaligned doubleword across the boundary
    // Three bytes, 08 07 06, fall into the first region and five into the second, so the last byte
    // of the value, 01, is at index 4 there.
    EXPECT_EQ(data_le(DATA_SIZE - 3, 3), 0x060708u);
    EXPECT_EQ(next[4], 0x01);
    c.gpr[RA] = DATA + DATA_SIZE - 4;
    ok(ds_form(62, RT, RA, 0, 0));
    EXPECT_EQ(data_le(DATA_SIZE - 4, 4), 0x05060708u);
    EXPECT_EQ(next[0], 0x04);
    EXPECT_EQ(next[3], 0x01);
    c.gpr[6] = 0;
    ok(ds_form(58, 6, RA, 0, 0));
    EXPECT_EQ(c.gpr[6], V);
    // An instruction word across the two regions is fetched too.
    c.mem[0] = {CODE, 2, code.data()};
    // The table entries are overwritten in place, so that the word at CODE is split into two
    // regions of two bytes each. This takes the entry of the data region, which is no longer
    // needed at this point.
    c.mem[1] = {CODE + 2, 2, code.data() + 2};
    put_word(CODE, 0x38600007); // li r3,7
    c.pc = CODE;
    EXPECT_EQ(model::step(c).stop, stop_reason::none);
    EXPECT_EQ(c.gpr[3], 7u);
}

// ---- Reserved bits are ignored ----

TEST_F(Model, ReservedBitsAreIgnored)
{
    const struct {
        const char *what;
        uint32_t word;
        // The bits to set on top of the word. The plain word must have them clear, otherwise both
        // runs would execute the same thing for these bits.
        uint32_t reserved;
    } cases[] = {
        {"neg RB", xo_form(NEG, 0, 0, RT, RA, 0), 0x1f << 11},
        {"neg. RB", xo_form(NEG, 1, 1, RT, RA, 0), 0x1f << 11},
        {"addze RB", xo_form(ADDZE, 0, 0, RT, RA, 0), 0x1f << 11},
        {"addme RB", xo_form(ADDME, 1, 0, RT, RA, 0), 0x1f << 11},
        {"subfze RB", xo_form(SUBFZE, 0, 1, RT, RA, 0), 0x1f << 11},
        {"subfme RB", xo_form(SUBFME, 0, 0, RT, RA, 0), 0x1f << 11},
        {"addex bit 0", x_form(170, RT, RA, RB), 1},
        {"popcntb", x_form(122, RT, RA, 0), 0x1f << 11 | 1},
        {"popcntw", x_form(378, RT, RA, 0), 0x1f << 11 | 1},
        {"popcntd", x_form(506, RT, RA, 0), 0x1f << 11 | 1},
        {"prtyw", x_form(154, RT, RA, 0), 0x1f << 11 | 1},
        {"prtyd", x_form(186, RT, RA, 0), 0x1f << 11 | 1},
        {"extsb RB", x_form(954, RT, RA, 0), 0x1f << 11},
        {"extsw RB", x_form(986, RT, RA, 0, 1), 0x1f << 11},
        {"cntlzw RB", x_form(26, RT, RA, 0), 0x1f << 11},
        {"cnttzd RB", x_form(570, RT, RA, 0, 1), 0x1f << 11},
        {"cmpb", x_form(508, RT, RA, RB), 1},
        {"bpermd", x_form(252, RT, RA, RB), 1},
        {"modsw", x_form(779, RT, RA, RB), 1},
        {"modud", x_form(265, RT, RA, RB), 1},
        {"isel", x_form(15, RT, RA, RB) | 7 << 6, 1},
        {"crand", xl_form(257, 1, 2, 3), 1},
        {"crorc", xl_form(417, 1, 2, 3), 1},
        {"mcrf", xl_form(0, 2 << 2, 5 << 2, 0), 1 | 0x1f << 11 | 3 << 16 | 3 << 21},
        {"isync", 0x4c00012c, 0x03fff801},
        {"sync L = 0", 0x7c0004ac, 0x001ff801 | 7 << 23},
        {"sync L = 1", 0x7c2004ac, 0x001ff801 | 7 << 23},
        {"mfxer", spr_form(339, RT, 1), 1},
        {"mflr", spr_form(339, RT, 8), 1},
        {"mtctr", spr_form(467, RT, 9), 1},
        {"mtxer", spr_form(467, RT, 1), 1},
        {"mfcr", x_form(19, RT, 0, 0), 0x1ff << 11 | 1},
        {"mfocrf", x_form(19, RT, 0, 0) | 1 << 20 | 0x20 << 12, 1 << 11 | 1},
        {"mtcrf", x_form(144, RT, 0, 0) | 0x5a << 12, 1 << 11 | 1},
        {"mtocrf", x_form(144, RT, 0, 0) | 1 << 20 | 0x08 << 12, 1 << 11 | 1},
        {"cmp", x_form(0, bf_l(6, 1), RA, RB), 1 << 22 | 1},
        {"cmpl", x_form(32, bf_l(6, 0), RA, RB), 1 << 22 | 1},
        {"cmpi", d_form(11, bf_l(6, 0), RA, 0x1234), 1 << 22},
        {"cmpli", d_form(10, bf_l(6, 1), RA, 0x1234), 1 << 22},
        {"cmprb", x_form(192, bf_l(6, 1), RA, RB), 1 << 22 | 1},
        {"cmpeqb", x_form(224, bf_l(6, 0), RA, RB), 3 << 21 | 1},
        {"setb", x_form(128, RT, 5 << 2, 0), 3 << 16 | 0x1f << 11 | 1},
        {"mulhw", xo_form(MULHW, 0, 1), 1 << 10},
        {"mulhwu", xo_form(MULHWU, 0, 0), 1 << 10},
        {"mulhd", xo_form(MULHD, 0, 1), 1 << 10},
        {"mulhdu", xo_form(MULHDU, 0, 0), 1 << 10},
        {"lbzx bit 0", x_form(87, RT, RA, RB), 1},
        {"lhbrx bit 0", x_form(790, RT, RA, RB), 1},
        {"lwbrx bit 0", x_form(534, RT, RA, RB), 1},
        {"ldbrx bit 0", x_form(532, RT, RA, RB), 1},
        {"stwx bit 0", x_form(151, RT, RA, RB), 1},
        {"stdbrx bit 0", x_form(660, RT, RA, RB), 1},
        {"icbt", x_form(22, 0, RA, RB), 1 << 25 | 1},
        {"icbi", x_form(982, 0, RA, RB), 0x1f << 21 | 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        model::cpu results[2];
        std::array<uint8_t, DATA_SIZE> memories[2];
        // The first turn runs the plain word and the second the word with its reserved bits set,
        // each from exactly the same state; afterwards the two end states are compared.
        for (unsigned with = 0; with < 2; with++) {
            data.fill(0x5a);
            // The registers get different values, so a reserved field that is wrongly used as a
            // register number changes the result.
            for (unsigned i = 0; i < 32; i++)
                c.gpr[i] = 0x0123456789abcdefull * (i + 1) ^ (0xa5ull << i);
            // The base and index are set last, over the pattern, so that the loads, stores and
            // icbi in the table reach valid memory.
            c.gpr[RA] = DATA;
            c.gpr[RB] = 0x10;
            c.cr = 0x9abcdef0;
            // A carry and an overflow bit on entry make the extended adds and addex depend on XER,
            // and show an instruction that clears bits it should keep.
            c.xer = CA | OV;
            c.lr = 0x1234;
            c.ctr = 0x5678;
            c.resv_valid = false;
            model::step_result r = exec(with ? k.word | k.reserved : k.word);
            ASSERT_EQ(r.stop, stop_reason::none);
            results[with] = c;
            memories[with] = data;
        }
        EXPECT_EQ(results[0].gpr, results[1].gpr);
        EXPECT_EQ(hex(results[0].cr), hex(results[1].cr));
        EXPECT_EQ(hex(results[0].xer), hex(results[1].xer));
        EXPECT_EQ(results[0].lr, results[1].lr);
        EXPECT_EQ(results[0].ctr, results[1].ctr);
        EXPECT_EQ(results[0].pc, results[1].pc);
        EXPECT_EQ(memories[0], memories[1]);
        // This compares pointers, not text: both words must give the same name string from the
        // decoder.
        EXPECT_EQ(model::insn_name(k.word), model::insn_name(k.word | k.reserved));
    }
}

// ---- Every template decodes ----

// The decode-table row that a template's words must reach: the record and
// overflow forms share their base row.
std::string row_name(const std::string &template_name)
{
    // Names that the rules below would get wrong or could not reach. For andi_rc, dropping the
    // suffix would give andi, while the row is called andi. with its dot. The exact matches are
    // therefore tried first and return at once.
    static const struct {
        const char *from, *to;
    } renamed[] = {
        {"andi_rc", "andi."}, {"andis_rc", "andis."}, {"addic_rc", "addic."}, {"isel0", "isel"},
        {"mtspr_ctr", "mtspr"}, {"mtspr_lr", "mtspr"}, {"mtxer", "mtspr"}, {"mfspr_ctr", "mfspr"},
        {"mfspr_lr", "mfspr"}, {"mfxer", "mfspr"}, {"tdi_ti", "tdi"}, {"td_ti", "td"},
    };
    for (const auto &r : renamed)
        if (template_name == r.from)
            return r.to;
    std::string n = template_name;
    // The length test keeps at least one character, so the call to back() below has something to
    // look at.
    if (n.size() > 3 && n.compare(n.size() - 3, 3, "_rc") == 0)
        n.resize(n.size() - 3);
    // The overflow letter is removed after the record suffix, so a name that has both loses both:
    // addco_rc becomes addco and then addc. A name whose base form ends in this letter would lose
    // it too and would need an entry in the list above.
    if (n.back() == 'o') // the o-forms: addco, divwuo, mulldo, ...
        n.pop_back();
    return n;
}

// A small generator of mask bits, independent of the one under test.
struct bits_source {
    // The fixed start value gives the same words in each run of the test, so a failure can be
    // repeated.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The high half is returned because in a generator modulo a power of two the low bits
        // repeat after short periods.
        return static_cast<uint32_t>(state >> 32);
    }
};

TEST(ModelDecode, EveryTemplateWithAnyMaskBits)
{
    bits_source bits;
    for (const insn &t : insns_at_start) {
        SCOPED_TRACE(t.name);
        std::string expect = row_name(t.name);
        // All mask bits clear and all set are tried first, as random words are unlikely to hit
        // these two extremes. A missing name is turned into the text illegal, because a
        // std::string cannot be built from a null pointer.
        for (uint32_t v : {0u, ~0u})
            EXPECT_EQ(std::string(model::insn_name(t.opcode | (v & t.mask)) ?: "illegal"), expect);
        for (int i = 0; i < 200; i++) {
            // The mask marks the bits that the generator may vary, so whatever it puts there, the
            // word must still decode to the same row.
            uint32_t w = t.opcode | (bits.next() & t.mask);
            const char *n = model::insn_name(w);
            ASSERT_NE(n, nullptr) << std::hex << w;
            ASSERT_EQ(std::string(n), expect) << std::hex << w;
        }
    }
    for (const ldst_insn &t : ldst_insns) {
        SCOPED_TRACE(t.name);
        for (int i = 0; i < 200; i++) {
            // For the X forms the mask is replaced by the three register fields, bits 11-25, and
            // bit 0. The extended opcode in between stays fixed. Bit 0 is reserved in the plain
            // loads and stores, so both values must decode.
            uint32_t w = t.opcode | (bits.next() & (t.form == form_t::X ? 0x03fff801u : t.mask));
            if (t.form == form_t::X && (t.opcode & 1)) // store-conditional: the dot stays
                w |= 1;
            const char *n = model::insn_name(w);
            ASSERT_NE(n, nullptr) << std::hex << w;
            // These template names are the names of the decode rows themselves, with no mapping in
            // between.
            ASSERT_EQ(std::string(n), t.name) << std::hex << w;
        }
    }
    // The words of the fixed parts.
    const std::pair<uint32_t, const char *> fixed[] = {
        {NOP_INSN, "ori"},      {TRAP_INSN, "tw"},   {0x3d000000, "addis"}, {0x790807c6, "rldicr"},
        {0x65080001, "oris"},   {0x4e800020, "bclr"}, {0x48010000, "b"},    {0x7c0ff120, "mtcrf"},
        {0x7c0102a6, "mfspr"},  {0xf821ff01, "stdu"}, {0xe83f00f8, "ld"},   {0x7c00fa78, "xor"},
    };
    for (const auto &[w, name] : fixed)
        EXPECT_STREQ(model::insn_name(w), name) << std::hex << w;
}

// Each template's words run: no template is an illegal word.  Loads and
// stores are covered by the whole test cases below; traps and icbi may stop
// by design.
TEST_F(Model, EveryTemplateExecutes)
{
    bits_source bits;
    for (const insn &t : insns_at_start) {
        std::string n = t.name;
        bool may_stop = n == "tw" || n == "twi" || n == "td_ti" || n == "tdi_ti" || n == "icbi";
        for (int i = 0; i < 100; i++) {
            // The operands come from the same set of values that the tests of the wide arithmetic
            // use, and all 32 registers are refilled each time because the last word may have
            // changed any of them.
            for (unsigned r = 0; r < 32; r++)
                c.gpr[r] = fxvalues[bits.next() % fxvalues.size()];
            c.cr = bits.next();
            // Only bits that mtxer can set are used, so the instruction never starts from an XER
            // that the model itself would not hold.
            c.xer = bits.next() & 0xe00c007f;
            uint32_t w = t.opcode | (bits.next() & t.mask);
            model::step_result res = exec(w);
            // A stop is allowed but not required, since a conditional trap may fail its condition
            // and a random address for icbi may happen to be mapped. If one of these does stop, it
            // must be for the reason that fits it.
            if (may_stop && res.stop != stop_reason::none)
                EXPECT_EQ(res.stop, n == "icbi" ? stop_reason::storage : stop_reason::trap) << n;
            else
                ASSERT_EQ(res.stop, stop_reason::none) << n << " " << std::hex << w;
        }
    }
}

// The reference for run(): step() in a loop, with run()'s stop conditions.
model::step_result run_by_stepping(model::cpu &c, uint64_t max_steps, uint64_t stop_pc)
{
    for (uint64_t n = 0;; n++) {
        // A zero-initialised result stands for a run that ended without a stop, with addr giving
        // the pc at which it ended.
        model::step_result r{};
        r.addr = c.pc;
        // The stop address is tested before the limit, so a run that reaches it with its last
        // allowed step ends with none and not with limit. Nothing is executed if pc is already
        // there.
        if (c.pc == stop_pc)
            return r;
        // With a limit of n exactly n instructions complete, and the next one is not fetched; an
        // instruction that would fault at that point is therefore not reported.
        if (n == max_steps) {
            r.stop = stop_reason::limit;
            return r;
        }
        r = model::step(c);
        if (r.stop != stop_reason::none)
            return r;
    }
}

// ---- Whole generated test cases ----

constexpr uint64_t WINDOW_CENTRE = 0x1c020;
constexpr uint64_t STACK_TOP = MODEL_STACK_POINTER;
constexpr uint64_t RETURN_ADDRESS = MODEL_RETURN_ADDRESS;

// The test memory: 0x10000-0x20000, like the host's mapping.
uint8_t test_memory[0x10000];

// A host-form test case in the model: code at 0x10000, the save area at its
// host address (built into the code), a stack, and LR = a return address
// outside every region.
class Testcase : public ::testing::Test {
protected:
    // Tests in this class switch templates on and off in the global table, which the generator
    // reads. Putting it back here keeps one test's choice from changing the code generated for the
    // next, even if the test ended early.
    void TearDown() override { insns = insns_at_start; }

    void load(uint64_t seed, uint64_t count, bool sim = false,
              generator_t gen = generator_t::classic)
    {
        static std::array<uint32_t, MAX_CODE_WORDS> words;
        uint32_t *end = generate_testcase(words.data(), WINDOW_CENTRE, save.data(), seed, count,
                                          false, sim, nullptr, gen);
        // All of the memory is cleared, so neither the words of a longer earlier test case nor its
        // stored data remain. Two loads with the same arguments thus start from the same bytes.
        std::memset(test_memory, 0, sizeof test_memory);
        // Little-endian bytes, whatever the host's byte order.
        for (size_t i = 0; i < static_cast<size_t>(end - words.data()); i++)
            for (unsigned b = 0; b < 4; b++)
                test_memory[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
        nr_words = static_cast<size_t>(end - words.data());
        // The pattern marks slots that the test case never wrote: an expected zero in a slot must
        // have been stored.
        save.fill(0x5a5a5a5a5a5a5a5a);
        stack.fill(0);
        // The processor is set up last, on buffers that already have their starting content. Any
        // test must call load() before it uses the processor.
        c = model_testcase_setup(test_memory, 0x10000, save.data(), stack);
    }

    // A save-area slot, read through the model's memory (little-endian).
    uint64_t slot(size_t n) const
    {
        uint64_t v = 0;
        // The save area's guest address is its host address, so the pointer is passed as it is.
        // EXPECT is used because ASSERT would need a function returning void.
        EXPECT_TRUE(model::read_memory(c, reinterpret_cast<uintptr_t>(save.data()) + 8 * n, 8, v));
        return v;
    }

    // The address of this array is built into the generated words. It stays the same for the life
    // of the fixture object, so a second load() in one test produces the same code, which the
    // tests that compare two runs depend on.
    save_area_t save{};
    model_stack stack{};
    model::cpu c{};
    size_t nr_words = 0;
};

TEST_F(Testcase, EmptyRandomPartSavesTheSetUpValues)
{
    for (uint64_t seed : {1ull, 2ull, 42ull, 0x12345678ull, 0ull}) {
        SCOPED_TRACE(seed);
        load(seed, 0);
        // A count of 0 leaves only the fixed words before and after the random part, so each saved
        // value can be worked out from the set-up alone.
        ASSERT_EQ(nr_words, HOST_FIXED_WORDS);
        model::step_result r = model::run(c, 100000, RETURN_ADDRESS);
        ASSERT_EQ(r.stop, stop_reason::none);
        EXPECT_EQ(c.pc, RETURN_ADDRESS);
        std::array<uint64_t, 32> v = setup_registers(seed);
        // Register 31 has no slot of its own in the loop below; its value is folded into slot 0
        // together with register 0.
        EXPECT_EQ(hex(slot(0)), hex(v[0] ^ v[31]));
        for (unsigned n = 1; n <= 30; n++)
            EXPECT_EQ(hex(slot(n)), hex(v[n])) << "slot " << n;
        EXPECT_EQ(hex(slot(SLOT_FRAME)), hex(STACK_TOP - FRAME_SIZE));
        for (size_t n = SLOT_CR; n <= SLOT_XER; n++)
            EXPECT_EQ(slot(n), 0u) << "slot " << n;
        // The caller's state is back.
        EXPECT_EQ(hex(c.gpr[1]), hex(STACK_TOP));
        // The final branch to LR does not change LR, so finding the return address here shows that
        // the saved value was restored before returning.
        EXPECT_EQ(c.lr, RETURN_ADDRESS);
        EXPECT_EQ(c.cr, 0u);
        EXPECT_EQ(hex(c.gpr[13]), hex(MODEL_THREAD_POINTER));
        // Registers 14 to 31 belong to the caller and were 0 on entry, while the test case filled
        // them with set-up values, so they must have been restored.
        for (unsigned n = 14; n <= 31; n++)
            EXPECT_EQ(c.gpr[n], 0u) << "r" << n;
        // 262 words, and the set-up part has no branch.
        EXPECT_EQ(c.count, HOST_FIXED_WORDS);
    }
}

TEST_F(Testcase, DefaultPoolRunsToTheReturnAddress)
{
    uint64_t stores = 0;
    for (uint64_t seed = 1; seed <= 150; seed++) {
        SCOPED_TRACE(seed);
        load(seed, MAX_INSNS);
        // The limit is far above the length of a test case. It turns a wrong branch that loops for
        // ever into a stop with limit, which the next check reports.
        model::step_result r = model::run(c, 1u << 20, RETURN_ADDRESS);
        ASSERT_EQ(r.stop, stop_reason::none)
            << "word " << std::hex << r.word << " (" << (model::insn_name(r.word) ?: "?")
            << ") at " << r.addr;
        EXPECT_EQ(c.gpr[1], STACK_TOP);
        // More instructions than the random part has must have completed, because the fixed words
        // run as well.
        EXPECT_GT(c.count, MAX_INSNS);
        stores += slot(SLOT_CR) != 0;
    }
    EXPECT_GT(stores, 0u); // the CR slot was written with something at least once
}

TEST_F(Testcase, TrapTemplatesStopOnlyWithTraps)
{
    enable_insn("tw");
    enable_insn("twi");
    enable_insn("td_ti");
    enable_insn("tdi_ti");
    unsigned traps = 0;
    for (uint64_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE(seed);
        load(seed, MAX_INSNS);
        model::step_result r = model::run(c, 1u << 20, RETURN_ADDRESS);
        // A test case whose trap conditions all fail runs to its end, which is fine; the check
        // after the loop makes sure that not all of them did.
        if (r.stop == stop_reason::none)
            continue;
        ASSERT_EQ(r.stop, stop_reason::trap) << std::hex << r.word;
        std::string n = model::insn_name(r.word);
        // The names are those of the decode rows, so td_ti and tdi_ti show up here as td and tdi.
        EXPECT_TRUE(n == "tw" || n == "twi" || n == "td" || n == "tdi") << n;
        EXPECT_EQ(c.pc, r.addr);
        traps++;
    }
    EXPECT_GT(traps, 0u);
}

// The simulator form from the memory image's reset vector ends in its trap
// with the registers that the host form saves.
TEST_F(Testcase, SimulatorFormMatchesHostForm)
{
    static uint8_t image[0x20000];
    for (uint64_t seed : {1ull, 7ull, 99ull, 1234ull}) {
        SCOPED_TRACE(seed);
        load(seed, 2000);
        ASSERT_EQ(model::run(c, 1u << 20, RETURN_ADDRESS).stop, stop_reason::none);
        // The slots are copied out at once, because the second load() refills the save area and
        // replaces the processor that slot() reads through.
        save_area_t host{};
        for (size_t n = 0; n < NR_SAVE_SLOTS; n++)
            host[n] = slot(n);
        // The 64 bytes at guest address 0x1c000 are kept for the same reason: the next load()
        // clears the test memory.
        std::array<uint8_t, 64> host_window;
        std::memcpy(host_window.data(), test_memory + 0xc000, 64);

        // The same seed and count with the simulator form selected, so the random part is the same
        // and the final registers must agree.
        load(seed, 2000, true);
        std::memset(image, 0, sizeof image);
        std::memcpy(image + 0x10000, test_memory, sizeof test_memory);
        // Both are plain relative branches to 0x10000: 0x48010000 goes 0x10000 ahead from address
        // 0, and 0x4800ff00 goes 0xff00 ahead from 0x100.
        const uint32_t to_testcase_from_0 = 0x48010000, to_testcase_from_0x100 = 0x4800ff00;
        for (unsigned b = 0; b < 4; b++) {
            image[b] = static_cast<uint8_t>(to_testcase_from_0 >> (8 * b));
            image[0x100 + b] = static_cast<uint8_t>(to_testcase_from_0x100 >> (8 * b));
        }
        model::cpu sim = model::make_cpu();
        ASSERT_TRUE(model::add_region(sim, 0, sizeof image, image));
        sim.pc = 0x100;
        // No instruction lies at the stop address, which is not even a multiple of four, so only
        // the trap can end the run in the expected way.
        model::step_result r = model::run(sim, 1u << 20, ~0ull);
        ASSERT_EQ(r.stop, stop_reason::trap);
        EXPECT_EQ(r.word, TRAP_INSN);
        // The trap must be the last word of the test case, which shows that the run got through
        // all of it and did not stop at some earlier trap.
        EXPECT_EQ(r.addr, 0x10000 + 4 * (nr_words - 1));
        // As the host form folds register 31 into slot 0, this comparison covers register 31 too,
        // and the loop can end at 30.
        EXPECT_EQ(hex(sim.gpr[0]), hex(host[0]));
        for (unsigned n = 1; n <= 30; n++)
            EXPECT_EQ(hex(sim.gpr[n]), hex(host[n])) << "r" << n;
        EXPECT_EQ(hex(sim.cr), hex(host[SLOT_CR]));
        EXPECT_EQ(hex(sim.lr), hex(host[SLOT_LR]));
        EXPECT_EQ(hex(sim.ctr), hex(host[SLOT_CTR]));
        EXPECT_EQ(hex(sim.xer), hex(host[SLOT_XER]));
        // the load/store windows agree too
        EXPECT_EQ(std::memcmp(image + 0x1c000, host_window.data(), 64), 0);
    }
}

// Two runs of the same code ended in the same architected state.
void expect_same_state(const model::cpu &a, const model::cpu &b)
{
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.gpr, b.gpr);
    EXPECT_EQ(a.cr, b.cr);
    EXPECT_EQ(a.xer, b.xer);
    EXPECT_EQ(a.lr, b.lr);
    EXPECT_EQ(a.ctr, b.ctr);
    EXPECT_EQ(a.resv_valid, b.resv_valid);
}

// run() is the same as step() in a loop, whatever it does to be faster.
TEST_F(Testcase, RunMatchesStepping)
{
    for (uint64_t seed : {3ull, 4ull, 5ull}) {
        SCOPED_TRACE(seed);
        load(seed, MAX_INSNS);
        // Kept before the run so that the second pass starts from the very same registers and
        // region table.
        model::cpu start = c;
        ASSERT_EQ(model::run(c, 1u << 20, RETURN_ADDRESS).stop, stop_reason::none);
        model::cpu by_run = c;
        std::vector<uint8_t> mem_run(test_memory, test_memory + sizeof test_memory);
        save_area_t save_run = save;

        // The first run changed the test memory, the save area and the stack. Loading again brings
        // back their starting content, and the processor is then set from the saved copy.
        load(seed, MAX_INSNS);
        c = start;
        while (c.pc != RETURN_ADDRESS)
            ASSERT_EQ(model::step(c).stop, stop_reason::none);
        expect_same_state(by_run, c);
        EXPECT_EQ(std::memcmp(test_memory, mem_run.data(), sizeof test_memory), 0);
        EXPECT_EQ(save, save_run);
    }
}

// The same over many seeds and pools, traps included, and with run() cut
// short by the step limit at points across the test case.
TEST_F(Testcase, RunMatchesSteppingForManySeedsAndPools)
{
    struct Pool {
        const char *name;
        generator_t gen;
        // A plain function pointer is enough, as the lambdas capture nothing and work on the
        // global template table.
        void (*apply)();
    };
    const Pool pools[] = {
        {"at start", generator_t::classic, [] {}},
        {"QEMU comparison", generator_t::classic,
         [] {
             for (const qemu_departure &d : qemu_departures)
                 for (insn &row : insns)
                     if (d.name == row.name)
                         row.enabled = false;
         }},
        {"every row", generator_t::classic, [] { enable_insn("*"); }},
        {"wide draw", generator_t::wide, [] {}},
    };
    for (const Pool &pool : pools) {
        // The table is reset before each pool, since the previous one may have switched rows on or
        // off and the changes would otherwise add up.
        insns = insns_at_start;
        pool.apply();
        for (uint64_t seed = 100; seed < 120; seed++) {
            SCOPED_TRACE(testing::Message() << pool.name << " seed " << seed);
            // Every fourth seed runs to its end and the others are cut off at scattered points:
            // seed 117 stops after 5 steps, seed 101 after 997 * 10 + 3 = 9973 unless its test
            // case ends first. This lets the limit fall in the fixed words, in the random part or
            // behind the end.
            uint64_t max_steps = seed % 4 == 0 ? 1u << 20 : 997 * (seed % 13) + seed % 7;
            load(seed, 3000, false, pool.gen);
            model::cpu start = c;
            model::step_result by_run = model::run(c, max_steps, RETURN_ADDRESS);
            model::cpu after_run = c;
            std::vector<uint8_t> mem_run(test_memory, test_memory + sizeof test_memory);
            save_area_t save_run = save;

            load(seed, 3000, false, pool.gen);
            c = start;
            model::step_result by_step = run_by_stepping(c, max_steps, RETURN_ADDRESS);
            // The reasons must agree before the other fields are worth comparing, so this one ends
            // the test.
            ASSERT_EQ(by_run.stop, by_step.stop);
            EXPECT_EQ(by_run.addr, by_step.addr);
            EXPECT_EQ(by_run.word, by_step.word);
            expect_same_state(after_run, c);
            EXPECT_EQ(std::memcmp(test_memory, mem_run.data(), sizeof test_memory), 0);
            EXPECT_EQ(save, save_run);
        }
    }
}

// ---- run() ----

TEST_F(Model, RunStopsAtTheLimitAndTheStopAddress)
{
    for (unsigned i = 0; i < 8; i++)
        put_word(CODE + 4 * i, NOP_INSN);
    c.pc = CODE;
    // Address 0 is never reached by this code, so it serves as no stop address.
    model::step_result r = model::run(c, 3, 0);
    EXPECT_EQ(r.stop, stop_reason::limit);
    EXPECT_EQ(c.pc, CODE + 12);
    EXPECT_EQ(c.count, 3u);
    // The limit applies to each call, while the count in the processor goes on from call to call:
    // two more steps from CODE + 12 bring it from 3 to 5.
    r = model::run(c, 100, CODE + 20);
    EXPECT_EQ(r.stop, stop_reason::none);
    EXPECT_EQ(c.pc, CODE + 20);
    EXPECT_EQ(c.count, 5u);
    r = model::run(c, 100, CODE + 20); // already there
    EXPECT_EQ(r.stop, stop_reason::none);
    EXPECT_EQ(c.count, 5u);
    // The run resumes at CODE + 20, completes the one nop there and stops on this word, so the
    // count grows by one only. The word was written after earlier runs had gone through this code,
    // and run() must still see it.
    put_word(CODE + 24, 0); // an illegal word ends the run
    r = model::run(c, 100, 0);
    EXPECT_EQ(r.stop, stop_reason::illegal);
    EXPECT_EQ(r.addr, CODE + 24);
    EXPECT_EQ(c.pc, CODE + 24);
    EXPECT_EQ(c.count, 6u);
    // Off the end of the code region: a fetch fault.
    std::fill(code.begin(), code.end(), 0);
    // With the region full of nops the run goes through all 1024 words and then fails to fetch at
    // 0x11000, the first address behind the region.
    for (size_t i = 0; i < code.size(); i += 4)
        put_word(CODE + i, NOP_INSN);
    c.pc = CODE;
    c.count = 0;
    r = model::run(c, 1u << 20, 0);
    EXPECT_EQ(r.stop, stop_reason::storage);
    EXPECT_EQ(r.addr, CODE + code.size());
    EXPECT_EQ(c.count, code.size() / 4);
}

TEST_F(Model, RunFollowsLoopsAndCodeThatChanges)
{
    // A loop of five turns, then a store over the next word, which must run
    // as stored.
    const uint32_t program[] = {
        0x38a50001,          // addi r5,r5,1
        bc_word(16, 0, -4),  // bdnz -4
        d_form(36, 6, 7, 4), // stw r6,4(r7): replaces the very next word
        0x38a00001,          // li r5,1, replaced by li r5,42
        TRAP_INSN,
    };
    for (size_t i = 0; i < std::size(program); i++)
        put_word(CODE + 4 * i, program[i]);
    c.pc = CODE;
    c.ctr = 5;
    c.gpr[6] = 0x38a0002a; // li r5,42
    // The store adds 4 to this base, so it hits the fourth word, the one right behind the store
    // itself.
    c.gpr[7] = CODE + 8;
    c.gpr[5] = 0;
    model::step_result r = model::run(c, 1000, 0);
    EXPECT_EQ(r.stop, stop_reason::trap);
    EXPECT_EQ(c.ctr, 0u);
    // If run() executed the word it had decoded before the store, register 5 would be 1.
    EXPECT_EQ(c.gpr[5], 42u);
    // Five turns of two instructions, then the store and the replaced word, make 12. The trap
    // stops the run and is not counted.
    EXPECT_EQ(c.count, 5u * 2 + 2);
}

// run() pre-decodes blocks of up to 512 words and runs them with a bound
// (the block's end, the stop address or the last step allowed) as its only
// test.  Wherever a short program (the five words that load an immediate,
// and what uses it) lies against the step limit, the stop address, the end
// of a block or of the region, a branch into it or a store that rewrites
// it, run() must end as step() in a loop ends.
TEST_F(Model, RunMatchesSteppingAtBlockEndsStopsAndStores)
{
    constexpr uint32_t G = 9;
    // Apart from the plain case, the variants load into register 0, set the record bit of the
    // third word, give the last word another target register, overwrite the fourth word by a
    // store, jump to the third word, or add register 4 to the first immediate. Each of these looks
    // much like the plain five words but must not be treated as a simple load of the constant
    // where that gives another result.
    enum variant { plain, in_r0, rldicr_rc, other_ra, stored_over, branched_into, lis_ra };
    const variant variants[] = {plain, in_r0, rldicr_rc, other_ra, stored_over, branched_into, lis_ra};
    // The sequence's first word: in mid-block, across the first block's
    // end, ending at the region's last word, cut off by the region's end.
    const size_t positions[] = {10, 509, 1019, 1021};
    // The region has 1024 words. The sequence at 509 crosses word 512, at 1019 its last word is
    // word 1023, and at 1021 only three of its words fit.
    const size_t words = code.size() / 4;
    for (variant v : variants)
        for (size_t k : positions)
            for (int limit = -2; limit <= 6; limit++) // -2: no limit at all
                for (int stop = -1; stop <= 6; stop++) {
                    // Limits and stop addresses are not combined: a stop address is tried only
                    // together with limit -1, which stands for a bound too large to matter.
                    if ((limit >= 0 || limit == -2) && stop >= 0)
                        continue;
                    SCOPED_TRACE(testing::Message() << "variant " << v << " at word " << k
                                                    << " limit " << limit << " stop " << stop);
                    uint32_t g = v == in_r0 ? 0 : G;
                    std::array<uint32_t, 5> seq{};
                    // The four halfwords are all different and the top one has its sign bit set,
                    // so a lost sign extension or a wrong halfword changes the final value.
                    load_64bit_imm(seq.data(), g, 0x8000fedc7654ba98ull);
                    if (v == rldicr_rc)
                        seq[2] |= 1;
                    if (v == other_ra)
                        seq[4] = (seq[4] & ~(31u << 16)) | 3u << 16;
                    if (v == lis_ra)
                        seq[0] |= 4u << 16; // addis g,r4,...: not a lis
                    std::fill(code.begin(), code.end(), 0);
                    for (size_t i = 0; i < words; i++)
                        put_word(CODE + 4 * i, NOP_INSN);
                    // Words that would lie beyond the region are left out; the run then ends with
                    // a fetch fault in the middle of the sequence.
                    for (size_t i = 0; i < 5 && k + i < words; i++)
                        put_word(CODE + 4 * (k + i), seq[i]);
                    // The next instruction uses the loaded value twice and records, so a register
                    // that is not up to date at this point shows in register 3 and in CR0.
                    if (k + 5 < words)
                        put_word(CODE + 4 * (k + 5), xo_form(266, false, true, 3, g, g));
                    if (k + 6 < words)
                        put_word(CODE + 4 * (k + 6), TRAP_INSN);
                    c = model::make_cpu();
                    ASSERT_TRUE(model::add_region(c, CODE, code.size(), code.data()));
                    ASSERT_TRUE(model::add_region(c, DATA, data.size(), data.data()));
                    c.pc = CODE;
                    // Only the variant that adds register 4 to the first immediate reads this; a
                    // model that took that word for a plain lis would leave the value out.
                    c.gpr[4] = 0x1111;
                    if (v == stored_over) { // stw r6,0(r7) over the oris
                        put_word(CODE + 4 * (k - 2), d_form(36, 6, 7, 0));
                        // The replacement differs from the old word only in its immediate, so it
                        // is still a valid oris and the difference appears in the loaded constant.
                        // With the sequence at 1021 the target is the first address behind the
                        // region, and both runs must report the same fault for the store.
                        c.gpr[6] = seq[3] ^ 0x5a5a;
                        c.gpr[7] = CODE + 4 * (k + 3);
                    }
                    // From word k - 1 a distance of 12 bytes leads to word k + 2. The first two
                    // words of the sequence are skipped, so the register holds something else when
                    // the rest runs.
                    if (v == branched_into) // b to the rldicr
                        put_word(CODE + 4 * (k - 1), 0x48000000u | 12);
                    // There are k words before the sequence, so k + limit steps end just in front
                    // of its word number limit. The largest possible value is tried apart from an
                    // ordinary large one, because adding to it would overflow.
                    uint64_t max_steps = limit == -2  ? ~0ull
                                         : limit < 0 ? 1u << 20
                                                     : k + static_cast<uint64_t>(limit);
                    uint64_t stop_pc = stop < 0 ? 0 : CODE + 4 * (k + static_cast<uint64_t>(stop));
                    // The branch skips two words, so two steps fewer lead to the same place. With
                    // k = 10 and limit 3 the run gets 11 steps: nine nops, the branch and the
                    // rldicr.
                    if (v == branched_into && limit >= 0)
                        max_steps -= 2;

                    model::cpu start = c;
                    // The code is saved as well as the processor, as the store in one variant
                    // changes it; the second run must start from the unchanged words.
                    std::array<uint8_t, 0x1000> code_before = code;
                    model::step_result by_run = model::run(c, max_steps, stop_pc);
                    model::cpu after_run = c;
                    std::array<uint8_t, 0x1000> code_after_run = code;

                    code = code_before;
                    c = start;
                    model::step_result by_step = run_by_stepping(c, max_steps, stop_pc);
                    ASSERT_EQ(by_run.stop, by_step.stop);
                    EXPECT_EQ(by_run.addr, by_step.addr);
                    // For the two stops that no instruction causes, the word in the result is left
                    // out of the comparison.
                    if (by_step.stop != stop_reason::none && by_step.stop != stop_reason::limit) {
                        EXPECT_EQ(by_run.word, by_step.word);
                    }
                    EXPECT_EQ(after_run.pc, c.pc);
                    EXPECT_EQ(after_run.count, c.count);
                    EXPECT_EQ(after_run.gpr, c.gpr);
                    EXPECT_EQ(after_run.cr, c.cr);
                    EXPECT_EQ(after_run.xer, c.xer);
                    EXPECT_TRUE(code_after_run == code);
                }
}

// run() keeps several decoded blocks, so that a call to a routine far from
// the caller and the return to it decode nothing again.  A store into a
// block that is not the one running must still take effect: here the caller
// rewrites the routine between two calls, and the routine rewrites a word
// of the caller after the return site.  With the routine and the caller in
// one block or in two, the caller's words running off the end of a block
// or of the region, and with run() cut short by the step limit at every
// point, run() must end as step() in a loop ends.
TEST_F(Model, RunMatchesSteppingAcrossCallsAndStoresBetweenBlocks)
{
    struct layout {
        const char *what;
        size_t routine; // the routine's first word (three words)
        // Counted from here, 512 words reach to just before word 612 in the third layout, which
        // takes in both caller and routine, and to just before 812 in the fourth, which cuts the
        // caller at 808 to 814 in two. Changing a start or caller value moves these edges.
        size_t start;   // where the run starts: nops up to the caller
        size_t caller;  // the caller's first word (seven words)
    };
    const layout layouts[] = {
        {"routine below the caller", 4, 700, 700},
        {"routine above the caller", 1000, 10, 10},
        {"routine and caller in one block", 600, 100, 505},
        {"caller across a block end", 4, 300, 808},
        {"caller at the region end", 20, 1017, 1017},
    };
    // The two pairs add different amounts, so the final registers tell which version of a word
    // ran: 1 + 100 = 101 in register 5 and 7 in register 12 if both stores took effect in time.
    const uint32_t add_1 = d_form(14, 5, 5, 1), add_100 = d_form(14, 5, 5, 100);
    const uint32_t inc_1 = d_form(14, 12, 12, 1), inc_7 = d_form(14, 12, 12, 7);
    const uint32_t blr = 0x4e800020;
    for (const layout &l : layouts)
        for (int limit = -1; limit <= 16; limit++) { // -1: no limit
            SCOPED_TRACE(testing::Message() << l.what << ", limit " << limit);
            // Words outside the program stay zero and thus illegal, so a branch to a wrong place
            // stops at once.
            std::fill(code.begin(), code.end(), 0);
            for (size_t i = l.start; i < l.caller; i++)
                put_word(CODE + 4 * i, NOP_INSN);
            put_word(CODE + 4 * l.routine, add_1);             // add_100 after the first call
            // The routine rewrites the caller's sixth word on each call. The second call stores
            // the same value again, so a store that changes nothing is covered as well.
            put_word(CODE + 4 * (l.routine + 1), d_form(36, 10, 11, 0)); // stw r10,0(r11)
            put_word(CODE + 4 * (l.routine + 2), blr);
            auto bl = [&](size_t from) {
                // For a routine below its caller the subtraction wraps in unsigned arithmetic. The
                // mask then cuts it to the 26-bit two's complement field of the branch, and the 1
                // in the opcode constant sets the link bit.
                uint64_t offset = 4 * (static_cast<uint64_t>(l.routine) - from);
                return 0x48000001u | (static_cast<uint32_t>(offset) & 0x03fffffcu);
            };
            const uint32_t caller[] = {
                bl(l.caller),
                d_form(36, 6, 7, 0), // stw r6,0(r7): the routine's first word
                bl(l.caller + 2),
                NOP_INSN,
                NOP_INSN,
                inc_1, // inc_7 since the first call
                TRAP_INSN,
            };
            for (size_t i = 0; i < std::size(caller); i++)
                put_word(CODE + 4 * (l.caller + i), caller[i]);
            c = model::make_cpu();
            ASSERT_TRUE(model::add_region(c, CODE, code.size(), code.data()));
            c.pc = CODE + 4 * l.start;
            c.gpr[6] = add_100;
            c.gpr[7] = CODE + 4 * l.routine;
            c.gpr[10] = inc_7;
            c.gpr[11] = CODE + 4 * (l.caller + 5);
            // The nops before the caller are added to the limit, so limit counts steps of the
            // program itself. It completes 12 instructions before the trap: limits 0 to 12 cut it
            // short at each point, and the larger ones let it reach the trap.
            uint64_t max_steps = limit < 0 ? 1u << 20 : l.caller - l.start + static_cast<uint64_t>(limit);

            model::cpu start = c;
            std::array<uint8_t, 0x1000> code_before = code;
            model::step_result by_run = model::run(c, max_steps, 0);
            model::cpu after_run = c;
            std::array<uint8_t, 0x1000> code_after_run = code;
            // The comparison with stepping would not notice an error common to both, so the
            // complete run is also checked against values worked out by hand.
            if (limit < 0) {
                EXPECT_EQ(by_run.stop, stop_reason::trap);
                EXPECT_EQ(c.gpr[5], 101u);
                EXPECT_EQ(c.gpr[12], 7u);
            }

            code = code_before;
            c = start;
            model::step_result by_step = run_by_stepping(c, max_steps, 0);
            ASSERT_EQ(by_run.stop, by_step.stop);
            EXPECT_EQ(by_run.addr, by_step.addr);
            expect_same_state(after_run, c);
            EXPECT_TRUE(code_after_run == code);
        }
}

// ---- Byte order ----

// Guest memory is reached only through the region bytes, in little-endian
// order: a region at a guest address unrelated to its host address, on a host
// array that is not even aligned, behaves the same.
TEST(ModelMemory, LittleEndianThroughTheBytesOnly)
{
    alignas(8) static uint8_t backing[0x101];
    // One spare byte in front of the region makes the host address odd and also serves as a guard
    // that the checks at the end look at.
    uint8_t *bytes = backing + 1; // misaligned on purpose
    std::memset(backing, 0, sizeof backing);
    model::cpu c = model::make_cpu();
    ASSERT_TRUE(model::add_region(c, 0x123000, 0x100, bytes));
    // li r3,0x1234 ; stw r3,0x80(r4) ; lhbrx r5,r4,r6 ; ld r7,0x80(r4)
    const uint8_t program[] = {0x34, 0x12, 0x60, 0x38, 0x80, 0x00, 0x64, 0x90,
                               0x2c, 0x36, 0xa4, 0x7c, 0x80, 0x00, 0xe4, 0xe8};
    std::memcpy(bytes, program, sizeof program);
    c.gpr[4] = 0x123000;
    c.gpr[6] = 0x80;
    c.pc = 0x123000;
    // All four instructions complete and use up the limit. Nothing else stops the run, as the stop
    // address 0 is not reached.
    EXPECT_EQ(model::run(c, 4, 0).stop, stop_reason::limit);
    EXPECT_EQ(c.gpr[3], 0x1234u);
    const uint8_t stored[] = {0x34, 0x12, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(bytes + 0x80, stored, 4), 0);
    // The bytes 34 12 were stored low byte first, and the byte-reversed load reads them as 0x3412.
    EXPECT_EQ(c.gpr[5], 0x3412u);
    EXPECT_EQ(c.gpr[7], 0x1234u);

    ASSERT_TRUE(model::write_memory(c, 0x123091, 8, 0x0102030405060708));
    const uint8_t le[] = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(bytes + 0x91, le, 8), 0);
    uint64_t v = 0;
    // Offset 0x93 is the third byte of the value just written, so the two bytes are 06 and 05,
    // which read as 0x0506.
    ASSERT_TRUE(model::read_memory(c, 0x123093, 2, v));
    EXPECT_EQ(v, 0x0506u);
    EXPECT_FALSE(model::read_memory(c, 0x1230fe, 4, v)); // runs off the end
    // The first byte lies before the region, so nothing may be written, not even the second byte,
    // which would fit.
    EXPECT_FALSE(model::write_memory(c, 0x122fff, 2, 0));
    EXPECT_EQ(backing[0], 0u); // the byte before the region is untouched
    // The result is a 64-bit value, so a size above 8 is refused even though the bytes are mapped.
    EXPECT_FALSE(model::read_memory(c, 0x123000, 9, v));
}

TEST(ModelMemory, RegionTable)
{
    model::cpu c = model::make_cpu();
    // One row for each region. The loop below indexes it up to MAX_REGIONS, so if that constant is
    // raised, this array must grow with it.
    uint8_t b[4][4] = {};
    for (unsigned i = 0; i < model::MAX_REGIONS; i++)
        EXPECT_TRUE(model::add_region(c, 0x1000 * (i + 1), 4, b[i]));
    uint8_t extra[4];
    // With the table full, a further region is refused and the count stays as it was, instead of
    // an older entry being replaced.
    EXPECT_FALSE(model::add_region(c, 0x9000, 4, extra));
    EXPECT_EQ(c.nmem, model::MAX_REGIONS);
    // The address 0x4000 belongs to the fourth region, the last that was accepted, so this shows
    // that a lookup goes through the whole table.
    EXPECT_TRUE(model::write_memory(c, 0x4000, 4, 0xaabbccdd));
    EXPECT_EQ(b[3][0], 0xdd);
    EXPECT_EQ(b[3][3], 0xaa);
}

// ---- 128-bit arithmetic ----

TEST(ModelWide, PortableProductsAndQuotients)
{
    using model::detail::udiv128;
    using model::detail::udiv128_portable;
    using model::detail::umul128;
    using model::detail::umul128_portable;
    // The square of 2^64 - 1 is 2^128 - 2^65 + 1, so the high half is 2^64 - 2 and the low half 1.
    // This is the largest product there is and makes all the carries between the partial products
    // count.
    model::detail::u128 p = umul128_portable(ALL, ALL);
    EXPECT_EQ(p.hi, 0xfffffffffffffffeu);
    EXPECT_EQ(p.lo, 1u);
    p = umul128_portable(MIN64, 2);
    EXPECT_EQ(p.hi, 1u);
    EXPECT_EQ(p.lo, 0u);
    EXPECT_EQ(udiv128_portable(1, 0, 3), 0x5555555555555555u);
    // With N = 2^64 this divides (N - 2) * N by N - 1. As (N - 2) * N is (N - 1)^2 - 1, the
    // quotient is N - 2. The high half is one below the divisor, the largest value for which the
    // quotient still fits.
    EXPECT_EQ(udiv128_portable(0xfffffffffffffffe, 0, ALL), 0xfffffffffffffffeu);
    EXPECT_EQ(udiv128_portable(0, 10, 3), 3u);
    EXPECT_EQ(udiv128_portable(MIN64 >> 1, 0, MIN64), MIN64);
    for (uint64_t a : fxvalues) {
        for (uint64_t b : fxvalues) {
            model::detail::u128 x = umul128(a, b), y = umul128_portable(a, b);
            EXPECT_EQ(x.hi, y.hi);
            EXPECT_EQ(x.lo, y.lo);
            // The quotient fits into 64 bits only if the high half is below the divisor, so other
            // pairs are left out. This also excludes a divisor of 0, since no unsigned value is
            // below it.
            if (a < b) {
                EXPECT_EQ(udiv128(a, b, b), udiv128_portable(a, b, b)) << a << " " << b;
            }
        }
    }
}

} // namespace
