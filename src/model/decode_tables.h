// The decode tables, built at compile time from the instruction table
// (insn_table.h): decode.cpp runs the model on them, and the generator's
// pool is checked against them at compile time (gen/pool_check.cpp).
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
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <span>

#include "model/insn_table.h"

namespace model::detail {

flow exec_illegal(cpu &, uint32_t, step_result &);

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

} // namespace

} // namespace model::detail
