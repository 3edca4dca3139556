// The wide generator.
//
// It draws from the rows of `insns` and the wide templates, each with its
// weight, from a 64-bit generator (splitmix64) seeded with the state the
// register set-up left: every random field is a fresh draw, independent of
// the template choice.  A template is one group of words that holds
// together (a branch with its set-up and the words it may skip, a loop, a
// load/store group), so that the test case of count k is the test case of
// count n cut after k templates, followed by its exit code, for every n >= k.
//
// Layout of a wide test case: the entry code, prolog2, the signature
// set to zero and a branch over the checkpoint routine, the routine, the
// register set-up, the random part with a checkpoint site after every
// WIDE_CHECKPOINT_INTERVAL templates, a final checkpoint site, then the exit
// code of the classic generator.
//
// A checkpoint site is five words: r31 rotated and multiplied by an odd
// constant and xored into r0, mflr r31, bl routine.  The routine mixes the
// old LR (in r31) the same way into r0, then folds r0, r1 ... r30, CR, CTR,
// XER and the eight doublewords of the load/store window into the
// signature, one round each (xor, multiply, rotate, by position), stores
// it, restores r29 and r30, leaves the signature in r31 and returns.  So
// after a checkpoint r0 holds r0 ^ m(r31) ^ m'(LR) of before, r31 the
// signature and LR the site's return address; nothing else changes.
// Before the routine can store anything it needs one register for the
// address and LR for its return, so r0, r31 and the old LR must share one
// register: the multiplies keep the same difference in two of them from
// cancelling.  A difference in any register or window byte at a
// checkpoint stays in the signature, and the final checkpoint puts it in
// r31, which the exit code folds into GPR0.
#include "gen/generate_wide.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "base/check.h"
#include "gen/edges.h"
#include "gen/generate.h"
#include "model/power9.h"

