// The instruction pool and the test-case generator.
//
// The order of the rows is part of the interface: the generator picks a row
// as (pseudo-random value) modulo (table length), so the same seed gives the
// same test case only with the same rows in the same order and the same
// enabled flags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "gen/stubs.h"
#include "model/insn_codes.h"

// The largest instruction count that the callers accept.
inline constexpr uint64_t MAX_INSNS = 8192;

// An instruction template: the word is opcode | (random bits & mask).
struct insn {
    uint32_t opcode;
    uint32_t mask;
    bool enabled;
    const char *name;
};

// Addressing form of a load/store template.
enum class form_t : uint32_t {
    X = 0,  // RA + RB, RA = 0 reading as zero
    D = 1,  // RA + 16-bit signed displacement
    DS = 2, // like D, the displacement's two low bits belong to the opcode
};

struct ldst_insn {
    uint32_t opcode;
    uint32_t mask; // applied to the displacement of D and DS rows
    form_t form;
    bool update;   // writes the effective address back into RA
    uint8_t size;  // bytes accessed
    uint8_t align; // the generated offset is a multiple of this
    bool enabled;
    const char *name;
    uint32_t facts; // model::insn_fact bits of its instruction
};

inline constexpr size_t NR_POOL_INSNS = 220;
inline constexpr size_t NR_LDST_INSNS = 53;
inline constexpr size_t NR_FXVALUES = 25;

// Bits of a word that a pool row fixes.
struct fixed_field {
    uint32_t mask = 0; // the word bits fixed...
    uint32_t bits = 0; // ...to these values
};

// Operand o fixed to the value v, or bits of the word fixed.
constexpr fixed_field fixed(model::fmt::operand o, int64_t v)
{
    return {model::fmt::operand_bits(o), model::operand_word(o, v)};
}
constexpr fixed_field fixed_bits(uint32_t mask, uint32_t bits) { return {mask, bits}; }
// One bit of RA (a value of 1, 2, 4, 8 or 16) set, the others random.
constexpr fixed_field ra_bit_set(unsigned v) { return {v << 16, v << 16}; }

// A pool row: an instruction of the table (model/insn_list.h) in one of its
// forms, and what the generator fixes in its words.  Its word is the row's
// opcode and form bits, the fixed bits, and random bits in every other bit
// that is no opcode bit (operands and reserved bits), plus the form bits in
// `random`.
struct pool_row {
    const char *mnemonic;
    uint32_t form;           // model::FORM_OE, model::FORM_RC
    bool enabled;            // at program start
    const char *name;        // nullptr: the mnemonic, "o" for OE, "_rc" for a record form
    fixed_field fix = {};
    uint32_t random = 0;     // form bits drawn at random
};

