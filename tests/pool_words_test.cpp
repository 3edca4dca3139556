// The pool, the load/store rows and the stubs are built from the
// instruction table; these are the words, masks, names and flags they had
// when they were written out by hand.  The checks hold the built tables to
// them word for word and in order (the pool's first 220 rows, so that rows
// added at its end need no change here): the same seed must keep giving
// the same test case.
#include <gtest/gtest.h>

#include <string_view>

#include "gen/generate.h"

namespace {

// One expected pool row, compared field by field with the row at the same index of insns_at_start.
// The names can't serve as keys because they repeat (five rows are called isel), so a row is
// identified by its position alone.
struct old_row {
    // In these rows opcode holds the fixed bits and mask the bits left open to operands; the two
    // share no set bit. For add, 0x7c000214 with mask 0x03fff800 leaves bits 11 to 25 open, three
    // register fields of five bits. add_rc has the same mask and differs only in bit 0 of the
    // opcode, which is therefore not open in either row.
    uint32_t opcode, mask;
    // The switch as it stands at program start, not what a later enable or disable made of it. 15
    // of the 220 rows are off, which leaves the 205 that the pool tests count.
    bool enabled;
    // Need not be unique. Each isel row forces a different one of the five RA bits to 1
    // (0x00100000 down to 0x00010000) and takes that bit out of its mask. Between them they cover
    // the nonzero RA values, while isel0 keeps the whole field at 0.
    const char *name;
};

// One expected load/store row. It has no enabled column: ldst_is_as_before requires that flag to
// be set in each row it compares.
struct old_ldst_row {
    uint32_t opcode, mask;
    // The form agrees with the mask: D rows open all 26 low bits, while DS rows use 0x03fffffc
    // because the two lowest bits belong to the opcode. That is how ld (0xe8000000), ldu
    // (0xe8000001) and lwa (0xe8000002) are told apart.
    form_t form;
    // True for the instructions that also write the effective address back to the base register,
    // such as ldu and stwux.
    bool update;
    // Size is the access width in bytes. Align equals size in the reservation loads and the store
    // conditionals, is 4 in the DS rows except stdu, and is 1 in the rest, so it can't be worked
    // out from size alone: ldx has 8 and 1, ldarx 8 and 8.
    uint8_t size, align;
    // The store conditionals keep the trailing dot of the mnemonic here, where the pool rows write
    // _rc. Their opcodes have bit 0 set and their masks leave it out, so it stays 1 whatever the
    // operands are.
    const char *name;
};

// clang-format off
inline constexpr std::array<old_row, 220> pool_before = {{
    {0x38000000, 0x03ffffff, true, "addi"},
    {0x7c000214, 0x03fff800, true, "add"},
    {0x7c000215, 0x03fff800, true, "add_rc"},
    {0x3c000000, 0x03ffffff, true, "addis"},
    {0x7c000050, 0x03fff800, true, "subf"},
    {0x7c000051, 0x03fff800, true, "subf_rc"},
    {0x7c0000d0, 0x03fff800, true, "neg"},
    {0x7c0000d1, 0x03fff800, true, "neg_rc"},
    {0x7c000014, 0x03fff800, true, "addc"},
    {0x7c000015, 0x03fff800, true, "addc_rc"},
    {0x30000000, 0x03ffffff, true, "addic"},
    {0x34000000, 0x03ffffff, true, "addic_rc"},
    {0x7c000194, 0x03fff800, true, "addze"},
    {0x7c000195, 0x03fff800, true, "addze_rc"},
    {0x7c000114, 0x03fff800, true, "adde"},
    {0x7c000115, 0x03fff800, true, "adde_rc"},
    {0x7c0001d4, 0x03fff800, true, "addme"},
    {0x7c0001d5, 0x03fff800, true, "addme_rc"},
    {0x7c000010, 0x03fff800, true, "subfc"},
    {0x7c000011, 0x03fff800, true, "subfc_rc"},
    {0x20000000, 0x03ffffff, true, "subfic"},
    {0x7c000110, 0x03fff800, true, "subfe"},
    {0x7c000111, 0x03fff800, true, "subfe_rc"},
    {0x7c0001d0, 0x03fff800, true, "subfme"},
    {0x7c0001d1, 0x03fff800, true, "subfme_rc"},
    {0x7c000190, 0x03fff800, true, "subfze"},
    {0x7c000191, 0x03fff800, true, "subfze_rc"},
    {0x7c000154, 0x03fff801, false, "addex"},
    {0x7c000414, 0x03fff800, true, "addco"},
    {0x7c000415, 0x03fff800, true, "addco_rc"},
    {0x7c000594, 0x03fff800, true, "addzeo"},
    {0x7c000595, 0x03fff800, true, "addzeo_rc"},
    {0x7c000514, 0x03fff800, true, "addeo"},
    {0x7c000515, 0x03fff800, true, "addeo_rc"},
    {0x7c0005d4, 0x03fff800, true, "addmeo"},
    {0x7c0005d5, 0x03fff800, true, "addmeo_rc"},
    {0x7c000410, 0x03fff800, true, "subfco"},
    {0x7c000411, 0x03fff800, true, "subfco_rc"},
    {0x7c000510, 0x03fff800, true, "subfeo"},
    {0x7c000511, 0x03fff800, true, "subfeo_rc"},
    {0x7c0005d0, 0x03fff800, true, "subfmeo"},
    {0x7c0005d1, 0x03fff800, true, "subfmeo_rc"},
    {0x7c000590, 0x03fff800, true, "subfzeo"},
    {0x7c000591, 0x03fff800, true, "subfzeo_rc"},
    {0x70000000, 0x03ffffff, true, "andi_rc"},
    {0x74000000, 0x03ffffff, true, "andis_rc"},
    {0x60000000, 0x03ffffff, true, "ori"},
    {0x64000000, 0x03ffffff, true, "oris"},
    {0x68000000, 0x03ffffff, true, "xori"},
    {0x6c000000, 0x03ffffff, true, "xoris"},
    {0x7c000038, 0x03fff800, true, "and"},
    {0x7c000039, 0x03fff800, true, "and_rc"},
    {0x7c000278, 0x03fff800, true, "xor"},
    {0x7c000279, 0x03fff800, true, "xor_rc"},
    {0x7c0003b8, 0x03fff800, true, "nand"},
    {0x7c0003b9, 0x03fff800, true, "nand_rc"},
    {0x7c000378, 0x03fff800, true, "or"},
    {0x7c000379, 0x03fff800, true, "or_rc"},
    {0x7c0000f8, 0x03fff800, true, "nor"},
    {0x7c0000f9, 0x03fff800, true, "nor_rc"},
    {0x7c000078, 0x03fff800, true, "andc"},
    {0x7c000079, 0x03fff800, true, "andc_rc"},
    {0x7c000238, 0x03fff800, true, "eqv"},
    {0x7c000239, 0x03fff800, true, "eqv_rc"},
    {0x7c000338, 0x03fff800, true, "orc"},
    {0x7c000339, 0x03fff800, true, "orc_rc"},
    {0x7c000774, 0x03fff800, true, "extsb"},
    {0x7c000775, 0x03fff800, true, "extsb_rc"},
    {0x7c000734, 0x03fff800, true, "extsh"},
    {0x7c000735, 0x03fff800, true, "extsh_rc"},
    {0x7c0007b4, 0x03fff800, true, "extsw"},
    {0x7c0007b5, 0x03fff800, true, "extsw_rc"},
    {0x7c0006f4, 0x03fff802, false, "extswsli"},
    {0x7c0006f5, 0x03fff802, false, "extswsli_rc"},
    {0x7c000034, 0x03fff800, true, "cntlzw"},
    {0x7c000035, 0x03fff800, true, "cntlzw_rc"},
    {0x7c000434, 0x03fff800, true, "cnttzw"},
    {0x7c000435, 0x03fff800, true, "cnttzw_rc"},
    {0x7c000074, 0x03fff800, true, "cntlzd"},
    {0x7c000075, 0x03fff800, true, "cntlzd_rc"},
    {0x7c000474, 0x03fff800, true, "cnttzd"},
    {0x7c000475, 0x03fff800, true, "cnttzd_rc"},
    {0x78000010, 0x03ffffe0, true, "rldcl"},
    {0x78000011, 0x03ffffe0, true, "rldcl_rc"},
    {0x78000012, 0x03ffffe0, true, "rldcr"},
    {0x78000013, 0x03ffffe0, true, "rldcr_rc"},
    {0x78000000, 0x03ffffe2, true, "rldicl"},
    {0x78000001, 0x03ffffe2, true, "rldicl_rc"},
    {0x78000004, 0x03ffffe2, true, "rldicr"},
    {0x78000005, 0x03ffffe2, true, "rldicr_rc"},
    {0x78000008, 0x03ffffe2, true, "rldic"},
    {0x78000009, 0x03ffffe2, true, "rldic_rc"},
    {0x5c000000, 0x03fffffe, true, "rlwnm"},
    {0x5c000001, 0x03fffffe, true, "rlwnm_rc"},
    {0x54000000, 0x03fffffe, true, "rlwinm"},
    {0x54000001, 0x03fffffe, true, "rlwinm_rc"},
    {0x7800000c, 0x03ffffe2, true, "rldimi"},
    {0x7800000d, 0x03ffffe2, true, "rldimi_rc"},
    {0x50000000, 0x03fffffe, true, "rlwimi"},
    {0x50000001, 0x03fffffe, true, "rlwimi_rc"},
    {0x7c000030, 0x03fff800, true, "slw"},
    {0x7c000031, 0x03fff800, true, "slw_rc"},
    {0x7c000036, 0x03fff800, true, "sld"},
    {0x7c000037, 0x03fff800, true, "sld_rc"},
    {0x7c000634, 0x03fff800, true, "srad"},
    {0x7c000635, 0x03fff800, true, "srad_rc"},
    {0x7c000674, 0x03fff802, true, "sradi"},
    {0x7c000675, 0x03fff802, true, "sradi_rc"},
    {0x7c000630, 0x03fff800, true, "sraw"},
    {0x7c000631, 0x03fff800, true, "sraw_rc"},
    {0x7c000670, 0x03fff800, true, "srawi"},
    {0x7c000671, 0x03fff800, true, "srawi_rc"},
    {0x7c000436, 0x03fff800, true, "srd"},
    {0x7c000437, 0x03fff800, true, "srd_rc"},
    {0x7c000430, 0x03fff800, true, "srw"},
    {0x7c000431, 0x03fff800, true, "srw_rc"},
    {0x7c0000f4, 0x03fff801, true, "popcntb"},
    {0x7c0003f4, 0x03fff801, true, "popcntd"},
    {0x7c0002f4, 0x03fff801, true, "popcntw"},
    {0x7c000092, 0x03fffc00, true, "mulhd"},
    {0x7c000093, 0x03fffc00, true, "mulhd_rc"},
    {0x7c000012, 0x03fffc00, true, "mulhdu"},
    {0x7c000013, 0x03fffc00, true, "mulhdu_rc"},
    {0x7c000096, 0x03fffc00, true, "mulhw"},
    {0x7c000097, 0x03fffc00, true, "mulhw_rc"},
    {0x7c000016, 0x03fffc00, true, "mulhwu"},
    {0x7c000017, 0x03fffc00, true, "mulhwu_rc"},
    {0x1c000000, 0x03ffffff, true, "mulli"},
    {0x7c0001d2, 0x03fff800, true, "mulld"},
    {0x7c0001d3, 0x03fff800, true, "mulld_rc"},
    {0x7c0001d6, 0x03fff800, true, "mullw"},
    {0x7c0001d7, 0x03fff800, true, "mullw_rc"},
    {0x7c0005d2, 0x03fff800, true, "mulldo"},
    {0x7c0005d3, 0x03fff800, true, "mulldo_rc"},
    {0x7c0005d6, 0x03fff800, true, "mullwo"},
    {0x7c0005d7, 0x03fff800, true, "mullwo_rc"},
    {0x10000030, 0x03ffffc0, false, "maddhd"},
    {0x10000031, 0x03ffffc0, false, "maddhdu"},
    {0x10000033, 0x03ffffc0, false, "maddld"},
    {0x7c0903a6, 0x03e00001, true, "mtspr_ctr"},
    {0x7c0902a6, 0x03e00001, true, "mfspr_ctr"},
    {0x7c0803a6, 0x03e00001, true, "mtspr_lr"},
    {0x7c0802a6, 0x03e00001, true, "mfspr_lr"},
    {0x7c0102a6, 0x03e00001, true, "mfxer"},
    {0x7c0103a6, 0x03e00001, true, "mtxer"},
    {0x7c000000, 0x03fff801, true, "cmp"},
    {0x2c000000, 0x03ffffff, true, "cmpi"},
    {0x7c000040, 0x03fff801, true, "cmpl"},
    {0x28000000, 0x03ffffff, true, "cmpli"},
    {0x7c000180, 0x03fff801, false, "cmprb"},
    {0x7c0001c0, 0x03fff801, false, "cmpeqb"},
    {0x4c000000, 0x03fff801, true, "mcrf"},
    {0x7c100026, 0x03eff801, true, "mfocrf"},
    {0x7c100120, 0x03eff801, true, "mtocrf"},
    {0x7c000026, 0x03eff801, true, "mfcr"},
    {0x7c000120, 0x03eff801, true, "mtcrf"},
    {0x7c00001e, 0x03e0ffc1, true, "isel0"},
    {0x7c10001e, 0x03efffc1, true, "isel"},
    {0x7c08001e, 0x03f7ffc1, true, "isel"},
    {0x7c04001e, 0x03fbffc1, true, "isel"},
    {0x7c02001e, 0x03fdffc1, true, "isel"},
    {0x7c01001e, 0x03feffc1, true, "isel"},
    {0x7c000100, 0x03fff801, false, "setb"},
    {0x40000008, 0x03ff0001, true, "bc"},
    {0x4c000202, 0x03fff801, true, "crand"},
    {0x4c000102, 0x03fff801, true, "crandc"},
    {0x4c000242, 0x03fff801, true, "creqv"},
    {0x4c0001c2, 0x03fff801, true, "crnand"},
    {0x4c000042, 0x03fff801, true, "crnor"},
    {0x4c000382, 0x03fff801, true, "cror"},
    {0x4c000342, 0x03fff801, true, "crorc"},
    {0x4c000182, 0x03fff801, true, "crxor"},
    {0x7c0003d2, 0x03fff800, true, "divd"},
    {0x7c000352, 0x03fff800, true, "divde"},
    {0x7c000353, 0x03fff800, true, "divde_rc"},
    {0x7c000312, 0x03fff800, true, "divdeu"},
    {0x7c000313, 0x03fff800, true, "divdeu_rc"},
    {0x7c0003d3, 0x03fff800, true, "divd_rc"},
    {0x7c000392, 0x03fff800, true, "divdu"},
    {0x7c000393, 0x03fff800, true, "divdu_rc"},
    {0x7c0003d6, 0x03fff800, true, "divw"},
    {0x7c000356, 0x03fff800, true, "divwe"},
    {0x7c000357, 0x03fff800, true, "divwe_rc"},
    {0x7c000316, 0x03fff800, true, "divweu"},
    {0x7c000317, 0x03fff800, true, "divweu_rc"},
    {0x7c0003d7, 0x03fff800, true, "divw_rc"},
    {0x7c000396, 0x03fff800, true, "divwu"},
    {0x7c000397, 0x03fff800, true, "divwu_rc"},
    {0x7c000612, 0x03fff801, true, "modsd"},
    {0x7c000616, 0x03fff801, true, "modsw"},
    {0x7c000212, 0x03fff801, true, "modud"},
    {0x7c000216, 0x03fff801, true, "moduw"},
    {0x7c0007d2, 0x03fff800, true, "divdo"},
    {0x7c000752, 0x03fff800, true, "divdeo"},
    {0x7c000753, 0x03fff800, true, "divdeo_rc"},
    {0x7c000712, 0x03fff800, true, "divdeuo"},
    {0x7c000713, 0x03fff800, true, "divdeuo_rc"},
    {0x7c0007d3, 0x03fff800, true, "divdo_rc"},
    {0x7c000792, 0x03fff800, true, "divduo"},
    {0x7c000793, 0x03fff800, true, "divduo_rc"},
    {0x7c0007d6, 0x03fff800, true, "divwo"},
    {0x7c000756, 0x03fff800, true, "divweo"},
    {0x7c000757, 0x03fff800, true, "divweo_rc"},
    {0x7c000716, 0x03fff800, true, "divweuo"},
    {0x7c000717, 0x03fff800, true, "divweuo_rc"},
    {0x7c0007d7, 0x03fff800, true, "divwo_rc"},
    {0x7c000796, 0x03fff800, true, "divwuo"},
    {0x7c000797, 0x03fff800, true, "divwuo_rc"},
    {0x7c000174, 0x03fff801, true, "prtyd"},
    {0x7c000134, 0x03fff801, true, "prtyw"},
    {0x7c0003f8, 0x03fff801, true, "cmpb"},
    {0x7c0001f8, 0x03fff801, false, "bpermd"},
    {0x7c0007ac, 0x03fff801, false, "icbi"},
    {0x7c00002c, 0x03fff801, true, "icbt"},
    {0x4c00012c, 0x03fff801, true, "isync"},
    {0x7c0004ac, 0x03bff801, true, "sync"},
    {0x08000000, 0x03ffffff, false, "tdi_ti"},
    {0x7c000088, 0x03fff801, false, "td_ti"},
    {0x7c000008, 0x03fff801, false, "tw"},
    {0x0c000000, 0x03ffffff, false, "twi"},
}};
// Order counts as much as content, since row i is compared with ldst_insns[i]. A row moved in the
// built table fails here even if all its fields are right.
inline constexpr std::array<old_ldst_row, 53> ldst_before = {{
    {0x88000000, 0x03ffffff, form_t::D, false, 1, 1, "lbz"},
    {0x7c0000ae, 0x03fff801, form_t::X, false, 1, 1, "lbzx"},
    {0xe8000000, 0x03fffffc, form_t::DS, false, 8, 4, "ld"},
    {0x7c000428, 0x03fff801, form_t::X, false, 8, 1, "ldbrx"},
    {0x7c00002a, 0x03fff801, form_t::X, false, 8, 1, "ldx"},
    {0x7c00062c, 0x03fff801, form_t::X, false, 2, 1, "lhbrx"},
    {0xa0000000, 0x03ffffff, form_t::D, false, 2, 1, "lhz"},
    {0x7c00022e, 0x03fff801, form_t::X, false, 2, 1, "lhzx"},
    {0x7c00042c, 0x03fff801, form_t::X, false, 4, 1, "lwbrx"},
    {0x80000000, 0x03ffffff, form_t::D, false, 4, 1, "lwz"},
    {0x7c00002e, 0x03fff801, form_t::X, false, 4, 1, "lwzx"},
    {0x98000000, 0x03ffffff, form_t::D, false, 1, 1, "stb"},
    {0x7c0001ae, 0x03fff801, form_t::X, false, 1, 1, "stbx"},
    {0xf8000000, 0x03fffffc, form_t::DS, false, 8, 4, "std"},
    {0x7c000528, 0x03fff801, form_t::X, false, 8, 1, "stdbrx"},
    {0x7c00012a, 0x03fff801, form_t::X, false, 8, 1, "stdx"},
    {0xb0000000, 0x03ffffff, form_t::D, false, 2, 1, "sth"},
    {0x7c00072c, 0x03fff801, form_t::X, false, 2, 1, "sthbrx"},
    {0x7c00032e, 0x03fff801, form_t::X, false, 2, 1, "sthx"},
    {0x90000000, 0x03ffffff, form_t::D, false, 4, 1, "stw"},
    {0x7c00052c, 0x03fff801, form_t::X, false, 4, 1, "stwbrx"},
    {0x7c00012e, 0x03fff801, form_t::X, false, 4, 1, "stwx"},
    {0x7c000068, 0x03fff801, form_t::X, false, 1, 1, "lbarx"},
    {0x7c0000e8, 0x03fff801, form_t::X, false, 2, 2, "lharx"},
    {0x7c000028, 0x03fff801, form_t::X, false, 4, 4, "lwarx"},
    {0x7c0000a8, 0x03fff801, form_t::X, false, 8, 8, "ldarx"},
    {0xe8000001, 0x03fffffc, form_t::DS, true, 8, 4, "ldu"},
    {0x7c00006a, 0x03fff801, form_t::X, true, 8, 1, "ldux"},
    {0xa8000000, 0x03ffffff, form_t::D, false, 2, 1, "lha"},
    {0x7c0002ae, 0x03fff801, form_t::X, false, 2, 1, "lhax"},
    {0xe8000002, 0x03fffffc, form_t::DS, false, 4, 4, "lwa"},
    {0x7c0002aa, 0x03fff801, form_t::X, false, 4, 1, "lwax"},
    {0x94000000, 0x03ffffff, form_t::D, true, 4, 1, "stwu"},
    {0x7c00016e, 0x03fff801, form_t::X, true, 4, 1, "stwux"},
    {0x9c000000, 0x03ffffff, form_t::D, true, 1, 1, "stbu"},
    {0x7c0001ee, 0x03fff801, form_t::X, true, 1, 1, "stbux"},
    {0xb4000000, 0x03ffffff, form_t::D, true, 2, 1, "sthu"},
    {0x7c00036e, 0x03fff801, form_t::X, true, 2, 1, "sthux"},
    {0xf8000001, 0x03fffffc, form_t::DS, true, 8, 1, "stdu"},
    {0x7c00016a, 0x03fff801, form_t::X, true, 8, 1, "stdux"},
    {0x8c000000, 0x03ffffff, form_t::D, true, 1, 1, "lbzu"},
    {0x7c0000ee, 0x03fff801, form_t::X, true, 1, 1, "lbzux"},
    {0xa4000000, 0x03ffffff, form_t::D, true, 2, 1, "lhzu"},
    {0x7c00026e, 0x03fff801, form_t::X, true, 2, 1, "lhzux"},
    {0x84000000, 0x03ffffff, form_t::D, true, 4, 1, "lwzu"},
    {0x7c00006e, 0x03fff801, form_t::X, true, 4, 1, "lwzux"},
    {0xac000000, 0x03ffffff, form_t::D, true, 2, 1, "lhau"},
    {0x7c0002ee, 0x03fff801, form_t::X, true, 2, 1, "lhaux"},
    {0x7c0002ea, 0x03fff801, form_t::X, true, 4, 1, "lwaux"},
    {0x7c00056d, 0x03fff800, form_t::X, false, 1, 1, "stbcx."},
    {0x7c0005ad, 0x03fff800, form_t::X, false, 2, 2, "sthcx."},
    {0x7c00012d, 0x03fff800, form_t::X, false, 4, 4, "stwcx."},
    {0x7c0001ad, 0x03fff800, form_t::X, false, 8, 8, "stdcx."},
}};
// From 0xf9a10020 to 0xfbe100b0 each word is the one before plus 0x00200008: the next register,
// stored 8 bytes higher. These are std words for registers 13 to 31 at offsets 0x20 to 0xb0 from
// register 1. epilog2 reads the same offsets back, so a change to this layout has to be made in
// both stubs.
inline constexpr std::array<uint32_t, 25> prolog1_before = {
    0x7c0802a6, 0xf8010010, 0xf821ff01, 0x7c000026, 0xf8010008, 0xf9a10020,
    0xf9c10028, 0xf9e10030, 0xfa010038, 0xfa210040, 0xfa410048, 0xfa610050,
    0xfa810058, 0xfaa10060, 0xfac10068, 0xfae10070, 0xfb010078, 0xfb210080,
    0xfb410088, 0xfb610090, 0xfb810098, 0xfba100a0, 0xfbc100a8, 0xfbe100b0,
    0xf82300f8,
};
// The first word is the addi row with all operand bits 0, which puts 0 in register 0. The other
// four copy that register to CR, LR, CTR and XER, so the load has to come first.
inline constexpr std::array<uint32_t, 5> prolog2_before = {
    0x38000000, 0x7c0ff120, 0x7c0803a6, 0x7c0903a6, 0x7c0103a6,
};
// The first word equals NOP_INSN. The second is the xor row, 0x7c000278, with 0xf800 added in the
// operand bits: register 0 is combined with register 31 and the result stays in register 0.
inline constexpr std::array<uint32_t, 2> epilog1_before = {
    0x60000000, 0x7c00fa78,
};
// Order matters in three places. CR, LR, CTR and XER are stored through register 31 before that
// register is reloaded. Register 1 is loaded from offset 0xf8 before it serves as the base of the
// ld words, 0xe9a10020 to 0xebe100b0, which undo the stores of prolog1. And 0x38210100 adds back
// the 0x100 that 0xf821ff01 took off, before the last load at offset 0x10.
inline constexpr std::array<uint32_t, 34> epilog2_before = {
    0x7c000026, 0xf81f0100, 0x7c0802a6, 0xf81f0108, 0x7c0902a6, 0xf81f0110,
    0x7c0102a6, 0xf81f0118, 0xe83f00f8, 0xe8010008, 0x7c0ff120, 0xe9a10020,
    0xe9c10028, 0xe9e10030, 0xea010038, 0xea210040, 0xea410048, 0xea610050,
    0xea810058, 0xeaa10060, 0xeac10068, 0xeae10070, 0xeb010078, 0xeb210080,
    0xeb410088, 0xeb610090, 0xeb810098, 0xeba100a0, 0xebc100a8, 0xebe100b0,
    0x38210100, 0xe8010010, 0x7c0803a6, 0x4e800020,
};
// clang-format on

constexpr bool pool_is_as_before()
{
    // A pool shorter than the table has lost rows, and the loop below would index past its end. A
    // longer pool is accepted.
    if (NR_POOL_INSNS < pool_before.size())
        return false;
    // Bounded by the table and not by the pool, so rows appended after the 220th are not looked
    // at. A row inserted earlier does fail: a new row at index 1 would move add to index 2, where
    // the table has add_rc.
    for (size_t i = 0; i < pool_before.size(); i++) {
        const insn &n = insns_at_start[i];
        const old_row &o = pool_before[i];
        // A string_view compares the characters. Comparing two plain const char pointers would
        // compare addresses, and strcmp can't be relied on in a constant expression.
        if (n.opcode != o.opcode || n.mask != o.mask || n.enabled != o.enabled ||
            std::string_view(n.name) != o.name)
            return false;
    }
    return true;
}

// Works like pool_is_as_before, but over the whole built table, with no allowance for rows added
// at the end.
constexpr bool ldst_is_as_before()
{
    // The bound is the size of the built table. A 54th row would make the loop read
    // ldst_before[53], past its end, which the compiler rejects in a constant expression; such a
    // row therefore has to be added to ldst_before too.
    for (size_t i = 0; i < NR_LDST_INSNS; i++) {
        const ldst_insn &n = ldst_insns[i];
        const old_ldst_row &o = ldst_before[i];
        // Besides the written columns this demands that the row is enabled, so a load/store row
        // that starts switched off breaks the build.
        if (n.opcode != o.opcode || n.mask != o.mask || n.form != o.form || n.update != o.update ||
            n.size != o.size || n.align != o.align || !n.enabled || std::string_view(n.name) != o.name)
            return false;
    }
    return true;
}

// Arrays compare equal only if each word matches in order. The length is part of the array type,
// so a stub that gains or loses a word doesn't compile against its old copy.
static_assert(prolog1 == prolog1_before && prolog2 == prolog2_before && epilog1 == epilog1_before &&
                  epilog2 == epilog2_before,
              "the stubs built by the encoder differ from the ones written out");
// The NOP is the ori row with all operand bits 0, and the trap is the tw row, 0x7c000008, with its
// top operand field (0x03e00000) all ones. For std_to_slot(5), the std opcode 0xf8000000 takes 5
// as the source register (0x00a00000), 31 as the base (0x001f0000) and 5 * 8 = 0x28 as the offset.
static_assert(NOP_INSN == 0x60000000 && TRAP_INSN == 0x7fe00008 && std_to_slot(5) == 0xf8bf0028);

// Checked against insns_at_start, the constant copy. The insns array that the switches change
// plays no part.
static_assert(pool_is_as_before(), "the pool built from the table differs from the one written out");
static_assert(ldst_is_as_before(), "the load/store rows built from the table differ from the ones written out");

// The same at run time, naming the first rows that differ.
TEST(PoolWords, BuiltPoolEqualsTheWrittenOne)
{
    // EXPECT keeps going after a mismatch, so one run lists every differing row, with its index
    // from the streamed i. Only opcode, mask and name are compared here; the enabled flag is held
    // by the compile-time check alone.
    for (size_t i = 0; i < pool_before.size(); i++) {
        EXPECT_EQ(insns_at_start[i].opcode, pool_before[i].opcode) << i;
        EXPECT_EQ(insns_at_start[i].mask, pool_before[i].mask) << i;
        // STREQ compares the text of the names; EXPECT_EQ on the two pointers would compare
        // addresses.
        EXPECT_STREQ(insns_at_start[i].name, pool_before[i].name) << i;
    }
    // The index starts again at 0, so a reported number counts load/store rows here. Form, update,
    // size, align and enabled are left to ldst_is_as_before.
    for (size_t i = 0; i < NR_LDST_INSNS; i++) {
        EXPECT_EQ(ldst_insns[i].opcode, ldst_before[i].opcode) << i;
        EXPECT_EQ(ldst_insns[i].mask, ldst_before[i].mask) << i;
        EXPECT_STREQ(ldst_insns[i].name, ldst_before[i].name) << i;
    }
}

} // namespace
