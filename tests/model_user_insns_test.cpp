// The model on the user instructions beyond the classic pool: addpcis,
// mcrxrx, bctar and TAR, eieio, the data-cache block operations, the decimal
// assists and the quadword loads and stores.  One table of directed cases,
// each a word, the registers before it and what it must leave: boundary
// operands, every form, the invalid forms and the faults.  Expected values
// are worked out by hand from the ISA (POWER9's choice where it leaves one,
// power9.h), not from the model's own helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "model/model.h"

namespace {

using model::stop_reason;

constexpr uint64_t CODE = 0x10000;
constexpr uint64_t DATA = 0x20000;
constexpr uint64_t DATA_SIZE = 0x100;

constexpr unsigned RS = 3, RA = 4, RB = 5, RP = 6; // RP: an even pair, r6 and r7

constexpr uint32_t x_form(uint32_t xo, uint32_t rt, uint32_t ra, uint32_t rb, uint32_t bit0 = 0)
{
    return 31u << 26 | rt << 21 | ra << 16 | rb << 11 | xo << 1 | bit0;
}
// addpcis RT,D: d0 (bits 6-15) the high ten bits of D, d1 (16-20) the next
// five, d2 (bit 0) the lowest.
constexpr uint32_t addpcis(uint32_t rt, int32_t d)
{
    uint32_t u = static_cast<uint32_t>(d) & 0xffff;
    return 19u << 26 | rt << 21 | ((u >> 1) & 31) << 16 | (u >> 6) << 6 | 2u << 1 | (u & 1);
}
constexpr uint32_t bctar(uint32_t bo, uint32_t bi, bool lk = false)
{
    return 19u << 26 | bo << 21 | bi << 16 | 560u << 1 | uint32_t{lk};
}
constexpr uint32_t spr_form(uint32_t xo, uint32_t rs, uint32_t spr)
{
    return 31u << 26 | rs << 21 | (spr & 31) << 16 | (spr >> 5) << 11 | xo << 1;
}
constexpr uint32_t lq(uint32_t rtp, int32_t disp, uint32_t ra)
{
    return 56u << 26 | rtp << 21 | ra << 16 | (static_cast<uint32_t>(disp) & 0xfff0);
}
constexpr uint32_t stq(uint32_t rsp, int32_t disp, uint32_t ra)
{
    return 62u << 26 | rsp << 21 | ra << 16 | (static_cast<uint32_t>(disp) & 0xfffc) | 2;
}
constexpr uint32_t mcrxrx(uint32_t bf) { return x_form(576, bf << 2, 0, 0); }
constexpr uint32_t dcbf(uint32_t ra, uint32_t rb, uint32_t l) { return x_form(86, l, ra, rb); }

constexpr uint64_t SO = 1ull << 31, OV = 1ull << 30, CA = 1ull << 29, OV32 = 1ull << 19,
                   CA32 = 1ull << 18;
constexpr uint32_t CR_BEFORE = 0x12345678;
constexpr uint64_t UNSET = 0xdeadbeefdeadbeefull; // the registers' value before a case
constexpr uint64_t KEEP = 0x4b45455000000000ull;  // CTR or TAR as before

// The data region holds byte i at DATA + i before every case.
constexpr uint64_t data_bytes(unsigned off)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < 8; i++)
        v |= static_cast<uint64_t>((off + i) & 0xff) << (8 * i);
    return v;
}

// A register and its value.
struct reg {
    unsigned n = 32; // 32: none
    uint64_t v = 0;
};

struct directed {
    const char *what;
    uint32_t word;
    std::array<reg, 3> in;  // set before the word (every other GPR holds UNSET)
    uint64_t xer = 0, tar = 0, ctr = 0;
    stop_reason stop = stop_reason::none;
    std::array<reg, 2> out{}; // GPRs after it; every other one keeps its value
    uint64_t pc = CODE + 4;   // after it (for a stop: CODE)
    uint32_t cr = CR_BEFORE;
    uint64_t lr = 0, ctr_after = KEEP, tar_after = KEEP;
    int64_t zeroed = -1;      // the offset in DATA of a 128-byte block that is all zero after it
    int64_t stored = -1;      // the offset in DATA of 16 bytes that hold r7, then r6, after it
};

