// The text of FILE.out: the registers a test case ends with, as batch mode
// writes them for the host's run and tarnwheel-sim prints them for the
// model's run of the image.
//
//     GPR0 0000000000000000        lines GPR0 ... GPR30: 16 upper-case
//     ...                          hexadecimal digits; GPR0 is GPR0 XOR GPR31
//     GPR30 FFFFFFFFFFFFFFFF
//     GPR31                        a blank after the name, no value
//     CR 0000000022000000          then CR, LR, CTR and XER
//     LR 0000000000000000
//     CTR 0000000000000000
//     XER 0000000020000000
//                                  and an empty line
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "gen/stubs.h"

// The length of every FILE.out text.
inline constexpr size_t OUTFILE_TEXT_SIZE = 793;

// Writes the text for the registers in `regs` (save-area slots: GPR0 ...
// GPR30 in slots 0-30, CR, LR, CTR, XER in slots 32-35; slot 31 is not
// shown) into `out`.  Returns OUTFILE_TEXT_SIZE.
size_t format_outfile(std::span<const uint64_t, NR_SAVE_SLOTS> regs,
                      std::span<char, OUTFILE_TEXT_SIZE> out);

// The same text written to f, for NR_SAVE_SLOTS slots at `gprs`.  Returns
// false when the stream reports an error.
bool write_out_text(FILE *f, const uint64_t *gprs);

// Reads the registers from the output of a processor that ran an image:
// the lines above, from the last line that begins with "GPR0 " to the end
// (anything before it, a simulator's banner say, is ignored).  Digits may be
// of either case and lines may end in CR LF.  False unless every line is
// there, in order, and nothing but blank lines follows.  Slot 31 is zero.
bool parse_outfile(std::string_view text, save_area_t &slots);