namespace {

// ---- The draw ----
//
// Each draw is a statement of its own: the order in which a call's
// arguments are evaluated differs between compilers (and between GCC for
// two targets), and the test case must be the same on every host.

struct rng_t {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
    bool chance(unsigned num, unsigned den) { return below(den) < num; }
    // A register number from `lowest` to 31 that is none of `avoid`.
    unsigned reg(unsigned lowest, std::initializer_list<unsigned> avoid = {})
    {
        for (;;) {
            unsigned r = lowest + below(32 - lowest);
            bool ok = true;
            for (unsigned a : avoid)
                ok = ok && r != a;
            if (ok)
                return r;
        }
    }
};

// ---- Instruction words ----

constexpr uint32_t f(unsigned r, unsigned shift) { return (r & 31u) << shift; }
using model::encode;
using model::FORM_LK;
// The words the stubs use too.
using stub_words::addi;
using stub_words::ld;
using stub_words::mfcr;
using stub_words::mfspr;
using stub_words::mtspr;
using stub_words::std_;
using stub_words::SPR_CTR;
using stub_words::SPR_LR;
using stub_words::SPR_XER;
constexpr uint32_t lis(unsigned rt, uint32_t v) { return encode("addis")(rt, 0, v); }
constexpr uint32_t ori(unsigned ra, unsigned rs, uint32_t ui) { return encode("ori")(ra, rs, ui); }
// An X-form access by a load/store row: RT (RS), RA, RB.
constexpr uint32_t x_form(uint32_t op, unsigned a, unsigned b, unsigned c) { return op | f(a, 21) | f(b, 16) | f(c, 11); }
constexpr uint32_t mr(unsigned ra, unsigned rs) { return encode("or")(ra, rs, rs); }
constexpr uint32_t xor_(unsigned ra, unsigned rs, unsigned rb) { return encode("xor")(ra, rs, rb); }
constexpr uint32_t rotldi(unsigned ra, unsigned rs, unsigned n) { return encode("rldicl")(ra, rs, n & 63, 0); }
constexpr uint32_t link(bool lk) { return lk ? FORM_LK : 0; }
constexpr uint32_t bc(unsigned bo, unsigned bi, int32_t disp, bool lk) { return encode("bc")(bo, bi, disp) | link(lk); }
constexpr uint32_t b(int32_t disp, bool lk) { return encode("b")(disp) | link(lk); }
constexpr uint32_t bclr(unsigned bo, unsigned bi, bool lk) { return encode("bclr")(bo, bi, 0) | link(lk); }
constexpr uint32_t bcctr(unsigned bo, unsigned bi, bool lk) { return encode("bcctr")(bo, bi, 0) | link(lk); }
constexpr uint32_t BLR = bclr(20, 0, false);
// bcl 20,31,$+4: LR = the address of the next word, the usual way to read
// the current address.
constexpr uint32_t READ_PC = bc(20, 31, 4, true);
static_assert(READ_PC == 0x429f0005u);
// The BO values the ISA defines, with the bits it marks "z" (ignored)
// zero and without the reserved branch hint "at" = 01; those that keep CTR
// (BO bit 2 set), the only ones bcctr allows.
constexpr uint8_t valid_bo[] = {0, 2, 4, 6, 7, 8, 10, 12, 14, 15, 16, 18, 20, 24, 25, 26, 27};
constexpr uint8_t valid_bo_keep_ctr[] = {4, 6, 7, 12, 14, 15, 20};
constexpr unsigned BO_DNZ = 16, BO_DNZF = 0, BO_DNZT = 8; // decrement, branch if CTR != 0 (and CR bit)

// Two words for an address below 2^31: lis, ori.
template <typename Put>
void load_address(Put put, unsigned reg, uint64_t addr)
{
    TW_CHECK(addr < 0x80000000u);
    put(lis(reg, static_cast<uint32_t>(addr >> 16)));
    put(ori(reg, reg, static_cast<uint32_t>(addr)));
}

// The row of `insns` whose word skips the next word (bc over +8): what
// follows it must be a template of one word, so that no group loses its
// first word.
constexpr size_t SKIP_NEXT_ROW = pool_row_named("bc");
// The row that writes CTR: never inside a counted loop.
constexpr size_t MTCTR_ROW = pool_row_named("mtspr_ctr");
static_assert(SKIP_NEXT_ROW < NR_POOL_INSNS && MTCTR_ROW < NR_POOL_INSNS);

// ---- Load/store rows by kind ----

constexpr bool is_reserve(const ldst_insn &l) { return (l.facts & (model::LARX | model::STCX)) != 0; }
constexpr bool is_store(const ldst_insn &l) { return (l.facts & model::STORE) != 0; }

struct row_list {
    std::array<uint8_t, NR_LDST_INSNS> row{};
    size_t n = 0;
};

template <typename Pred>
constexpr row_list rows_where(Pred pred)
{
    row_list r;
    for (size_t i = 0; i < NR_LDST_INSNS; i++)
        if (pred(ldst_insns[i]))
            r.row[r.n++] = static_cast<uint8_t>(i);
    return r;
}

constexpr row_list ACCESS_ROWS = rows_where([](const ldst_insn &l) { return !is_reserve(l); });
constexpr row_list PLAIN_STORES = rows_where([](const ldst_insn &l) { return !is_reserve(l) && !l.update && is_store(l); });
constexpr row_list STORES = rows_where([](const ldst_insn &l) { return !is_reserve(l) && is_store(l); });
constexpr row_list PLAIN_LOADS = rows_where([](const ldst_insn &l) { return !is_reserve(l) && !l.update && !is_store(l); });
constexpr row_list D_STORES = rows_where([](const ldst_insn &l) { return !is_reserve(l) && !l.update && is_store(l) && l.form != form_t::X; });
constexpr row_list D_LOADS = rows_where([](const ldst_insn &l) { return !is_reserve(l) && !l.update && !is_store(l) && l.form != form_t::X; });
static_assert(ACCESS_ROWS.n == 45 && PLAIN_STORES.n == 11 && PLAIN_LOADS.n == 15);
static_assert(D_STORES.n == 4 && D_LOADS.n == 6);
// The load-and-reserve rows of 1, 2, 4, 8 bytes, and the store-conditionals.
constexpr size_t LARX_ROW = 22, STCX_ROW = 49;
static_assert(ldst_insns[LARX_ROW].size == 1 && ldst_insns[LARX_ROW + 3].size == 8 &&
              is_reserve(ldst_insns[LARX_ROW]) && !is_store(ldst_insns[LARX_ROW + 3]));
static_assert(ldst_insns[STCX_ROW].size == 1 && ldst_insns[STCX_ROW + 3].size == 8 &&
              is_reserve(ldst_insns[STCX_ROW + 3]) && is_store(ldst_insns[STCX_ROW]));

// Words a load/store group puts between its accesses: register-to-register
// operations whose target, their first operand (RT for the first four, RA
// for the rest), can be kept off the group's base register.
struct filler_op {
    uint32_t opcode;
    bool target_ra;
};
constexpr filler_op filler_of(model::encoder e)
{
    return {e.opcode, model::fmt::format_of(e.format).ops[0].shift == model::fmt::RA.shift};
}
constexpr std::array<filler_op, 8> fillers = {{
    filler_of(encode("add")),
    filler_of(encode("subf")),
    filler_of(encode("mulld")),
    filler_of(encode("addc")),
    filler_of(encode("xor")),
    filler_of(encode("or")),
    filler_of(encode("and")),
    filler_of(encode("nand")),
}};

// What a pool row's words may vary beyond their random bits: the fields
// that take edge values, and the register that RB may repeat.  Each field
// is a kind of field (its place, width and kind): its 16 choices of edge
// value, ready to be put in the word (every edge once or twice), and the
// bits it takes.
struct edge_choice {
    uint32_t bits = 0; // the field's bits in the word
    std::array<uint32_t, 16> value{};
};

struct row_plan {
    std::array<uint8_t, 5> edge{}; // kinds of field, indexes into pool_plan::choice
    uint8_t nr_edges = 0;
    uint8_t alias = 0; // shift of RA or RS, 0: none
    model::insn_format format{};
    uint32_t facts = 0;
};

struct pool_plan {
    std::array<row_plan, NR_POOL_INSNS> row{};
    std::array<edge_choice, 32> choice{};
    size_t nr_choices = 0;
};

constexpr pool_plan make_pool_plan()
{
    pool_plan p;
    std::array<edges::field, 32> seen{};
    for (size_t j = 0; j < NR_POOL_INSNS; j++) {
        const model::insn_code &c = model::insn_codes[model::code_row_of(pool_rows_at_start::rows[j].mnemonic)];
        const edges::field_list fl = edges::edge_fields(c.format, insns_at_start[j].mask);
        row_plan &r = p.row[j];
        for (unsigned k = 0; k < fl.n; k++) {
            const edges::field &e = fl.f[k];
            size_t i = 0;
            while (i < p.nr_choices && !(seen[i].k == e.k && seen[i].shift == e.shift && seen[i].width == e.width))
                i++;
            if (i == p.nr_choices) {
                seen[p.nr_choices++] = e;
                p.choice[i].bits = edges::put(0, e, ~0u);
                for (unsigned v = 0; v < 16; v++)
                    p.choice[i].value[v] = edges::put(0, e, edges::value(e, v % edges::nr_values(e)));
            }
            r.edge[r.nr_edges++] = static_cast<uint8_t>(i);
        }
        r.format = c.format;
        r.facts = c.facts;
        r.alias = edges::alias_source(c.format, insns_at_start[j].mask);
    }
    return p;
}

constexpr pool_plan plan = make_pool_plan();
constexpr const std::array<row_plan, NR_POOL_INSNS> &row_plans = plan.row;

// One word in EDGE_ONE_IN of a row with such fields has them at edge
// values (each field with probability 1/2); one in ALIAS_ONE_IN of a row
// that reads RB and RA (or RS) has RB = RA (or RS).
constexpr unsigned EDGE_ONE_IN = 8, ALIAS_ONE_IN = 8;
static_assert(EDGE_ONE_IN == 8 && ALIAS_ONE_IN == 8, "pool_word tests three bits for each");

// The fewest words a template of each kind writes.
constexpr size_t min_words(wide_kind k)
{
    switch (k) {
    case wide_kind::bcl:
    case wide_kind::b:
        return 2; // the branch and a word it skips
    case wide_kind::bclr:
    case wide_kind::bcctr:
        return 6; // four to set the target, the branch, a word
    case wide_kind::ctr_loop:
    case wide_kind::ls_near:
        return 4; // CTR set, a word, the branch; the centre and two accesses
    case wide_kind::ls_resv:
        return 6; // the centre, the larx and the stcx. with their offsets
    case wide_kind::boundary:
        return 2 * LOAD_IMM_WORDS; // the two operands
    case wide_kind::cache_ops:
    case wide_kind::mcrxrx:
    case wide_kind::quadword:
        return 3; // the centre and an operation; the add, mcrxrx and mfcr
    case wide_kind::dcbz_block:
        return 7; // the block, the store, the address, dcbz and two loads
    case wide_kind::addpcis:
        return 1;
    case wide_kind::tar_branch:
        return 6; // four to set TAR, the branch, a word
    case wide_kind::decimal:
        return LOAD_IMM_WORDS + 3; // the digits and the three operations
    case wide_kind::quad_resv:
        return 5; // the centre, the offset, lqarx and stqcx.
    }
    return 1;
}

// ---- Building one template ----

constexpr size_t MAX_TEMPLATE_WORDS = 64;

struct tbuf {
    std::array<uint32_t, MAX_TEMPLATE_WORDS> word;
    std::array<uint16_t, MAX_TEMPLATE_WORDS> id;
    std::array<const char *, MAX_TEMPLATE_WORDS> name;
    size_t n = 0;
    uint16_t drawn = TEMPLATE_NONE; // the template drawn, or TEMPLATE_NONE for a nop
    void put(uint32_t w, uint16_t i, const char *nm)
    {
        TW_CHECK(n < MAX_TEMPLATE_WORDS);
        word[n] = w;
        id[n] = i;
        name[n] = nm;
        n++;
    }
};

// Where to draw from: the rows and templates that may be drawn, each as
// often as its weight.
struct draw_list {
    std::array<uint16_t, NR_POOL_INSNS + 8 * NR_WIDE_TEMPLATES> id;
    size_t n = 0;
};

// The CR field a word of pool row j writes: 0 for a record form or an
// instruction that always sets CR0, BF for a compare; -1 for none.
int cr_field_written(size_t j, uint32_t w)
{
    const row_plan &pl = row_plans[j];
    if (pl.facts & (model::LOAD | model::STORE | model::BRANCH | model::WRITES_SPR))
        return -1;
    const model::fmt::format_info &fi = model::fmt::format_of(pl.format);
    if (fi.ops[0].kind == model::fmt::opk::crf && fi.ops[0].shift == 23)
        return static_cast<int>((w >> 23) & 7);
    if ((pl.facts & model::WRITES_CR0) || ((fi.suffixes & model::fmt::rc) && (w & 1)))
        return 0;
    return -1;
}

struct generator {
    rng_t rng;
    uint64_t mem;
    draw_list any, single, no_skip, single_no_skip, filler;
    draw_list cr_setters; // filler rows that write a CR field: record forms and compares

