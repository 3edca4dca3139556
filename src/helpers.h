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

// Entry: save LR, allocate the frame, save CR and r13-r31, record the frame.
inline constexpr std::array<uint32_t, 25> prolog1 = {
    0x7c0802a6, // mflr r0
    0xf8010010, // std r0,16(r1)
    0xf821ff01, // stdu r1,-256(r1)
    0x7c000026, // mfcr r0
    0xf8010008, // std r0,8(r1)
    0xf9a10020, 0xf9c10028, 0xf9e10030, 0xfa010038, 0xfa210040, // std r13..r17
    0xfa410048, 0xfa610050, 0xfa810058, 0xfaa10060, 0xfac10068, // std r18..r22
    0xfae10070, 0xfb010078, 0xfb210080, 0xfb410088, 0xfb610090, // std r23..r27
    0xfb810098, 0xfba100a0, 0xfbc100a8, 0xfbe100b0,             // std r28..r31
    0xf82300f8, // std r1,248(r3): the frame address into slot 31
};

// CR, LR, CTR and XER to zero.
inline constexpr std::array<uint32_t, 5> prolog2 = {
    0x38000000, // li r0,0
    0x7c0ff120, // mtcrf 0xff,r0
    0x7c0803a6, // mtlr r0
    0x7c0903a6, // mtctr r0
    0x7c0103a6, // mtxer r0
};

// Fold the final GPR31 into GPR0 before r31 is reused for the save area.  The
// nop is what a pool branch just before it skips.
inline constexpr std::array<uint32_t, 2> epilog1 = {
    0x60000000, // nop
    0x7c00fa78, // xor r0,r0,r31
};

// Store CR, LR, CTR and XER, restore the caller's state and return.
inline constexpr std::array<uint32_t, 34> epilog2 = {
    0x7c000026, // mfcr r0
    0xf81f0100, // std r0,256(r31)
    0x7c0802a6, // mflr r0
    0xf81f0108, // std r0,264(r31)
    0x7c0902a6, // mfctr r0
    0xf81f0110, // std r0,272(r31)
    0x7c0102a6, // mfxer r0
    0xf81f0118, // std r0,280(r31)
    0xe83f00f8, // ld r1,248(r31): the frame address from slot 31
    0xe8010008, // ld r0,8(r1)
    0x7c0ff120, // mtcrf 0xff,r0
    0xe9a10020, 0xe9c10028, 0xe9e10030, 0xea010038, 0xea210040, // ld r13..r17
    0xea410048, 0xea610050, 0xea810058, 0xeaa10060, 0xeac10068, // ld r18..r22
    0xeae10070, 0xeb010078, 0xeb210080, 0xeb410088, 0xeb610090, // ld r23..r27
    0xeb810098, 0xeba100a0, 0xebc100a8, 0xebe100b0,             // ld r28..r31
    0x38210100, // addi r1,r1,256
    0xe8010010, // ld r0,16(r1)
    0x7c0803a6, // mtlr r0
    0x4e800020, // blr
};

// The stubs' displacements must agree with the save-area and frame layout
// above: a mismatch would make a test case write over the wrong slots.
namespace stub_layout {
constexpr uint32_t disp(uint32_t word) { return word & 0xffff; }
constexpr uint32_t ds_disp(uint32_t word) { return word & 0xfffc; }
constexpr bool saves_r13_to_r31(const std::array<uint32_t, 25> &p)
{
    for (unsigned n = 13; n <= 31; n++)
        if (p[5 + n - 13] != (0xf8010000u | n << 21 | frame_gpr_offset(n)))
            return false;
    return true;
}
constexpr bool restores_r13_to_r31(const std::array<uint32_t, 34> &e)
{
    for (unsigned n = 13; n <= 31; n++)
        if (e[11 + n - 13] != (0xe8010000u | n << 21 | frame_gpr_offset(n)))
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
constexpr uint32_t std_to_slot(unsigned n) { return 0xf81f0000u | n << 21 | slot_offset(n); }

// Unconditional trap that ends the simulator form (tw 31,0,0).
inline constexpr uint32_t TRAP_INSN = 0x7fe00008;
inline constexpr uint32_t NOP_INSN = 0x60000000;