// The pool as it stands at program start.  isel0 has RA fixed to 0 and
// each of the five rows after it forces a different RA bit to 1; the bc
// row branches over exactly one word; addex keeps CY at 0, sync L below 2.
namespace pool_rows_at_start {
using model::FORM_LK;
using model::FORM_OE;
using model::FORM_RC;
using model::SPR_CTR;
using model::SPR_LR;
using model::SPR_XER;
namespace fmt = model::fmt;
// clang-format off
inline constexpr std::array<pool_row, NR_POOL_INSNS> rows = {{
//   mnemonic   form                enabled name
    {"addi",    0,                  true,  nullptr},                           // 0
    {"add",     0,                  true,  nullptr},                           // 1
    {"add",     FORM_RC,            true,  nullptr},                           // 2
    {"addis",   0,                  true,  nullptr},                           // 3
    {"subf",    0,                  true,  nullptr},                           // 4
    {"subf",    FORM_RC,            true,  nullptr},                           // 5
    {"neg",     0,                  true,  nullptr},                           // 6
    {"neg",     FORM_RC,            true,  nullptr},                           // 7
    {"addc",    0,                  true,  nullptr},                           // 8
    {"addc",    FORM_RC,            true,  nullptr},                           // 9
    {"addic",   0,                  true,  nullptr},                           // 10
    {"addic.",  0,                  true,  nullptr},                           // 11
    {"addze",   0,                  true,  nullptr},                           // 12
    {"addze",   FORM_RC,            true,  nullptr},                           // 13
    {"adde",    0,                  true,  nullptr},                           // 14
    {"adde",    FORM_RC,            true,  nullptr},                           // 15
    {"addme",   0,                  true,  nullptr},                           // 16
    {"addme",   FORM_RC,            true,  nullptr},                           // 17
    {"subfc",   0,                  true,  nullptr},                           // 18
    {"subfc",   FORM_RC,            true,  nullptr},                           // 19
    {"subfic",  0,                  true,  nullptr},                           // 20
    {"subfe",   0,                  true,  nullptr},                           // 21
    {"subfe",   FORM_RC,            true,  nullptr},                           // 22
    {"subfme",  0,                  true,  nullptr},                           // 23
    {"subfme",  FORM_RC,            true,  nullptr},                           // 24
    {"subfze",  0,                  true,  nullptr},                           // 25
    {"subfze",  FORM_RC,            true,  nullptr},                           // 26
    {"addex",   0,                  false, nullptr, fixed(fmt::CY, 0)},        // 27
    {"addc",    FORM_OE,            true,  nullptr},                           // 28
    {"addc",    FORM_OE | FORM_RC,  true,  nullptr},                           // 29
    {"addze",   FORM_OE,            true,  nullptr},                           // 30
    {"addze",   FORM_OE | FORM_RC,  true,  nullptr},                           // 31
    {"adde",    FORM_OE,            true,  nullptr},                           // 32
    {"adde",    FORM_OE | FORM_RC,  true,  nullptr},                           // 33
    {"addme",   FORM_OE,            true,  nullptr},                           // 34
    {"addme",   FORM_OE | FORM_RC,  true,  nullptr},                           // 35
    {"subfc",   FORM_OE,            true,  nullptr},                           // 36
    {"subfc",   FORM_OE | FORM_RC,  true,  nullptr},                           // 37
    {"subfe",   FORM_OE,            true,  nullptr},                           // 38
    {"subfe",   FORM_OE | FORM_RC,  true,  nullptr},                           // 39
    {"subfme",  FORM_OE,            true,  nullptr},                           // 40
    {"subfme",  FORM_OE | FORM_RC,  true,  nullptr},                           // 41
    {"subfze",  FORM_OE,            true,  nullptr},                           // 42
    {"subfze",  FORM_OE | FORM_RC,  true,  nullptr},                           // 43
    {"andi.",   0,                  true,  nullptr},                           // 44
    {"andis.",  0,                  true,  nullptr},                           // 45
    {"ori",     0,                  true,  nullptr},                           // 46
    {"oris",    0,                  true,  nullptr},                           // 47
    {"xori",    0,                  true,  nullptr},                           // 48
    {"xoris",   0,                  true,  nullptr},                           // 49
    {"and",     0,                  true,  nullptr},                           // 50
    {"and",     FORM_RC,            true,  nullptr},                           // 51
    {"xor",     0,                  true,  nullptr},                           // 52
    {"xor",     FORM_RC,            true,  nullptr},                           // 53
    {"nand",    0,                  true,  nullptr},                           // 54
    {"nand",    FORM_RC,            true,  nullptr},                           // 55
    {"or",      0,                  true,  nullptr},                           // 56
    {"or",      FORM_RC,            true,  nullptr},                           // 57
    {"nor",     0,                  true,  nullptr},                           // 58
    {"nor",     FORM_RC,            true,  nullptr},                           // 59
    {"andc",    0,                  true,  nullptr},                           // 60
    {"andc",    FORM_RC,            true,  nullptr},                           // 61
    {"eqv",     0,                  true,  nullptr},                           // 62
    {"eqv",     FORM_RC,            true,  nullptr},                           // 63
    {"orc",     0,                  true,  nullptr},                           // 64
    {"orc",     FORM_RC,            true,  nullptr},                           // 65
    {"extsb",   0,                  true,  nullptr},                           // 66
    {"extsb",   FORM_RC,            true,  nullptr},                           // 67
    {"extsh",   0,                  true,  nullptr},                           // 68
    {"extsh",   FORM_RC,            true,  nullptr},                           // 69
    {"extsw",   0,                  true,  nullptr},                           // 70
    {"extsw",   FORM_RC,            true,  nullptr},                           // 71
    {"extswsli", 0,                  false, nullptr},                          // 72
    {"extswsli", FORM_RC,            false, nullptr},                          // 73
    {"cntlzw",  0,                  true,  nullptr},                           // 74
    {"cntlzw",  FORM_RC,            true,  nullptr},                           // 75
    {"cnttzw",  0,                  true,  nullptr},                           // 76
    {"cnttzw",  FORM_RC,            true,  nullptr},                           // 77
    {"cntlzd",  0,                  true,  nullptr},                           // 78
    {"cntlzd",  FORM_RC,            true,  nullptr},                           // 79
    {"cnttzd",  0,                  true,  nullptr},                           // 80
    {"cnttzd",  FORM_RC,            true,  nullptr},                           // 81
    {"rldcl",   0,                  true,  nullptr},                           // 82
    {"rldcl",   FORM_RC,            true,  nullptr},                           // 83
    {"rldcr",   0,                  true,  nullptr},                           // 84
    {"rldcr",   FORM_RC,            true,  nullptr},                           // 85
    {"rldicl",  0,                  true,  nullptr},                           // 86
    {"rldicl",  FORM_RC,            true,  nullptr},                           // 87
    {"rldicr",  0,                  true,  nullptr},                           // 88
    {"rldicr",  FORM_RC,            true,  nullptr},                           // 89
    {"rldic",   0,                  true,  nullptr},                           // 90
    {"rldic",   FORM_RC,            true,  nullptr},                           // 91
    {"rlwnm",   0,                  true,  nullptr},                           // 92
    {"rlwnm",   FORM_RC,            true,  nullptr},                           // 93
    {"rlwinm",  0,                  true,  nullptr},                           // 94
    {"rlwinm",  FORM_RC,            true,  nullptr},                           // 95
    {"rldimi",  0,                  true,  nullptr},                           // 96
    {"rldimi",  FORM_RC,            true,  nullptr},                           // 97
    {"rlwimi",  0,                  true,  nullptr},                           // 98
    {"rlwimi",  FORM_RC,            true,  nullptr},                           // 99
    {"slw",     0,                  true,  nullptr},                           // 100
    {"slw",     FORM_RC,            true,  nullptr},                           // 101
    {"sld",     0,                  true,  nullptr},                           // 102
    {"sld",     FORM_RC,            true,  nullptr},                           // 103
    {"srad",    0,                  true,  nullptr},                           // 104
    {"srad",    FORM_RC,            true,  nullptr},                           // 105
    {"sradi",   0,                  true,  nullptr},                           // 106
    {"sradi",   FORM_RC,            true,  nullptr},                           // 107
    {"sraw",    0,                  true,  nullptr},                           // 108
    {"sraw",    FORM_RC,            true,  nullptr},                           // 109
    {"srawi",   0,                  true,  nullptr},                           // 110
    {"srawi",   FORM_RC,            true,  nullptr},                           // 111
    {"srd",     0,                  true,  nullptr},                           // 112
    {"srd",     FORM_RC,            true,  nullptr},                           // 113
    {"srw",     0,                  true,  nullptr},                           // 114
    {"srw",     FORM_RC,            true,  nullptr},                           // 115
    {"popcntb", 0,                  true,  nullptr},                           // 116
    {"popcntd", 0,                  true,  nullptr},                           // 117
    {"popcntw", 0,                  true,  nullptr},                           // 118
    {"mulhd",   0,                  true,  nullptr},                           // 119
    {"mulhd",   FORM_RC,            true,  nullptr},                           // 120
    {"mulhdu",  0,                  true,  nullptr},                           // 121
    {"mulhdu",  FORM_RC,            true,  nullptr},                           // 122
    {"mulhw",   0,                  true,  nullptr},                           // 123
    {"mulhw",   FORM_RC,            true,  nullptr},                           // 124
    {"mulhwu",  0,                  true,  nullptr},                           // 125
    {"mulhwu",  FORM_RC,            true,  nullptr},                           // 126
    {"mulli",   0,                  true,  nullptr},                           // 127
    {"mulld",   0,                  true,  nullptr},                           // 128
    {"mulld",   FORM_RC,            true,  nullptr},                           // 129
    {"mullw",   0,                  true,  nullptr},                           // 130
    {"mullw",   FORM_RC,            true,  nullptr},                           // 131
    {"mulld",   FORM_OE,            true,  nullptr},                           // 132
    {"mulld",   FORM_OE | FORM_RC,  true,  nullptr},                           // 133
    {"mullw",   FORM_OE,            true,  nullptr},                           // 134
    {"mullw",   FORM_OE | FORM_RC,  true,  nullptr},                           // 135
    {"maddhd",  0,                  false, nullptr},                           // 136
    {"maddhdu", 0,                  false, nullptr},                           // 137
    {"maddld",  0,                  false, nullptr},                           // 138
    {"mtspr",   0,                  true,  "mtspr_ctr", fixed(fmt::SPR, SPR_CTR)}, // 139
    {"mfspr",   0,                  true,  "mfspr_ctr", fixed(fmt::SPR, SPR_CTR)}, // 140
    {"mtspr",   0,                  true,  "mtspr_lr", fixed(fmt::SPR, SPR_LR)}, // 141
    {"mfspr",   0,                  true,  "mfspr_lr", fixed(fmt::SPR, SPR_LR)}, // 142
    {"mfspr",   0,                  true,  "mfxer", fixed(fmt::SPR, SPR_XER)}, // 143
    {"mtspr",   0,                  true,  "mtxer", fixed(fmt::SPR, SPR_XER)}, // 144
    {"cmp",     0,                  true,  nullptr},                           // 145
    {"cmpi",    0,                  true,  nullptr},                           // 146
    {"cmpl",    0,                  true,  nullptr},                           // 147
    {"cmpli",   0,                  true,  nullptr},                           // 148
    {"cmprb",   0,                  false, nullptr},                           // 149
    {"cmpeqb",  0,                  false, nullptr},                           // 150
    {"mcrf",    0,                  true,  nullptr},                           // 151
    {"mfocrf",  0,                  true,  nullptr},                           // 152
    {"mtocrf",  0,                  true,  nullptr},                           // 153
    {"mfcr",    0,                  true,  nullptr},                           // 154
    {"mtcrf",   0,                  true,  nullptr},                           // 155
    {"isel",    0,                  true,  "isel0", fixed(fmt::RA0, 0)},       // 156
    {"isel",    0,                  true,  nullptr, ra_bit_set(16)},           // 157
    {"isel",    0,                  true,  nullptr, ra_bit_set(8)},            // 158
    {"isel",    0,                  true,  nullptr, ra_bit_set(4)},            // 159
    {"isel",    0,                  true,  nullptr, ra_bit_set(2)},            // 160
    {"isel",    0,                  true,  nullptr, ra_bit_set(1)},            // 161
    {"setb",    0,                  false, nullptr},                           // 162
    {"bc",      0,                  true,  nullptr, fixed(fmt::BD, 8), FORM_LK}, // 163
    {"crand",   0,                  true,  nullptr},                           // 164
    {"crandc",  0,                  true,  nullptr},                           // 165
    {"creqv",   0,                  true,  nullptr},                           // 166
    {"crnand",  0,                  true,  nullptr},                           // 167
    {"crnor",   0,                  true,  nullptr},                           // 168
    {"cror",    0,                  true,  nullptr},                           // 169
    {"crorc",   0,                  true,  nullptr},                           // 170
    {"crxor",   0,                  true,  nullptr},                           // 171
    {"divd",    0,                  true,  nullptr},                           // 172
    {"divde",   0,                  true,  nullptr},                           // 173
    {"divde",   FORM_RC,            true,  nullptr},                           // 174
    {"divdeu",  0,                  true,  nullptr},                           // 175
    {"divdeu",  FORM_RC,            true,  nullptr},                           // 176
    {"divd",    FORM_RC,            true,  nullptr},                           // 177
    {"divdu",   0,                  true,  nullptr},                           // 178
    {"divdu",   FORM_RC,            true,  nullptr},                           // 179
    {"divw",    0,                  true,  nullptr},                           // 180
    {"divwe",   0,                  true,  nullptr},                           // 181
    {"divwe",   FORM_RC,            true,  nullptr},                           // 182
    {"divweu",  0,                  true,  nullptr},                           // 183
    {"divweu",  FORM_RC,            true,  nullptr},                           // 184
    {"divw",    FORM_RC,            true,  nullptr},                           // 185
    {"divwu",   0,                  true,  nullptr},                           // 186
    {"divwu",   FORM_RC,            true,  nullptr},                           // 187
    {"modsd",   0,                  true,  nullptr},                           // 188
    {"modsw",   0,                  true,  nullptr},                           // 189
    {"modud",   0,                  true,  nullptr},                           // 190
    {"moduw",   0,                  true,  nullptr},                           // 191
    {"divd",    FORM_OE,            true,  nullptr},                           // 192
    {"divde",   FORM_OE,            true,  nullptr},                           // 193
    {"divde",   FORM_OE | FORM_RC,  true,  nullptr},                           // 194
    {"divdeu",  FORM_OE,            true,  nullptr},                           // 195
    {"divdeu",  FORM_OE | FORM_RC,  true,  nullptr},                           // 196
    {"divd",    FORM_OE | FORM_RC,  true,  nullptr},                           // 197
    {"divdu",   FORM_OE,            true,  nullptr},                           // 198
    {"divdu",   FORM_OE | FORM_RC,  true,  nullptr},                           // 199
    {"divw",    FORM_OE,            true,  nullptr},                           // 200
    {"divwe",   FORM_OE,            true,  nullptr},                           // 201
    {"divwe",   FORM_OE | FORM_RC,  true,  nullptr},                           // 202
    {"divweu",  FORM_OE,            true,  nullptr},                           // 203
    {"divweu",  FORM_OE | FORM_RC,  true,  nullptr},                           // 204
    {"divw",    FORM_OE | FORM_RC,  true,  nullptr},                           // 205
    {"divwu",   FORM_OE,            true,  nullptr},                           // 206
    {"divwu",   FORM_OE | FORM_RC,  true,  nullptr},                           // 207
    {"prtyd",   0,                  true,  nullptr},                           // 208
    {"prtyw",   0,                  true,  nullptr},                           // 209
    {"cmpb",    0,                  true,  nullptr},                           // 210
    {"bpermd",  0,                  false, nullptr},                           // 211
    {"icbi",    0,                  false, nullptr},                           // 212
    {"icbt",    0,                  true,  nullptr},                           // 213
    {"isync",   0,                  true,  nullptr},                           // 214
    {"sync",    0,                  true,  nullptr, fixed_bits(0x00400000, 0)}, // 215
    {"tdi",     0,                  false, "tdi_ti"},                          // 216
    {"td",      0,                  false, "td_ti"},                           // 217
    {"tw",      0,                  false, nullptr},                           // 218
    {"twi",     0,                  false, nullptr},                           // 219
}};

// Load/store rows: an instruction of the table, the bytes it accesses and
// what the generated offset is a multiple of.
struct ldst_row {
    const char *mnemonic;
    uint8_t size;
    uint8_t align;
};
inline constexpr std::array<ldst_row, NR_LDST_INSNS> ldst = {{
    {"lbz",    1, 1},                    // 0
    {"lbzx",   1, 1},                    // 1
    {"ld",     8, 4},                    // 2
    {"ldbrx",  8, 1},                    // 3
    {"ldx",    8, 1},                    // 4
    {"lhbrx",  2, 1},                    // 5
    {"lhz",    2, 1},                    // 6
    {"lhzx",   2, 1},                    // 7
    {"lwbrx",  4, 1},                    // 8
    {"lwz",    4, 1},                    // 9
    {"lwzx",   4, 1},                    // 10
    {"stb",    1, 1},                    // 11
    {"stbx",   1, 1},                    // 12
    {"std",    8, 4},                    // 13
    {"stdbrx", 8, 1},                    // 14
    {"stdx",   8, 1},                    // 15
    {"sth",    2, 1},                    // 16
    {"sthbrx", 2, 1},                    // 17
    {"sthx",   2, 1},                    // 18
    {"stw",    4, 1},                    // 19
    {"stwbrx", 4, 1},                    // 20
    {"stwx",   4, 1},                    // 21
    {"lbarx",  1, 1},                    // 22
    {"lharx",  2, 2},                    // 23
    {"lwarx",  4, 4},                    // 24
    {"ldarx",  8, 8},                    // 25
    {"ldu",    8, 4},                    // 26
    {"ldux",   8, 1},                    // 27
    {"lha",    2, 1},                    // 28
    {"lhax",   2, 1},                    // 29
    {"lwa",    4, 4},                    // 30
    {"lwax",   4, 1},                    // 31
    {"stwu",   4, 1},                    // 32
    {"stwux",  4, 1},                    // 33
    {"stbu",   1, 1},                    // 34
    {"stbux",  1, 1},                    // 35
    {"sthu",   2, 1},                    // 36
    {"sthux",  2, 1},                    // 37
    {"stdu",   8, 1},                    // 38
    {"stdux",  8, 1},                    // 39
    {"lbzu",   1, 1},                    // 40
    {"lbzux",  1, 1},                    // 41
    {"lhzu",   2, 1},                    // 42
    {"lhzux",  2, 1},                    // 43
    {"lwzu",   4, 1},                    // 44
    {"lwzux",  4, 1},                    // 45
    {"lhau",   2, 1},                    // 46
    {"lhaux",  2, 1},                    // 47
    {"lwaux",  4, 1},                    // 48
    {"stbcx.", 1, 1},                    // 49
    {"sthcx.", 2, 2},                    // 50
    {"stwcx.", 4, 4},                    // 51
    {"stdcx.", 8, 8},                    // 52
}};
// clang-format on

// The pool's names, built from the rows.
struct row_name {
    char s[16];
};

constexpr row_name name_of(const pool_row &r)
{
    row_name n{};
    const char *from = r.name ? r.name : r.mnemonic;
    size_t k = 0;
    bool record = !r.name && (r.form & FORM_RC) != 0;
    for (; from[k] && k + 4 < sizeof n.s; k++) {
        if (!r.name && from[k] == '.' && !from[k + 1]) {
            record = true;
            break;
        }
        n.s[k] = from[k];
    }
    if (!r.name && (r.form & FORM_OE))
        n.s[k++] = 'o';
    if (record)
        for (char c : {'_', 'r', 'c'})
            n.s[k++] = c;
    return n;
}

inline constexpr std::array<row_name, NR_POOL_INSNS> names = [] {
    std::array<row_name, NR_POOL_INSNS> a{};
    for (size_t i = 0; i < NR_POOL_INSNS; i++)
        a[i] = name_of(rows[i]);
    return a;
}();
} // namespace pool_rows_at_start

