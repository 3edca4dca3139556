// How good the generators are at finding faults: the model with one
// planted fault (a wrong processor, built only here) against the correct
// model, on the simulator form of test cases of both generators.  A fault
// counts as caught by a seed when the result the program would report
// differs: the 36 slots of the register save area (GPR0 ^ GPR31, GPR1-30,
// CR, LR, CTR, XER).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "gen/generate.h"
#include "model/model.h"
#include "run/image.h"

namespace {

constexpr uint64_t CODE_BASE = 0x10000;
constexpr uint64_t IMAGE_BYTES = 0x20000;
constexpr uint64_t WINDOW_CENTRE = 0x1c020;
constexpr uint64_t DATA_BASE = 0x1c000;
constexpr size_t DATA_BYTES = 0x200; // the window, the signature and the other granule

// The planted faults.
enum class fault {
    none,
    bcl_lr,             // bcl writes the address of the word after the next one into LR
    bclrl_new_lr,       // bclrl branches to the LR it has just written
    store_update_alias, // stwu and the like with RS = RA store the updated RA
    load_misses_store,  // a load within 4 instructions of a store reads the bytes from before it
    stcx_keeps_resv,    // a failing store-conditional keeps the reservation
    divwo_no_ov,        // divwo of 0x80000000 by -1 sets neither OV nor OV32 nor SO
    cmpi_most_negative, // cmpi with SI = -32768 compares with +32768
    larx_alias,         // a load-and-reserve with RA = RB uses RB alone as its address
    forward_other_bytes,// a load within 4 instructions of a store to other bytes of its
                        // doubleword reads those bytes from the store's register
    resv_other_size,    // a store of another size than the reservation's into its
                        // doubleword clears the reservation
    cr_bypass_loop,     // a record form or compare on a second pass through a loop
                        // passes a wrong CR field to the mfcr or branch of that pass
                        // that reads it (the register itself is right)
    dcbz_sector,        // dcbz zeroes only the 32-byte sector that holds its address
    lq_pair_swapped,    // lq and lqarx load the doubleword at EA into the even register
    bctar_keeps_ctr,    // bctar does not count CTR down
};

bool starts_with(const char *s, const char *prefix) { return s && strncmp(s, prefix, strlen(prefix)) == 0; }
bool ends_with(const char *s, const char *suffix)
{
    size_t n = s ? strlen(s) : 0, k = strlen(suffix);
    return n >= k && strcmp(s + n - k, suffix) == 0;
}

struct wrong_processor {
    fault kind;
    // The last store: its bytes before and after, and when it happened.
    uint64_t store_addr = 0, store_count = 0;
    unsigned store_len = 0;
    std::array<uint8_t, 128> before{}, after{}; // up to dcbz's block
    std::array<uint8_t, DATA_BYTES> data_copy{};
    uint64_t store_rs = 0;
    // Code words executed before, for the second pass through a loop, and
    // the CR field a repeated pass wrote (-1: none).
    std::array<bool, IMAGE_BYTES / 4> seen{};
    int bypass_field = -1;

    static void write_word(uint8_t *image, uint64_t addr, uint32_t w)
    {
        for (unsigned i = 0; i < 4; i++)
            image[addr + i] = static_cast<uint8_t>(w >> (8 * i));
    }

    bool is_stcx(uint32_t w) { return (w >> 26) == 31 && (w & 1) && ends_with(model::insn_name(w), "cx."); }

