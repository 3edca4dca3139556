// The entry and exit stubs that the generator copies into every test case,
// and the layout of the register save area that they and the generated exit
// code write.
//
// A host test case is called as a function with the save area in r3.  It may
// overwrite every GPR; prolog1 keeps what the ELF V2 ABI requires of a callee
// (LR, CR, r13-r31) in a 256-byte frame below the caller's stack pointer and
// records that frame's address in save slot 31, where epilog2 finds it again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "model/insn_codes.h"

// Register save area: 36 doublewords at fixed offsets built into the code.
inline constexpr size_t NR_SAVE_SLOTS = 36;
inline constexpr size_t SAVE_AREA_BYTES = NR_SAVE_SLOTS * 8;
inline constexpr size_t SLOT_GPR0 = 0;   // GPR0 XOR GPR31, the final values
inline constexpr size_t SLOT_FRAME = 31; // the stub frame's address
inline constexpr size_t SLOT_CR = 32;
inline constexpr size_t SLOT_LR = 33;
inline constexpr size_t SLOT_CTR = 34;
inline constexpr size_t SLOT_XER = 35;

constexpr uint32_t slot_offset(size_t slot) { return static_cast<uint32_t>(slot * 8); }

static_assert(SAVE_AREA_BYTES == 288);
static_assert(slot_offset(SLOT_FRAME) == 248);
static_assert(slot_offset(SLOT_CR) == 256);
static_assert(slot_offset(SLOT_LR) == 264);
static_assert(slot_offset(SLOT_CTR) == 272);
static_assert(slot_offset(SLOT_XER) == 280);

using save_area_t = std::array<uint64_t, NR_SAVE_SLOTS>;
static_assert(sizeof(save_area_t) == SAVE_AREA_BYTES);

// Display names of slots 32-35.
inline constexpr std::array<const char *, 4> extra_names = {"CR", "LR", "CTR", "XER"};

// The stub frame, offsets from the stub's stack pointer.
inline constexpr uint32_t FRAME_SIZE = 256;
inline constexpr uint32_t FRAME_CR = 8;
constexpr uint32_t frame_gpr_offset(unsigned n) { return 32 + 8 * (n - 13); } // r13..r31
inline constexpr uint32_t CALLER_LR_SAVE = 16; // in the caller's frame

// The stubs' words, built by the instruction table's encoder.
namespace stub_words {
using model::encode;
using model::SPR_CTR;
using model::SPR_LR;
using model::SPR_XER;
constexpr uint32_t mfspr(unsigned rt, unsigned spr) { return encode("mfspr")(rt, spr); }
constexpr uint32_t mtspr(unsigned spr, unsigned rs) { return encode("mtspr")(spr, rs); }
constexpr uint32_t mfcr(unsigned rt) { return encode("mfcr")(rt); }
constexpr uint32_t mtcrf(unsigned fxm, unsigned rs) { return encode("mtcrf")(fxm, rs); }
constexpr uint32_t std_(unsigned rs, int32_t ds, unsigned ra) { return encode("std")(rs, ds, ra); }
constexpr uint32_t stdu(unsigned rs, int32_t ds, unsigned ra) { return encode("stdu")(rs, ds, ra); }
constexpr uint32_t ld(unsigned rt, int32_t ds, unsigned ra) { return encode("ld")(rt, ds, ra); }
constexpr uint32_t addi(unsigned rt, unsigned ra, int32_t si) { return encode("addi")(rt, ra, si); }
} // namespace stub_words

// Entry: save LR, allocate the frame, save CR and r13-r31, record the frame.
inline constexpr std::array<uint32_t, 25> prolog1 = [] {
    using namespace stub_words;
    std::array<uint32_t, 25> p = {
        mfspr(0, SPR_LR),                       // mflr r0
        std_(0, CALLER_LR_SAVE, 1),             // std r0,16(r1)
        stdu(1, -static_cast<int32_t>(FRAME_SIZE), 1), // stdu r1,-256(r1)
        mfcr(0),                                // mfcr r0
        std_(0, FRAME_CR, 1),                   // std r0,8(r1)
    };
    for (unsigned n = 13; n <= 31; n++) // std r13..r31
        p[5 + n - 13] = std_(n, static_cast<int32_t>(frame_gpr_offset(n)), 1);
    p[24] = std_(1, static_cast<int32_t>(slot_offset(SLOT_FRAME)), 3); // std r1,248(r3)
    return p;
}();

// CR, LR, CTR and XER to zero.
inline constexpr std::array<uint32_t, 5> prolog2 = [] {
    using namespace stub_words;
    return std::array<uint32_t, 5>{
        addi(0, 0, 0),         // li r0,0
        mtcrf(0xff, 0),        // mtcrf 0xff,r0
        mtspr(SPR_LR, 0),      // mtlr r0
        mtspr(SPR_CTR, 0),     // mtctr r0
        mtspr(SPR_XER, 0),     // mtxer r0
    };
}();

