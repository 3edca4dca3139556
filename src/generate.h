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

#include "helpers.h"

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
};

inline constexpr size_t NR_POOL_INSNS = 220;
inline constexpr size_t NR_LDST_INSNS = 53;
inline constexpr size_t NR_FXVALUES = 25;

// The pool as it stands at program start.  `_rc` marks a record form;
// isel0 has RA fixed to 0 and each of the five rows named isel forces a
// different RA bit to 1; the bc row branches over exactly one word.
inline constexpr std::array<insn, NR_POOL_INSNS> insns_at_start = {{
    {0x38000000, 0x03ffffff, true,  "addi"},        // 0
    {0x7c000214, 0x03fff800, true,  "add"},         // 1
    {0x7c000215, 0x03fff800, true,  "add_rc"},      // 2
    {0x3c000000, 0x03ffffff, true,  "addis"},       // 3
    {0x7c000050, 0x03fff800, true,  "subf"},        // 4
    {0x7c000051, 0x03fff800, true,  "subf_rc"},     // 5
    {0x7c0000d0, 0x03fff800, true,  "neg"},         // 6
    {0x7c0000d1, 0x03fff800, true,  "neg_rc"},      // 7
    {0x7c000014, 0x03fff800, true,  "addc"},        // 8
    {0x7c000015, 0x03fff800, true,  "addc_rc"},     // 9
    {0x30000000, 0x03ffffff, true,  "addic"},       // 10
    {0x34000000, 0x03ffffff, true,  "addic_rc"},    // 11
    {0x7c000194, 0x03fff800, true,  "addze"},       // 12
    {0x7c000195, 0x03fff800, true,  "addze_rc"},    // 13
    {0x7c000114, 0x03fff800, true,  "adde"},        // 14
    {0x7c000115, 0x03fff800, true,  "adde_rc"},     // 15
    {0x7c0001d4, 0x03fff800, true,  "addme"},       // 16
    {0x7c0001d5, 0x03fff800, true,  "addme_rc"},    // 17
    {0x7c000010, 0x03fff800, true,  "subfc"},       // 18
    {0x7c000011, 0x03fff800, true,  "subfc_rc"},    // 19
    {0x20000000, 0x03ffffff, true,  "subfic"},      // 20
    {0x7c000110, 0x03fff800, true,  "subfe"},       // 21
    {0x7c000111, 0x03fff800, true,  "subfe_rc"},    // 22
    {0x7c0001d0, 0x03fff800, true,  "subfme"},      // 23
    {0x7c0001d1, 0x03fff800, true,  "subfme_rc"},   // 24
    {0x7c000190, 0x03fff800, true,  "subfze"},      // 25
    {0x7c000191, 0x03fff800, true,  "subfze_rc"},   // 26
    {0x7c000154, 0x03fff801, false, "addex"},       // 27
    {0x7c000414, 0x03fff800, true,  "addco"},       // 28
    {0x7c000415, 0x03fff800, true,  "addco_rc"},    // 29
    {0x7c000594, 0x03fff800, true,  "addzeo"},      // 30
    {0x7c000595, 0x03fff800, true,  "addzeo_rc"},   // 31
    {0x7c000514, 0x03fff800, true,  "addeo"},       // 32
    {0x7c000515, 0x03fff800, true,  "addeo_rc"},    // 33
    {0x7c0005d4, 0x03fff800, true,  "addmeo"},      // 34
    {0x7c0005d5, 0x03fff800, true,  "addmeo_rc"},   // 35
    {0x7c000410, 0x03fff800, true,  "subfco"},      // 36
    {0x7c000411, 0x03fff800, true,  "subfco_rc"},   // 37
    {0x7c000510, 0x03fff800, true,  "subfeo"},      // 38
    {0x7c000511, 0x03fff800, true,  "subfeo_rc"},   // 39
    {0x7c0005d0, 0x03fff800, true,  "subfmeo"},     // 40
    {0x7c0005d1, 0x03fff800, true,  "subfmeo_rc"},  // 41
    {0x7c000590, 0x03fff800, true,  "subfzeo"},     // 42
    {0x7c000591, 0x03fff800, true,  "subfzeo_rc"},  // 43
    {0x70000000, 0x03ffffff, true,  "andi_rc"},     // 44
    {0x74000000, 0x03ffffff, true,  "andis_rc"},    // 45
    {0x60000000, 0x03ffffff, true,  "ori"},         // 46
    {0x64000000, 0x03ffffff, true,  "oris"},        // 47
    {0x68000000, 0x03ffffff, true,  "xori"},        // 48
    {0x6c000000, 0x03ffffff, true,  "xoris"},       // 49
    {0x7c000038, 0x03fff800, true,  "and"},         // 50
    {0x7c000039, 0x03fff800, true,  "and_rc"},      // 51
    {0x7c000278, 0x03fff800, true,  "xor"},         // 52
    {0x7c000279, 0x03fff800, true,  "xor_rc"},      // 53
    {0x7c0003b8, 0x03fff800, true,  "nand"},        // 54
    {0x7c0003b9, 0x03fff800, true,  "nand_rc"},     // 55
    {0x7c000378, 0x03fff800, true,  "or"},          // 56
    {0x7c000379, 0x03fff800, true,  "or_rc"},       // 57
    {0x7c0000f8, 0x03fff800, true,  "nor"},         // 58
    {0x7c0000f9, 0x03fff800, true,  "nor_rc"},      // 59
    {0x7c000078, 0x03fff800, true,  "andc"},        // 60
    {0x7c000079, 0x03fff800, true,  "andc_rc"},     // 61
    {0x7c000238, 0x03fff800, true,  "eqv"},         // 62
    {0x7c000239, 0x03fff800, true,  "eqv_rc"},      // 63
    {0x7c000338, 0x03fff800, true,  "orc"},         // 64
    {0x7c000339, 0x03fff800, true,  "orc_rc"},      // 65
    {0x7c000774, 0x03fff800, true,  "extsb"},       // 66
    {0x7c000775, 0x03fff800, true,  "extsb_rc"},    // 67
    {0x7c000734, 0x03fff800, true,  "extsh"},       // 68
    {0x7c000735, 0x03fff800, true,  "extsh_rc"},    // 69
    {0x7c0007b4, 0x03fff800, true,  "extsw"},       // 70
    {0x7c0007b5, 0x03fff800, true,  "extsw_rc"},    // 71
    {0x7c0006f4, 0x03fff802, false, "extswsli"},    // 72
    {0x7c0006f5, 0x03fff802, false, "extswsli_rc"}, // 73
    {0x7c000034, 0x03fff800, true,  "cntlzw"},      // 74
    {0x7c000035, 0x03fff800, true,  "cntlzw_rc"},   // 75
    {0x7c000434, 0x03fff800, true,  "cnttzw"},      // 76
    {0x7c000435, 0x03fff800, true,  "cnttzw_rc"},   // 77
    {0x7c000074, 0x03fff800, true,  "cntlzd"},      // 78
    {0x7c000075, 0x03fff800, true,  "cntlzd_rc"},   // 79
    {0x7c000474, 0x03fff800, true,  "cnttzd"},      // 80
    {0x7c000475, 0x03fff800, true,  "cnttzd_rc"},   // 81
    {0x78000010, 0x03ffffe0, true,  "rldcl"},       // 82
    {0x78000011, 0x03ffffe0, true,  "rldcl_rc"},    // 83
    {0x78000012, 0x03ffffe0, true,  "rldcr"},       // 84
    {0x78000013, 0x03ffffe0, true,  "rldcr_rc"},    // 85
    {0x78000000, 0x03ffffe2, true,  "rldicl"},      // 86
    {0x78000001, 0x03ffffe2, true,  "rldicl_rc"},   // 87
    {0x78000004, 0x03ffffe2, true,  "rldicr"},      // 88
    {0x78000005, 0x03ffffe2, true,  "rldicr_rc"},   // 89
    {0x78000008, 0x03ffffe2, true,  "rldic"},       // 90
    {0x78000009, 0x03ffffe2, true,  "rldic_rc"},    // 91
    {0x5c000000, 0x03fffffe, true,  "rlwnm"},       // 92
    {0x5c000001, 0x03fffffe, true,  "rlwnm_rc"},    // 93
    {0x54000000, 0x03fffffe, true,  "rlwinm"},      // 94
    {0x54000001, 0x03fffffe, true,  "rlwinm_rc"},   // 95
    {0x7800000c, 0x03ffffe2, true,  "rldimi"},      // 96
    {0x7800000d, 0x03ffffe2, true,  "rldimi_rc"},   // 97
    {0x50000000, 0x03fffffe, true,  "rlwimi"},      // 98
    {0x50000001, 0x03fffffe, true,  "rlwimi_rc"},   // 99
    {0x7c000030, 0x03fff800, true,  "slw"},         // 100
    {0x7c000031, 0x03fff800, true,  "slw_rc"},      // 101
    {0x7c000036, 0x03fff800, true,  "sld"},         // 102
    {0x7c000037, 0x03fff800, true,  "sld_rc"},      // 103
    {0x7c000634, 0x03fff800, true,  "srad"},        // 104
    {0x7c000635, 0x03fff800, true,  "srad_rc"},     // 105
    {0x7c000674, 0x03fff802, true,  "sradi"},       // 106
    {0x7c000675, 0x03fff802, true,  "sradi_rc"},    // 107
    {0x7c000630, 0x03fff800, true,  "sraw"},        // 108
    {0x7c000631, 0x03fff800, true,  "sraw_rc"},     // 109
    {0x7c000670, 0x03fff800, true,  "srawi"},       // 110
    {0x7c000671, 0x03fff800, true,  "srawi_rc"},    // 111
    {0x7c000436, 0x03fff800, true,  "srd"},         // 112
    {0x7c000437, 0x03fff800, true,  "srd_rc"},      // 113
    {0x7c000430, 0x03fff800, true,  "srw"},         // 114
    {0x7c000431, 0x03fff800, true,  "srw_rc"},      // 115
    {0x7c0000f4, 0x03fff801, true,  "popcntb"},     // 116
    {0x7c0003f4, 0x03fff801, true,  "popcntd"},     // 117
    {0x7c0002f4, 0x03fff801, true,  "popcntw"},     // 118
    {0x7c000092, 0x03fffc00, true,  "mulhd"},       // 119
    {0x7c000093, 0x03fffc00, true,  "mulhd_rc"},    // 120
    {0x7c000012, 0x03fffc00, true,  "mulhdu"},      // 121
    {0x7c000013, 0x03fffc00, true,  "mulhdu_rc"},   // 122
    {0x7c000096, 0x03fffc00, true,  "mulhw"},       // 123
    {0x7c000097, 0x03fffc00, true,  "mulhw_rc"},    // 124
    {0x7c000016, 0x03fffc00, true,  "mulhwu"},      // 125
    {0x7c000017, 0x03fffc00, true,  "mulhwu_rc"},   // 126
    {0x1c000000, 0x03ffffff, true,  "mulli"},       // 127
    {0x7c0001d2, 0x03fff800, true,  "mulld"},       // 128
    {0x7c0001d3, 0x03fff800, true,  "mulld_rc"},    // 129
    {0x7c0001d6, 0x03fff800, true,  "mullw"},       // 130
    {0x7c0001d7, 0x03fff800, true,  "mullw_rc"},    // 131
    {0x7c0005d2, 0x03fff800, true,  "mulldo"},      // 132
    {0x7c0005d3, 0x03fff800, true,  "mulldo_rc"},   // 133
    {0x7c0005d6, 0x03fff800, true,  "mullwo"},      // 134
    {0x7c0005d7, 0x03fff800, true,  "mullwo_rc"},   // 135
    {0x10000030, 0x03ffffc0, false, "maddhd"},      // 136
    {0x10000031, 0x03ffffc0, false, "maddhdu"},     // 137
    {0x10000033, 0x03ffffc0, false, "maddld"},      // 138
    {0x7c0903a6, 0x03e00001, true,  "mtspr_ctr"},   // 139
    {0x7c0902a6, 0x03e00001, true,  "mfspr_ctr"},   // 140
    {0x7c0803a6, 0x03e00001, true,  "mtspr_lr"},    // 141
    {0x7c0802a6, 0x03e00001, true,  "mfspr_lr"},    // 142
    {0x7c0102a6, 0x03e00001, true,  "mfxer"},       // 143
    {0x7c0103a6, 0x03e00001, true,  "mtxer"},       // 144
    {0x7c000000, 0x03fff801, true,  "cmp"},         // 145
    {0x2c000000, 0x03ffffff, true,  "cmpi"},        // 146
    {0x7c000040, 0x03fff801, true,  "cmpl"},        // 147
    {0x28000000, 0x03ffffff, true,  "cmpli"},       // 148
    {0x7c000180, 0x03fff801, false, "cmprb"},       // 149
    {0x7c0001c0, 0x03fff801, false, "cmpeqb"},      // 150
    {0x4c000000, 0x03fff801, true,  "mcrf"},        // 151
    {0x7c100026, 0x03eff801, true,  "mfocrf"},      // 152
    {0x7c100120, 0x03eff801, true,  "mtocrf"},      // 153
    {0x7c000026, 0x03eff801, true,  "mfcr"},        // 154
    {0x7c000120, 0x03eff801, true,  "mtcrf"},       // 155
    {0x7c00001e, 0x03e0ffc1, true,  "isel0"},       // 156
    {0x7c10001e, 0x03efffc1, true,  "isel"},        // 157
    {0x7c08001e, 0x03f7ffc1, true,  "isel"},        // 158
    {0x7c04001e, 0x03fbffc1, true,  "isel"},        // 159
    {0x7c02001e, 0x03fdffc1, true,  "isel"},        // 160
    {0x7c01001e, 0x03feffc1, true,  "isel"},        // 161
    {0x7c000100, 0x03fff801, false, "setb"},        // 162
    {0x40000008, 0x03ff0001, true,  "bc"},          // 163
    {0x4c000202, 0x03fff801, true,  "crand"},       // 164
    {0x4c000102, 0x03fff801, true,  "crandc"},      // 165
    {0x4c000242, 0x03fff801, true,  "creqv"},       // 166
    {0x4c0001c2, 0x03fff801, true,  "crnand"},      // 167
    {0x4c000042, 0x03fff801, true,  "crnor"},       // 168
    {0x4c000382, 0x03fff801, true,  "cror"},        // 169
    {0x4c000342, 0x03fff801, true,  "crorc"},       // 170
    {0x4c000182, 0x03fff801, true,  "crxor"},       // 171
    {0x7c0003d2, 0x03fff800, true,  "divd"},        // 172
    {0x7c000352, 0x03fff800, true,  "divde"},       // 173
    {0x7c000353, 0x03fff800, true,  "divde_rc"},    // 174
    {0x7c000312, 0x03fff800, true,  "divdeu"},      // 175
    {0x7c000313, 0x03fff800, true,  "divdeu_rc"},   // 176
    {0x7c0003d3, 0x03fff800, true,  "divd_rc"},     // 177
    {0x7c000392, 0x03fff800, true,  "divdu"},       // 178
    {0x7c000393, 0x03fff800, true,  "divdu_rc"},    // 179
    {0x7c0003d6, 0x03fff800, true,  "divw"},        // 180
    {0x7c000356, 0x03fff800, true,  "divwe"},       // 181
    {0x7c000357, 0x03fff800, true,  "divwe_rc"},    // 182
    {0x7c000316, 0x03fff800, true,  "divweu"},      // 183
    {0x7c000317, 0x03fff800, true,  "divweu_rc"},   // 184
    {0x7c0003d7, 0x03fff800, true,  "divw_rc"},     // 185
    {0x7c000396, 0x03fff800, true,  "divwu"},       // 186
    {0x7c000397, 0x03fff800, true,  "divwu_rc"},    // 187
    {0x7c000612, 0x03fff801, true,  "modsd"},       // 188
    {0x7c000616, 0x03fff801, true,  "modsw"},       // 189
    {0x7c000212, 0x03fff801, true,  "modud"},       // 190
    {0x7c000216, 0x03fff801, true,  "moduw"},       // 191
    {0x7c0007d2, 0x03fff800, true,  "divdo"},       // 192
    {0x7c000752, 0x03fff800, true,  "divdeo"},      // 193
    {0x7c000753, 0x03fff800, true,  "divdeo_rc"},   // 194
    {0x7c000712, 0x03fff800, true,  "divdeuo"},     // 195
    {0x7c000713, 0x03fff800, true,  "divdeuo_rc"},  // 196
    {0x7c0007d3, 0x03fff800, true,  "divdo_rc"},    // 197
    {0x7c000792, 0x03fff800, true,  "divduo"},      // 198
    {0x7c000793, 0x03fff800, true,  "divduo_rc"},   // 199
    {0x7c0007d6, 0x03fff800, true,  "divwo"},       // 200
    {0x7c000756, 0x03fff800, true,  "divweo"},      // 201
    {0x7c000757, 0x03fff800, true,  "divweo_rc"},   // 202
    {0x7c000716, 0x03fff800, true,  "divweuo"},     // 203
    {0x7c000717, 0x03fff800, true,  "divweuo_rc"},  // 204
    {0x7c0007d7, 0x03fff800, true,  "divwo_rc"},    // 205
    {0x7c000796, 0x03fff800, true,  "divwuo"},      // 206
    {0x7c000797, 0x03fff800, true,  "divwuo_rc"},   // 207
    {0x7c000174, 0x03fff801, true,  "prtyd"},       // 208
    {0x7c000134, 0x03fff801, true,  "prtyw"},       // 209
    {0x7c0003f8, 0x03fff801, true,  "cmpb"},        // 210
    {0x7c0001f8, 0x03fff801, false, "bpermd"},      // 211
    {0x7c0007ac, 0x03fff801, false, "icbi"},        // 212
    {0x7c00002c, 0x03fff801, true,  "icbt"},        // 213
    {0x4c00012c, 0x03fff801, true,  "isync"},       // 214
    {0x7c0004ac, 0x03bff801, true,  "sync"},        // 215
    {0x08000000, 0x03ffffff, false, "tdi_ti"},      // 216
    {0x7c000088, 0x03fff801, false, "td_ti"},       // 217
    {0x7c000008, 0x03fff801, false, "tw"},          // 218
    {0x0c000000, 0x03ffffff, false, "twi"},         // 219
}};

