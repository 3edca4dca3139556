// Where qemu-ppc64le (7.2, POWER9 model) departs from POWER9, for the tests
// that compare the model with it: every pool template that QEMU rejects or
// executes differently, with the reason.  A comparison disables these rows
// (or skips test cases that contain them).
//
// The load/store rows cannot be disabled; where QEMU departs there, the
// tests show it case by case:
// - Reservations.  QEMU fails a store-conditional when the reserved bytes
//   were rewritten (even with the same value), and a failed one can still
//   change memory: after a load-and-reserve, a shorter store-conditional at
//   the same address performs the store but reports failure in CR0 (it
//   must report whether it stored).  An unaligned store-conditional
//   completes under QEMU; POWER raises an alignment interrupt.
// - The update forms of loads and stores with RA = 0, and of loads with
//   RA = RT (invalid forms), raise SIGILL under QEMU.
// - dcbf with L = 3 (dcbflp) raises SIGILL under QEMU; the cache_ops
//   template draws L = 0 and 1 only.
// - lq and stq at an address that is not a multiple of 16 complete under
//   QEMU; the model raises an alignment interrupt (ASSUMED in power9.h).  The
//   quadword templates use aligned addresses only.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

struct qemu_departure {
    std::string_view name; // a template name; every pool row of that name
    std::string_view reason;
};

