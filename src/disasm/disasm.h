// A disassembler for the instruction words tarnwheel writes: the pool and
// load/store templates with any values in their random bits, the entry and
// exit stubs, the register set-up, nop, the trap and the branches of the
// memory image.  The text is the one binutils' objdump prints in its raw
// syntax (objdump -M power9,raw): the mnemonic, one blank, the operands, as
// in "addi r0,0,0", "bc 0,lt,0x10024" or "std r13,32(r1)".
//
// Bits that an instruction reserves do not change its text: a word with such
// bits set reads like the same word with them clear, although objdump itself
// refuses it.  A word the decoder does not know, or an invalid form that
// objdump refuses for its operand values (a load with update whose RA is 0
// or RT, a store with update whose RA is 0, mfocrf and mtocrf with other than
// one field-mask bit, sync with L = 3), reads ".long 0x..." with its value in
// lower-case hexadecimal, as objdump prints it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A buffer of this size holds every text that disassemble() writes.
inline constexpr size_t DISASM_TEXT_SIZE = 64;

// Writes the text of `word`, which lies at address `addr` (branch targets are
// printed as absolute addresses), into `out` and ends it with a NUL; a text
// that does not fit is cut short.  Returns the length of what was written,
// without the NUL: 0 when `out` is empty.
size_t disassemble(uint32_t word, uint64_t addr, std::span<char> out);

// The word whose objdump text disassemble() prints for `word`: `word` with
// its instruction's reserved bits clear, and with the ignored bits of a
// branch's BO field clear (a reserved "at" hint of 01 becomes 00, "no hint").
// A word the decoder does not know, or an invalid form, comes back as it is.
uint32_t disasm_canonical(uint32_t word);

// The registers an instruction reads, as its word names them or implies:
// the source GPRs (RA|0 with RA = 0 reads none), the CR fields, the XER, LR,
// CTR and TAR when their value goes into a result.  A field an instruction
// rewrites only in part (a CR bit of crand, RA of rlwimi) counts as read.
// Memory is not described here: a load's address comes from the run.
struct insn_inputs {
    bool known = false;    // false: the decoder does not know the word
    uint32_t gprs = 0;     // bit n: GPR n
    uint8_t cr_fields = 0; // bit n: CR field n (0 is CR0)
    bool xer = false;
    bool lr = false;
    bool ctr = false;
    bool tar = false;
    uint32_t gprs_written = 0; // bit n: GPR n is a target (RT, RA, or RA of an update form)
};

insn_inputs disasm_inputs(uint32_t word);