constexpr insn insn_of(const pool_row &r, const char *name)
{
    const model::insn_code &c = model::insn_codes[model::code_row_of(r.mnemonic)];
    return {model::opcode_word(c) | r.form | r.fix.bits,
            (model::free_bits(c) & ~r.fix.mask) | r.random, r.enabled, name};
}

constexpr form_t form_of(model::insn_format f)
{
    using model::fmt::xo_at;
    xo_at x = model::fmt::format_of(f).xo;
    return x == xo_at::none ? form_t::D : x == xo_at::ds ? form_t::DS : form_t::X;
}

constexpr bool updates(model::insn_format f)
{
    model::fmt::check c = model::fmt::format_of(f).chk;
    return c == model::fmt::check::upd_load || c == model::fmt::check::upd_st;
}

constexpr ldst_insn ldst_of(const pool_rows_at_start::ldst_row &r)
{
    const model::insn_code &c = model::insn_codes[model::code_row_of(r.mnemonic)];
    return {model::opcode_word(c), model::free_bits(c), form_of(c.format), updates(c.format),
            r.size, r.align, true, r.mnemonic, c.facts};
}

// The word of a D- or DS-form row's access: RT (RS), the byte offset off
// from RA (its two low bits dropped for DS) and RA.
constexpr uint32_t d_access(const ldst_insn &l, unsigned rt, int64_t off, unsigned ra)
{
    return model::d_access(l.opcode, rt, off, ra, l.mask & 0xffff);
}