inline constexpr qemu_departure qemu_departures[] = {
    {"neg", "SIGILL when RB (bits 11-15) is not 0"},
    {"neg_rc", "SIGILL when RB (bits 11-15) is not 0"},
    {"addze", "SIGILL when RB (bits 11-15) is not 0"},
    {"addze_rc", "SIGILL when RB (bits 11-15) is not 0"},
    {"addme", "SIGILL when RB (bits 11-15) is not 0"},
    {"addme_rc", "SIGILL when RB (bits 11-15) is not 0"},
    {"subfze", "SIGILL when RB (bits 11-15) is not 0"},
    {"subfze_rc", "SIGILL when RB (bits 11-15) is not 0"},
    {"subfme", "SIGILL when RB (bits 11-15) is not 0"},
    {"subfme_rc", "SIGILL when RB (bits 11-15) is not 0"},
    {"addzeo", "SIGILL when RB (bits 11-15) is not 0"},
    {"addzeo_rc", "SIGILL when RB (bits 11-15) is not 0"},
    {"addmeo", "SIGILL when RB (bits 11-15) is not 0"},
    {"addmeo_rc", "SIGILL when RB (bits 11-15) is not 0"},
    {"subfzeo", "SIGILL when RB (bits 11-15) is not 0"},
    {"subfzeo_rc", "SIGILL when RB (bits 11-15) is not 0"},
    {"subfmeo", "SIGILL when RB (bits 11-15) is not 0"},
    {"subfmeo_rc", "SIGILL when RB (bits 11-15) is not 0"},
    {"popcntb", "SIGILL when bits 11-15 or bit 0 are set"},
    {"popcntw", "SIGILL when bits 11-15 or bit 0 are set"},
    {"popcntd", "SIGILL when bits 11-15 or bit 0 are set"},
    {"prtyw", "SIGILL when bits 11-15 or bit 0 are set"},
    {"prtyd", "SIGILL when bits 11-15 or bit 0 are set"},
    {"cmpb", "SIGILL when bit 0 is set"},
    {"isel0", "SIGILL when bit 0 is set"},
    {"isel", "SIGILL when bit 0 is set"},
    {"modsw", "SIGILL when bit 0 is set"},
    {"modsd", "SIGILL when bit 0 is set"},
    {"moduw", "SIGILL when bit 0 is set"},
    {"modud", "SIGILL when bit 0 is set"},
    {"crand", "SIGILL when bit 0 is set"},
    {"crandc", "SIGILL when bit 0 is set"},
    {"creqv", "SIGILL when bit 0 is set"},
    {"crnand", "SIGILL when bit 0 is set"},
    {"crnor", "SIGILL when bit 0 is set"},
    {"cror", "SIGILL when bit 0 is set"},
    {"crorc", "SIGILL when bit 0 is set"},
    {"crxor", "SIGILL when bit 0 is set"},
    {"mcrf", "SIGILL when bit 0 is set"},
    {"mfspr_ctr", "SIGILL when bit 0 is set"},
    {"mfspr_lr", "SIGILL when bit 0 is set"},
    {"mfxer", "SIGILL when bit 0 is set"},
    {"mfcr", "SIGILL when bit 11 or bit 0 is set"},
    {"mfocrf", "SIGILL when bit 11 or bit 0 is set; with other than one field-mask bit RT is left unchanged"},
    {"mtcrf", "SIGILL when bit 11 or bit 0 is set"},
    {"mtocrf", "SIGILL when bit 11 or bit 0 is set; with other than one field-mask bit no field is written"},
    {"mulhd", "SIGILL when bit 10 is set"},
    {"mulhd_rc", "SIGILL when bit 10 is set"},
    {"mulhdu", "SIGILL when bit 10 is set"},
    {"mulhdu_rc", "SIGILL when bit 10 is set"},
    {"mulhw", "SIGILL when bit 10 is set; bits 32-63 of the result 0 and CR0 from 64 bits"},
    {"mulhw_rc", "SIGILL when bit 10 is set; bits 32-63 of the result 0 and CR0 from 64 bits"},
    {"mulhwu", "SIGILL when bit 10 is set; bits 32-63 of the result 0 and CR0 from 64 bits"},
    {"mulhwu_rc", "SIGILL when bit 10 is set; bits 32-63 of the result 0 and CR0 from 64 bits"},
    {"isync", "SIGILL when any reserved bit is set"},
    {"sync", "SIGILL when any reserved bit is set"},
    {"icbt", "always SIGILL: no server form"},
    {"mtxer", "XER keeps all of bits 0-31"},
    {"divw", "divide by zero or overflow: RT is RA's low word, not 0"},
    {"divw_rc", "divide by zero or overflow: RT is RA's low word, not 0"},
    {"divwo", "divide by zero or overflow: RT is RA's low word, not 0"},
    {"divwo_rc", "divide by zero or overflow: RT is RA's low word, not 0"},
    {"divwu", "divide by zero or overflow: RT is RA's low word, not 0"},
    {"divwu_rc", "divide by zero or overflow: RT is RA's low word, not 0"},
    {"divwuo", "divide by zero or overflow: RT is RA's low word, not 0"},
    {"divwuo_rc", "divide by zero or overflow: RT is RA's low word, not 0"},
    {"divd", "divide by zero or overflow: RT is RA, not 0"},
    {"divd_rc", "divide by zero or overflow: RT is RA, not 0"},
    {"divdo", "divide by zero or overflow: RT is RA, not 0"},
    {"divdo_rc", "divide by zero or overflow: RT is RA, not 0"},
    {"divdu", "divide by zero or overflow: RT is RA, not 0"},
    {"divdu_rc", "divide by zero or overflow: RT is RA, not 0"},
    {"divduo", "divide by zero or overflow: RT is RA, not 0"},
    {"divduo_rc", "divide by zero or overflow: RT is RA, not 0"},
    {"divwe", "normal result sign-extended, not zero-extended"},
    {"divwe_rc", "normal result sign-extended, not zero-extended"},
    {"divweo", "normal result sign-extended, not zero-extended"},
    {"divweo_rc", "normal result sign-extended, not zero-extended"},
    {"divde", "quotient above the signed range but within 64 unsigned bits: low bits, OV clear"},
    {"divde_rc", "quotient above the signed range but within 64 unsigned bits: low bits, OV clear"},
    {"divdeo", "quotient above the signed range but within 64 unsigned bits: low bits, OV clear"},
    {"divdeo_rc", "quotient above the signed range but within 64 unsigned bits: low bits, OV clear"},
    // A template of the wide generator (the shell disables it only in wide mode).
    {"ls_resv", "store-conditionals after stores to the reserved bytes, or of another address or size: QEMU compares memory values and ignores the length"},
    // Off at start, like the other templates of the added instructions.
    {"quad_resv", "stqcx. after an lqarx of the same quadword, with nothing stored between, fails (CR0 EQ clear) where it must store"},
    // Off at start; with `enable *` they make most test cases differ.
    {"tw", "SIGILL when bit 0 is set"},
    {"td_ti", "SIGILL when bit 0 is set"},
    {"icbi", "SIGILL when bits 21-25 or bit 0 are set"},
    {"cmprb", "SIGILL when bit 0 is set"},
    {"cmpeqb", "SIGILL when bit 0 is set"},
    {"setb", "SIGILL when bit 0 is set"},
};