    void build_lists()
    {
        for (size_t j = 0; j < NR_POOL_INSNS; j++) {
            if (!insns[j].enabled)
                continue;
            uint16_t id = static_cast<uint16_t>(j);
            any.id[any.n++] = id;
            single.id[single.n++] = id;
            if (j != SKIP_NEXT_ROW) {
                no_skip.id[no_skip.n++] = id;
                single_no_skip.id[single_no_skip.n++] = id;
                if (j != MTCTR_ROW)
                    filler.id[filler.n++] = id;
                if (j != MTCTR_ROW && cr_field_written(j, insns[j].opcode | insns[j].mask) >= 0)
                    cr_setters.id[cr_setters.n++] = id;
            }
        }
        for (size_t w = 0; w < NR_WIDE_TEMPLATES; w++) {
            if (!wide_templates[w].enabled)
                continue;
            for (unsigned k = 0; k < wide_templates[w].weight; k++) {
                uint16_t id = static_cast<uint16_t>(TEMPLATE_WIDE_BASE + w);
                any.id[any.n++] = id;
                no_skip.id[no_skip.n++] = id;
            }
        }
    }

    uint16_t draw(const draw_list &l) { return l.id[rng.below(static_cast<unsigned>(l.n))]; }

    // A BI (or other CR bit) field: one in EDGE_ONE_IN at an edge.
    unsigned cr_bit()
    {
        constexpr edges::field bi{edges::kind::unsigned_field, 16, 5};
        if (rng.chance(1, EDGE_ONE_IN))
            return edges::value(bi, rng.below(edges::nr_values(bi)));
        return rng.below(32);
    }

    // One word of a row of `insns`, every random bit drawn afresh; now and
    // then its immediates at their edges, or RB the same as its other source.
    uint32_t pool_word(uint16_t j)
    {
        // The low half of the draw gives the random bits, the high half the
        // choices: 3 bits for the edges, 3 for the aliasing, then 5 per field
        // (whether it takes an edge, and which).
        const uint64_t r = rng.next();
        uint32_t w = insns[j].opcode | (static_cast<uint32_t>(r) & insns[j].mask);
        const uint32_t e = static_cast<uint32_t>(r >> 32);
        if ((e & 7) == 0 || ((e >> 3) & 7) == 0) [[unlikely]]
            return vary(w, row_plans[j], e);
        return w;
    }

    // The edges and the aliasing that e chooses for a word of a row.
    [[gnu::noinline]] static uint32_t vary(uint32_t w, const row_plan &pl, uint32_t e)
    {
        if (e % EDGE_ONE_IN == 0)
            for (unsigned k = 0; k < pl.nr_edges; k++) {
                const edge_choice &ch = plan.choice[pl.edge[k]];
                const uint32_t take = 0u - ((e >> (6 + 5 * k)) & 1);
                w = (w & ~(ch.bits & take)) | (ch.value[(e >> (7 + 5 * k)) & 15] & take);
            }
        if (pl.alias && (e >> 3) % ALIAS_ONE_IN == 0)
            w = (w & ~f(31, 11)) | f(w >> pl.alias, 11);
        return w;
    }

    // A word from the pool that neither branches nor writes CTR (a nop when
    // there is none), as a template of its own.
    void put_filler(tbuf &t)
    {
        if (filler.n == 0) {
            t.put(NOP_INSN, TEMPLATE_NONE, "nop");
            return;
        }
        uint16_t j = draw(filler);
        t.put(pool_word(j), j | ORIGIN_FIRST, insns[j].name);
    }

    // A register-to-register word that keeps `keep` unchanged.
    void put_group_filler(tbuf &t, uint16_t id, const char *name, unsigned keep)
    {
        const filler_op &op = fillers[rng.below(fillers.size())];
        unsigned target = rng.reg(0, {keep});
        unsigned a = rng.reg(0), bb = rng.reg(0);
        uint32_t w = op.target_ra ? x_form(op.opcode, a, target, bb) : x_form(op.opcode, target, a, bb);
        t.put(w, id, name);
    }

    // ---- Branches ----

    void bcl_template(tbuf &t, uint16_t id, const char *name)
    {
        unsigned bo = valid_bo[rng.below(std::size(valid_bo))];
        unsigned bi = cr_bit();
        t.put(bc(bo, bi, 8, true), id | ORIGIN_FIRST, name);
        put_filler(t);
    }

    void b_template(tbuf &t, uint16_t id, const char *name)
    {
        unsigned s = 1 + rng.below(2);
        t.put(b(static_cast<int32_t>(4 * (1 + s)), rng.chance(1, 2)), id | ORIGIN_FIRST, name);
        for (unsigned k = 0; k < s; k++)
            put_filler(t);
    }

    // The target lies after the branch and 1-2 words it skips when taken.
    void indirect_template(tbuf &t, uint16_t id, const char *name, bool ctr)
    {
        unsigned s = 1 + rng.below(2);
        unsigned rx = rng.reg(1);
        t.put(READ_PC, id | ORIGIN_FIRST, name);          // LR = the next word's address
        t.put(mfspr(rx, SPR_LR), id, name);
        t.put(addi(rx, rx, static_cast<int32_t>(4 * (4 + s))), id, name); // the target
        t.put(mtspr(ctr ? SPR_CTR : SPR_LR, rx), id, name);
        unsigned bo = ctr ? valid_bo_keep_ctr[rng.below(std::size(valid_bo_keep_ctr))]
                          : valid_bo[rng.below(std::size(valid_bo))];
        unsigned bi = cr_bit();
        bool lk = rng.chance(1, 2);
        t.put(ctr ? bcctr(bo, bi, lk) : bclr(bo, bi, lk), id, name);
        for (unsigned k = 0; k < s; k++)
            put_filler(t);
    }

