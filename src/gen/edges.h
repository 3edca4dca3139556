// Edge values of the immediate fields of an instruction word: what the wide
// generator sets them to with some weight, and what coverage counts as an
// edge.  A field's edges are, as a value of its width: for a signed field
// the most negative and the one above it, -1, 0, 1, the largest and the one
// below it, and the values next to the sign bit (+-2^(width-2)); for an
// unsigned field 0, 1, the values either side of the top bit, the largest
// and the one below it.  BO takes the branch options the ISA defines at
// their edges (decrement and branch on CTR, on a CR bit true or false,
// always).
#pragma once

#include <array>
#include <cstdint>

#include "model/insn_codes.h"

namespace edges {

namespace fmt = model::fmt;

enum class kind : uint8_t { signed_field, unsigned_field, sh6, mb6, bo };

struct field {
    kind k = kind::unsigned_field;
    uint8_t shift = 0; // of the field's low part (sh6, mb6: see formats.h)
    uint8_t width = 0;
};

inline constexpr std::array<uint8_t, 5> bo_edges = {0, 4, 12, 16, 20};

constexpr unsigned nr_values(field f)
{
    return f.k == kind::bo ? static_cast<unsigned>(bo_edges.size()) : f.k == kind::signed_field ? 9 : 7;
}

// Edge i of the field, as the field's bits (width bits).
constexpr uint32_t value(field f, unsigned i)
{
    const uint32_t max = (1u << f.width) - 1, top = 1u << (f.width - 1);
    if (f.k == kind::bo)
        return bo_edges[i];
    if (f.k == kind::signed_field) {
        const uint32_t quarter = 1u << (f.width - 2);
        const uint32_t v[9] = {top, top + 1, max, 0, 1, top - 2, top - 1, quarter, (0u - quarter) & max};
        return v[i];
    }
    const uint32_t v[7] = {0, 1, top - 1, top, top + 1, max - 1, max};
    return v[i];
}

constexpr uint32_t get(uint32_t word, field f)
{
    switch (f.k) {
    case kind::sh6:
        return ((word >> 11) & 31) | ((word >> 1) & 1) << 5;
    case kind::mb6:
        return ((word >> 6) & 31) | ((word >> 5) & 1) << 5;
    default:
        return (word >> f.shift) & ((1u << f.width) - 1);
    }
}

constexpr uint32_t put(uint32_t word, field f, uint32_t v)
{
    switch (f.k) {
    case kind::sh6:
        return (word & ~(fmt::field_mask(11, 5) | 2u)) | (v & 31) << 11 | ((v >> 5) & 1) << 1;
    case kind::mb6:
        return (word & ~(fmt::field_mask(6, 5) | 0x20u)) | (v & 31) << 6 | ((v >> 5) & 1) << 5;
    default:
        return (word & ~fmt::field_mask(f.shift, f.width)) | (v & ((1u << f.width) - 1)) << f.shift;
    }
}

constexpr bool at_edge(uint32_t word, field f)
{
    const uint32_t v = get(word, f);
    for (unsigned i = 0; i < nr_values(f); i++)
        if (value(f, i) == v)
            return true;
    return false;
}

struct field_list {
    std::array<field, 5> f{};
    uint8_t n = 0;
};

// The fields of a format that take edge values: immediates, displacements,
// shift and mask fields, CR bits and BO.  Not trap conditions (TO 31
// always traps), nor fields whose values a check restricts (one-bit field
// masks, sync L) or of fewer than 3 bits.  With `random` given, only the
// fields whose bits are all in it.
constexpr field_list edge_fields(model::insn_format format, uint32_t random = ~0u)
{
    const fmt::format_info &fi = fmt::format_of(format);
    field_list l;
    if (fi.chk == fmt::check::one_fxm || fi.chk == fmt::check::sync_l ||
        format == model::insn_format::d_to_ra_si || format == model::insn_format::x_to_ra_rb)
        return l;
    const bool branch = format == model::insn_format::b_bc || format == model::insn_format::xl_bclr;
    for (const fmt::operand &o : fi.ops) {
        if ((fmt::operand_bits(o) & random) != fmt::operand_bits(o) || fmt::operand_bits(o) == 0)
            continue;
        field f;
        switch (o.kind) {
        case fmt::opk::simm:
        case fmt::opk::disp:
            f = {kind::signed_field, o.shift, o.width};
            break;
        case fmt::opk::uimm:
        case fmt::opk::crb:
            if (o.width < 3)
                continue;
            f = {branch && o.shift == 21 && o.kind == fmt::opk::uimm ? kind::bo : kind::unsigned_field,
                 o.shift, o.width};
            break;
        case fmt::opk::sh6:
            f = {kind::sh6, 11, 6};
            break;
        case fmt::opk::mb6:
            f = {kind::mb6, 6, 6};
            break;
        default:
            continue;
        }
        l.f[l.n++] = f;
    }
    return l;
}

// For an instruction that reads two GPRs, one of them in RB: the shift of
// the other (RA or RS), so that RB can be made the same register; 0 when
// there is none.
constexpr uint8_t alias_source(model::insn_format format)
{
    const fmt::format_info &fi = fmt::format_of(format);
    bool rb = false;
    uint8_t other = 0;
    // The first operand is the target, except for compares (a CR field).
    for (size_t k = 1; k < fi.ops.size(); k++) {
        const fmt::operand &o = fi.ops[k];
        if (o.kind != fmt::opk::gpr && o.kind != fmt::opk::gpr0)
            continue;
        if (o.shift == 11)
            rb = true;
        else if (!other)
            other = o.shift;
    }
    return rb ? other : 0;
}

// The same for a row whose random bits are `random`: both registers must
// be among them.
constexpr uint8_t alias_source(model::insn_format format, uint32_t random)
{
    const uint8_t src = alias_source(format);
    const uint32_t both = fmt::field_mask(src, 5) | fmt::field_mask(11, 5);
    return src && (random & both) == both ? src : 0;
}

// True when the word's RB is the register alias_source names.
constexpr bool aliased(uint32_t word, uint8_t src) { return src && ((word >> src) & 31) == ((word >> 11) & 31); }

} // namespace edges
