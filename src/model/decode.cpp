// The decode table, the lookup tables built from it at compile time, and the
// fetch-decode-execute loop.
//
// A word is decoded by its primary opcode (bits 26-31) and, for the
// primaries that have one, an extended opcode: the selector bits below name
// them.  Each row of the table gives an instruction's primary opcode, its
// extended opcode and the bits that this occupies; an extended opcode
// narrower than its primary's selector matches every value of the remaining
// selector bits (the sixth shift bit of sradi, the BC field of isel).  The
// record bit (bit 0) and the OE bit (bit 10) are selector bits too where they
// exist: a row names the handler of each form, so the lookup lands on the
// instantiation for the word's form.  Reserved fields are never part of the
// decode, so a word with reserved bits set runs as the word without them.
#include <algorithm>
#include <array>

#include "ops.h"

namespace model {

namespace detail {

flow exec_illegal(cpu &, uint32_t, step_result &) { return flow::illegal; }

namespace {

// The handlers of one instruction, indexed by form: OE (bit 10) * 2 + Rc
// (bit 0).
using forms = std::array<exec_fn, 4>;

struct row {
    const char *name;
    uint8_t primary;
    uint16_t ext;  // the extended opcode
    uint8_t lo;    // its lowest bit
    uint8_t width; // its width in bits, 0 for a primary opcode alone
    forms fn;
};

// One handler for every form (no record or OE bit, or those bits mean
// something else); the record forms; the record and overflow forms.
#define ONE(name) forms{exec_##name, exec_##name, exec_##name, exec_##name}
#define RC(name) forms{exec_##name<0>, exec_##name<RC_FORM>, exec_##name<0>, exec_##name<RC_FORM>}
#define OE_RC(name) \
    forms{exec_##name<0>, exec_##name<RC_FORM>, exec_##name<OE_FORM>, exec_##name<OE_FORM | RC_FORM>}

// The bits that select among the rows of one primary opcode.
struct selector {
    uint8_t primary;
    uint8_t lo;
    uint8_t width;
};

constexpr std::array<selector, 9> selectors = {{
    {4, 0, 6},   // VA form: bits 0-5
    {19, 1, 10}, // XL form: bits 1-10
    {20, 0, 1},  // M form: Rc
    {21, 0, 1},  // M form: Rc
    {23, 0, 1},  // M form: Rc
    {30, 0, 5},  // MD form: bits 2-4 (bit 1 is the sixth shift bit); MDS form: bits 1-4; Rc
    {31, 0, 11}, // X, XO, XS, XFX, A forms: bits 1-10; Rc; OE of the XO form
    {58, 0, 2},  // DS form loads: bits 0-1
    {62, 0, 2},  // DS form stores: bits 0-1
}};

// clang-format off
constexpr row rows[] = {
    // name        primary ext  lo width  handlers
    // D, B, I and M forms: the primary opcode alone.
    {"tdi",          2,    0,   0, 0,  ONE(tdi)},
    {"twi",          3,    0,   0, 0,  ONE(twi)},
    {"mulli",        7,    0,   0, 0,  ONE(mulli)},
    {"subfic",       8,    0,   0, 0,  ONE(subfic)},
    {"cmpli",       10,    0,   0, 0,  ONE(cmpli)},
    {"cmpi",        11,    0,   0, 0,  ONE(cmpi)},
    {"addic",       12,    0,   0, 0,  ONE(addic)},
    {"addic.",      13,    0,   0, 0,  ONE(addic_rc)},
    {"addi",        14,    0,   0, 0,  ONE(addi)},
    {"addis",       15,    0,   0, 0,  ONE(addis)},
    {"bc",          16,    0,   0, 0,  ONE(bc)},
    {"b",           18,    0,   0, 0,  ONE(b)},
    {"rlwimi",      20,    0,   0, 0,  RC(rlwimi)},
    {"rlwinm",      21,    0,   0, 0,  RC(rlwinm)},
    {"rlwnm",       23,    0,   0, 0,  RC(rlwnm)},
    {"ori",         24,    0,   0, 0,  ONE(ori)},
    {"oris",        25,    0,   0, 0,  ONE(oris)},
    {"xori",        26,    0,   0, 0,  ONE(xori)},
    {"xoris",       27,    0,   0, 0,  ONE(xoris)},
    {"andi.",       28,    0,   0, 0,  ONE(andi_rc)},
    {"andis.",      29,    0,   0, 0,  ONE(andis_rc)},
    {"lwz",         32,    0,   0, 0,  ONE(lwz)},
    {"lwzu",        33,    0,   0, 0,  ONE(lwzu)},
    {"lbz",         34,    0,   0, 0,  ONE(lbz)},
    {"lbzu",        35,    0,   0, 0,  ONE(lbzu)},
    {"stw",         36,    0,   0, 0,  ONE(stw)},
    {"stwu",        37,    0,   0, 0,  ONE(stwu)},
    {"stb",         38,    0,   0, 0,  ONE(stb)},
    {"stbu",        39,    0,   0, 0,  ONE(stbu)},
    {"lhz",         40,    0,   0, 0,  ONE(lhz)},
    {"lhzu",        41,    0,   0, 0,  ONE(lhzu)},
    {"lha",         42,    0,   0, 0,  ONE(lha)},
    {"lhau",        43,    0,   0, 0,  ONE(lhau)},
    {"sth",         44,    0,   0, 0,  ONE(sth)},
    {"sthu",        45,    0,   0, 0,  ONE(sthu)},

    // VA form.
    {"maddhd",       4,   48,   0, 6,  ONE(maddhd)},
    {"maddhdu",      4,   49,   0, 6,  ONE(maddhdu)},
    {"maddld",       4,   51,   0, 6,  ONE(maddld)},

    // XL form.
    {"mcrf",        19,    0,   1, 10, ONE(mcrf)},
    {"bclr",        19,   16,   1, 10, ONE(bclr)},
    {"crnor",       19,   33,   1, 10, ONE(crnor)},
    {"crandc",      19,  129,   1, 10, ONE(crandc)},
    {"isync",       19,  150,   1, 10, ONE(isync)},
    {"crxor",       19,  193,   1, 10, ONE(crxor)},
    {"crnand",      19,  225,   1, 10, ONE(crnand)},
    {"crand",       19,  257,   1, 10, ONE(crand)},
    {"creqv",       19,  289,   1, 10, ONE(creqv)},
    {"crorc",       19,  417,   1, 10, ONE(crorc)},
    {"cror",        19,  449,   1, 10, ONE(cror)},

    // MD and MDS forms.
    {"rldicl",      30,    0,   2, 3,  RC(rldicl)},
    {"rldicr",      30,    1,   2, 3,  RC(rldicr)},
    {"rldic",       30,    2,   2, 3,  RC(rldic)},
    {"rldimi",      30,    3,   2, 3,  RC(rldimi)},
    {"rldcl",       30,    8,   1, 4,  RC(rldcl)},
    {"rldcr",       30,    9,   1, 4,  RC(rldcr)},

    // XO form (bits 1-9; bit 10 is OE) and the multiply-high forms (bits 1-9;
    // bit 10 is reserved).
    {"subfc",       31,    8,   1, 9,  OE_RC(subfc)},
    {"mulhdu",      31,    9,   1, 9,  RC(mulhdu)},
    {"addc",        31,   10,   1, 9,  OE_RC(addc)},
    {"mulhwu",      31,   11,   1, 9,  RC(mulhwu)},
    {"subf",        31,   40,   1, 9,  OE_RC(subf)},
    {"mulhd",       31,   73,   1, 9,  RC(mulhd)},
    {"mulhw",       31,   75,   1, 9,  RC(mulhw)},
    {"neg",         31,  104,   1, 9,  OE_RC(neg)},
    {"subfe",       31,  136,   1, 9,  OE_RC(subfe)},
    {"adde",        31,  138,   1, 9,  OE_RC(adde)},
    {"subfze",      31,  200,   1, 9,  OE_RC(subfze)},
    {"addze",       31,  202,   1, 9,  OE_RC(addze)},
    {"subfme",      31,  232,   1, 9,  OE_RC(subfme)},
    {"mulld",       31,  233,   1, 9,  OE_RC(mulld)},
    {"addme",       31,  234,   1, 9,  OE_RC(addme)},
    {"mullw",       31,  235,   1, 9,  OE_RC(mullw)},
    {"add",         31,  266,   1, 9,  OE_RC(add)},
    {"divdeu",      31,  393,   1, 9,  OE_RC(divdeu)},
    {"divweu",      31,  395,   1, 9,  OE_RC(divweu)},
    {"divde",       31,  425,   1, 9,  OE_RC(divde)},
    {"divwe",       31,  427,   1, 9,  OE_RC(divwe)},
    {"divdu",       31,  457,   1, 9,  OE_RC(divdu)},
    {"divwu",       31,  459,   1, 9,  OE_RC(divwu)},
    {"divd",        31,  489,   1, 9,  OE_RC(divd)},
    {"divw",        31,  491,   1, 9,  OE_RC(divw)},

    // XS form (bits 2-10; bit 1 is the sixth shift bit).
    {"sradi",       31,  413,   2, 9,  RC(sradi)},
    {"extswsli",    31,  445,   2, 9,  RC(extswsli)},

    // A form (bits 1-5; bits 6-10 are BC).
    {"isel",        31,   15,   1, 5,  ONE(isel)},

    // X and XFX forms.  addex is listed with CY = 0 (bits 9-10): the other
    // CY values are reserved, and so decode as illegal.  The store-
    // conditionals' extended opcode includes bit 0, which is 1 in all four
    // (the word with bit 0 clear is no instruction).
    {"cmp",         31,    0,   1, 10, ONE(cmp)},
    {"tw",          31,    4,   1, 10, ONE(tw)},
    {"mfcr",        31,   19,   1, 10, ONE(mfcr)},     // and mfocrf (bit 20 set)
    {"lwarx",       31,   20,   1, 10, ONE(lwarx)},
    {"ldx",         31,   21,   1, 10, ONE(ldx)},
    {"icbt",        31,   22,   1, 10, ONE(icbt)},
    {"lwzx",        31,   23,   1, 10, ONE(lwzx)},
    {"slw",         31,   24,   1, 10, RC(slw)},
    {"cntlzw",      31,   26,   1, 10, RC(cntlzw)},
    {"sld",         31,   27,   1, 10, RC(sld)},
    {"and",         31,   28,   1, 10, RC(and)},
    {"cmpl",        31,   32,   1, 10, ONE(cmpl)},
    {"lbarx",       31,   52,   1, 10, ONE(lbarx)},
    {"ldux",        31,   53,   1, 10, ONE(ldux)},
    {"lwzux",       31,   55,   1, 10, ONE(lwzux)},
    {"cntlzd",      31,   58,   1, 10, RC(cntlzd)},
    {"andc",        31,   60,   1, 10, RC(andc)},
    {"td",          31,   68,   1, 10, ONE(td)},
    {"ldarx",       31,   84,   1, 10, ONE(ldarx)},
    {"lbzx",        31,   87,   1, 10, ONE(lbzx)},
    {"lharx",       31,  116,   1, 10, ONE(lharx)},
    {"lbzux",       31,  119,   1, 10, ONE(lbzux)},
    {"popcntb",     31,  122,   1, 10, ONE(popcntb)},
    {"nor",         31,  124,   1, 10, RC(nor)},
    {"setb",        31,  128,   1, 10, ONE(setb)},
    {"mtcrf",       31,  144,   1, 10, ONE(mtcrf)},    // and mtocrf (bit 20 set)
    {"stdx",        31,  149,   1, 10, ONE(stdx)},
    {"stwcx.",      31,  301,   0, 11, ONE(stwcx)},
    {"stwx",        31,  151,   1, 10, ONE(stwx)},
    {"prtyw",       31,  154,   1, 10, ONE(prtyw)},
    {"addex",       31,  170,   1, 10, ONE(addex)},
    {"stdux",       31,  181,   1, 10, ONE(stdux)},
    {"stwux",       31,  183,   1, 10, ONE(stwux)},
    {"prtyd",       31,  186,   1, 10, ONE(prtyd)},
    {"cmprb",       31,  192,   1, 10, ONE(cmprb)},
    {"stdcx.",      31,  429,   0, 11, ONE(stdcx)},
    {"stbx",        31,  215,   1, 10, ONE(stbx)},
    {"cmpeqb",      31,  224,   1, 10, ONE(cmpeqb)},
    {"stbux",       31,  247,   1, 10, ONE(stbux)},
    {"bpermd",      31,  252,   1, 10, ONE(bpermd)},
    {"modud",       31,  265,   1, 10, ONE(modud)},
    {"moduw",       31,  267,   1, 10, ONE(moduw)},
    {"lhzx",        31,  279,   1, 10, ONE(lhzx)},
    {"eqv",         31,  284,   1, 10, RC(eqv)},
    {"lhzux",       31,  311,   1, 10, ONE(lhzux)},
    {"xor",         31,  316,   1, 10, RC(xor)},
    {"mfspr",       31,  339,   1, 10, ONE(mfspr)},
    {"lwax",        31,  341,   1, 10, ONE(lwax)},
    {"lhax",        31,  343,   1, 10, ONE(lhax)},
    {"lwaux",       31,  373,   1, 10, ONE(lwaux)},
    {"lhaux",       31,  375,   1, 10, ONE(lhaux)},
    {"popcntw",     31,  378,   1, 10, ONE(popcntw)},
    {"sthx",        31,  407,   1, 10, ONE(sthx)},
    {"orc",         31,  412,   1, 10, RC(orc)},
    {"sthux",       31,  439,   1, 10, ONE(sthux)},
    {"or",          31,  444,   1, 10, RC(or)},
    {"mtspr",       31,  467,   1, 10, ONE(mtspr)},
    {"nand",        31,  476,   1, 10, RC(nand)},
    {"popcntd",     31,  506,   1, 10, ONE(popcntd)},
    {"cmpb",        31,  508,   1, 10, ONE(cmpb)},
    {"ldbrx",       31,  532,   1, 10, ONE(ldbrx)},
    {"lwbrx",       31,  534,   1, 10, ONE(lwbrx)},
    {"srw",         31,  536,   1, 10, RC(srw)},
    {"cnttzw",      31,  538,   1, 10, RC(cnttzw)},
    {"srd",         31,  539,   1, 10, RC(srd)},
    {"cnttzd",      31,  570,   1, 10, RC(cnttzd)},
    {"sync",        31,  598,   1, 10, ONE(sync)},
    {"stdbrx",      31,  660,   1, 10, ONE(stdbrx)},
    {"stwbrx",      31,  662,   1, 10, ONE(stwbrx)},
    {"stbcx.",      31, 1389,   0, 11, ONE(stbcx)},
    {"sthcx.",      31, 1453,   0, 11, ONE(sthcx)},
    {"modsd",       31,  777,   1, 10, ONE(modsd)},
    {"modsw",       31,  779,   1, 10, ONE(modsw)},
    {"lhbrx",       31,  790,   1, 10, ONE(lhbrx)},
    {"sraw",        31,  792,   1, 10, RC(sraw)},
    {"srad",        31,  794,   1, 10, RC(srad)},
    {"srawi",       31,  824,   1, 10, RC(srawi)},
    {"sthbrx",      31,  918,   1, 10, ONE(sthbrx)},
    {"extsh",       31,  922,   1, 10, RC(extsh)},
    {"extsb",       31,  954,   1, 10, RC(extsb)},
    {"icbi",        31,  982,   1, 10, ONE(icbi)},
    {"extsw",       31,  986,   1, 10, RC(extsw)},

    // DS form.
    {"ld",          58,    0,   0, 2,  ONE(ld)},
    {"ldu",         58,    1,   0, 2,  ONE(ldu)},
    {"lwa",         58,    2,   0, 2,  ONE(lwa)},
    {"std",         62,    0,   0, 2,  ONE(std)},
    {"stdu",        62,    1,   0, 2,  ONE(stdu)},
};
// clang-format on

constexpr size_t NR_ROWS = sizeof rows / sizeof rows[0];

constexpr const selector *selector_of(unsigned primary)
{
    for (const selector &s : selectors)
        if (s.primary == primary)
            return &s;
    return nullptr;
}

constexpr unsigned selector_width(unsigned primary)
{
    const selector *s = selector_of(primary);
    return s ? s->width : 0;
}

constexpr size_t table_slots()
{
    size_t n = 0;
    for (unsigned p = 0; p < 64; p++)
        n += size_t{1} << selector_width(p);
    return n;
}

constexpr size_t NR_SLOTS = table_slots();

// Where the slots of one primary opcode start, and how a word's selector
// bits index them.
struct primary_entry {
    uint16_t offset;
    uint8_t shift;
    uint16_t mask;
};

// Slots hold small handler numbers rather than pointers, which keeps the
// tables within a few kilobytes of cache: number 0 is the illegal word,
// 1 + 4 * row + form the handler of one form of a row.
constexpr size_t NR_HANDLERS = 1 + 4 * NR_ROWS;
constexpr uint16_t ILLEGAL = 0;

struct decode_tables {
    std::array<primary_entry, 64> primary;
    std::array<uint16_t, NR_SLOTS> handler;
    std::array<exec_fn, NR_HANDLERS> fn;
    bool well_formed; // every row fits its selector and no two rows share a slot
};

// The form of selector value i: its Rc and OE bits, where the selector
// covers bits 0 and 10.
constexpr unsigned form_of(unsigned i, unsigned sel_lo, unsigned sel_width)
{
    auto word_bit = [&](unsigned bit) {
        return bit >= sel_lo && bit < sel_lo + sel_width ? (i >> (bit - sel_lo)) & 1 : 0;
    };
    return word_bit(10) * OE_FORM | word_bit(0) * RC_FORM;
}

constexpr decode_tables build_tables()
{
    decode_tables t{};
    t.well_formed = true;
    size_t offset = 0;
    for (unsigned p = 0; p < 64; p++) {
        const selector *s = selector_of(p);
        unsigned width = s ? s->width : 0;
        t.primary[p] = {static_cast<uint16_t>(offset), static_cast<uint8_t>(s ? s->lo : 0),
                        static_cast<uint16_t>((1u << width) - 1)};
        offset += size_t{1} << width;
    }
    for (size_t i = 0; i < NR_SLOTS; i++)
        t.handler[i] = ILLEGAL;
    t.fn[ILLEGAL] = exec_illegal;
    for (size_t n = 0; n < NR_ROWS; n++)
        for (unsigned f = 0; f < 4; f++)
            t.fn[1 + 4 * n + f] = rows[n].fn[f];
    for (size_t n = 0; n < NR_ROWS; n++) {
        const row &r = rows[n];
        const selector *s = r.primary < 64 ? selector_of(r.primary) : nullptr;
        unsigned sel_lo = s ? s->lo : 0, sel_width = s ? s->width : 0;
        // The row's bits must lie inside the selector.
        if (r.primary >= 64 || r.lo < sel_lo ||
            r.lo + r.width > sel_lo + sel_width || r.ext >= (1u << r.width)) {
            t.well_formed = false;
            continue;
        }
        unsigned shift = r.lo - sel_lo;
        unsigned row_mask = (1u << r.width) - 1;
        for (unsigned i = 0; i < (1u << sel_width); i++) {
            if (((i >> shift) & row_mask) != r.ext)
                continue;
            size_t slot = t.primary[r.primary].offset + i;
            if (t.handler[slot] != ILLEGAL)
                t.well_formed = false;
            t.handler[slot] = static_cast<uint16_t>(1 + 4 * n + form_of(i, sel_lo, sel_width));
        }
    }
    return t;
}

constexpr decode_tables tables = build_tables();
static_assert(tables.well_formed, "a decode row lies outside its selector or overlaps another");

#undef ONE
#undef RC
#undef OE_RC

inline unsigned handler_of(uint32_t w)
{
    const primary_entry &p = tables.primary[w >> 26];
    return tables.handler[p.offset + ((w >> p.shift) & p.mask)];
}

inline exec_fn decode(uint32_t w) { return tables.fn[handler_of(w)]; }

constexpr stop_reason stop_of(flow f)
{
    switch (f) {
    case flow::illegal:
        return stop_reason::illegal;
    case flow::trap:
        return stop_reason::trap;
    case flow::storage:
        return stop_reason::storage;
    case flow::alignment:
        return stop_reason::alignment;
    default:
        return stop_reason::none;
    }
}

constexpr bool completed(flow f) { return f <= flow::jump; }

} // namespace

} // namespace detail

const char *insn_name(uint32_t word)
{
    unsigned h = detail::handler_of(word);
    return h == detail::ILLEGAL ? nullptr : detail::rows[(h - 1) / 4].name;
}

step_result step(cpu &c)
{
    step_result r{};
    uint64_t pc = c.pc;
    r.addr = pc;
    uint64_t word;
    if (!detail::load(c, pc, 4, word)) {
        r.stop = stop_reason::storage;
        r.data_addr = pc;
        return r;
    }
    uint32_t w = static_cast<uint32_t>(word);
    r.word = w;
    c.pc = pc + 4;
    detail::flow f = detail::decode(w)(c, w, r);
    if (!detail::completed(f)) {
        c.pc = pc;
        r.store_len = 0;
        r.load_len = 0;
        r.stop = detail::stop_of(f);
        return r;
    }
    c.count++;
    r.stop = stop_reason::none;
    return r;
}

namespace {

step_result finished(stop_reason why, uint64_t pc)
{
    step_result r{};
    r.stop = why;
    r.addr = pc;
    return r;
}

// A run of consecutive words, fetched and decoded ahead of their execution,
// in a loop of its own, so that little work stands between one handler and
// the next.  The block is dropped when the code
// leaves it or a store writes into it.
struct decoded_block {
    static constexpr size_t WORDS = 128;
    uint64_t base = 0;
    uint64_t bytes = 0; // 4 * the words decoded, 0 when empty
    std::array<uint32_t, WORDS> word;
    std::array<detail::exec_fn, WORDS> fn;