    // CTR = 1-4, then 1-4 words and a decrementing branch back to them:
    // nothing in the body writes CTR, so it ends after at most 4 passes.
    // In one loop of three the body consumes a CR result within the pass: a
    // record form or compare, then mfcr, or a bc over one word on a bit of
    // the field it wrote, or the loop's own branch on such a bit.
    void loop_template(tbuf &t, uint16_t id, const char *name)
    {
        unsigned rx = rng.reg(0);
        t.put(addi(rx, 0, static_cast<int32_t>(1 + rng.below(4))), id | ORIGIN_FIRST, name);
        t.put(mtspr(SPR_CTR, rx), id, name);
        const size_t body_start = t.n;
        static constexpr unsigned bos[] = {BO_DNZ, BO_DNZF, BO_DNZT};
        unsigned bo = bos[rng.below(3)];
        unsigned bi = cr_bit();
        if (cr_setters.n && rng.chance(1, 3)) {
            if (rng.chance(1, 2))
                put_filler(t);
            uint16_t j = draw(cr_setters);
            uint32_t w = pool_word(j);
            t.put(w, j | ORIGIN_FIRST, insns[j].name);
            const int field = cr_field_written(j, w);
            const unsigned bit = 4 * static_cast<unsigned>(field < 0 ? 0 : field) + rng.below(4);
            switch (rng.below(3)) {
            case 0: // mfcr
                t.put(mfcr(rng.reg(0, {rx})), id, name);
                break;
            case 1: // bc over the next word, on the bit
                t.put(bc(rng.chance(1, 2) ? 12 : 4, bit, 8, false), id, name);
                put_filler(t);
                break;
            default: // the loop's branch tests it
                bo = rng.chance(1, 2) ? BO_DNZT : BO_DNZF;
                bi = bit;
                break;
            }
        } else {
            for (unsigned k = 1 + rng.below(3); k > 0; k--)
                put_filler(t);
        }
        const size_t body = t.n - body_start;
        bool lk = rng.chance(1, 2);
        t.put(bc(bo, bi, -static_cast<int32_t>(4 * body), lk), id, name);
    }

    // Boundary operands for one instruction of the pool: RA and RB loaded
    // with a pair that makes divides, adds and shifts meet their edge
    // cases (or with two boundary values), the instruction, then XER and CR
    // copied into registers, so that the flags it sets outlive the next
    // instructions that set them again.
    void boundary_template(tbuf &t, uint16_t id, const char *name)
    {
        static constexpr uint64_t pairs[][2] = {
            {0x0000000080000000, 0xffffffffffffffff}, // word: most negative / -1
            {0x8000000000000000, 0xffffffffffffffff}, // doubleword: most negative / -1
            {0x8000000000000000, 0x8000000000000000},
            {0x000000007fffffff, 0x0000000000000001},
            {0x7fffffffffffffff, 0x0000000000000001},
            {0xffffffffffffffff, 0x0000000000000001},
            {0x00000000ffffffff, 0x0000000000000001},
            {0xffffffffffffffff, 0x0000000000000000}, // divisor zero
        };
        uint64_t a, bv;
        if (rng.chance(1, 2)) {
            unsigned k = rng.below(std::size(pairs));
            a = pairs[k][0];
            bv = pairs[k][1];
        } else {
            a = fxvalues[rng.below(NR_FXVALUES)];
            bv = fxvalues[rng.below(NR_FXVALUES)];
        }
        unsigned ra = rng.reg(0), rb = rng.reg(0, {ra});
        std::array<uint32_t, LOAD_IMM_WORDS> w;
        load_64bit_imm(w.data(), ra, a);
        for (size_t k = 0; k < w.size(); k++)
            t.put(w[k], k == 0 ? (id | ORIGIN_FIRST) : id, name);
        load_64bit_imm(w.data(), rb, bv);
        for (uint32_t word : w)
            t.put(word, id, name);
        if (filler.n == 0)
            return;
        uint16_t j = draw(filler);
        uint32_t word = pool_word(j);
        const uint32_t ra_bits = 0x001f0000u, rb_bits = 0x0000f800u;
        if ((insns[j].mask & ra_bits) == ra_bits)
            word = (word & ~ra_bits) | f(ra, 16);
        if ((insns[j].mask & rb_bits) == rb_bits)
            word = (word & ~rb_bits) | f(rb, 11);
        t.put(word, j | ORIGIN_FIRST, insns[j].name);
        unsigned rx = rng.reg(0);
        unsigned rc = rng.reg(0, {rx});
        t.put(mfspr(rx, SPR_XER), id, name);
        t.put(mfcr(rc), id, name);
    }

    // ---- Loads and stores ----

    // An offset from the window centre for an access of `size` bytes,
    // a multiple of `align`, inside the window: often the start of an
    // earlier access of the group, or overlapping one in part.
    int32_t near_offset(unsigned size, unsigned align, const int32_t *prev, size_t nprev)
    {
        const int32_t lo = -32, hi = 32 - static_cast<int32_t>(size);
        int32_t off;
        unsigned mode = rng.below(4);
        if (nprev && mode < 2)
            off = prev[rng.below(static_cast<unsigned>(nprev))];
        else if (nprev && mode == 2) {
            off = prev[rng.below(static_cast<unsigned>(nprev))];
            off += static_cast<int32_t>(rng.below(2 * size + 1)) - static_cast<int32_t>(size);
        }
        else
            off = lo + static_cast<int32_t>(rng.below(static_cast<unsigned>(hi - lo + 1)));
        off = off < lo ? lo : off > hi ? hi : off;
        off &= -static_cast<int32_t>(align);
        return off < lo ? off + static_cast<int32_t>(align) : off;
    }

    // One access by ldst_insns[row] at mem + off, the window centre being
    // in rb.  Update forms work on a copy of the address (or, with RA = RB,
    // on half of it); a store with update may store its own RA.  Now and
    // then an indexed access has RT (RS) = RA, and a D or DS form its
    // displacement at an edge, from a base register that makes up for it.
    void put_access(tbuf &t, uint16_t id, const char *name, size_t row, int32_t off, unsigned rb)
    {
        const ldst_insn &l = ldst_insns[row];
        const uint16_t acc = static_cast<uint16_t>((TEMPLATE_LDST_BASE + row) | ORIGIN_FIRST);
        auto put = [&](uint32_t w) { t.put(w, id, name); };
        const uint64_t ea = mem + static_cast<uint64_t>(static_cast<int64_t>(off));
        const bool store = is_store(l);
        if (l.form == form_t::X) {
            unsigned ra, rbx;
            if (rng.chance(1, 3) && ea % 2 == 0) {
                ra = rbx = rng.reg(1, {rb}); // RA = RB = half the address
                load_address(put, ra, ea / 2);
            } else if (l.update) {
                ra = rng.reg(1, {rb});
                rbx = rng.reg(1, {rb, ra});
                put(mr(ra, rb));
                put(addi(rbx, 0, off));
            } else {
                unsigned rx = rng.reg(1, {rb});
                put(addi(rx, 0, off));
                bool swap = rng.chance(1, 2);
                ra = swap ? rb : rx;
                rbx = swap ? rx : rb;
            }
            unsigned rt = store ? (l.update && rng.chance(1, 2) ? ra : rng.reg(0))
                                : rng.reg(0, {rb, ra});
            if (!l.update && ra != rb && rng.chance(1, 4))
                rt = ra; // RT = RA: a load overwrites its own address register
            t.put(x_form(l.opcode, rt, ra, rbx), acc, l.name);
            return;
        }
        unsigned ra = rb;
        int32_t disp = off;
        if (rng.chance(1, EDGE_ONE_IN)) {
            // The displacement at an edge of its field, RA = the address - it.
            const edges::field df{edges::kind::signed_field, static_cast<uint8_t>(l.form == form_t::DS ? 2 : 0),
                                  static_cast<uint8_t>(l.form == form_t::DS ? 14 : 16)};
            uint32_t v = edges::value(df, rng.below(edges::nr_values(df)));
            disp = l.form == form_t::DS ? static_cast<int32_t>(v << 18) >> 16 : static_cast<int32_t>(v << 16) >> 16;
            ra = rng.reg(1, {rb});
            load_address(put, ra, ea - static_cast<uint64_t>(static_cast<int64_t>(disp)));
        } else if (l.update) {
            ra = rng.reg(1, {rb});
            put(mr(ra, rb));
        }
        unsigned rt = store ? (l.update && rng.chance(1, 2) ? ra : rng.reg(0)) : rng.reg(0, {rb, ra});
        t.put(d_access(l, rt, disp, ra), acc, l.name);
    }

