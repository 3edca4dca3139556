// The instruction table without its handlers: each row's mnemonic, opcode,
// format, forms, implied inputs and facts, as the generator, the stubs and
// coverage read them, and an encoder that builds instruction words from a
// row and its operand values, placing each operand where the row's format
// says.  The rows are those of insn_list.h, as in the model's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <array>
#include <utility>

#include "base/check.h"

#include "model/formats.h"
#include "model/model.h"

namespace model {

// The forms an instruction has besides its base form, as the handler
// column gives them.
enum : uint8_t {
    HAS_RC = 1, // a record form (Rc, bit 0)
    HAS_OE = 2, // an overflow form (OE, bit 10)
};

struct insn_code {
    const char *mnemonic;
    uint8_t primary;
    uint16_t xo;
    insn_format format;
    uint8_t forms;   // HAS_RC, HAS_OE
    uint8_t implied; // implied_input bits
    uint32_t facts;  // insn_fact bits
};

#define ONE(fn) 0
#define RC(fn) HAS_RC
#define OE_RC(fn) (HAS_OE | HAS_RC)
#define INSN(mnemonic, primary, xo, format, handlers, implied, facts) \
    {mnemonic, primary, xo, insn_format::format, handlers, implied, facts},
inline constexpr insn_code insn_codes[] = {
#include "model/insn_list.h"
};
#undef INSN
#undef ONE
#undef RC
#undef OE_RC

inline constexpr size_t NR_INSN_CODES = sizeof insn_codes / sizeof insn_codes[0];

// Reached only when a mnemonic names no row: not a constant expression, so
// the compiler rejects the call that names it.
size_t no_row_is_named(std::string_view mnemonic);
// The same for a form that the row's format does not have.
uint32_t form_is_not_allowed(std::string_view mnemonic);

// The row of a mnemonic, or NR_INSN_CODES.
constexpr size_t code_row_of(std::string_view mnemonic)
{
    for (size_t i = 0; i < NR_INSN_CODES; i++)
        if (mnemonic == insn_codes[i].mnemonic)
            return i;
    return NR_INSN_CODES;
}

// The row of a mnemonic, at compile time.
consteval size_t code_row(std::string_view mnemonic)
{
    size_t i = code_row_of(mnemonic);
    return i < NR_INSN_CODES ? i : no_row_is_named(mnemonic);
}

consteval const insn_code &code_of(std::string_view mnemonic) { return insn_codes[code_row(mnemonic)]; }

// Form bits of a word, as they lie in it.
inline constexpr uint32_t FORM_RC = 1;       // Rc: the record form
inline constexpr uint32_t FORM_LK = 1;       // LK: a branch that links
inline constexpr uint32_t FORM_AA = 2;       // AA: an absolute branch target
inline constexpr uint32_t FORM_OE = 1u << 10; // OE: the overflow form

// A row's opcode bits: primary opcode, extended opcode and fixed bits.
constexpr uint32_t opcode_word(const insn_code &c)
{
    const fmt::format_info &f = fmt::format_of(c.format);
    fmt::xo_field x = fmt::xo_field_of(f.xo);
    return static_cast<uint32_t>(c.primary) << 26 | static_cast<uint32_t>(c.xo) << x.shift | f.fixed_bits;
}

// A row's word bits that are not its opcode nor its form bits: its operands
// and its reserved bits.
constexpr uint32_t free_bits(const insn_code &c)
{
    const fmt::format_info &f = fmt::format_of(c.format);
    return ~fmt::opcode_mask(f) & ~fmt::suffix_bits(f.suffixes);
}

// The form bits a row's format allows.
constexpr uint32_t form_bits(const insn_code &c)
{
    const fmt::format_info &f = fmt::format_of(c.format);
    return fmt::suffix_bits(f.suffixes);
}

// A D- or DS-form access: RT (RS for a store), a byte displacement and RA.
// The displacement keeps the bits of disp_mask: 0xffff (D form), 0xfffc
// (DS form, whose two low bits belong to the opcode).
constexpr uint32_t d_access(uint32_t opcode, unsigned rt, int64_t disp, unsigned ra, uint32_t disp_mask)
{
    return opcode | (rt & 31u) << 21 | (ra & 31u) << 16 | (static_cast<uint32_t>(disp) & disp_mask);
}

// An operand's bits for value v (for disp: the displacement, with RA the
// next value).
constexpr uint32_t operand_word(fmt::operand o, int64_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    switch (o.kind) {
    case fmt::opk::none:
    case fmt::opk::minus1:
        return 0;
    case fmt::opk::spr:
        return (u & 31u) << 16 | ((u >> 5) & 31u) << 11;
    case fmt::opk::sh6:
        return (u & 31u) << 11 | ((u >> 5) & 1u) << 1;
    case fmt::opk::dx:
        return (u & 0xffc0u) | ((u >> 1) & 31u) << 16 | (u & 1u);
    case fmt::opk::mb6:
        return (u & 31u) << 6 | ((u >> 5) & 1u) << 5;
    case fmt::opk::disp:
    case fmt::opk::bd:
    case fmt::opk::li:
        return u & fmt::field_mask(o.shift, o.width); // a byte offset
    default:
        return (u & ((1u << o.width) - 1)) << o.shift;
    }
}

// Where one operand value goes in a word: its bits under m1 shifted up by
// d1, and its bits from s2 under m2 shifted up by d2 (the second part for
// the split fields: SPR, the 6-bit SH and MB), and from s3 under m3 shifted
// up by d3 (the third part of addpcis' D).
struct value_slot {
    uint32_t m1 = 0;
    uint8_t d1 = 0;
    uint8_t s2 = 0;
    uint32_t m2 = 0;
    uint8_t d2 = 0;
    uint8_t s3 = 0;
    uint32_t m3 = 0;
    uint8_t d3 = 0;
};

constexpr uint32_t place(value_slot s, int64_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    return (u & s.m1) << s.d1 | ((u >> s.s2) & s.m2) << s.d2 | ((u >> s.s3) & s.m3) << s.d3;
}

inline constexpr size_t MAX_VALUES = 6; // a disp operand takes two

// The value slots of a format, in operand order: a disp operand takes the
// displacement, then RA.
constexpr std::array<value_slot, MAX_VALUES> slots_of(insn_format format)
{
    std::array<value_slot, MAX_VALUES> a{};
    size_t k = 0;
    for (fmt::operand o : fmt::format_of(format).ops) {
        switch (o.kind) {
        case fmt::opk::none:
        case fmt::opk::minus1:
            break;
        case fmt::opk::spr:
            a[k++] = {31, 16, 5, 31, 11};
            break;
        case fmt::opk::sh6:
            a[k++] = {31, 11, 5, 1, 1};
            break;
        case fmt::opk::mb6:
            a[k++] = {31, 6, 5, 1, 5};
            break;
        case fmt::opk::dx:
            a[k++] = {0xffc0, 0, 1, 31, 16, 0, 1, 0};
            break;
        case fmt::opk::disp:
            a[k++] = {fmt::field_mask(o.shift, o.width), 0};
            a[k++] = {31, 16};
            break;
        case fmt::opk::bd:
        case fmt::opk::li:
            a[k++] = {fmt::field_mask(o.shift, o.width), 0}; // a byte offset
            break;
        default:
            a[k++] = {fmt::field_mask(0, o.width), o.shift};
            break;
        }
    }
    return a;
}

// The number of values an encoder of the format takes.
constexpr size_t nr_values(insn_format format)
{
    size_t n = 0;
    for (fmt::operand o : fmt::format_of(format).ops)
        n += o.kind == fmt::opk::disp ? 2 : o.kind == fmt::opk::none || o.kind == fmt::opk::minus1 ? 0 : 1;
    return n;
}

// Builds the words of one row in one form: enc(values...) takes the
// operand values in the order of the format (a disp operand takes the
// displacement, then RA) and returns the word.  Each value is masked and
// shifted into place, with nothing left to decide at run time.
struct encoder {
    uint32_t opcode; // with the form bits
    insn_format format;
    size_t nr_values;
    std::array<value_slot, MAX_VALUES> slot;

    template <typename... V>
    constexpr uint32_t operator()(V... values) const
    {
        static_assert(sizeof...(V) <= MAX_VALUES);
        TW_CHECK(sizeof...(V) == nr_values);
        return put(std::index_sequence_for<V...>{}, static_cast<int64_t>(values)...);
    }

private:
    template <size_t... K, typename... V>
    constexpr uint32_t put(std::index_sequence<K...>, V... values) const
    {
        return (opcode | ... | place(slot[K], values));
    }
};


// The encoder of a mnemonic in a form (FORM_RC, FORM_OE, FORM_LK, FORM_AA,
// which its format must allow).
consteval encoder encode(std::string_view mnemonic, uint32_t form = 0)
{
    const insn_code &c = code_of(mnemonic);
    if ((form & ~form_bits(c)) != 0)
        return {form_is_not_allowed(mnemonic), c.format, 0, {}};
    return {opcode_word(c) | form, c.format, nr_values(c.format), slots_of(c.format)};
}

} // namespace model