inline constexpr std::array<insn, NR_POOL_INSNS> insns_at_start = [] {
    std::array<insn, NR_POOL_INSNS> a{};
    for (size_t i = 0; i < NR_POOL_INSNS; i++)
        a[i] = insn_of(pool_rows_at_start::rows[i], pool_rows_at_start::names[i].s);
    return a;
}();

// The first pool row of a name, or NR_POOL_INSNS.
constexpr size_t pool_row_named(std::string_view name)
{
    for (size_t i = 0; i < NR_POOL_INSNS; i++)
        if (name == insns_at_start[i].name)
            return i;
    return NR_POOL_INSNS;
}

// Load/store templates.  They cannot be switched off by command: every load
// and store group draws from all of them.
inline constexpr std::array<ldst_insn, NR_LDST_INSNS> ldst_insns = [] {
    std::array<ldst_insn, NR_LDST_INSNS> a{};
    for (size_t i = 0; i < NR_LDST_INSNS; i++)
        a[i] = ldst_of(pool_rows_at_start::ldst[i]);
    return a;
}();

// Boundary values that the register set-up draws from.  Indexes 1 and 19,
// and 5 and 16, hold the same value.
inline constexpr std::array<uint64_t, NR_FXVALUES> fxvalues = {
    0x0000000000000000, 0xffffffffffffffff, 0x0000000000000001, 0x1111111111111111,
    0x8888888888888888, 0x00000000ffffffff, 0xffffffff00000000, 0x0000000100000000,
    0x00000000ffffff80, 0x000000000000007f, 0x00000000000000ff, 0x00000000ffff8000,
    0x0000000000007fff, 0x000000000000ffff, 0x0000000080000000, 0x000000007fffffff,
    0x00000000ffffffff, 0x8000000000000000, 0x7fffffffffffffff, 0xffffffffffffffff,
    0x0001020304050607, 0x0706050403020100, 0x00ff00ff00ff00ff, 0xff00ff00ff00ff00,
    0xa5a5a5a5a5a5a5a5,
};