    // Decodes from pc to the end of its region or WORDS words; false when
    // pc itself cannot be fetched as one word from one region.
    bool fill(const cpu &c, uint64_t pc)
    {
        const region *m = detail::find_region(c, pc, 4);
        bytes = 0;
        if (!m)
            return false;
        uint64_t off = pc - m->base;
        size_t n = static_cast<size_t>(std::min<uint64_t>(WORDS, (m->size - off) / 4));
        for (size_t i = 0; i < n; i++) {
            word[i] = static_cast<uint32_t>(detail::get_le(m->bytes + off + 4 * i, 4));
            fn[i] = detail::decode(word[i]);
        }
        base = pc;
        bytes = 4 * n;
        return true;
    }

    bool overlaps(uint64_t addr, uint64_t len) const
    {
        return addr - base < bytes || base - addr < len;
    }

    // The word of pc, or -1 when pc is not in the block.
    ptrdiff_t index_of(uint64_t pc) const
    {
        uint64_t off = pc - base;
        return off < bytes && (off & 3) == 0 ? static_cast<ptrdiff_t>(off / 4) : -1;
    }
};

} // namespace

// The same as calling step() in a loop, but with the fetch and decode taken
// out of the loop (decoded_block), and the loop's own work kept short: the
// next word is assumed to follow, and the handler's report tells when not.
step_result run(cpu &c, uint64_t max_steps, uint64_t stop_pc)
{
    decoded_block block;
    step_result r{};
    uint64_t pc = c.pc;
    size_t i = 0;            // pc's word in the block (the block is empty at first)
    uint64_t count = c.count; // kept here, and stored back on every way out
    const uint64_t last = count + max_steps;
    for (;;) {
        if (pc == stop_pc || count == last) {
            c.count = count;
            return finished(pc == stop_pc ? stop_reason::none : stop_reason::limit, pc);
        }
        if (4 * i >= block.bytes) {
            if (!block.fill(c, pc)) {
                c.count = count;
                r = step(c); // a fetch fault, or a word across two regions
                if (r.stop != stop_reason::none)
                    return r;
                count = c.count;
                pc = c.pc;
                continue;
            }
            i = 0;
        }
        uint32_t w = block.word[i];
        c.pc = pc + 4;
        detail::flow f = block.fn[i](c, w, r);
        if (f == detail::flow::next) {
            count++;
            pc += 4;
            i++;
            continue;
        }
        if (!detail::completed(f)) {
            c.pc = pc;
            c.count = count;
            r.addr = pc;
            r.word = w;
            r.store_len = 0;
            r.stop = detail::stop_of(f);
            return r;
        }
        count++;
        if (f == detail::flow::stored) {
            pc += 4;
            i++;
            if (block.overlaps(r.store_addr, r.store_len))
                block.bytes = 0; // the code changed: decode again from pc
            r.store_len = 0;
        } else { // a taken branch
            pc = c.pc;
            ptrdiff_t k = block.index_of(pc);
            if (k >= 0) {
                i = static_cast<size_t>(k);
            } else {
                block.bytes = 0;
                i = 0;
            }
        }
    }
}

} // namespace model