// Load/store templates.  They cannot be switched off by command: every load
// and store group draws from all of them.
inline constexpr std::array<ldst_insn, NR_LDST_INSNS> ldst_insns = {{
#define X form_t::X
#define D form_t::D
#define DS form_t::DS
    {0x88000000, 0x03ffffff, D,  false, 1, 1, true, "lbz"},     // 0
    {0x7c0000ae, 0x03fff801, X,  false, 1, 1, true, "lbzx"},    // 1
    {0xe8000000, 0x03fffffc, DS, false, 8, 4, true, "ld"},      // 2
    {0x7c000428, 0x03fff801, X,  false, 8, 1, true, "ldbrx"},   // 3
    {0x7c00002a, 0x03fff801, X,  false, 8, 1, true, "ldx"},     // 4
    {0x7c00062c, 0x03fff801, X,  false, 2, 1, true, "lhbrx"},   // 5
    {0xa0000000, 0x03ffffff, D,  false, 2, 1, true, "lhz"},     // 6
    {0x7c00022e, 0x03fff801, X,  false, 2, 1, true, "lhzx"},    // 7
    {0x7c00042c, 0x03fff801, X,  false, 4, 1, true, "lwbrx"},   // 8
    {0x80000000, 0x03ffffff, D,  false, 4, 1, true, "lwz"},     // 9
    {0x7c00002e, 0x03fff801, X,  false, 4, 1, true, "lwzx"},    // 10
    {0x98000000, 0x03ffffff, D,  false, 1, 1, true, "stb"},     // 11
    {0x7c0001ae, 0x03fff801, X,  false, 1, 1, true, "stbx"},    // 12
    {0xf8000000, 0x03fffffc, DS, false, 8, 4, true, "std"},     // 13
    {0x7c000528, 0x03fff801, X,  false, 8, 1, true, "stdbrx"},  // 14
    {0x7c00012a, 0x03fff801, X,  false, 8, 1, true, "stdx"},    // 15
    {0xb0000000, 0x03ffffff, D,  false, 2, 1, true, "sth"},     // 16
    {0x7c00072c, 0x03fff801, X,  false, 2, 1, true, "sthbrx"},  // 17
    {0x7c00032e, 0x03fff801, X,  false, 2, 1, true, "sthx"},    // 18
    {0x90000000, 0x03ffffff, D,  false, 4, 1, true, "stw"},     // 19
    {0x7c00052c, 0x03fff801, X,  false, 4, 1, true, "stwbrx"},  // 20
    {0x7c00012e, 0x03fff801, X,  false, 4, 1, true, "stwx"},    // 21
    {0x7c000068, 0x03fff801, X,  false, 1, 1, true, "lbarx"},   // 22
    {0x7c0000e8, 0x03fff801, X,  false, 2, 2, true, "lharx"},   // 23
    {0x7c000028, 0x03fff801, X,  false, 4, 4, true, "lwarx"},   // 24
    {0x7c0000a8, 0x03fff801, X,  false, 8, 8, true, "ldarx"},   // 25
    {0xe8000001, 0x03fffffc, DS, true,  8, 4, true, "ldu"},     // 26
    {0x7c00006a, 0x03fff801, X,  true,  8, 1, true, "ldux"},    // 27
    {0xa8000000, 0x03ffffff, D,  false, 2, 1, true, "lha"},     // 28
    {0x7c0002ae, 0x03fff801, X,  false, 2, 1, true, "lhax"},    // 29
    {0xe8000002, 0x03fffffc, DS, false, 4, 4, true, "lwa"},     // 30
    {0x7c0002aa, 0x03fff801, X,  false, 4, 1, true, "lwax"},    // 31
    {0x94000000, 0x03ffffff, D,  true,  4, 1, true, "stwu"},    // 32
    {0x7c00016e, 0x03fff801, X,  true,  4, 1, true, "stwux"},   // 33
    {0x9c000000, 0x03ffffff, D,  true,  1, 1, true, "stbu"},    // 34
    {0x7c0001ee, 0x03fff801, X,  true,  1, 1, true, "stbux"},   // 35
    {0xb4000000, 0x03ffffff, D,  true,  2, 1, true, "sthu"},    // 36
    {0x7c00036e, 0x03fff801, X,  true,  2, 1, true, "sthux"},   // 37
    {0xf8000001, 0x03fffffc, DS, true,  8, 1, true, "stdu"},    // 38
    {0x7c00016a, 0x03fff801, X,  true,  8, 1, true, "stdux"},   // 39
    {0x8c000000, 0x03ffffff, D,  true,  1, 1, true, "lbzu"},    // 40
    {0x7c0000ee, 0x03fff801, X,  true,  1, 1, true, "lbzux"},   // 41
    {0xa4000000, 0x03ffffff, D,  true,  2, 1, true, "lhzu"},    // 42
    {0x7c00026e, 0x03fff801, X,  true,  2, 1, true, "lhzux"},   // 43
    {0x84000000, 0x03ffffff, D,  true,  4, 1, true, "lwzu"},    // 44
    {0x7c00006e, 0x03fff801, X,  true,  4, 1, true, "lwzux"},   // 45
    {0xac000000, 0x03ffffff, D,  true,  2, 1, true, "lhau"},    // 46
    {0x7c0002ee, 0x03fff801, X,  true,  2, 1, true, "lhaux"},   // 47
    {0x7c0002ea, 0x03fff801, X,  true,  4, 1, true, "lwaux"},   // 48
    {0x7c00056d, 0x03fff800, X,  false, 1, 1, true, "stbcx."},  // 49
    {0x7c0005ad, 0x03fff800, X,  false, 2, 2, true, "sthcx."},  // 50
    {0x7c00012d, 0x03fff800, X,  false, 4, 4, true, "stwcx."},  // 51
    {0x7c0001ad, 0x03fff800, X,  false, 8, 8, true, "stdcx."},  // 52
#undef X
#undef D
#undef DS
}};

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
    ctr_loop, // a counted backward loop through CTR: 1-4 passes over 1-3 words
    ls_near,  // 2-4 loads and stores at nearby, often overlapping addresses
    ls_resv,  // a load-and-reserve, accesses to the same and another granule, store-conditionals
    boundary, // boundary operands for a pool instruction, then XER and CR copied
};