namespace pool_invariants {
constexpr bool well_formed(uint32_t opcode, uint32_t mask)
{
    return (opcode & mask) == 0 && (mask & 0xfc000000u) == 0;
}
constexpr bool check_insns()
{
    for (const insn &i : insns_at_start)
        if (!well_formed(i.opcode, i.mask))
            return false;
    return true;
}
constexpr bool check_ldst()
{
    for (const ldst_insn &l : ldst_insns)
        if (!well_formed(l.opcode, l.mask) || l.size % l.align != 0 || !l.enabled)
            return false;
    return true;
}
constexpr size_t enabled_at_start()
{
    size_t n = 0;
    for (const insn &i : insns_at_start)
        n += i.enabled;
    return n;
}
static_assert(check_insns());
static_assert(check_ldst());
static_assert(enabled_at_start() == 205);
} // namespace pool_invariants

// The live pool: only the enabled flags change, through the two operations
// below.
extern std::array<insn, NR_POOL_INSNS> insns;

// How a test case is drawn.  `classic` is the draw every stored result and
// image relies on; `wide` draws from the classic rows and the templates
// below, with every random field independent of the template choice,
// several-word branch and load/store groups and periodic checkpoints
// (generate_wide.cpp).
enum class generator_t : uint8_t { classic, wide };