const directed cases[] = {
    // addpcis: the next instruction's address plus D << 16, D from its three fields.
    {"addpcis 0", addpcis(RS, 0), {}, 0, 0, 0, stop_reason::none, {{{RS, CODE + 4}}}},
    {"addpcis d2", addpcis(RS, 1), {}, 0, 0, 0, stop_reason::none, {{{RS, CODE + 4 + 0x10000}}}},
    {"addpcis d1", addpcis(RS, 2), {}, 0, 0, 0, stop_reason::none, {{{RS, CODE + 4 + 0x20000}}}},
    {"addpcis d0", addpcis(RS, 0x40), {}, 0, 0, 0, stop_reason::none, {{{RS, CODE + 4 + 0x400000}}}},
    {"addpcis -1", addpcis(RS, -1), {}, 0, 0, 0, stop_reason::none, {{{RS, CODE + 4 - 0x10000}}}},
    {"addpcis max", addpcis(RS, 0x7fff), {}, 0, 0, 0, stop_reason::none, {{{RS, CODE + 4 + 0x7fff0000}}}},
    {"addpcis min", addpcis(RS, -0x8000), {}, 0, 0, 0, stop_reason::none,
     {{{RS, CODE + 4 - 0x80000000ull}}}},
    {"addpcis r0", addpcis(0, 3), {}, 0, 0, 0, stop_reason::none, {{{0, CODE + 4 + 0x30000}}}},

    // mcrxrx: CR field BF = OV, OV32, CA, CA32.
    {"mcrxrx ov ca32", mcrxrx(0), {}, OV | CA32, 0, 0, stop_reason::none, {}, CODE + 4, 0x92345678},
    {"mcrxrx ov32 ca", mcrxrx(7), {}, OV32 | CA, 0, 0, stop_reason::none, {}, CODE + 4, 0x12345676},
    {"mcrxrx so only", mcrxrx(3), {}, SO, 0, 0, stop_reason::none, {}, CODE + 4, 0x12305678},
    {"mcrxrx all", mcrxrx(1), {}, SO | OV | CA | OV32 | CA32, 0, 0, stop_reason::none, {}, CODE + 4,
     0x1f345678},

    // TAR through mtspr and mfspr: every bit kept.
    {"mtspr tar", spr_form(467, RS, 815), {{{RS, 0x123456789abcdef3}}}, 0, 0, 0, stop_reason::none,
     {}, CODE + 4, CR_BEFORE, 0, KEEP, 0x123456789abcdef3},
    {"mfspr tar", spr_form(339, RS, 815), {}, 0, 0xfedcba9876543211, 0, stop_reason::none,
     {{{RS, 0xfedcba9876543211}}}},

    // bctar: to TAR with its two low bits ignored; CTR counts down as BO says.
    {"bctar always", bctar(20, 0), {}, 0, CODE + 0x43, 5, stop_reason::none, {}, CODE + 0x40},
    {"bctarl always", bctar(20, 0, true), {}, 0, CODE + 0x40, 5, stop_reason::none, {}, CODE + 0x40,
     CR_BEFORE, CODE + 4},
    {"bctar cr bit set", bctar(12, 3), {}, 0, CODE + 0x40, 5, stop_reason::none, {}, CODE + 0x40},
    {"bctarl cr bit clear", bctar(12, 0, true), {}, 0, CODE + 0x40, 5, stop_reason::none, {}, CODE + 4,
     CR_BEFORE, CODE + 4},
    {"bctar bdnz taken", bctar(16, 0), {}, 0, CODE + 0x40, 2, stop_reason::none, {}, CODE + 0x40,
     CR_BEFORE, 0, 1},
    {"bctar bdnz to zero", bctar(16, 0), {}, 0, CODE + 0x40, 1, stop_reason::none, {}, CODE + 4,
     CR_BEFORE, 0, 0},
    {"bctar bdz to zero", bctar(18, 0), {}, 0, CODE + 0x40, 1, stop_reason::none, {}, CODE + 0x40,
     CR_BEFORE, 0, 0},
    {"bctar bdz from zero", bctar(18, 0), {}, 0, CODE + 0x40, 0, stop_reason::none, {}, CODE + 4,
     CR_BEFORE, 0, ~0ull},

    // eieio and the hints change nothing, outside memory too.
    {"eieio", x_form(854, 0, 0, 0), {}},
    {"dcbt outside", x_form(278, 0, RA, RB), {{{RA, 0x900000}, {RB, 8}}}},
    {"dcbt th 16", x_form(278, 16, 0, RB), {{{RB, DATA}}}},
    {"dcbtst outside", x_form(246, 0, RA, RB), {{{RA, 0}, {RB, 0x900000}}}},
    // dcbst and dcbf translate their address as a load does.
    {"dcbst", x_form(54, 0, RA, RB), {{{RA, DATA}, {RB, 0xff}}}},
    {"dcbst outside", x_form(54, 0, RA, RB), {{{RA, DATA}, {RB, 0x100}}}, 0, 0, 0, stop_reason::storage,
     {}, CODE},
    {"dcbf", dcbf(0, RB, 0), {{{RB, DATA}}}},
    {"dcbfl", dcbf(RA, RB, 1), {{{RA, DATA}, {RB, 4}}}},
    {"dcbflp", dcbf(RA, RB, 3), {{{RA, DATA}, {RB, 4}}}},
    {"dcbf l 2", dcbf(RA, RB, 2), {{{RA, DATA}, {RB, 4}}}, 0, 0, 0, stop_reason::illegal, {}, CODE},
    {"dcbf outside", dcbf(RA, RB, 0), {{{RA, DATA}, {RB, ~0ull}}}, 0, 0, 0, stop_reason::storage, {},
     CODE},
    // dcbz: the aligned 128-byte block that holds the address.
    {"dcbz inside the block", x_form(1014, 0, RA, RB), {{{RA, DATA}, {RB, 0xc5}}}, 0, 0, 0,
     stop_reason::none, {}, CODE + 4, CR_BEFORE, 0, KEEP, KEEP, 0x80},
    {"dcbz block start, RA = 0", x_form(1014, 0, 0, RB), {{{RB, DATA}}}, 0, 0, 0, stop_reason::none, {},
     CODE + 4, CR_BEFORE, 0, KEEP, KEEP, 0},
    {"dcbzl", x_form(1014, 1, RA, RB), {{{RA, DATA + 0x7f}, {RB, 0}}}, 0, 0, 0, stop_reason::none, {},
     CODE + 4, CR_BEFORE, 0, KEEP, KEEP, 0},
    {"dcbz reserved bits", x_form(1014, 0x1e, RA, RB, 1), {{{RA, DATA}, {RB, 0x80}}}, 0, 0, 0,
     stop_reason::none, {}, CODE + 4, CR_BEFORE, 0, KEEP, KEEP, 0x80},
    {"dcbz block outside", x_form(1014, 0, RA, RB), {{{RA, DATA}, {RB, 0x100}}}, 0, 0, 0,
     stop_reason::storage, {}, CODE},

    // addg6s: 6 in each nibble whose sum from there down does not carry out of it.
    {"addg6s no carry", 31u << 26 | RS << 21 | RA << 16 | RB << 11 | 74u << 1, {{{RA, 0}, {RB, 0}}}, 0,
     0, 0, stop_reason::none, {{{RS, 0x6666666666666666}}}},
    {"addg6s bcd 999 + 1", 31u << 26 | RS << 21 | RA << 16 | RB << 11 | 74u << 1,
     {{{RA, 0x6666666666666fff}, {RB, 1}}}, 0, 0, 0, stop_reason::none, {{{RS, 0x6666666666666000}}}},
    {"addg6s every nibble carries", 31u << 26 | RS << 21 | RA << 16 | RB << 11 | 74u << 1,
     {{{RA, ~0ull}, {RB, 1}}}, 0, 0, 0, stop_reason::none, {{{RS, 0}}}},
    {"addg6s top carry only", 31u << 26 | RS << 21 | RA << 16 | RB << 11 | 74u << 1 | 1u << 10 | 1,
     {{{RA, 0x8000000000000000}, {RB, 0x8000000000000000}}}, 0, 0, 0, stop_reason::none,
     {{{RS, 0x0666666666666666}}}},
    // cdtbcd: two declets of each word to six digits; the word's high bits ignored.
    {"cdtbcd", x_form(282, RS, RA, 0), {{{RS, 0x000000ff000000a3}}}, 0, 0, 0, stop_reason::none,
     {{{RA, 0x0000099900000123}}}},
    {"cdtbcd non-canonical 999", x_form(282, RS, RA, 0), {{{RS, 0xfff003ff00000000}}}, 0, 0, 0,
     stop_reason::none, {{{RA, 0x0000099900000000}}}},
    // cbcdtd: six digits of each word to two declets; the word's high bits ignored.
    {"cbcdtd", x_form(314, RS, RA, 0), {{{RS, 0xff999999ff123456}}}, 0, 0, 0, stop_reason::none,
     {{{RA, 0x0003fcff00028e56}}}},
    {"cbcdtd 809", x_form(314, RS, RA, 0, 1), {{{RS, 0x809}}}, 0, 0, 0, stop_reason::none,
     {{{RA, 0x2f}}}},

    // lq: the even register the doubleword at EA + 8, the odd one that at EA.
    {"lq", lq(RP, 16, RA), {{{RA, DATA}}}, 0, 0, 0, stop_reason::none,
     {{{RP, data_bytes(24)}, {RP + 1, data_bytes(16)}}}},
    {"lq negative DQ", lq(RP, -16, RA), {{{RA, DATA + 0x40}}}, 0, 0, 0, stop_reason::none,
     {{{RP, data_bytes(0x38)}, {RP + 1, data_bytes(0x30)}}}},
    {"lq RA = 0", lq(RP, 0x7ff0, 0), {}, 0, 0, 0, stop_reason::storage, {}, CODE},
    {"lq reserved bits", lq(RP, 0, RA) | 0xf, {{{RA, DATA + 0xf0}}}, 0, 0, 0, stop_reason::none,
     {{{RP, data_bytes(0xf8)}, {RP + 1, data_bytes(0xf0)}}}},
    {"lq odd pair", lq(RP + 1, 0, RA), {{{RA, DATA}}}, 0, 0, 0, stop_reason::illegal, {}, CODE},
    {"lq RTp = RA", lq(RA, 0, RA), {{{RA, DATA}}}, 0, 0, 0, stop_reason::illegal, {}, CODE},
    {"lq unaligned", lq(RP, 0, RA), {{{RA, DATA + 8}}}, 0, 0, 0, stop_reason::alignment, {}, CODE},
    {"lq past the end", lq(RP, 0, RA), {{{RA, DATA + 0x100}}}, 0, 0, 0, stop_reason::storage, {}, CODE},
    // stq: the odd register to EA, the even one to EA + 8.
    {"stq", stq(RP, 32, RA), {{{RA, DATA}, {RP, 0x1111111111111111}, {RP + 1, 0x2222222222222222}}}, 0,
     0, 0, stop_reason::none, {}, CODE + 4, CR_BEFORE, 0, KEEP, KEEP, -1, 32},
    {"stq odd pair", stq(RP + 1, 0, RA), {{{RA, DATA}}}, 0, 0, 0, stop_reason::illegal, {}, CODE},
    {"stq unaligned", stq(RP, 4, RA), {{{RA, DATA}}}, 0, 0, 0, stop_reason::alignment, {}, CODE},
    {"lqarx odd pair", x_form(276, RP + 1, RA, RB), {{{RA, DATA}, {RB, 0}}}, 0, 0, 0,
     stop_reason::illegal, {}, CODE},
    {"lqarx RTp = RB", x_form(276, RP, RA, RP), {{{RA, DATA}}}, 0, 0, 0, stop_reason::illegal,
     {}, CODE},
    {"lqarx unaligned", x_form(276, RP, RA, RB), {{{RA, DATA}, {RB, 4}}}, 0, 0, 0,
     stop_reason::alignment, {}, CODE},
    {"stqcx. without reservation", x_form(182, RP, RA, RB, 1), {{{RA, DATA}, {RB, 0x10}}}, 0, 0, 0,
     stop_reason::none, {}, CODE + 4, 0x02345678},
    {"stqcx. odd pair", x_form(182, RP + 1, RA, RB, 1), {{{RA, DATA}, {RB, 0}}}, 0, 0, 0,
     stop_reason::illegal, {}, CODE},
};