inline constexpr uint32_t NOP_INSN = model::encode("ori")(0, 0, 0);

// Fold the final GPR31 into GPR0 before r31 is reused for the save area.  The
// nop is what a pool branch just before it skips.
inline constexpr std::array<uint32_t, 2> epilog1 = {
    NOP_INSN,                       // nop
    model::encode("xor")(0, 0, 31), // xor r0,r0,r31
};

// Store CR, LR, CTR and XER, restore the caller's state and return.
inline constexpr std::array<uint32_t, 34> epilog2 = [] {
    using namespace stub_words;
    auto slot = [](size_t n) { return static_cast<int32_t>(slot_offset(n)); };
    std::array<uint32_t, 34> e = {
        mfcr(0),                         // mfcr r0
        std_(0, slot(SLOT_CR), 31),      // std r0,256(r31)
        mfspr(0, SPR_LR),                // mflr r0
        std_(0, slot(SLOT_LR), 31),      // std r0,264(r31)
        mfspr(0, SPR_CTR),               // mfctr r0
        std_(0, slot(SLOT_CTR), 31),     // std r0,272(r31)
        mfspr(0, SPR_XER),               // mfxer r0
        std_(0, slot(SLOT_XER), 31),     // std r0,280(r31)
        ld(1, slot(SLOT_FRAME), 31),     // ld r1,248(r31): the frame address from slot 31
        ld(0, FRAME_CR, 1),              // ld r0,8(r1)
        mtcrf(0xff, 0),                  // mtcrf 0xff,r0
    };
    for (unsigned n = 13; n <= 31; n++) // ld r13..r31
        e[11 + n - 13] = ld(n, static_cast<int32_t>(frame_gpr_offset(n)), 1);
    e[30] = addi(1, 1, FRAME_SIZE);                            // addi r1,r1,256
    e[31] = ld(0, CALLER_LR_SAVE, 1);                          // ld r0,16(r1)
    e[32] = mtspr(SPR_LR, 0);                                  // mtlr r0
    e[33] = encode("bclr")(20, 0, 0);                          // blr
    return e;
}();

// The stubs' displacements must agree with the save-area and frame layout
// above: a mismatch would make a test case write over the wrong slots.
namespace stub_layout {
constexpr uint32_t disp(uint32_t word) { return word & 0xffff; }
constexpr uint32_t ds_disp(uint32_t word) { return word & 0xfffc; }
constexpr bool saves_r13_to_r31(const std::array<uint32_t, 25> &p)
{
    for (unsigned n = 13; n <= 31; n++)
        if (p[5 + n - 13] != stub_words::std_(n, static_cast<int32_t>(frame_gpr_offset(n)), 1))
            return false;
    return true;
}
constexpr bool restores_r13_to_r31(const std::array<uint32_t, 34> &e)
{
    for (unsigned n = 13; n <= 31; n++)
        if (e[11 + n - 13] != stub_words::ld(n, static_cast<int32_t>(frame_gpr_offset(n)), 1))
            return false;
    return true;
}
static_assert(ds_disp(prolog1[1]) == CALLER_LR_SAVE);
static_assert(0x10000 - ds_disp(prolog1[2]) == FRAME_SIZE);
static_assert(ds_disp(prolog1[4]) == FRAME_CR);
static_assert(saves_r13_to_r31(prolog1));
static_assert(ds_disp(prolog1[24]) == slot_offset(SLOT_FRAME));
static_assert(ds_disp(epilog2[1]) == slot_offset(SLOT_CR));
static_assert(ds_disp(epilog2[3]) == slot_offset(SLOT_LR));
static_assert(ds_disp(epilog2[5]) == slot_offset(SLOT_CTR));
static_assert(ds_disp(epilog2[7]) == slot_offset(SLOT_XER));
static_assert(ds_disp(epilog2[8]) == slot_offset(SLOT_FRAME));
static_assert(ds_disp(epilog2[9]) == FRAME_CR);
static_assert(restores_r13_to_r31(epilog2));
static_assert(disp(epilog2[30]) == FRAME_SIZE);
static_assert(ds_disp(epilog2[31]) == CALLER_LR_SAVE);
} // namespace stub_layout

// The generated exit code of the host form: std rn,8*n(r31) for n = 0..30.
constexpr uint32_t std_to_slot(unsigned n)
{
    return stub_words::std_(n, static_cast<int32_t>(slot_offset(n)), 31);
}

// Unconditional trap that ends the simulator form (tw 31,0,0).
inline constexpr uint32_t TRAP_INSN = model::encode("tw")(31, 0, 0);