// The generators' names, "classic" and "wide", as the shell's
// "set generator" and the programs' --generator take them.
bool parse_generator(const char *name, generator_t *gen);
const char *generator_name(generator_t gen);

// Templates that only the wide generator draws.  Each one writes a group
// of words that belong together; `weight` is how many rows of the draw it
// counts as.
enum class wide_kind : uint8_t {
    bcl,      // bcl BO,BI over one word
    bclr,     // LR set to a forward target, then bclr or bclrl over 1-2 words
    bcctr,    // CTR set to a forward target, then bcctr or bcctrl over 1-2 words
    b,        // b or bl over 1-2 words
    ctr_loop, // a counted backward loop through CTR: 1-4 passes over 1-4 words
    ls_near,  // 2-4 loads and stores at nearby, often overlapping addresses
    ls_resv,  // a load-and-reserve, accesses to the same and another granule, store-conditionals
    boundary, // boundary operands for a pool instruction, then XER and CR copied
    cache_ops,  // 1-3 cache hints, flushes and barriers (eieio, sync L = 0-2) at window addresses
    dcbz_block, // a store into the dcbz block, dcbz at an address inside it, loads of it
    mcrxrx,     // an o-form add or subtract with carry, mcrxrx, mfcr
    addpcis,    // addpcis RT,D
    tar_branch, // TAR set to a forward target through mtspr, then bctar or bctarl over 1-2 words
    decimal,    // addg6s, cdtbcd, and cbcdtd of a register loaded with decimal digits
    quadword,   // lq and stq on even register pairs in the window
    quad_resv,  // lqarx, then stqcx. of the same or another quadword, sometimes a second one
};

struct wide_template {
    wide_kind kind;
    uint8_t weight;
    bool enabled;
    const char *name;
};

inline constexpr size_t NR_WIDE_TEMPLATES = 16;
inline constexpr std::array<wide_template, NR_WIDE_TEMPLATES> wide_templates_at_start = {{
    {wide_kind::bcl, 2, true, "bcl"},
    {wide_kind::bclr, 2, true, "bclr"},
    {wide_kind::bcctr, 2, true, "bcctr"},
    {wide_kind::b, 1, true, "b"},
    {wide_kind::ctr_loop, 2, true, "ctr_loop"},
    {wide_kind::ls_near, 6, true, "ls_near"},
    {wide_kind::ls_resv, 3, true, "ls_resv"},
    {wide_kind::boundary, 4, true, "boundary"},
    {wide_kind::cache_ops, 2, false, "cache_ops"},
    {wide_kind::dcbz_block, 1, false, "dcbz_block"},
    {wide_kind::mcrxrx, 1, false, "mcrxrx"},
    {wide_kind::addpcis, 1, false, "addpcis"},
    {wide_kind::tar_branch, 2, false, "tar_branch"},
    {wide_kind::decimal, 2, false, "decimal"},
    {wide_kind::quadword, 2, false, "quadword"},
    {wide_kind::quad_resv, 1, false, "quad_resv"},
}};

extern std::array<wide_template, NR_WIDE_TEMPLATES> wide_templates;

// True when the pattern names at least one row, enabled or not (a wide
// template only for the wide generator).
bool insn_pattern_selects(const char *pattern, generator_t gen = generator_t::classic);

// True when at least one row of `insns` may be drawn (and, for the wide
// generator, one of its own templates).
bool any_insn_enabled(generator_t gen = generator_t::classic);

// True when a test case of nr_insns templates can be drawn from the pool as
// it stands: classic draws every template but the first of each 32 from the
// pool, wide draws every one, so without an enabled row only counts up to 1
// (classic) or 0 (wide) can.
bool count_is_drawable(uint64_t nr_insns, generator_t gen);

