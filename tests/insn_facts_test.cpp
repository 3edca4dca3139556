// The facts column of the instruction table against the handlers: every
// pool row runs on the model from random states, and whatever it changes
// beyond its operands (CA, OV, CR0, LR, CTR) must be a write its row
// declares; each declared write must show up in some run.  Coverage's bins
// are taken from these facts, so a fact that a handler contradicts would
// make bins that can never be hit, or hide bins that can.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "gen/generate.h"
#include "model/insn_codes.h"
#include "model/model.h"

namespace {

// Random states and words, reproducible.
struct rng {
    std::mt19937_64 g;
    explicit rng(uint64_t seed) : g(seed) {}
    uint64_t next() { return g(); }
};

// Writes of CR beyond CR0's record form: a CR field or bit operand, or a
// field mask.
bool writes_cr_by_operand(model::insn_format f)
{
    for (model::fmt::operand o : model::fmt::format_of(f).ops)
        if (o.kind == model::fmt::opk::crf || o.kind == model::fmt::opk::crb)
            return true;
    return f == model::insn_format::xfx_mtcrf || f == model::insn_format::xfx_mtocrf;
}

TEST(InsnFacts, PoolRowsWriteWhatTheirRowsSay)
{
    constexpr uint64_t CODE = 0x10000;
    std::vector<uint8_t> code(0x100);
    rng r(1);
    constexpr uint64_t CA = model::XER_CA | model::XER_CA32, OV = model::XER_OV | model::XER_OV32;
    for (size_t j = 0; j < NR_POOL_INSNS; j++) {
        const insn &row = insns_at_start[j];
        const model::insn_info *info = model::lookup(row.opcode);
        ASSERT_NE(info, nullptr) << row.name;
        const uint32_t facts = info->facts;
        const bool has_rc = model::insn_codes[model::code_row_of(info->mnemonic)].forms & model::HAS_RC;
        bool seen_ca = false, seen_ov = false, seen_lr = false, seen_ctr = false, ov_form = false;
        for (int k = 0; k < 300; k++) {
            const uint32_t w = row.opcode | (static_cast<uint32_t>(r.next()) & row.mask);
            model::cpu c = model::make_cpu();
            ASSERT_TRUE(model::add_region(c, CODE, code.size(), code.data()));
            for (unsigned b = 0; b < 4; b++)
                code[b] = static_cast<uint8_t>(w >> (8 * b));
            c.pc = CODE;
            for (uint64_t &g : c.gpr)
                g = r.next() % 4 == 0 ? fxvalues[r.next() % NR_FXVALUES] : r.next();
            c.xer = r.next() & (CA | OV | model::XER_SO);
            c.cr = static_cast<uint32_t>(r.next());
            c.lr = r.next() & ~3ull;
            c.ctr = r.next() % 3 == 0 ? 1 : r.next();
            const model::cpu before = c;
            if (model::step(c).stop != model::stop_reason::none)
                continue;
            const bool record = has_rc && (w & 1);
            const bool spr = facts & model::WRITES_SPR;
            if ((c.xer ^ before.xer) & CA) {
                EXPECT_TRUE((facts & model::WRITES_CA) || spr) << row.name << " writes CA";
                seen_ca = true;
            }
            if ((c.xer ^ before.xer) & OV) {
                EXPECT_TRUE((facts & model::WRITES_OV) || spr) << row.name << " writes OV";
                seen_ov = true;
            }
            ov_form |= (w & model::FORM_OE) && (model::fmt::format_of(info->format).suffixes & model::fmt::oe);
            if ((c.cr ^ before.cr) >> 28) {
                EXPECT_TRUE((facts & model::WRITES_CR0) || record || writes_cr_by_operand(info->format))
                    << row.name << " writes CR0";
            }
            if (c.lr != before.lr) {
                EXPECT_TRUE((facts & model::WRITES_LR) || spr) << row.name << " writes LR";
                seen_lr = true;
            }
            if (c.ctr != before.ctr) {
                EXPECT_TRUE((facts & model::WRITES_CTR) || spr) << row.name << " writes CTR";
                seen_ctr = true;
            }
        }
        EXPECT_TRUE(seen_ca || !(facts & model::WRITES_CA)) << row.name << " never wrote CA";
        EXPECT_TRUE(seen_ov || !(facts & model::WRITES_OV) || !ov_form) << row.name << " never wrote OV";
        EXPECT_TRUE(seen_lr || !(facts & model::WRITES_LR)) << row.name << " never wrote LR";
        EXPECT_TRUE(seen_ctr || !(facts & model::WRITES_CTR)) << row.name << " never wrote CTR";
    }
}

// The load/store rows' kinds: each a load or a store, the reserving ones
// (l?arx, st?cx.) marked.
TEST(InsnFacts, LoadStoreRowsAreTheirKind)
{
    for (const ldst_insn &l : ldst_insns) {
        const bool load = l.facts & model::LOAD, store = l.facts & model::STORE;
        EXPECT_NE(load, store) << l.name;
        EXPECT_EQ(l.name[0] == 's', store) << l.name;
        EXPECT_EQ((l.facts & (model::LARX | model::STCX)) != 0, (l.name[2] == 'a' && l.name[3] == 'r') || (store && l.name[3] == 'c')) << l.name;
    }
}

} // namespace
