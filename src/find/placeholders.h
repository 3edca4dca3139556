// The files a processor under test's COMMAND asks for by name: a word of
// COMMAND may hold {bin}, {hex}, {hex32}, {elf} and {out}, each replaced by
// the path of a file written for that run (the image, its $readmemh text
// in 64-bit and 32-bit words, its ELF file, the model's registers for it),
// anywhere in the word ("+image={hex}" too).  A word that is just {} is the
// image's path, as it always was; without any placeholder the image's path
// is appended.  Only the files named are written.
#pragma once

#include <string>
#include <vector>

#include "run/image.h"

struct image_placeholders {
    bool bin = false, hex = false, hex32 = false, elf = false, out = false;
};

// Which files the words name.
image_placeholders placeholders_in(const std::vector<std::string> &argv);

// Whether the words name a file of the run: a placeholder, or a word {}.
// A served DUT's COMMAND must not: it starts once, and each request names
// its image.
bool names_a_run_file(const std::vector<std::string> &argv);

// The one-line refusal of a served COMMAND that names a file of the run.
inline constexpr const char *SERVED_NAMES_A_FILE =
    "a --dut-serve COMMAND starts once and names no image: {}, {bin}, {hex}, {hex32}, {elf} and {out} "
    "are for a COMMAND run per image";

// The words for one run whose files are BASE.bin, BASE.hex, BASE.32.hex,
// BASE.elf and BASE.model.out.
std::vector<std::string> expand_placeholders(const std::vector<std::string> &argv,
                                             const std::string &base);

// The path of each file a placeholder names, given BASE.
std::string placeholder_path(const std::string &base, const char *placeholder);

// Writes the files other than the image that `named` asks for, for the
// image img (the model's registers: `expected`, null when the model faults
// on it, and then no BASE.model.out is left).  Every path written is added
// to `made`.  "" or why a file could not be written.
std::string write_placeholder_files(const image_placeholders &named, const std::string &base,
                                    const image_t &img, const save_area_t *expected,
                                    std::vector<std::string> &made);