// Template numbers, as the generator reports where each word came from:
// the rows of `insns`, then the load/store rows, then the wide templates,
// then the checkpoints.  TEMPLATE_NONE marks the fixed entry, set-up and
// exit code.
inline constexpr uint16_t TEMPLATE_LDST_BASE = NR_POOL_INSNS;
inline constexpr uint16_t TEMPLATE_WIDE_BASE = TEMPLATE_LDST_BASE + NR_LDST_INSNS;
inline constexpr uint16_t TEMPLATE_CHECKPOINT = TEMPLATE_WIDE_BASE + NR_WIDE_TEMPLATES;
inline constexpr uint16_t NR_TEMPLATE_IDS = TEMPLATE_CHECKPOINT + 1;
inline constexpr uint16_t TEMPLATE_NONE = 0x7fff;
// Set in the origin of the first word of each template drawn.
inline constexpr uint16_t ORIGIN_FIRST = 0x8000;
const char *template_name(uint16_t id);

// The rows one switch turned, as template numbers in the order it turned
// them.
struct switched_rows {
    size_t count = 0;
    std::array<uint16_t, NR_POOL_INSNS + NR_WIDE_TEMPLATES> ids{};
};

// Switches the rows that the pattern selects (a template name, or a prefix
// followed by "*") that are not yet as `enable` wants them, and returns
// them; a null pattern selects nothing.  The rows of `insns` always; the
// wide templates only when `gen` is wide, after them, so that the classic
// generator's pool and what the callers report of it stay as they are.
switched_rows switch_templates(const char *pattern, bool enable, generator_t gen);

// ---- Profiles ----
//
// What the draw may leave to the processor.  `power9` (the default) draws
// every enabled row, and the classic draw's store-conditionals go where
// they fall: a result the ISA leaves undefined is POWER9's (power9.h).
// `portable` draws only what the ISA defines for every operand value: the
// pool rows of instructions whose facts say that part of a result may be
// undefined (a divide's quotient, mulhw's high word, mfocrf and mtocrf
// with FXM not one field) or that a fault is a model choice (icbi), and a
// mtspr to XER while XER has reserved bits, are disabled; so is the wide
// draw's ls_resv, whose store-conditionals of another address or size are
// its purpose; and the classic draw's store-conditional, while a
// reservation of another address or size is held, becomes the
// store-conditional of the reservation's size at its address.
enum class profile_t : uint8_t { power9, portable };

bool parse_profile(const char *name, profile_t *p);
const char *profile_name(profile_t p);

// The profile the draws follow now (set by apply_profile).
extern profile_t draw_profile;

// True when every result of the row is defined for every operand value
// the draw gives it.
constexpr bool row_is_portable(const pool_row &r)
{
    const model::insn_code &c = model::insn_codes[model::code_row_of(r.mnemonic)];
    if (c.facts & (model::DIVIDE | model::UNDEFINED_PART | model::MODEL_CHOICE))
        return false;
    // What XER's reserved bits read back after a mtxer is the
    // implementation's (power9.h keeps the architected bits only).
    const fixed_field xer = fixed(model::fmt::SPR, model::SPR_XER);
    if ((c.facts & model::WRITES_SPR) && r.fix.mask == xer.mask && r.fix.bits == xer.bits &&
        model::XER_ARCHITECTED_MASK != ~0ull)
        return false;
    return true;
}

inline constexpr std::array<bool, NR_POOL_INSNS> portable_rows = [] {
    std::array<bool, NR_POOL_INSNS> a{};
    for (size_t i = 0; i < NR_POOL_INSNS; i++)
        a[i] = row_is_portable(pool_rows_at_start::rows[i]);
    return a;
}();

// Makes p the draws' profile; portable also disables the rows above that
// are enabled (the wide template whatever the generator), and returns the
// rows it turned.  power9 changes the rule only: the pool stays as it is.
switched_rows apply_profile(profile_t p);

// The pool as it stands, as the options that make it from the pool at
// start ("--disable ls_near --enable tw", or "--disable '*' --enable divd"
// when most rows are off; words a shell takes as they are): the rows of
// `insns`, and the wide templates for the wide generator.  Empty when
// nothing changed.  Returns the length (cut short at the end of out, and
// always terminated).
size_t format_pool_changes(generator_t gen, std::span<char> out);

// Receives the listing of a test case as it is drawn: every word of the
// templates, with the name of the template it belongs to, in order.
struct listing_sink {
    void (*line)(void *context, uint32_t word, const char *name);
    void *context;
};

// Writes the five words that load `val` into `gpr`; returns p + 5.
uint32_t *load_64bit_imm(uint32_t *p, unsigned gpr, uint64_t val);

// What generate_testcase draws and where it reports:
//   mem    the centre of the load/store window, built into the code
//   save   the register save area, built into the host form's exit code
//   list   if given, receives the listing of the templates drawn
//   sim    write the simulator form (nop entry, trap exit) instead of the host form
//   lenp   if given, receives the byte length of the code added to it
//   gen    the draw
//   origin if given (MAX_CODE_WORDS entries), receives for each word written
//          the template or load/store row it is an instance of, ORIGIN_FIRST
//          marking the first word of each instance
//   group  if given (MAX_CODE_WORDS entries), receives for each word the
//          template drawn that it belongs to (for a word inside a wide
//          template: that template, ORIGIN_FIRST on its first word)
struct testcase_request {
    uint64_t mem = 0;
    uint64_t *save = nullptr;
    uint64_t seed = 0;
    uint64_t nr_insns = 0;
    const listing_sink *list = nullptr;
    bool sim = false;
    uint64_t *lenp = nullptr;
    generator_t gen = generator_t::classic;
    uint16_t *origin = nullptr;
    uint16_t *group = nullptr;
};