    // An offset for an access of `size` bytes (a multiple of `align`) to
    // other bytes than the `psize` at `p`: in the same doubleword, or (when
    // `same_dw` is false) in another doubleword of the window, which is in
    // the same reservation granule.  The window centre is doubleword-aligned.
    int32_t other_bytes(unsigned size, unsigned align, int32_t p, unsigned psize, bool same_dw)
    {
        int32_t cand[64];
        unsigned n = 0;
        const int32_t dw = p & ~7;
        for (int32_t o = -32; o + static_cast<int32_t>(size) <= 32; o += static_cast<int32_t>(align)) {
            bool overlap = o < p + static_cast<int32_t>(psize) && p < o + static_cast<int32_t>(size);
            bool in_dw = o >= dw && o + static_cast<int32_t>(size) <= dw + 8;
            if (!overlap && in_dw == same_dw && (same_dw || (o & ~7) != dw))
                cand[n++] = o;
        }
        if (n == 0)
            return near_offset(size, align, nullptr, 0);
        return cand[rng.below(n)];
    }

    static unsigned align_of(const ldst_insn &l) { return l.form == form_t::DS && l.align < 4 ? 4 : l.align; }

    // After a store, one access in two is a close hazard of other bytes: a
    // load of bytes the store did not write, in its doubleword or in
    // another doubleword of the window, with at most one word between.
    void ls_near_template(tbuf &t, uint16_t id, const char *name)
    {
        unsigned rb = rng.reg(1);
        size_t first = t.n;
        load_address([&](uint32_t w) { t.put(w, id, name); }, rb, mem);
        t.id[first] |= ORIGIN_FIRST;
        int32_t prev[4];
        size_t n = 2 + rng.below(3);
        for (size_t a = 0; a < n; a++) {
            const bool after_store = a > 0 && is_store(ldst_insns[last_row]);
            if (after_store && rng.chance(1, 2)) {
                for (unsigned k = rng.below(2); k > 0; k--)
                    put_group_filler(t, id, name, rb);
                size_t row = PLAIN_LOADS.row[rng.below(static_cast<unsigned>(PLAIN_LOADS.n))];
                const ldst_insn &l = ldst_insns[row];
                prev[a] = other_bytes(l.size, align_of(l), prev[a - 1], ldst_insns[last_row].size, rng.chance(1, 2));
                put_access(t, id, name, row, prev[a], rb);
                last_row = row;
                continue;
            }
            for (unsigned k = rng.below(4); k > 0; k--)
                put_group_filler(t, id, name, rb);
            size_t row = ACCESS_ROWS.row[rng.below(static_cast<unsigned>(ACCESS_ROWS.n))];
            const ldst_insn &l = ldst_insns[row];
            prev[a] = near_offset(l.size, align_of(l), prev, a);
            put_access(t, id, name, row, prev[a], rb);
            last_row = row;
        }
    }
    size_t last_row = 0; // the load/store row of the group's last access

    void ls_resv_template(tbuf &t, uint16_t id, const char *name)
    {
        auto put = [&](uint32_t w) { t.put(w, id, name); };
        unsigned rb = rng.reg(1);
        load_address(put, rb, mem);
        t.id[t.n - 2] |= ORIGIN_FIRST;
        const unsigned k = rng.below(4), size = 1u << k;
        auto aligned = [&](unsigned sz) { return -32 + static_cast<int32_t>(sz * rng.below(64 / sz)); };
        // The address in RA + RB: the offset and the centre; or (one in four,
        // at an even address) RA = RB = half the address; or (one in four)
        // RT (RS) = RA, the offset register.
        auto reserved_access = [&](size_t row, int32_t off) {
            const ldst_insn &l = ldst_insns[row];
            const uint64_t ea = mem + static_cast<uint64_t>(static_cast<int64_t>(off));
            unsigned rx = rng.reg(1, {rb}), rbx = rb;
            unsigned mode = rng.below(4);
            if (mode == 0 && ea % 2 == 0) {
                load_address(put, rx, ea / 2);
                rbx = rx;
            } else {
                put(addi(rx, 0, off));
            }
            unsigned rt = is_store(l) ? rng.reg(0) : rng.reg(0, {rb});
            if (mode == 1 || (mode == 0 && rng.chance(1, 2)))
                rt = rx;
            t.put(x_form(l.opcode, rt, rx, rbx), static_cast<uint16_t>((TEMPLATE_LDST_BASE + row) | ORIGIN_FIRST), l.name);
        };
        const int32_t off_a = aligned(size);
        reserved_access(LARX_ROW + k, off_a);

        for (unsigned m = rng.below(3); m > 0; m--) {
            switch (rng.below(6)) {
            case 0: // a store to the reserved bytes, or some of them
            case 1: { // a load of them
                const row_list &rows = rng.chance(1, 2) ? PLAIN_STORES : PLAIN_LOADS;
                size_t row = rows.row[rng.below(static_cast<unsigned>(rows.n))];
                const ldst_insn &l = ldst_insns[row];
                put_access(t, id, name, row, near_offset(l.size, align_of(l), &off_a, 1), rb);
                break;
            }
            case 2: // a store to another granule
            case 3: { // a store and a load of the same bytes there
                unsigned rq = rng.reg(1, {rb});
                put(addi(rq, rb, 0x100));
                size_t srow = D_STORES.row[rng.below(static_cast<unsigned>(D_STORES.n))];
                const ldst_insn &s = ldst_insns[srow];
                int32_t off = static_cast<int32_t>(rng.below(33 - s.size)) & -static_cast<int32_t>(align_of(s));
                unsigned rs = rng.reg(0);
                t.put(d_access(s, rs, off, rq),
                      static_cast<uint16_t>((TEMPLATE_LDST_BASE + srow) | ORIGIN_FIRST), s.name);
                size_t lrow = D_LOADS.row[rng.below(static_cast<unsigned>(D_LOADS.n))];
                const ldst_insn &l = ldst_insns[lrow];
                if (rng.chance(1, 2) && l.size <= s.size && off % align_of(l) == 0) {
                    unsigned rt = rng.reg(0, {rb, rq});
                    t.put(d_access(l, rt, off, rq),
                          static_cast<uint16_t>((TEMPLATE_LDST_BASE + lrow) | ORIGIN_FIRST), l.name);
                }
                break;
            }
            case 4: { // a store of another size into the reserved granule, update forms too
                size_t row;
                do
                    row = STORES.row[rng.below(static_cast<unsigned>(STORES.n))];
                while (ldst_insns[row].size == size);
                const ldst_insn &l = ldst_insns[row];
                int32_t off = rng.chance(1, 2) ? near_offset(l.size, align_of(l), &off_a, 1)
                                               : other_bytes(l.size, align_of(l), off_a, size, rng.chance(1, 2));
                put_access(t, id, name, row, off, rb);
                break;
            }
            default: { // a store-conditional of another address or size: it fails
                unsigned k2 = rng.below(4);
                reserved_access(STCX_ROW + k2, aligned(1u << k2));
                break;
            }
            }
        }
        if (rng.chance(1, 2)) {
            reserved_access(STCX_ROW + k, off_a);
        } else {
            unsigned k2 = rng.below(4);
            reserved_access(STCX_ROW + k2, aligned(1u << k2));
        }
        if (rng.chance(1, 2)) // no reservation is left: this one must fail
            reserved_access(STCX_ROW + k, off_a);
    }