    model::step_result step(model::cpu &c, uint8_t *image)
    {
        const uint32_t w = static_cast<uint32_t>(image[c.pc] | image[c.pc + 1] << 8 |
                                                 image[c.pc + 2] << 16 |
                                                 static_cast<uint32_t>(image[c.pc + 3]) << 24);
        const char *name = model::insn_name(w);
        const model::cpu before_state = c;
        const unsigned ra = (w >> 16) & 31, rs = (w >> 21) & 31, rb = (w >> 11) & 31;

        // Faults that change the word executed or what it reads.
        uint32_t substitute = 0;
        if (kind == fault::larx_alias && (w >> 26) == 31 && ends_with(name, "arx") && ra == rb && ra != 0)
            substitute = w & ~0x001f0000u; // RA = 0: the address is RB
        uint32_t flip_cr = 0;
        const bool repeated = seen[c.pc / 4];
        seen[c.pc / 4] = true;
        if (kind == fault::cr_bypass_loop) {
            if (!repeated)
                bypass_field = -1; // out of the loop
            bool reads_cr = strcmp(name, "mfcr") == 0 || ((w >> 26) == 16 && !(w & (0x10u << 21))) ||
                            (starts_with(name, "bc") && (w >> 26) == 19 && !(w & (0x10u << 21)));
            if (reads_cr && bypass_field >= 0)
                flip_cr = 0xf0000000u >> (4 * bypass_field);
        }
        if (substitute)
            write_word(image, c.pc, substitute);
        c.cr ^= flip_cr;

        bool replay_old = false;
        if (kind == fault::load_misses_store && starts_with(name, "l") && store_len &&
            c.count - store_count <= 4) {
            // Memory as it was before the store, for this load only.
            for (unsigned i = 0; i < store_len; i++)
                model::write_memory(c, store_addr + i, 1, before[i]);
            replay_old = true;
        }
        if (kind == fault::load_misses_store && starts_with(name, "st"))
            memcpy(data_copy.data(), image + DATA_BASE, DATA_BYTES);
        std::array<uint8_t, 128> block{};
        const uint64_t ea = (ra ? c.gpr[ra] : 0) + c.gpr[rb];
        const bool zeroes = kind == fault::dcbz_sector && starts_with(name, "dcbz") && ea + 128 < IMAGE_BYTES;
        if (zeroes)
            memcpy(block.data(), image + (ea & ~127ull), block.size());

        model::step_result r = model::step(c);
        if (substitute)
            write_word(image, r.addr, w);
        c.cr ^= flip_cr;
        if (replay_old)
            for (unsigned i = 0; i < store_len; i++)
                model::write_memory(c, store_addr + i, 1, after[i]);
        if (r.stop != model::stop_reason::none)
            return r;

        switch (kind) {
        case fault::none:
            break;
        case fault::bcl_lr:
            if ((w >> 26) == 16 && (w & 1))
                c.lr = r.addr + 8;
            break;
        case fault::bclrl_new_lr:
            if (starts_with(name, "bclr") && (w & 1) && c.pc != r.addr + 4)
                c.pc = r.addr + 4;
            break;
        case fault::store_update_alias: {
            bool update_store = starts_with(name, "st") && (ends_with(name, "u") || ends_with(name, "ux"));
            if (update_store && rs == ra && r.store_len)
                model::write_memory(c, r.store_addr, r.store_len, c.gpr[ra]);
            break;
        }
        case fault::load_misses_store:
            if (r.store_len && r.store_addr >= DATA_BASE &&
                r.store_addr + r.store_len <= DATA_BASE + DATA_BYTES) {
                store_addr = r.store_addr;
                store_len = r.store_len;
                store_count = c.count;
                for (unsigned i = 0; i < store_len; i++) {
                    before[i] = data_copy[store_addr - DATA_BASE + i];
                    after[i] = image[store_addr + i];
                }
            }
            break;
        case fault::stcx_keeps_resv:
            if (is_stcx(w) && !(c.cr & 0x20000000u)) { // CR0 EQ clear: it failed
                c.resv_valid = before_state.resv_valid;
                c.resv_addr = before_state.resv_addr;
                c.resv_len = before_state.resv_len;
            }
            break;
        case fault::cmpi_most_negative:
            if ((w >> 26) == 11 && (w & 0xffff) == 0x8000) {
                const unsigned bf = (w >> 23) & 7;
                const int64_t a = (w >> 21) & 1 ? static_cast<int64_t>(before_state.gpr[ra])
                                                : static_cast<int32_t>(before_state.gpr[ra]);
                unsigned field = a < 32768 ? 8 : a > 32768 ? 4 : 2;
                field |= c.xer & model::XER_SO ? 1 : 0;
                c.cr = (c.cr & ~(0xf0000000u >> (4 * bf))) | (field << (28 - 4 * bf));
            }
            break;
        case fault::larx_alias:
            break;
        case fault::forward_other_bytes:
            if (r.store_len) {
                store_addr = r.store_addr;
                store_len = r.store_len;
                store_count = c.count;
                store_rs = before_state.gpr[rs];
            } else if (r.load_len && store_len && c.count - store_count <= 4 && !is_stcx(w)) {
                // The load's bytes in the store's doubleword that the store
                // did not write come from the store's register instead.
                const uint64_t dw = store_addr & ~7ull;
                uint64_t v = 0;
                bool wrong = false;
                for (unsigned i = 0; i < r.load_len; i++) {
                    const uint64_t a = r.load_addr + i;
                    uint64_t byte = 0;
                    model::read_memory(c, a, 1, byte);
                    if (a >= dw && a < dw + 8 && (a < store_addr || a >= store_addr + store_len)) {
                        byte = (store_rs >> (8 * (a - dw))) & 0xff;
                        wrong = true;
                    }
                    v |= byte << (8 * i);
                }
                const bool zero_extending = starts_with(name, "lbz") || starts_with(name, "lhz") ||
                                            starts_with(name, "lwz") || strcmp(name, "ld") == 0 ||
                                            strcmp(name, "ldu") == 0 || strcmp(name, "ldx") == 0 ||
                                            strcmp(name, "ldux") == 0;
                if (wrong && zero_extending)
                    c.gpr[(w >> 21) & 31] = v;
            }
            break;
        case fault::resv_other_size:
            if (r.store_len && !is_stcx(w) && before_state.resv_valid && r.store_len != before_state.resv_len &&
                (r.store_addr & ~7ull) == (before_state.resv_addr & ~7ull))
                c.resv_valid = false;
            break;
        case fault::cr_bypass_loop: {
            const model::insn_info *row = model::lookup(w);
            const bool writes_cr = row && !(row->facts & (model::LOAD | model::STORE | model::BRANCH)) &&
                                   ((row->facts & model::WRITES_CR0) || c.cr != before_state.cr ||
                                    ((w >> 26) == 31 && (w & 1)) ||
                                    model::fmt::format_of(row->format).ops[0].kind == model::fmt::opk::crf);
            if (writes_cr) {
                const model::fmt::operand o = model::fmt::format_of(row->format).ops[0];
                const int field = o.kind == model::fmt::opk::crf && o.shift == 23 ? static_cast<int>((w >> 23) & 7) : 0;
                bypass_field = repeated ? field : -1;
            }
            if (c.pc < r.addr) // a taken branch back: the next pass
                bypass_field = -1;
            break;
        }
        case fault::dcbz_sector:
            if (zeroes)
                for (unsigned i = 0; i < 128; i++)
                    if ((i & ~31u) != (ea & 96))
                        image[(ea & ~127ull) + i] = block[i];
            break;
        case fault::lq_pair_swapped:
            if (name && (strcmp(name, "lq") == 0 || strcmp(name, "lqarx") == 0))
                std::swap(c.gpr[rs], c.gpr[rs + 1]);
            break;
        case fault::bctar_keeps_ctr:
            if (starts_with(name, "bctar"))
                c.ctr = before_state.ctr;
            break;
        case fault::divwo_no_ov:
            if (starts_with(name, "divw") && strcmp(name, "divw") == 0 && (w & 0x400) &&
                static_cast<uint32_t>(before_state.gpr[ra]) == 0x80000000u &&
                static_cast<uint32_t>(before_state.gpr[rb]) == 0xffffffffu) {
                const uint64_t ov = model::XER_OV | model::XER_OV32 | model::XER_SO;
                c.xer = (c.xer & ~ov) | (before_state.xer & model::XER_SO);
                if (w & 1) // CR0 SO is XER SO
                    c.cr = (c.cr & ~0x10000000u) | (before_state.xer & model::XER_SO ? 0x10000000u : 0);
            }
            break;
        }
        return r;
    }
};

// The 36 slots a run ends with; slot 31 (the host's frame address, zero in
// every result) is all ones for a run that did not reach the final trap.
using result_t = std::array<uint64_t, 36>;

alignas(8) std::array<uint8_t, IMAGE_BYTES> image;

result_t run(uint64_t seed, uint64_t count, generator_t gen, fault kind)
{
    image.fill(0);
    uint32_t *code = reinterpret_cast<uint32_t *>(image.data() + CODE_BASE);
    uint32_t *end = generate_testcase(code, WINDOW_CENTRE, nullptr, seed, count, false, true,
                                      nullptr, gen);
    const uint64_t trap = CODE_BASE + 4 * static_cast<uint64_t>(end - 1 - code);
    model::cpu c = model::make_cpu();
    model::add_region(c, 0, IMAGE_BYTES, image.data());
    c.pc = CODE_BASE;
    wrong_processor wp{kind};
    result_t out;
    for (uint64_t n = 0; n < 200'000; n++) { // a wrong processor may loop
        model::step_result r = wp.step(c, image.data());
        if (r.stop == model::stop_reason::none)
            continue;
        if (r.stop != model::stop_reason::trap || r.addr != trap)
            break;
        return final_registers(c);
    }
    out.fill(0);
    out[31] = ~0ull;
    return out;
}

// Seeds 0 .. tests-1 of `count` templates: how many the fault changes, and
// the first such seed (tests when none).
struct tally {
    unsigned caught = 0;
    uint64_t first = 0;
};

tally campaign(generator_t gen, fault kind, unsigned tests, uint64_t count, bool stop_at_first)
{
    tally t{0, tests};
    for (uint64_t seed = 0; seed < tests; seed++) {
        if (run(seed, count, gen, kind) == run(seed, count, gen, fault::none))
            continue;
        if (t.caught++ == 0)
            t.first = seed;
        if (stop_at_first)
            break;
    }
    return t;
}

struct planted {
    fault kind;
    const char *name;
    bool classic_cannot;   // the classic draw never makes the case
    unsigned min_wide = 1; // seeds of the 1000 that wide must catch it in
};

// How many seeds of 1000 must catch the faults of the boundary immediates,
// aliasing, close hazards and loops that consume.  Without the rows that
// aim at them the wide draw caught the first two in no seed and the others
// in 529, 391 and 91.
constexpr unsigned MIN_CMPI = 1, MIN_LARX = 1, MIN_FORWARD = 620, MIN_RESV = 480, MIN_BYPASS = 300;

const planted faults[] = {
    {fault::bcl_lr, "bcl_lr", true},
    {fault::bclrl_new_lr, "bclrl_new_lr", true},
    {fault::store_update_alias, "store_update_alias", true},
    {fault::load_misses_store, "load_misses_store", true},
    {fault::stcx_keeps_resv, "stcx_keeps_resv", false},
    {fault::divwo_no_ov, "divwo_no_ov", false},
    {fault::cmpi_most_negative, "cmpi_most_negative", false, MIN_CMPI},
    {fault::larx_alias, "larx_alias", true, MIN_LARX},
    {fault::forward_other_bytes, "forward_other_bytes", true, MIN_FORWARD},
    {fault::resv_other_size, "resv_other_size", false, MIN_RESV},
    {fault::cr_bypass_loop, "cr_bypass_loop", true, MIN_BYPASS},
};

void PrintTo(const planted &p, std::ostream *os) { *os << p.name; }

class WrongModel : public ::testing::TestWithParam<planted> {};

// The correct model against itself: the harness finds nothing to find.
TEST(WrongModelHarness, CorrectModelAgreesWithItself)
{
    for (generator_t gen : {generator_t::classic, generator_t::wide})
        for (uint64_t seed = 0; seed < 20; seed++) {
            result_t a = run(seed, 1000, gen, fault::none);
            EXPECT_EQ(a[31], 0u) << seed << ": the run did not reach its final trap";
            EXPECT_EQ(a, run(seed, 1000, gen, fault::none));
        }
}

// Wide catches every planted fault within 1000 tests of 1000 templates, and
// more often than classic; classic never catches those it cannot make.
TEST_P(WrongModel, WideCatchesWhatClassicMisses)
{
    const planted &p = GetParam();
    tally wide = campaign(generator_t::wide, p.kind, 1000, 1000, false);
    tally classic = campaign(generator_t::classic, p.kind, 1000, 1000, false);
    printf("%-20s wide: %4u of 1000 (first seed %4llu)   classic: %4u of 1000\n", p.name, wide.caught,
           static_cast<unsigned long long>(wide.first), classic.caught);
    EXPECT_GT(wide.caught, 0u) << p.name << ": wide never caught it";
    EXPECT_GE(wide.caught, p.min_wide) << p.name;
    EXPECT_GT(wide.caught, classic.caught) << p.name;
    if (p.classic_cannot) {
        EXPECT_EQ(classic.caught, 0u) << p.name << ": classic caught it (first seed " << classic.first << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, WrongModel, ::testing::ValuesIn(faults),
                         [](const ::testing::TestParamInfo<planted> &i) { return std::string(i.param.name); });

// Faults in the added instructions: the wide draw with their templates on
// catches each (200 tests of 1000 templates); with the templates as at
// start (off), no seed draws the instruction and none catches it.
class WrongAddedModel : public ::testing::TestWithParam<planted> {};

const planted added_faults[] = {
    {fault::dcbz_sector, "dcbz_sector", true},
    {fault::lq_pair_swapped, "lq_pair_swapped", true},
    {fault::bctar_keeps_ctr, "bctar_keeps_ctr", true},
};

TEST_P(WrongAddedModel, AddedTemplatesCatchIt)
{
    const planted &p = GetParam();
    wide_templates = wide_templates_at_start;
    tally off = campaign(generator_t::wide, p.kind, 200, 1000, false);
    for (wide_template &w : wide_templates)
        w.enabled = true;
    tally on = campaign(generator_t::wide, p.kind, 200, 1000, false);
    wide_templates = wide_templates_at_start;
    printf("%-20s added templates on: %3u of 200 (first seed %3llu)   off: %3u of 200\n", p.name, on.caught,
           static_cast<unsigned long long>(on.first), off.caught);
    EXPECT_GT(on.caught, 0u) << p.name;
    EXPECT_EQ(off.caught, 0u) << p.name;
}

INSTANTIATE_TEST_SUITE_P(AddedFaults, WrongAddedModel, ::testing::ValuesIn(added_faults),
                         [](const ::testing::TestParamInfo<planted> &i) { return std::string(i.param.name); });

} // namespace
