// Image formats for processor designers, made from a batch image: a
// $readmemh file for RTL simulators and an ELF file for instruction-set
// simulators and debuggers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "run/image.h"

namespace campaign {

// The image as 64-bit little-endian words, one per line, 16 lower-case
// hexadecimal digits, from address 0 up: the form $readmemh loads into a
// memory of 64-bit words.
std::string readmemh_text(std::span<const uint8_t> image);

// A little-endian 64-bit Power ELF executable (ELF V2 ABI) holding the image
// as one loadable segment at address 0, entry point the reset vector; its
// sections cover the reset branches, the test case and the data page, and
// its symbols name the test case, its first template, its final trap and
// the load/store window.  The test case ends at its final trap, the image's
// last non-zero word of the code area.
std::string elf_file(const image_t &image);

} // namespace campaign