    // ---- The user instructions beyond the classic pool ----

    // 1-3 of dcbt, dcbtst (any TH), dcbst, dcbf (L = 0 or 1), eieio and
    // sync (L = 0, 1, 2: hwsync, lwsync, ptesync), the data operations at
    // window addresses: none of them changes what a test case sees.
    void cache_ops_template(tbuf &t, uint16_t id, const char *name)
    {
        auto put = [&](uint32_t w) { t.put(w, id, name); };
        unsigned rb = rng.reg(1);
        load_address(put, rb, mem);
        t.id[t.n - 2] |= ORIGIN_FIRST;
        for (unsigned k = 1 + rng.below(3); k > 0; k--) {
            unsigned op = rng.below(6);
            if (op == 4) {
                put(encode("eieio")());
                continue;
            }
            if (op == 5) {
                unsigned l = rng.below(3);
                put(encode("sync")(l));
                continue;
            }
            // RA|0 and RB: the centre alone (RA = 0), or the centre and an offset.
            unsigned ra = 0, rx = rb;
            if (rng.chance(1, 2)) {
                rx = rng.reg(1, {rb});
                put(addi(rx, 0, -32 + static_cast<int32_t>(rng.below(64))));
                ra = rb;
                if (rng.chance(1, 2))
                    std::swap(ra, rx);
            }
            unsigned hint = rng.below(32); // TH of dcbt and dcbtst, L of dcbf (its low bit)
            switch (op) {
            case 0: put(encode("dcbt")(ra, rx, hint)); break;
            case 1: put(encode("dcbtst")(ra, rx, hint)); break;
            case 2: put(encode("dcbst")(ra, rx)); break;
            default: put(encode("dcbf")(ra, rx, hint & 1)); break;
            }
        }
    }

    // A doubleword stored into the block, dcbz (or dcbzl) at a random
    // address inside it, then that doubleword and another loaded: both are
    // zero only when the whole aligned block was zeroed.
    void dcbz_template(tbuf &t, uint16_t id, const char *name)
    {
        auto put = [&](uint32_t w) { t.put(w, id, name); };
        constexpr uint64_t BLOCK = model::power9::DCBZ_BLOCK_BYTES;
        const uint64_t block = (mem + DCBZ_BLOCK_OFFSET) & ~(BLOCK - 1);
        unsigned rx = rng.reg(1);
        load_address(put, rx, block);
        t.id[t.n - 2] |= ORIGIN_FIRST;
        const int32_t off = 8 * static_cast<int32_t>(rng.below(BLOCK / 8));
        unsigned rs = rng.reg(0);
        put(std_(rs, off, rx));
        unsigned ry = rng.reg(1, {rx});
        const int32_t at = static_cast<int32_t>(rng.below(BLOCK));
        static constexpr model::encoder zero_ops[] = {encode("dcbz"), encode("dcbzl")};
        const model::encoder &op = zero_ops[rng.chance(1, 4)];
        if (rng.chance(1, 2)) {
            put(addi(ry, 0, at));
            put(op(rx, ry));
        } else {
            put(addi(ry, rx, at));
            put(op(0, ry));
        }
        unsigned rt = rng.reg(0, {rx});
        put(ld(rt, off, rx));
        unsigned rt2 = rng.reg(0, {rx});
        const int32_t off2 = 8 * static_cast<int32_t>(rng.below(BLOCK / 8));
        put(ld(rt2, off2, rx));
    }

    // An o-form add or subtract with a carry (CA, CA32, OV and OV32 all
    // written), then mcrxrx into a random field and the CR into a register.
    void mcrxrx_template(tbuf &t, uint16_t id, const char *name)
    {
        static constexpr model::encoder ops[] = {
            encode("addc", model::FORM_OE), encode("subfc", model::FORM_OE),
            encode("adde", model::FORM_OE), encode("subfe", model::FORM_OE | model::FORM_RC),
        };
        const model::encoder &op = ops[rng.below(std::size(ops))];
        unsigned rt = rng.reg(0), ra = rng.reg(0), rb = rng.reg(0);
        t.put(op(rt, ra, rb), id | ORIGIN_FIRST, name);
        unsigned bf = rng.below(8);
        t.put(encode("mcrxrx")(bf), id, name);
        unsigned rc = rng.reg(0);
        t.put(mfcr(rc), id, name);
    }

    void addpcis_template(tbuf &t, uint16_t id, const char *name)
    {
        int32_t d = static_cast<int16_t>(rng.next() & 0xffff);
        unsigned rt = rng.reg(0);
        t.put(encode("addpcis")(rt, d), id | ORIGIN_FIRST, name);
    }

    // As the bcctr template, through TAR: its value read back half the time;
    // bctar may count CTR down (every BO the ISA defines), from 1 or 2 half
    // the time, so that the count reaches zero.
    void tar_template(tbuf &t, uint16_t id, const char *name)
    {
        unsigned s = 1 + rng.below(2);
        bool read_back = rng.chance(1, 2);
        unsigned rx = rng.reg(1);
        if (rng.chance(1, 2)) {
            int32_t count = 1 + static_cast<int32_t>(rng.below(2));
            t.put(addi(rx, 0, count), id | ORIGIN_FIRST, name);
            t.put(mtspr(SPR_CTR, rx), id, name);
            t.put(READ_PC, id, name);
        } else {
            t.put(READ_PC, id | ORIGIN_FIRST, name);
        }
        t.put(mfspr(rx, SPR_LR), id, name);
        t.put(addi(rx, rx, static_cast<int32_t>(4 * (4 + s + read_back))), id, name);
        t.put(mtspr(model::SPR_TAR, rx), id, name);
        if (read_back) {
            unsigned ry = rng.reg(0);
            t.put(mfspr(ry, model::SPR_TAR), id, name);
        }
        unsigned bo = valid_bo[rng.below(std::size(valid_bo))];
        unsigned bi = rng.below(32);
        bool lk = rng.chance(1, 2);
        t.put(encode("bctar")(bo, bi, 0) | link(lk), id, name);
        for (unsigned k = 0; k < s; k++)
            put_filler(t);
    }

    // cbcdtd of a register loaded with 16 decimal digits (the ISA defines it
    // only for digits), cdtbcd of its result or of any register, addg6s of
    // any two registers.
    void decimal_template(tbuf &t, uint16_t id, const char *name)
    {
        auto put = [&](uint32_t w) { t.put(w, id, name); };
        size_t first = t.n;
        unsigned rs = rng.reg(0);
        uint64_t digits = 0;
        for (unsigned k = 0; k < 16; k++)
            digits |= static_cast<uint64_t>(rng.below(10)) << (4 * k);
        std::array<uint32_t, LOAD_IMM_WORDS> w;
        load_64bit_imm(w.data(), rs, digits);
        for (uint32_t word : w)
            put(word);
        t.id[first] |= ORIGIN_FIRST;
        unsigned rd = rng.reg(0);
        put(encode("cbcdtd")(rd, rs));
        unsigned ra = rng.reg(0);
        unsigned rx = rng.chance(1, 2) ? rd : rng.reg(0);
        put(encode("cdtbcd")(ra, rx));
        unsigned rt = rng.reg(0);
        unsigned a = rng.reg(0);
        unsigned b = rng.reg(0);
        put(encode("addg6s")(rt, a, b));
    }

