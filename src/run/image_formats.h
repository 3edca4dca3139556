// Image formats for processor designers, made from a batch image: a
// $readmemh file for RTL simulators and an ELF file for instruction-set
// simulators and debuggers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "run/image.h"

// The image for $readmemh, from address 0 up, one memory word per line in
// lower-case hexadecimal: with width 64 each line is the 64-bit
// little-endian doubleword at 8*i (16 digits: the byte at 8*i is the low
// byte), with width 32 the 32-bit little-endian word at 4*i (8 digits: the
// instruction word itself, as the processor fetches it).  The width is 32
// or 64; a memory of that width loads the file with $readmemh as it is.
std::string readmemh_text(std::span<const uint8_t> image, unsigned width = 64);

// Whether an image can be written as an ELF file: it has its final trap
// (elf_file's test case ends there).
bool elf_possible(const image_t &image);

// A little-endian 64-bit Power ELF executable (ELF V2 ABI) holding the image
// as one loadable segment at address 0, entry point the reset vector; its
// sections cover the reset branches, the test case and the data page, and
// its symbols name the test case, its first template, its final trap and
// the load/store window.  The test case ends at its final trap, the image's
// last non-zero word of the code area.
// The image must have its final trap (elf_possible).  `templates` is where
// tarnwheel_templates points: 0 for the first template of a test case.
std::string elf_file(const image_t &image, uint64_t templates = 0);
