// The decode tables, built at compile time from the instruction table
// (insn_table.h), and the fetch-decode-execute loop.
//
// A word is decoded by its primary opcode (bits 26-31) and, for the
// primaries that need one, a selector: the bits, from bit 0 up, that tell
// the rows of one primary apart.  They are the extended-opcode and fixed bits
// of its rows' formats below bit 16, and the record bit (bit 0) and the OE
// bit (bit 10) where a row has a handler for each form, so that the lookup
// lands on the instantiation for the word's form.  A row whose extended
// opcode is narrower than the selector matches every value of the remaining
// selector bits (the sixth shift bit of sradi, the BC field of isel).
// Reserved fields are never part of the decode, so a word with reserved bits
// set runs as the word without them.
//
// Rows may also differ in a fixed bit above the selector (mfcr and mfocrf,
// mtcrf and mtocrf, by bit 20).  Such a group shares its selector slots: the
// slots name the group's first row, and the decode of a word (done once per
// word, before its execution) and the row lookup go on to the row whose bit
// matches.
#include <algorithm>
#include <array>
#include <bit>
#include <span>

#include "generate.h"
#include "model/insn_table.h"

namespace model {

namespace detail {

flow exec_illegal(cpu &, uint32_t, step_result &) { return flow::illegal; }

namespace {

using namespace fmt;

constexpr size_t NR_ROWS = insn_table.size();
constexpr size_t NO_ROW = NR_ROWS;

// The bits that identify a row's instruction, and their values.
struct ident {
    uint32_t mask;
    uint32_t bits;
};

constexpr ident ident_of(const insn_row &r)
{
    const format_info &f = format_of(r.format);
    xo_field x = xo_field_of(f.xo);
    return {opcode_mask(f), static_cast<uint32_t>(r.primary) << 26 |
                                static_cast<uint32_t>(r.xo) << x.shift | f.fixed_bits};
}

constexpr std::array<ident, NR_ROWS> idents = [] {
    std::array<ident, NR_ROWS> a{};
    for (size_t i = 0; i < NR_ROWS; i++)
        a[i] = ident_of(insn_table[i]);
    return a;
}();

// No word matches two rows, and every primary and extended opcode fits its
// field.
constexpr bool rows_are_distinct()
{
    for (size_t i = 0; i < NR_ROWS; i++) {
        const insn_row &r = insn_table[i];
        if (r.primary > 63 || (r.xo & ~xo_field_of(format_of(r.format).xo).mask) != 0)
            return false;
        for (size_t j = i + 1; j < NR_ROWS; j++)
            if (((idents[i].bits ^ idents[j].bits) & idents[i].mask & idents[j].mask) == 0)
                return false;
    }
    return true;
}
static_assert(rows_are_distinct(), "two rows of the instruction table match the same word");

// Whether a row has a handler for each record form, for each OE form.
constexpr bool has_rc_forms(const insn_row &r) { return (r.exec.own & RC_FORM) != 0; }
constexpr bool has_oe_forms(const insn_row &r) { return (r.exec.own & OE_FORM) != 0; }

// The handler column matches the format: RC where it has a record bit, OE_RC
// where it has an OE bit too, ONE otherwise.
constexpr bool handlers_match_formats()
{
    for (const insn_row &r : insn_table) {
        uint8_t s = format_of(r.format).suffixes;
        if (has_rc_forms(r) != ((s & rc) != 0) || has_oe_forms(r) != ((s & oe) != 0))
            return false;
    }
    return true;
}
static_assert(handlers_match_formats(), "a handler column does not match its row's format");

constexpr uint32_t SELECTOR_RANGE = 0xffff; // selectors lie below bit 16
constexpr uint32_t PRIMARY_BITS = 0xfc000000u;

// A row's bits in the selector of its primary: its opcode bits there, and
// the record and OE bits where it has a handler for each form.
constexpr uint32_t selector_bits(const insn_row &r, const ident &id)
{
    return (id.mask & SELECTOR_RANGE) | (has_rc_forms(r) ? 1u : 0) |
           (has_oe_forms(r) ? 1u << 10 : 0);
}

// The bits that select among the rows of one primary opcode.
struct selector {
    uint8_t lo;
    uint8_t width;
};

constexpr std::array<selector, 64> selectors = [] {
    std::array<uint32_t, 64> bits{};
    for (size_t i = 0; i < NR_ROWS; i++)
        bits[insn_table[i].primary & 63] |= selector_bits(insn_table[i], idents[i]);
    std::array<selector, 64> s{};
    for (unsigned p = 0; p < 64; p++)
        if (bits[p] != 0) {
            unsigned lo = static_cast<unsigned>(std::countr_zero(bits[p]));
            unsigned hi = 31 - static_cast<unsigned>(std::countl_zero(bits[p]));
            s[p] = {static_cast<uint8_t>(lo), static_cast<uint8_t>(hi - lo + 1)};
        }
    return s;
}();

constexpr uint32_t selector_mask(unsigned primary)
{
    const selector &s = selectors[primary];
    return ((1u << s.width) - 1) << s.lo;
}

// A row's fixed bits above its primary's selector: the bits by which rows
// that share selector slots differ.
constexpr uint32_t group_mask(size_t n)
{
    return idents[n].mask & ~PRIMARY_BITS & ~selector_mask(insn_table[n].primary);
}

constexpr size_t table_slots()
{
    size_t n = 0;
    for (const selector &s : selectors)
        n += size_t{1} << s.width;
    return n;
}

constexpr size_t NR_SLOTS = table_slots();
static_assert(NR_SLOTS <= 4096, "a selector is wider than the decode tables should be");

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
    // The next row of a group that shares slots, NO_ROW after the last.
    std::array<uint16_t, NR_ROWS> next_in_group;
    // Every row fits its selector, and rows share a slot only as a complete
    // group: the same selector bits and forms, every value of the same bits
    // above the selector.
    bool well_formed;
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

// Adds row n to the group of row `head`, unless it is there already.
constexpr bool join_group(decode_tables &t, size_t head, size_t n)
{
    const insn_row &a = insn_table[head], &b = insn_table[n];
    uint32_t sel = selector_mask(a.primary & 63);
    if (a.primary != b.primary || a.exec.own != b.exec.own || group_mask(head) == 0 ||
        group_mask(head) != group_mask(n) || (idents[head].mask & sel) != (idents[n].mask & sel) ||
        (idents[head].bits & sel) != (idents[n].bits & sel))
        return false;
    size_t last = head;
    for (size_t k = head; k != NO_ROW; k = t.next_in_group[k]) {
        if (k == n)
            return true;
        last = k;
    }
    t.next_in_group[last] = static_cast<uint16_t>(n);
    return true;
}

constexpr size_t group_size(const decode_tables &t, size_t head)
{
    size_t n = 0;
    for (size_t k = head; k != NO_ROW; k = t.next_in_group[k])
        n++;
    return n;
}

constexpr decode_tables build_tables()
{
    decode_tables t{};
    t.well_formed = true;
    size_t offset = 0;
    for (unsigned p = 0; p < 64; p++) {
        const selector &s = selectors[p];
        t.primary[p] = {static_cast<uint16_t>(offset), s.lo,
                        static_cast<uint16_t>((1u << s.width) - 1)};
        offset += size_t{1} << s.width;
    }
    for (size_t i = 0; i < NR_SLOTS; i++)
        t.handler[i] = ILLEGAL;
    for (size_t n = 0; n < NR_ROWS; n++)
        t.next_in_group[n] = static_cast<uint16_t>(NO_ROW);
    for (size_t n = 0; n < NR_ROWS; n++) {
        const insn_row &r = insn_table[n];
        const selector &s = selectors[r.primary & 63];
        // The row's bits within the selector, and their values.
        uint32_t mask = (idents[n].mask & selector_mask(r.primary & 63)) >> s.lo;
        uint32_t bits = (idents[n].bits & selector_mask(r.primary & 63)) >> s.lo;
        if ((idents[n].mask & SELECTOR_RANGE & ~selector_mask(r.primary & 63)) != 0) {
            t.well_formed = false;
            continue;
        }
        for (unsigned i = 0; i < (1u << s.width); i++) {
            if ((i & mask) != bits)
                continue;
            size_t slot = t.primary[r.primary].offset + i;
            uint16_t h = static_cast<uint16_t>(1 + 4 * n + form_of(i, s.lo, s.width));
            if (t.handler[slot] == ILLEGAL)
                t.handler[slot] = h;
            else if (!join_group(t, (t.handler[slot] - 1) / 4, n))
                t.well_formed = false;
        }
    }
    // Each group holds a row for every value of its bits (the rows are
    // distinct, so their values differ).
    for (size_t n = 0; n < NR_ROWS; n++)
        if (group_mask(n) != 0 &&
            group_size(t, n) > size_t{1} << std::popcount(group_mask(n)))
            t.well_formed = false;
    for (size_t i = 0; i < NR_SLOTS; i++) {
        if (t.handler[i] == ILLEGAL)
            continue;
        size_t head = (t.handler[i] - 1) / 4;
        if (group_mask(head) != 0 &&
            group_size(t, head) != size_t{1} << std::popcount(group_mask(head)))
            t.well_formed = false;
    }
    return t;
}

constexpr decode_tables tables = build_tables();
static_assert(tables.well_formed,
              "a row lies outside its selector, or rows share slots without forming a group");

constexpr unsigned handler_of(uint32_t w)
{
    const primary_entry &p = tables.primary[w >> 26];
    return tables.handler[p.offset + ((w >> p.shift) & p.mask)];
}

// The row of group member n (or of a row without a group) that matches w.
constexpr size_t in_group(size_t n, uint32_t w)
{
    while (n != NO_ROW && (w & group_mask(n)) != (idents[n].bits & group_mask(n)))
        n = tables.next_in_group[n];
    return n;
}

// The row that matches w, or NO_ROW.
constexpr size_t row_of(uint32_t w)
{
    unsigned h = handler_of(w);
    return h == ILLEGAL ? NO_ROW : in_group((h - 1) / 4, w);
}

// ---- Handler numbers ----
//
// Handlers are numbered as the decode tables number them (ILLEGAL, then
// 1 + 4 * row + form).  The forms that a row has no handler of its own for
// share the handler for form 0 or RC_FORM: the canonical number, to which
// both step() and run() decode a word.

constexpr exec_fn handler_fn(size_t k)
{
    return k == ILLEGAL || k >= NR_HANDLERS ? exec_illegal
                                            : insn_table[(k - 1) / 4].exec.fn[(k - 1) % 4];
}

constexpr unsigned canonical(size_t row, unsigned form)
{
    return static_cast<unsigned>(1 + 4 * row + (form & insn_table[row].exec.own));
}

constexpr bool is_canonical(size_t k)
{
    return k == ILLEGAL || (k < NR_HANDLERS && canonical((k - 1) / 4, (k - 1) % 4) == k);
}

// The canonical handler number of a word: its row resolved within a group
// that shares slots.
constexpr unsigned canonical_handler(uint32_t w)
{
    unsigned h = handler_of(w);
    if (h == ILLEGAL)
        return ILLEGAL;
    size_t n = (h - 1) / 4;
    if (group_mask(n) != 0)
        n = in_group(n, w);
    return canonical(n, (h - 1) % 4);
}

// What a block is filled from: for each decode slot, the canonical number of
// its handler, or IN_GROUP where rows share the slot (resolved by
// canonical_handler), and for each primary opcode where its slots start and
// how a word's selector bits index them.
constexpr uint16_t IN_GROUP = 0x8000;
static_assert(NR_HANDLERS < IN_GROUP);

struct fill_tables {
    std::array<uint32_t, 64> primary; // offset << 16 | mask << 5 | shift
    std::array<uint16_t, NR_SLOTS> slot;
};

constexpr fill_tables fill = [] {
    fill_tables t{};
    for (unsigned p = 0; p < 64; p++) {
        const primary_entry &e = tables.primary[p];
        t.primary[p] = static_cast<uint32_t>(e.offset) << 16 | static_cast<uint32_t>(e.mask) << 5 | e.shift;
    }
    for (size_t i = 0; i < NR_SLOTS; i++) {
        unsigned h = tables.handler[i];
        size_t n = (h - 1) / 4;
        t.slot[i] = h == ILLEGAL         ? ILLEGAL
                    : group_mask(n) != 0 ? IN_GROUP
                                         : static_cast<uint16_t>(canonical(n, (h - 1) % 4));
    }
    return t;
}();
static_assert(NR_SLOTS <= 0xffff && std::all_of(tables.primary.begin(), tables.primary.end(),
                                                [](const primary_entry &e) {
                                                    return e.shift < 32 && e.mask < 2048;
                                                }));

// canonical_handler(w), by one look-up in most cases.
inline unsigned fill_handler(uint32_t w)
{
    uint32_t p = fill.primary[w >> 26];
    unsigned h = fill.slot[(p >> 16) + ((w >> (p & 31)) & ((p >> 5) & 0x7ff))];
    return h == IN_GROUP ? canonical_handler(w) : h;
}

// What the model tells of each row.
constexpr std::array<insn_info, NR_ROWS> insn_infos = [] {
    std::array<insn_info, NR_ROWS> a{};
    for (size_t n = 0; n < NR_ROWS; n++)
        a[n] = {insn_table[n].mnemonic, insn_table[n].primary, insn_table[n].xo,
                insn_table[n].format, insn_table[n].implied, insn_table[n].facts};
    return a;
}();

// The bits above the selectors by which grouped rows differ.
constexpr uint32_t all_group_bits()
{
    uint32_t m = 0;
    for (size_t n = 0; n < NR_ROWS; n++)
        m |= group_mask(n);
    return m;
}

// Every word a template of the generator makes reaches one row, whatever its
// random bits: all values of the mask bits that take part in the decode
// (those in the selector and those that tell grouped rows apart) are tried.
constexpr bool template_decodes(uint32_t opcode, uint32_t mask)
{
    uint32_t decoding = mask & (selector_mask(opcode >> 26) | all_group_bits());
    size_t first = row_of(opcode);
    if (first == NO_ROW)
        return false;
    uint32_t sub = 0;
    do {
        if (row_of(opcode | sub) != first)
            return false;
        sub = (sub - decoding) & decoding;
    } while (sub != 0);
    return true;
}

constexpr bool pool_decodes()
{
    for (const insn &i : insns_at_start)
        if (!template_decodes(i.opcode, i.mask))
            return false;
    for (const ldst_insn &l : ldst_insns)
        if (!template_decodes(l.opcode, l.mask))
            return false;
    return true;
}
static_assert(pool_decodes(), "a template of the pool does not decode to one row of the table");

// The fixed words of every test case decode too.
constexpr bool fixed_words_decode()
{
    for (auto words : {std::span<const uint32_t>(prolog1), std::span<const uint32_t>(prolog2),
                       std::span<const uint32_t>(epilog1), std::span<const uint32_t>(epilog2)})
        for (uint32_t w : words)
            if (row_of(w) == NO_ROW)
                return false;
    return row_of(NOP_INSN) != NO_ROW && row_of(TRAP_INSN) != NO_ROW;
}
static_assert(fixed_words_decode(), "a word of the entry or exit code does not decode");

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

const insn_info *lookup(uint32_t word)
{
    size_t n = detail::row_of(word);
    return n == detail::NO_ROW ? nullptr : &detail::insn_infos[n];
}

std::span<const insn_info> insn_rows() { return detail::insn_infos; }

const char *insn_name(uint32_t word)
{
    const insn_info *i = lookup(word);
    return i ? i->mnemonic : nullptr;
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
    detail::flow f = detail::handler_fn(detail::fill_handler(w))(c, w, r);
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

} // namespace

namespace detail {

namespace {

// ---- The dispatch of run() ----
//
// run() executes pre-decoded records: for each word of a run of consecutive
// words (a block), the word and the address of the code in run() that
// executes it.  That code is the handler of the word's row and form (inlined
// where the compiler inlines it, else a direct call), followed by the
// dispatch of the next record, so that each handler ends in its own indirect
// jump, whose target was read one dispatch earlier (TW_NEXT).  The records
// hold the canonical handler numbers that step() decodes to, from the same
// tables.
template <size_t K>
[[gnu::always_inline]] inline flow exec_at(cpu &c, uint32_t w, step_result &r)
{
    constexpr exec_fn f = handler_fn(K);
    return f(c, w, r);
}

constexpr size_t BLOCK_WORDS = 512;

// Up to 1024 handler numbers; more rows need a longer list of labels below.
static_assert(NR_HANDLERS <= 1024, "more handlers than run() has labels for");

} // namespace

} // namespace detail

// The same as calling step() in a loop until pc == stop_pc or max_steps
// instructions have executed.  Within a block, the record at a bound (the
// end of the block, stop_pc's word or the last step allowed, whichever comes
// first) leads out of the dispatch; a taken branch, a store into the block
// and the end of the bound go through `resume`, which checks the stop
// conditions and places the next block.
step_result run(cpu &c, uint64_t max_steps, uint64_t stop_pc)
{
    using namespace detail;

    struct record {
        const void *target;
        uint32_t word;
    };

#define TW_R16(M, p) M(p##0) M(p##1) M(p##2) M(p##3) M(p##4) M(p##5) M(p##6) M(p##7) \
    M(p##8) M(p##9) M(p##a) M(p##b) M(p##c) M(p##d) M(p##e) M(p##f)
#define TW_R256(M, p) TW_R16(M, p##0) TW_R16(M, p##1) TW_R16(M, p##2) TW_R16(M, p##3) \
    TW_R16(M, p##4) TW_R16(M, p##5) TW_R16(M, p##6) TW_R16(M, p##7) TW_R16(M, p##8) \
    TW_R16(M, p##9) TW_R16(M, p##a) TW_R16(M, p##b) TW_R16(M, p##c) TW_R16(M, p##d) \
    TW_R16(M, p##e) TW_R16(M, p##f)
#define TW_R1024(M) TW_R256(M, 0x0) TW_R256(M, 0x1) TW_R256(M, 0x2) TW_R256(M, 0x3)
#define TW_ADDRESS(K) &&handler_##K,

    static const void *const targets[] = {TW_R1024(TW_ADDRESS)};

    // Two records more than a block holds: the bound's record (which may be
    // the one after the last word) jumps to end_of_bound, and the dispatch
    // reads the record after the one it jumps to (see TW_NEXT).
    std::array<record, BLOCK_WORDS + 2> block;
    uint64_t base = 0;       // the address of block[0]
    size_t nwords = 0;       // records in the block
    const record *cur = nullptr, *seg = nullptr;
    record *bound = nullptr;      // its target replaced by end_of_bound's
    const void *bound_target = nullptr; // the target it had
    const void *target = nullptr; // cur->target, read one dispatch ahead
    uint64_t npc = 0;        // the address after cur's word
    uint64_t count = c.count; // instructions executed before seg
    const uint64_t last = count + max_steps;
    uint32_t w = 0;
    flow f = flow::next;
    step_result r{};
    uint64_t pc = c.pc;

// The jump's target is read one dispatch ahead, so that it is in a register
// when the jump is reached: the jump is mispredicted for most words, and it
// can resolve (and the processor fetch the right handler) only once its
// target is known.  The bound's record leads to end_of_bound, so the
// dispatch has no test of its own.
#define TW_NEXT()                                                                                 \
    do {                                                                                          \
        w = cur->word;                                                                            \
        c.pc = npc;                                                                               \
        const void *t = target;                                                                   \
        target = cur[1].target;                                                                   \
        goto *t;                                                                                  \
    } while (0)

resume: // pc is the next instruction, count the instructions executed
    if (pc == stop_pc || count == last) {
        c.pc = pc;
        c.count = count;
        return finished(pc == stop_pc ? stop_reason::none : stop_reason::limit, pc);
    }
    if (pc - base >= 4 * nwords || ((pc - base) & 3) != 0) {
        const region *m = find_region(c, pc, 4);
        if (!m) { // a fetch fault, or a word across two regions
            c.pc = pc;
            c.count = count;
            r = step(c);
            if (r.stop != stop_reason::none)
                return r;
            count = c.count;
            pc = c.pc;
            nwords = 0;
            goto resume;
        }
        uint64_t off = pc - m->base;
        size_t n = static_cast<size_t>(std::min<uint64_t>(BLOCK_WORDS, (m->size - off) / 4));
        const uint8_t *bytes = m->bytes + off;
        for (size_t k = 0; k < n; k++) {
            uint32_t word = static_cast<uint32_t>(get_le(bytes + 4 * k, 4));
            unsigned h = fill_handler(word);
            block[k] = {targets[h], word};
        }
        block[n] = {nullptr, 0}; // read ahead, never run
        block[n + 1] = {nullptr, 0};
        base = pc;
        nwords = n;
    }
    {
        size_t i = static_cast<size_t>((pc - base) / 4);
        size_t end = nwords;
        uint64_t stop_off = stop_pc - base;
        if (stop_off < 4 * nwords && (stop_off & 3) == 0 && stop_off / 4 > i)
            end = static_cast<size_t>(stop_off / 4);
        uint64_t steps_left = last - count;
        if (steps_left < end - i)
            end = i + static_cast<size_t>(steps_left);
        cur = seg = &block[i];
        bound = &block[end];
        bound_target = bound->target;
        bound->target = &&end_of_bound;
        target = cur->target;
        npc = pc + 4;
    }
    TW_NEXT();

#define TW_HANDLER(K)                                                                             \
    handler_##K:                                                                                  \
    if constexpr (!is_canonical(K))                                                               \
        __builtin_unreachable();                                                                  \
    f = exec_at<K>(c, w, r);                                                                      \
    if (f != flow::next)                                                                          \
        goto other_flow;                                                                          \
    cur++;                                                                                        \
    npc += 4;                                                                                     \
    TW_NEXT();

    TW_R1024(TW_HANDLER)

other_flow:
    bound->target = bound_target;
    pc = npc - 4;
    if (!completed(f)) {
        c.pc = pc;
        c.count = count + static_cast<uint64_t>(cur - seg);
        r.addr = pc;
        r.word = w;
        r.store_len = 0;
        r.stop = stop_of(f);
        return r;
    }
    cur++;
    count += static_cast<uint64_t>(cur - seg);
    if (f == flow::stored) {
        pc += 4;
        uint64_t bytes = 4 * nwords;
        if (r.store_addr - base < bytes || base - r.store_addr < r.store_len)
            nwords = 0; // the code changed: decode again from pc
        r.store_len = 0;
    } else { // a taken branch
        pc = c.pc;
    }
    goto resume;

end_of_bound:
    bound->target = bound_target;
    count += static_cast<uint64_t>(cur - seg);
    pc = npc - 4;
    goto resume;

#undef TW_HANDLER
#undef TW_NEXT
#undef TW_ADDRESS
#undef TW_R1024
#undef TW_R256
#undef TW_R16
}

} // namespace model