    // An even register pair that is neither of `avoid` (nor holds them).
    unsigned even_pair(std::initializer_list<unsigned> avoid)
    {
        for (;;) {
            unsigned p = 2 * rng.below(16);
            bool ok = true;
            for (unsigned a : avoid)
                ok = ok && p != a && p + 1 != a;
            if (ok)
                return p;
        }
    }

    // The offset from the window centre of one of the window's four
    // aligned quadwords.
    int32_t quad_offset() { return -32 + 16 * static_cast<int32_t>(rng.below(4)); }

    // 1-3 of lq and stq at the window's aligned quadwords.
    void quadword_template(tbuf &t, uint16_t id, const char *name)
    {
        auto put = [&](uint32_t w) { t.put(w, id, name); };
        unsigned rb = rng.reg(1);
        load_address(put, rb, mem);
        t.id[t.n - 2] |= ORIGIN_FIRST;
        for (unsigned k = 1 + rng.below(3); k > 0; k--) {
            if (rng.chance(1, 2)) {
                unsigned rtp = even_pair({rb});
                int32_t off = quad_offset();
                put(encode("lq")(rtp, off, rb));
            } else {
                unsigned rsp = 2 * rng.below(16);
                int32_t off = quad_offset();
                put(encode("stq")(rsp, off, rb));
            }
        }
    }

    // lqarx of an aligned quadword of the window, sometimes an lq of it,
    // then a stqcx. of the same address or (failing) of another one, and
    // sometimes a second stqcx., which finds no reservation.
    void quad_resv_template(tbuf &t, uint16_t id, const char *name)
    {
        auto put = [&](uint32_t w) { t.put(w, id, name); };
        unsigned rb = rng.reg(1);
        load_address(put, rb, mem);
        t.id[t.n - 2] |= ORIGIN_FIRST;
        unsigned rx = rng.reg(1, {rb});
        const int32_t off = quad_offset();
        put(addi(rx, 0, off));
        unsigned rtp = even_pair({rb, rx});
        put(encode("lqarx")(rtp, rx, rb, 0));
        if (rng.chance(1, 3)) {
            unsigned rq = even_pair({rb, rx});
            put(encode("lq")(rq, off, rb));
        }
        if (rng.chance(1, 4)) {
            int32_t other = quad_offset();
            put(addi(rx, 0, other));
        }
        unsigned rsp = 2 * rng.below(16);
        put(encode("stqcx.")(rsp, rx, rb));
        if (rng.chance(1, 3)) {
            unsigned again = 2 * rng.below(16);
            put(encode("stqcx.")(again, rx, rb));
        }
    }

    void wide(tbuf &t, uint16_t id)
    {
        const wide_template &w = wide_templates[id - TEMPLATE_WIDE_BASE];
        switch (w.kind) {
        case wide_kind::bcl:
            return bcl_template(t, id, w.name);
        case wide_kind::bclr:
            return indirect_template(t, id, w.name, false);
        case wide_kind::bcctr:
            return indirect_template(t, id, w.name, true);
        case wide_kind::b:
            return b_template(t, id, w.name);
        case wide_kind::ctr_loop:
            return loop_template(t, id, w.name);
        case wide_kind::ls_near:
            return ls_near_template(t, id, w.name);
        case wide_kind::ls_resv:
            return ls_resv_template(t, id, w.name);
        case wide_kind::boundary:
            return boundary_template(t, id, w.name);
        case wide_kind::cache_ops:
            return cache_ops_template(t, id, w.name);
        case wide_kind::dcbz_block:
            return dcbz_template(t, id, w.name);
        case wide_kind::mcrxrx:
            return mcrxrx_template(t, id, w.name);
        case wide_kind::addpcis:
            return addpcis_template(t, id, w.name);
        case wide_kind::tar_branch:
            return tar_template(t, id, w.name);
        case wide_kind::decimal:
            return decimal_template(t, id, w.name);
        case wide_kind::quadword:
            return quadword_template(t, id, w.name);
        case wide_kind::quad_resv:
            return quad_resv_template(t, id, w.name);
        }
    }