struct wide_template {
    wide_kind kind;
    uint8_t weight;
    bool enabled;
    const char *name;
};

inline constexpr size_t NR_WIDE_TEMPLATES = 8;
inline constexpr std::array<wide_template, NR_WIDE_TEMPLATES> wide_templates_at_start = {{
    {wide_kind::bcl, 2, true, "bcl"},
    {wide_kind::bclr, 2, true, "bclr"},
    {wide_kind::bcctr, 2, true, "bcctr"},
    {wide_kind::b, 1, true, "b"},
    {wide_kind::ctr_loop, 2, true, "ctr_loop"},
    {wide_kind::ls_near, 6, true, "ls_near"},
    {wide_kind::ls_resv, 3, true, "ls_resv"},
    {wide_kind::boundary, 4, true, "boundary"},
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

// Receives the listing of a test case as it is drawn: every word of the
// templates, with the name of the template it belongs to, in order.
struct listing_sink {
    void (*line)(void *context, uint32_t word, const char *name);
    void *context;
};

// Writes the five words that load `val` into `gpr`; returns p + 5.
uint32_t *load_64bit_imm(uint32_t *p, unsigned gpr, uint64_t val);

// Writes a complete test case at ptr and returns the end of the code.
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
// A count above 1 (wide: above 0) needs at least one enabled row.
uint32_t *generate_testcase(uint32_t *ptr, uint64_t mem, uint64_t *save, uint64_t seed,
                            uint64_t nr_insns, const listing_sink *list, bool sim, uint64_t *lenp,
                            generator_t gen = generator_t::classic, uint16_t *origin = nullptr,
                            uint16_t *group = nullptr);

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
inline constexpr uint64_t SIGNATURE_OFFSET = 32; // from the window centre

// ---------------------------------------------------------------------------
// The generator on the console (generate_console.cpp), as the shell shows it:
// programs without a console (bisect, the campaign) use the forms above.
// ---------------------------------------------------------------------------

// switch_templates, then "Enabling NAME" (or "Disabling NAME") on the
// console for each row turned.
void enable_insn(const char *pattern, generator_t gen = generator_t::classic);
void disable_insn(const char *pattern, generator_t gen = generator_t::classic);

// generate_testcase with the listing on the console when print_insns.
uint32_t *generate_testcase(uint32_t *ptr, uint64_t mem, uint64_t *save, uint64_t seed,
                            uint64_t nr_insns, bool print_insns, bool sim, uint64_t *lenp,
                            generator_t gen = generator_t::classic, uint16_t *origin = nullptr,
                            uint16_t *group = nullptr);
