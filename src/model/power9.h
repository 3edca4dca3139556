// Where the ISA leaves a result undefined or implementation-dependent, the
// model does what POWER9 does.  Every such choice lives here, one named
// constant or function each, so that a new hardware measurement changes one
// line.  A function gives the value a handler uses.  A flag names a choice
// of behaviour: the handlers implement only the choice made here, and a
// static_assert beside the code that does it stops the build where the
// other behaviour would have to be written when the flag changes.  Items marked ASSUMED have no public hardware measurement behind
// them; "ASSUMED (model)" marks the cases that no measurement this project
// knows of covers at all, where the model had to pick.
//
// Bits are numbered from 0 at the least significant end.
#pragma once

#include <cstdint>

#include "model.h"

namespace model::power9 {

// ---- XER ----

// ASSUMED: mtxer keeps only the architected bits, so mfxer after mtxer of
// all ones reads 0x00000000e00c007f.  (QEMU 7.2 keeps bits 0-31.)
constexpr uint64_t xer_after_mtxer(uint64_t rs) { return rs & XER_ARCHITECTED_MASK; }

// ---- Add extended ----

// ASSUMED (model): addex with CY other than 0 (the values the ISA reserves)
// is an illegal form.
constexpr bool addex_cy_is_legal(unsigned cy) { return cy == 0; }

// ---- Multiply ----

// mulhw, mulhwu: bits 32-63 of RT are a copy of the 32-bit result in bits
// 0-31 (1 x -1 with mulhw gives all ones).  CR0 of the record forms is then
// the 32-bit result's sign, which a 64-bit compare of this value also gives.
constexpr uint64_t mulhw_result(uint32_t high_word)
{
    return static_cast<uint64_t>(high_word) << 32 | high_word;
}

// ---- Divide and modulo ----

// RT of every divide whose quotient is undefined: divide by zero, the most
// negative value divided by -1, or a quotient outside RT's range (divwe,
// divweu, divde, divdeu).  CR0 of a record form follows from it: EQ.
constexpr uint64_t DIVIDE_UNDEFINED_RESULT = 0;

// RT of modsw, moduw, modsd, modud by zero and of the signed ones for the
// most negative value modulo -1.
constexpr uint64_t MODULO_UNDEFINED_RESULT = 0;

// divw, divwu, divwe, divweu: the 32-bit quotient is zero-extended (the ISA
// leaves RT's high word undefined), so CR0 is never LT.
constexpr uint64_t divide_word_result(uint32_t quotient) { return quotient; }

// ---- Condition register fields ----

// mfocrf with exactly one FXM bit: the selected field in place, every other bit
// of RT zero.  ASSUMED (model) for any other FXM (none or several bits): RT
// reads as mfcr does, the whole CR.  (QEMU 7.2 leaves RT unchanged.)
constexpr uint64_t mfocrf_result(uint32_t cr, uint32_t field_mask, bool one_field)
{
    return cr & (field_mask | (0u - static_cast<uint32_t>(!one_field)));
}

// ASSUMED (model): mtocrf whose FXM does not select exactly one field writes
// the fields it selects, as mtcrf does (none when FXM is zero).  (QEMU 7.2
// changes nothing unless exactly one bit is set.)
constexpr bool MTOCRF_SEVERAL_FIELDS_AS_MTCRF = true;

// ---- Reservations ----

// ASSUMED: a plain store by the same processor leaves the reservation alone,
// even when it writes the reserved bytes.
constexpr bool PLAIN_STORE_CLEARS_RESERVATION = false;

// ASSUMED: stcx. succeeds only for a reservation of its own address and
// length; one for another address or another length makes it fail (and it
// clears the reservation all the same).  (QEMU 7.2 ignores the length and
// compares the memory value instead.)
constexpr bool reservation_matches(const cpu &c, uint64_t ea, uint64_t len)
{
    return c.resv_valid && c.resv_addr == ea && c.resv_len == len;
}

// ASSUMED (model): a store-conditional translates its address, and so takes a
// storage fault outside the regions, whether or not a reservation exists.
constexpr bool STCX_CHECKS_ADDRESS_WITHOUT_RESERVATION = true;

// ASSUMED (model): lbarx/lharx/lwarx/ldarx and the store-conditionals at an
// address that is not a multiple of their size raise an alignment interrupt.
constexpr bool RESERVED_ACCESS_NEEDS_ALIGNMENT = true;

// ---- Invalid forms of the update loads and stores ----

// ASSUMED (model): an update form with RA = 0, or a load with update with RA =
// RT, executes as the ISA's pseudocode reads: the base is register RA itself
// (not RA|0), RT receives the loaded value first and RA the effective address
// after it, so RA = RT ends holding the address.
constexpr bool UPDATE_WRITES_RA_LAST = true;

// ---- Branches ----

// ASSUMED (model): bcctr and bcctrl with BO bit 2 clear (decrement CTR, an
// invalid form) raise an illegal-instruction interrupt.
constexpr bool BCCTR_DECREMENTING_IS_ILLEGAL = true;

// ---- Cache and synchronisation ----

// ASSUMED (model): icbi is treated as a load of the byte at its effective
// address for address translation, so outside the regions it is a storage
// fault. icbt is a hint and never faults.
constexpr bool ICBI_CHECKS_ADDRESS = true;

// ASSUMED (model): sync with L = 3 (a reserved value of the field) is an
// illegal form; L = 0 (hwsync), 1 (lwsync) and 2 (ptesync) order nothing that a
// single processor model can observe.
constexpr bool sync_l_is_legal(unsigned l) { return l != 3; }

// The data cache block: 128 bytes on POWER9.  dcbz zeroes the aligned block
// that holds its effective address, and takes a storage fault (changing
// nothing) unless every byte of it is in the regions.
constexpr uint64_t DCBZ_BLOCK_BYTES = 128;

// ASSUMED (model): dcbf with L = 2 (a reserved value of the field) is an
// illegal form; L = 0 (dcbf), 1 (dcbfl) and 3 (dcbflp) flush nothing that a
// single processor model can observe.  (QEMU 7.2 raises SIGILL for L = 2 and
// L = 3.)
constexpr bool dcbf_l_is_legal(unsigned l) { return l != 2; }

// dcbst and dcbf are treated as loads of the byte at their effective address
// for address translation, so outside the regions they are a storage fault;
// dcbt and dcbtst are hints that never fault (both as the ISA says).
constexpr bool CACHE_FLUSH_CHECKS_ADDRESS = true;

// ---- Target address register ----

// ASSUMED: mtspr TAR keeps all 64 bits, the two low ones included (bctar
// ignores them, and mfspr reads them back).  (QEMU 7.2 does the same.)
constexpr uint64_t tar_after_mtspr(uint64_t rs) { return rs; }

// ---- Quadword loads and stores ----

// ASSUMED (model): lq, stq, lqarx and stqcx. at an address that is not a
// multiple of 16 raise an alignment interrupt.  (QEMU 7.2 completes lq and
// stq there.)
constexpr bool QUADWORD_ACCESS_NEEDS_ALIGNMENT = true;

// ASSUMED (model): the invalid forms raise an illegal-instruction interrupt:
// an odd register pair (all four), lq with RTp = RA, lqarx with RTp = RA or
// RTp = RB (the field values, RA = 0 included, as objdump refuses them).
constexpr bool lq_form_is_legal(unsigned rtp, unsigned ra) { return (rtp & 1) == 0 && rtp != ra; }
constexpr bool lqarx_form_is_legal(unsigned rtp, unsigned ra, unsigned rb)
{
    return (rtp & 1) == 0 && rtp != ra && rtp != rb;
}
constexpr bool stq_form_is_legal(unsigned rsp) { return (rsp & 1) == 0; }

// ---- BCD assist ----

// ASSUMED (model): cbcdtd of a nibble above 9 (not a decimal digit, the ISA
// leaves the result undefined) encodes the nibble's bits by the same
// equations as a digit: a nibble with its high bit set counts as a large
// digit (8 or 9) and its two middle bits are dropped.
constexpr bool CBCDTD_INVALID_DIGIT_BY_EQUATIONS = true;

} // namespace model::power9