class ModelUserInsns : public ::testing::Test {
protected:
    void SetUp() override
    {
        code.fill(0);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<uint8_t>(i);
        c = model::make_cpu();
        ASSERT_TRUE(model::add_region(c, CODE, code.size(), code.data()));
        ASSERT_TRUE(model::add_region(c, DATA, data.size(), data.data()));
    }

    uint64_t data_le(uint64_t off) const
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < 8; i++)
            v |= static_cast<uint64_t>(data[off + i]) << (8 * i);
        return v;
    }

    std::array<uint8_t, 0x100> code{};
    std::array<uint8_t, DATA_SIZE> data{};
    model::cpu c{};
};

TEST_F(ModelUserInsns, DirectedCases)
{
    for (const directed &d : cases) {
        SetUp();
        SCOPED_TRACE(d.what);
        for (uint64_t &g : c.gpr)
            g = UNSET;
        for (const reg &r : d.in)
            if (r.n < 32)
                c.gpr[r.n] = r.v;
        c.xer = d.xer;
        c.tar = d.tar;
        c.ctr = d.ctr;
        c.cr = CR_BEFORE;
        c.lr = 0;
        c.pc = CODE;
        for (unsigned i = 0; i < 4; i++)
            code[i] = static_cast<uint8_t>(d.word >> (8 * i));
        const model::cpu before = c;
        model::step_result r = model::step(c);
        EXPECT_EQ(r.stop, d.stop);
        EXPECT_EQ(c.pc, d.pc);
        EXPECT_EQ(c.cr, d.cr) << std::hex << c.cr;
        EXPECT_EQ(c.lr, d.lr);
        EXPECT_EQ(c.ctr, d.ctr_after == KEEP ? before.ctr : d.ctr_after);
        EXPECT_EQ(c.tar, d.tar_after == KEEP ? before.tar : d.tar_after);
        EXPECT_EQ(c.xer, before.xer);
        std::array<uint64_t, 32> want = before.gpr;
        for (const reg &o : d.out)
            if (o.n < 32)
                want[o.n] = o.v;
        for (unsigned n = 0; n < 32; n++)
            EXPECT_EQ(c.gpr[n], want[n]) << "r" << n << " = " << std::hex << c.gpr[n];
        for (unsigned i = 0; i < DATA_SIZE; i++) {
            uint8_t expect = static_cast<uint8_t>(i);
            if (d.zeroed >= 0 && i - static_cast<uint64_t>(d.zeroed) < 128)
                expect = 0;
            if (d.stored >= 0 && i - static_cast<uint64_t>(d.stored) < 16) {
                uint64_t v = i - static_cast<uint64_t>(d.stored) < 8 ? before.gpr[RP + 1] : before.gpr[RP];
                expect = static_cast<uint8_t>(v >> (8 * ((i - static_cast<uint64_t>(d.stored)) % 8)));
            }
            ASSERT_EQ(data[i], expect) << "byte " << i;
        }
        EXPECT_EQ(c.resv_valid, false);
    }
}

