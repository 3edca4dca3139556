// A model of the processor: an interpreter of the fixed-point Power ISA 3.0
// instructions that a test case can contain, in 64-bit mode, little-endian,
// with the cases the ISA leaves undefined resolved as POWER9 resolves them
// (see power9.h).
//
// The model is portable: guest memory is a small table of regions, each a
// range of guest addresses backed by host bytes, read and written one byte at
// a time in little-endian order.  Nothing depends on the host's byte order or
// word size, and the model allocates nothing and throws nothing.
//
// Use: fill a cpu record (registers, pc, the regions), then call step() for
// one instruction or run() for many.  On a fault the state is left exactly as
// it was before the faulting instruction, with pc at that instruction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/formats.h"

namespace model {

// The XER bits this model keeps: SO (31), OV (30), CA (29), OV32 (19),
// CA32 (18) and the byte count (0-6).  The other bits are reserved; mtxer
// drops them (see power9.h) and no instruction sets them.
inline constexpr uint64_t XER_ARCHITECTED_MASK = 0x00000000e00c007full;
inline constexpr uint64_t XER_SO = 1ull << 31;
inline constexpr uint64_t XER_OV = 1ull << 30;
inline constexpr uint64_t XER_CA = 1ull << 29;
inline constexpr uint64_t XER_OV32 = 1ull << 19;
inline constexpr uint64_t XER_CA32 = 1ull << 18;

// Guest addresses base .. base + size - 1, backed by bytes[0 .. size - 1].
struct region {
    uint64_t base;
    uint64_t size;
    uint8_t *bytes;
};

inline constexpr size_t MAX_REGIONS = 4;

// The whole architected state, open to inspection.  CR bit 0 in the ISA's
// numbering (CR0 LT) is bit 31 of `cr`.
struct cpu {
    std::array<uint64_t, 32> gpr;
    uint32_t cr;
    uint64_t lr, ctr, xer;
    uint64_t pc;          // address of the next instruction
    uint64_t tar;         // the target address register of bctar
    bool resv_valid;      // a load-and-reserve has set a reservation
    uint64_t resv_addr;   // its address
    uint64_t resv_len;    // and its length in bytes
    uint64_t count;       // instructions executed (faulting ones are not counted)
    std::array<region, MAX_REGIONS> mem;
    size_t nmem;          // regions in use, mem[0 .. nmem - 1]
};

enum class stop_reason {
    none,      // the instruction completed (run: pc reached stop_pc)
    illegal,   // not an instruction of this model, or an invalid form of one
    trap,      // a trap instruction whose condition holds
    storage,   // an instruction fetch or data access outside every region
    alignment, // a load-and-reserve or store-conditional at an unaligned address
    limit,     // run(): max_steps instructions executed
};

struct step_result {
    stop_reason stop;
    uint32_t word;       // the instruction word (0 when its fetch failed)
    uint64_t addr;       // the instruction's address
    uint64_t store_addr; // the first byte stored
    unsigned store_len;  // bytes stored, 0 when the instruction stored nothing
    uint64_t data_addr;  // the effective address of a data access that faulted
    uint64_t load_addr;  // the first byte loaded (step() only)
    unsigned load_len;   // bytes loaded, 0 when the instruction loaded nothing
};

// A cpu with every register, the reservation and the counter zero and no
// region.
cpu make_cpu();

// Appends a region; false when the table is full.
bool add_region(cpu &c, uint64_t base, uint64_t size, uint8_t *bytes);

// Host access to guest memory, little-endian, len 1 to 8.  False (and
// nothing read or written) when a byte lies outside every region.
bool read_memory(const cpu &c, uint64_t addr, unsigned len, uint64_t &value);
bool write_memory(cpu &c, uint64_t addr, unsigned len, uint64_t value);

// Executes the instruction at c.pc.
step_result step(cpu &c);

// Steps until a fault, until c.pc == stop_pc (stop_reason::none) or until
// max_steps instructions have executed (stop_reason::limit).
step_result run(cpu &c, uint64_t max_steps, uint64_t stop_pc);

// What an instruction reads beyond its operands and its format's fields.
enum implied_input : uint8_t {
    READS_CA = 1,   // XER CA: the extended additions and subtractions
    READS_OV = 2,   // XER OV: addex
    READS_RA = 4,   // RA, which it rewrites only in part (insert under mask)
    TARGET_CTR = 8, // a branch to CTR (the other XL-form branch goes to LR)
    TARGET_TAR = 16, // a branch to TAR (bctar)
};

// The special registers that mfspr and mtspr reach, by SPR number.
inline constexpr unsigned SPR_XER = 1, SPR_LR = 8, SPR_CTR = 9, SPR_TAR = 815;

// What an instruction writes beyond its operands and what kind of
// instruction it is.  Coverage takes its bins from these, the wide
// generator its kinds of access; the handlers are what makes them true.
enum insn_fact : uint32_t {
    WRITES_CA = 1u << 0,      // XER CA and CA32
    WRITES_OV = 1u << 1,      // XER OV and OV32: in the OE form, or always (addex)
    WRITES_CR0 = 1u << 2,     // CR0 in every form, not only in a record form
    WRITES_LR = 1u << 3,      // LR in the LK form
    WRITES_CTR = 1u << 4,     // CTR, decremented unless BO says to keep it
    WRITES_SPR = 1u << 5,     // the special register that its SPR field names
    NONNEG = 1u << 6,         // a result that CR0 never sees negative
    DIVIDE = 1u << 7,         // a divide or modulo
    UNSIGNED = 1u << 8,       // arithmetic on unsigned operands: divides, high multiplies
    EXTENDED = 1u << 9,       // a divide of the dividend shifted up by the operand width
    WORD = 1u << 10,          // a divide, shift or rotate of the low words
    SHIFT = 1u << 11,         // a shift by an amount in RB
    MASKED_ROTATE = 1u << 12, // a rotate under a mask from MB to ME, which may wrap
    LOAD = 1u << 13,          // reads memory
    STORE = 1u << 14,         // writes memory
    LARX = 1u << 15,          // a load-and-reserve
    STCX = 1u << 16,          // a store-conditional
    BRANCH = 1u << 17,        // a branch
    COND_BRANCH = 1u << 18,   // a branch that BO and BI may leave untaken
    // Part of the result is undefined for some operand values (beyond a
    // divide's quotient, which DIVIDE says): mulhw's high word, mfocrf's and
    // mtocrf's fields when FXM does not select exactly one field.
    UNDEFINED_PART = 1u << 19,
    // Whether it faults for some operands is a choice of the model that the
    // ISA does not make (power9.h): icbi outside memory.
    MODEL_CHOICE = 1u << 20,
};

// A row of the instruction table (insn_table.h), as the model's users see
// it: the disassembler prints a word from its row's mnemonic and format.
struct insn_info {
    const char *mnemonic;  // the base mnemonic: no "o", "." or "l" suffix
    uint8_t primary;       // bits 26-31
    uint16_t xo;           // the extended opcode, where the format places it
    insn_format format;    // fmt::format_of(format) describes every bit
    uint8_t implied;       // implied_input bits
    uint32_t facts;        // insn_fact bits
};

// The row that decodes `word`, or nullptr when no row does (the model raises
// an illegal-instruction stop for it).  Record and overflow forms share their
// base row.  A row's handler may still refuse an invalid form of its
// instruction (sync with L = 3, addex with a reserved CY value).
const insn_info *lookup(uint32_t word);

// lookup(word)->mnemonic, or nullptr.
const char *insn_name(uint32_t word);

// Every row of the instruction table, in its order.
std::span<const insn_info> insn_rows();

} // namespace model