// Writes a complete test case at ptr and returns the end of the code.
// A count above 1 (wide: above 0) needs at least one enabled row.
uint32_t *generate_testcase(uint32_t *ptr, const testcase_request &req);

// The same request, field by field.
inline uint32_t *generate_testcase(uint32_t *ptr, uint64_t mem, uint64_t *save, uint64_t seed,
                                   uint64_t nr_insns, const listing_sink *list, bool sim,
                                   uint64_t *lenp, generator_t gen = generator_t::classic,
                                   uint16_t *origin = nullptr, uint16_t *group = nullptr)
{
    return generate_testcase(ptr, {mem, save, seed, nr_insns, list, sim, lenp, gen, origin, group});
}

// Word counts of the fixed parts of a test case.
inline constexpr size_t LOAD_IMM_WORDS = 5;
inline constexpr size_t SETUP_WORDS = 32 * LOAD_IMM_WORDS;
inline constexpr size_t HOST_FIXED_WORDS = prolog1.size() + prolog2.size() + SETUP_WORDS +
                                           epilog1.size() + LOAD_IMM_WORDS + 31 + epilog2.size();
inline constexpr size_t SIM_FIXED_WORDS = prolog1.size() + prolog2.size() + SETUP_WORDS +
                                          epilog1.size() + 1;
static_assert(HOST_FIXED_WORDS == 262);
static_assert(SIM_FIXED_WORDS == 193);
// The first template follows the entry stubs and the register set-up, at
// the same word in both forms.
inline constexpr size_t FIRST_TEMPLATE_WORD = prolog1.size() + prolog2.size() + SETUP_WORDS;
static_assert(FIRST_TEMPLATE_WORD == 190);

// The words that template `index` (0 for the first) takes, given its first
// word at p: one for a pool template; for a load/store template its whole
// group, a nop, one or two five-word loads of an immediate (each begins
// with lis, which no access is) and the access.
constexpr size_t template_words(const uint32_t *p, uint64_t index)
{
    if (index % 32 != 0)
        return 1;
    size_t n = 1;
    while (n < 1 + 2 * LOAD_IMM_WORDS && (p[n] & 0xfc1f0000u) == 0x3c000000u)
        n += LOAD_IMM_WORDS;
    return n + 1;
}

// The largest test case: one load/store group of up to 12 words every 32 templates.
inline constexpr size_t MAX_TESTCASE_WORDS = HOST_FIXED_WORDS + MAX_INSNS + 11 * (MAX_INSNS / 32);
static_assert(MAX_TESTCASE_WORDS * 4 == 45080);

// The whole code area: no test case, of either generator, may be longer.
inline constexpr size_t MAX_CODE_WORDS = 0xc000 / 4;
static_assert(MAX_TESTCASE_WORDS <= MAX_CODE_WORDS);

// The wide generator: a checkpoint follows every WIDE_CHECKPOINT_INTERVAL
// templates and ends every test case.  It folds the state into the
// signature, a doubleword right after the load/store window (window centre
// + 32), and leaves the signature in r31 (so that the exit code folds it
// into GPR0): the signature holds every register and the whole window as
// they were at every checkpoint.
inline constexpr uint64_t WIDE_CHECKPOINT_INTERVAL = 32;
// The words of a checkpoint site (generate_wide.cpp).
inline constexpr size_t WIDE_SITE_WORDS = 5;
inline constexpr uint64_t SIGNATURE_OFFSET = 32; // from the window centre
// The block that dcbz_block zeroes: the data page's 128-byte block at this
// offset from the window centre, clear of the window, the signature and the
// other granule the reservation groups use (centre + 0x100).
inline constexpr uint64_t DCBZ_BLOCK_OFFSET = 0x1e0;

// ---------------------------------------------------------------------------
// The generator on the console (generate_console.cpp), as the shell shows it:
// programs without a console (bisect, the campaign) use the forms above.
// ---------------------------------------------------------------------------

// switch_templates, then "Enabling NAME" (or "Disabling NAME") on the
// console for each row turned.
void enable_insn(const char *pattern, generator_t gen = generator_t::classic);
void disable_insn(const char *pattern, generator_t gen = generator_t::classic);
// "Enabling NAME" (or "Disabling NAME") on the console for each row turned.
void report_switched(const switched_rows &turned, bool enable);

// generate_testcase with the listing on the console when print_insns (the
// request's own listing is then not used).
uint32_t *generate_testcase(uint32_t *ptr, testcase_request req, bool print_insns);
inline uint32_t *generate_testcase(uint32_t *ptr, uint64_t mem, uint64_t *save, uint64_t seed,
                                   uint64_t nr_insns, bool print_insns, bool sim, uint64_t *lenp,
                                   generator_t gen = generator_t::classic,
                                   uint16_t *origin = nullptr, uint16_t *group = nullptr)
{
    return generate_testcase(
        ptr, {mem, save, seed, nr_insns, nullptr, sim, lenp, gen, origin, group}, print_insns);
}