// The quadword reservation: lqarx reserves its 16 bytes; stqcx. stores
// there (odd register at EA) and reports it, and every stqcx. clears the
// reservation; one of another address or of another length fails.
TEST_F(ModelUserInsns, QuadwordReservation)
{
    struct step_case {
        const char *what;
        uint32_t larx;   // the load-and-reserve, at DATA + 0x20
        uint64_t stcx_b; // the stqcx.'s RB (RA = DATA)
        bool stored;
    };
    const step_case steps[] = {
        {"same 16 bytes", x_form(276, RP, RA, RB), 0x20, true},
        {"another address", x_form(276, RP, RA, RB), 0x30, false},
        {"another length", x_form(84, RP, RA, RB), 0x20, false}, // ldarx
    };
    for (const step_case &s : steps) {
        SetUp();
        SCOPED_TRACE(s.what);
        c.gpr[RA] = DATA;
        c.gpr[RB] = 0x20;
        c.gpr[8] = 0x0102030405060708;
        c.gpr[9] = 0x1112131415161718;
        c.pc = CODE;
        uint32_t words[] = {s.larx, 0x38a00000u | static_cast<uint32_t>(s.stcx_b) /* li r5 */,
                            x_form(182, 8, RA, RB, 1), x_form(182, 8, RA, RB, 1)};
        for (size_t k = 0; k < 4; k++)
            for (unsigned i = 0; i < 4; i++)
                code[4 * k + i] = static_cast<uint8_t>(words[k] >> (8 * i));
        ASSERT_EQ(model::step(c).stop, stop_reason::none);
        if (s.larx == x_form(276, RP, RA, RB)) {
            EXPECT_EQ(c.gpr[RP], data_bytes(0x28));
            EXPECT_EQ(c.gpr[RP + 1], data_bytes(0x20));
            EXPECT_TRUE(c.resv_valid);
            EXPECT_EQ(c.resv_len, 16u);
        }
        ASSERT_EQ(model::step(c).stop, stop_reason::none);
        model::step_result r = model::step(c);
        ASSERT_EQ(r.stop, stop_reason::none);
        EXPECT_EQ(c.cr >> 28, s.stored ? 2u : 0u);
        EXPECT_FALSE(c.resv_valid);
        const uint64_t at = s.stcx_b;
        EXPECT_EQ(data_le(at), s.stored ? 0x1112131415161718 : data_bytes(static_cast<unsigned>(at)));
        EXPECT_EQ(data_le(at + 8), s.stored ? 0x0102030405060708 : data_bytes(static_cast<unsigned>(at + 8)));
        // The second one finds no reservation.
        ASSERT_EQ(model::step(c).stop, stop_reason::none);
        EXPECT_EQ(c.cr >> 28, 0u);
    }
}

} // namespace