    // One template: a row of `insns` or a wide template, drawn from `l`
    // (from `fallback` when the group would not fit in `room` words).
    void one(tbuf &t, const draw_list &l, const draw_list &fallback, size_t room)
    {
        t.n = 0;
        t.drawn = TEMPLATE_NONE;
        if (l.n == 0) {
            t.put(NOP_INSN, TEMPLATE_NONE, "nop");
            return;
        }
        uint16_t id = draw(l);
        if (id >= TEMPLATE_WIDE_BASE) {
            // Past the budget's bend most groups do not fit: those that
            // cannot are not built at all.
            if (min_words(wide_templates[id - TEMPLATE_WIDE_BASE].kind) <= room) {
                wide(t, id);
                t.drawn = id;
                if (t.n <= room)
                    return;
            }
            t.n = 0;
            t.drawn = TEMPLATE_NONE;
            if (fallback.n == 0) {
                t.put(NOP_INSN, TEMPLATE_NONE, "nop");
                return;
            }
            id = draw(fallback);
        }
        t.drawn = id;
        t.put(pool_word(id), id | ORIGIN_FIRST, insns[id].name);
    }
};

// The routine a checkpoint site calls; see the top of the file.
constexpr size_t ROUTINE_WORDS = 151;
// The load/store window: 64 bytes from the centre - 32.
constexpr unsigned WINDOW_DOUBLEWORDS = 8;
// Values the routine folds: r0 (with r31 and LR mixed in), r1-r30, CR,
// CTR, XER and the window.
constexpr unsigned NR_FOLDED = 31 + 3 + WINDOW_DOUBLEWORDS;

// One round of the fold for the value at position k: xor it in, multiply
// by an odd constant and rotate, both depending on k.  Each round is a
// bijection of the signature, so a difference in one value always reaches
// the end; the multiply carries differences into higher bits, the rotation
// brings them down again, so no pattern survives a round unchanged (the
// rotate and xor fold that was here let differences invariant under
// rotation, all ones, 0x5555..., cancel in pairs).
constexpr int32_t fold_multiplier(unsigned k)
{
    uint32_t v = (0x9e37u + 0x3c6du * k) & 0x7fffu; // 15 bits: a positive immediate
    return static_cast<int32_t>(v | 0x4001u);       // odd, and at least 2^14
}
constexpr unsigned fold_rotation(unsigned k) { return 1 + (17 + 23 * k) % 63; } // 1..63

// Mixing r31 (at the site) and the old LR (in the routine) before either
// is xored into r0: a rotation and an odd multiply, so that a difference in
// r31 or LR reaches r0 as another pattern and cannot cancel the same
// difference in r0.
constexpr unsigned SITE_ROTATION = 29, LR_ROTATION = 43;
constexpr int32_t SITE_MULTIPLIER = 0x6b55, LR_MULTIPLIER = 0x58f3;
constexpr uint32_t mulli(unsigned rt, unsigned ra, int32_t si) { return encode("mulli")(rt, ra, si); }

template <typename Put>
void write_routine(Put put, uint64_t mem)
{
    constexpr unsigned SIG = 30, TMP = 29, BASE = 31;
    unsigned k = 0;
    auto fold = [&](unsigned r) {
        put(xor_(SIG, SIG, r));
        put(mulli(SIG, SIG, fold_multiplier(k)));
        put(rotldi(SIG, SIG, fold_rotation(k)));
        k++;
    };
    // r31 holds the LR of before.
    put(rotldi(31, 31, LR_ROTATION));
    put(mulli(31, 31, LR_MULTIPLIER));
    put(xor_(0, 0, 31));
    load_address(put, BASE, mem + SIGNATURE_OFFSET);
    put(std_(SIG, 8, BASE));
    put(ld(SIG, 0, BASE));
    for (unsigned r = 0; r < 30; r++)
        fold(r);
    put(std_(TMP, 16, BASE));
    put(ld(TMP, 8, BASE)); // r30
    fold(TMP);
    put(mfcr(TMP));
    fold(TMP);
    put(mfspr(TMP, SPR_CTR));
    fold(TMP);
    put(mfspr(TMP, SPR_XER));
    fold(TMP);
    for (int32_t w = 0; w < static_cast<int32_t>(WINDOW_DOUBLEWORDS); w++) {
        put(ld(TMP, -static_cast<int32_t>(SIGNATURE_OFFSET) - 32 + 8 * w, BASE));
        fold(TMP);
    }
    TW_CHECK(k == NR_FOLDED);
    put(std_(SIG, 0, BASE));
    put(ld(TMP, 16, BASE));
    put(ld(SIG, 8, BASE));
    put(ld(BASE, 0, BASE)); // r31 = the signature
    put(BLR);
}

// Writes one word at p with its listing line and its origin and group.
uint32_t *put_word(uint32_t *p, const uint32_t *ptr, uint32_t word, const char *name,
                   uint16_t origin_id, uint16_t group_id, const listing_sink *list,
                   uint16_t *origin, uint16_t *group)
{
    if (list) // list_insn is out of line: no call for each word when nothing lists
        list_insn(list, word, name);
    if (origin)
        origin[p - ptr] = origin_id;
    if (group)
        group[p - ptr] = group_id;
    *p = word;
    return p + 1;
}

// The site: r31 mixed and xored into r0, LR into r31, the call.
constexpr std::array<uint32_t, WIDE_SITE_WORDS - 1> SITE_HEAD = {
    rotldi(31, 31, SITE_ROTATION), mulli(31, 31, SITE_MULTIPLIER), xor_(0, 0, 31), mfspr(31, SPR_LR)};

uint32_t *checkpoint_site(uint32_t *p, const uint32_t *ptr, const uint32_t *routine,
                          const listing_sink *list, uint16_t *origin, uint16_t *group)
{
    std::array<uint32_t, WIDE_SITE_WORDS> words;
    for (size_t k = 0; k < SITE_HEAD.size(); k++)
        words[k] = SITE_HEAD[k];
    words[WIDE_SITE_WORDS - 1] = b(static_cast<int32_t>(4 * (routine - (p + WIDE_SITE_WORDS - 1))), true);
    for (size_t k = 0; k < WIDE_SITE_WORDS; k++) {
        uint16_t id = k == 0 ? (TEMPLATE_CHECKPOINT | ORIGIN_FIRST) : TEMPLATE_CHECKPOINT;
        p = put_word(p, ptr, words[k], "checkpoint", id, id, list, origin, group);
    }
    return p;
}

// The random part may hold this many words after n templates (checkpoint
// sites included): three words a template for the first 1250 or so, then
// what one word a template and a site every 32 need, so that the whole test
// case fits in the code area at MAX_INSNS.  A group that would pass it is
// replaced by a one-word row.  (It depends on n alone, so the prefix
// property holds.)
constexpr size_t budget(uint64_t n)
{
    uint64_t minimal = n * (WIDE_CHECKPOINT_INTERVAL + WIDE_SITE_WORDS) / WIDE_CHECKPOINT_INTERVAL + 2350;
    return static_cast<size_t>((3 * n < minimal ? 3 * n : minimal) + 32);
}
static_assert(budget(MAX_INSNS) + 5 + 1 + WIDE_SITE_WORDS + ROUTINE_WORDS + HOST_FIXED_WORDS <= MAX_CODE_WORDS);

} // namespace

uint32_t *wide_preamble(uint32_t *p, uint64_t mem, const uint32_t **routine)
{
    auto put = [&](uint32_t w) { *p++ = w; };
    load_address(put, 31, mem + SIGNATURE_OFFSET);
    put(addi(0, 0, 0));
    put(std_(0, 0, 31));
    put(b(4 * (1 + ROUTINE_WORDS), false));
    *routine = p;
    write_routine(put, mem);
    TW_CHECK(static_cast<size_t>(p - *routine) == ROUTINE_WORDS);
    return p;
}

uint32_t *wide_checkpoint(uint32_t *p, const uint32_t *routine)
{
    return checkpoint_site(p, p, routine, nullptr, nullptr, nullptr);
}

uint32_t *wide_random_part(uint32_t *p, const uint32_t *ptr, uint64_t mem, uint32_t state,
                           uint64_t nr_insns, const listing_sink *list, const uint32_t *routine,
                           uint16_t *origin, uint16_t *group)
{
    static generator g;
    g = generator{};
    g.rng.s = static_cast<uint64_t>(state) << 32 | 0x5eed;
    g.mem = mem;
    g.build_lists();

    const uint32_t *start = p;
    static tbuf t;
    bool after_skip = false;
    for (uint64_t i = 0; i < nr_insns; i++) {
        // No group right after a word that may skip the next one; no such
        // word right before a checkpoint site.
        bool before_site = (i + 1) % WIDE_CHECKPOINT_INTERVAL == 0;
        const draw_list &l = after_skip ? (before_site ? g.single_no_skip : g.single)
                                        : (before_site ? g.no_skip : g.any);
        const draw_list &fallback = before_site ? g.single_no_skip : g.single;
        size_t used = static_cast<size_t>(p - start);
        size_t limit = budget(i + 1);
        g.one(t, l, fallback, limit > used ? limit - used : 1);
        after_skip = t.n == 1 && t.id[0] == (SKIP_NEXT_ROW | ORIGIN_FIRST);
        for (size_t k = 0; k < t.n; k++)
            p = put_word(p, ptr, t.word[k], t.name[k], t.id[k],
                         k == 0 && t.drawn != TEMPLATE_NONE ? (t.drawn | ORIGIN_FIRST) : t.drawn,
                         list, origin, group);
        if (before_site)
            p = checkpoint_site(p, ptr, routine, list, origin, group);
    }
    // The last template may skip one word: a nop, not part of the site.
    p = put_word(p, ptr, NOP_INSN, "checkpoint", TEMPLATE_CHECKPOINT, TEMPLATE_CHECKPOINT,
                 list, origin, group);
    return checkpoint_site(p, ptr, routine, list, origin, group);
}