// Does a template of this name depart under QEMU?
inline bool departs_under_qemu(std::string_view name)
{
    for (const qemu_departure &d : qemu_departures)
        if (d.name == name)
            return true;
    return false;
}

// Clears the enabled flag of every row of a pool table that departs.
template <class Rows>
void disable_qemu_departures(Rows &rows)
{
    for (auto &row : rows)
        if (departs_under_qemu(row.name))
            row.enabled = false;
}

// The shell's "disable NAME" lines for every template that departs, each
// name once.
inline std::string qemu_disable_script()
{
    std::set<std::string_view> names;
    for (const qemu_departure &d : qemu_departures)
        names.insert(d.name);
    std::string script;
    for (std::string_view n : names)
        script += "disable " + std::string(n) + "\r";
    return script;
}

// The reserved bits QEMU rejects with SIGILL, per template (every bit for
// icbt, which it always rejects).
struct qemu_rejection {
    std::string_view name;
    uint32_t bits;
};

inline constexpr qemu_rejection qemu_rejected_bits[] = {
    {"neg", 0x0000f800},
    {"neg_rc", 0x0000f800},
    {"addze", 0x0000f800},
    {"addze_rc", 0x0000f800},
    {"addme", 0x0000f800},
    {"addme_rc", 0x0000f800},
    {"subfze", 0x0000f800},
    {"subfze_rc", 0x0000f800},
    {"subfme", 0x0000f800},
    {"subfme_rc", 0x0000f800},
    {"addzeo", 0x0000f800},
    {"addzeo_rc", 0x0000f800},
    {"addmeo", 0x0000f800},
    {"addmeo_rc", 0x0000f800},
    {"subfzeo", 0x0000f800},
    {"subfzeo_rc", 0x0000f800},
    {"subfmeo", 0x0000f800},
    {"subfmeo_rc", 0x0000f800},
    {"popcntb", 0x0000f801},
    {"popcntw", 0x0000f801},
    {"popcntd", 0x0000f801},
    {"prtyw", 0x0000f801},
    {"prtyd", 0x0000f801},
    {"cmpb", 0x00000001},
    {"isel0", 0x00000001},
    {"isel", 0x00000001},
    {"modsw", 0x00000001},
    {"modsd", 0x00000001},
    {"moduw", 0x00000001},
    {"modud", 0x00000001},
    {"crand", 0x00000001},
    {"crandc", 0x00000001},
    {"creqv", 0x00000001},
    {"crnand", 0x00000001},
    {"crnor", 0x00000001},
    {"cror", 0x00000001},
    {"crorc", 0x00000001},
    {"crxor", 0x00000001},
    {"mcrf", 0x00000001},
    {"mfspr_ctr", 0x00000001},
    {"mfspr_lr", 0x00000001},
    {"mfxer", 0x00000001},
    {"mfcr", 0x00000801},
    {"mfocrf", 0x00000801},
    {"mtcrf", 0x00000801},
    {"mtocrf", 0x00000801},
    {"mulhw", 0x00000400},
    {"mulhw_rc", 0x00000400},
    {"mulhwu", 0x00000400},
    {"mulhwu_rc", 0x00000400},
    {"mulhd", 0x00000400},
    {"mulhd_rc", 0x00000400},
    {"mulhdu", 0x00000400},
    {"mulhdu_rc", 0x00000400},
    {"isync", 0x03fff801},
    {"sync", 0x039ff801}, // all but the L bit
    {"icbt", 0xffffffff},
};
