// The facts column of the rows that no pool row draws (the instructions the
// wide draw's added templates make): each runs on the model from random
// states, and whatever it changes beyond its operands (CA, OV, CR0, LR, CTR,
// memory) must be a write its row declares; each declared write must show
// up in some run.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "model/insn_codes.h"
#include "model/model.h"

namespace {

TEST(InsnFacts, AddedRowsWriteWhatTheirRowsSay)
{
    constexpr uint64_t CODE = 0x10000, DATA = 0x20000;
    std::vector<uint8_t> code(0x100), data(0x400);
    std::mt19937_64 r(7);
    constexpr uint64_t CA = model::XER_CA | model::XER_CA32, OV = model::XER_OV | model::XER_OV32;
    for (const char *name : {"addpcis", "mcrxrx", "bctar", "eieio", "dcbt", "dcbtst", "dcbst", "dcbf",
                             "dcbz", "dcbzl", "addg6s", "cdtbcd", "cbcdtd", "lq", "lqarx", "stq", "stqcx."}) {
        const model::insn_code &row = model::insn_codes[model::code_row_of(name)];
        ASSERT_STREQ(row.mnemonic, name);
        const uint32_t opcode = model::opcode_word(row), mask = model::free_bits(row) | model::form_bits(row);
        bool seen_lr = false, seen_ctr = false, seen_cr0 = false, seen_store = false, completed = false;
        for (int k = 0; k < 400; k++) {
            uint32_t w = opcode | (static_cast<uint32_t>(r()) & mask);
            if (r() % 2) // no displacement (lq, stq): the address is RA's
                w &= ~(0xfff0u & mask);
            model::cpu c = model::make_cpu();
            ASSERT_TRUE(model::add_region(c, CODE, code.size(), code.data()));
            ASSERT_TRUE(model::add_region(c, DATA, data.size(), data.data()));
            for (unsigned b = 0; b < 4; b++)
                code[b] = static_cast<uint8_t>(w >> (8 * b));
            for (uint8_t &byte : data)
                byte = static_cast<uint8_t>(r());
            c.pc = CODE;
            for (uint64_t &g : c.gpr) // half of them an address in the data, some aligned
                g = r() % 2 ? DATA + (r() % 0x100 & ~(r() % 2 ? 15ull : 0)) : r() % 2 ? r() % 0x100 : r();
            c.xer = r() & (CA | OV | model::XER_SO);
            c.cr = static_cast<uint32_t>(r());
            c.lr = r() & ~3ull;
            c.ctr = r() % 3 == 0 ? 1 : r();
            c.tar = CODE + 0x40;
            // Half the time, a reservation of the 16 bytes a stqcx. names.
            const unsigned ra = (w >> 16) & 31, rb = (w >> 11) & 31;
            c.resv_valid = r() % 2;
            c.resv_addr = (ra ? c.gpr[ra] : 0) + c.gpr[rb];
            c.resv_len = 16;
            const std::vector<uint8_t> data_before = data;
            const model::cpu before = c;
            if (model::step(c).stop != model::stop_reason::none)
                continue;
            completed = true;
            EXPECT_EQ(c.xer & (CA | OV), before.xer & (CA | OV)) << name << " writes CA or OV";
            const bool cr_operand = std::string(name) == "mcrxrx";
            if ((c.cr ^ before.cr) >> 28) {
                EXPECT_TRUE((row.facts & model::WRITES_CR0) || cr_operand) << name << " writes CR0";
                seen_cr0 = true;
            }
            if (!cr_operand) {
                EXPECT_EQ(c.cr & 0x0fffffffu, before.cr & 0x0fffffffu) << name;
            }
            if (c.lr != before.lr) {
                EXPECT_TRUE(row.facts & model::WRITES_LR) << name << " writes LR";
                seen_lr = true;
            }
            if (c.ctr != before.ctr) {
                EXPECT_TRUE(row.facts & model::WRITES_CTR) << name << " writes CTR";
                seen_ctr = true;
            }
            if (data != data_before) {
                EXPECT_TRUE(row.facts & model::STORE) << name << " writes memory";
                seen_store = true;
            }
        }
        EXPECT_TRUE(completed) << name << " never completed";
        EXPECT_TRUE(seen_lr || !(row.facts & model::WRITES_LR)) << name << " never wrote LR";
        EXPECT_TRUE(seen_ctr || !(row.facts & model::WRITES_CTR)) << name << " never wrote CTR";
        EXPECT_TRUE(seen_cr0 || !(row.facts & model::WRITES_CR0)) << name << " never wrote CR0";
        EXPECT_TRUE(seen_store || !(row.facts & model::STORE)) << name << " never stored";
    }
}

} // namespace
