// Image formats for processor designers, made from a batch image: a
// $readmemh file for RTL simulators and an ELF file for instruction-set
// simulators and debuggers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace campaign {

// Where the parts of a test case lie in its image.
struct image_symbols {
    uint64_t code_end;  // the address after the test case's last word
    uint64_t templates; // the first template's address
    uint64_t trap;      // the final trap's address
};

// The image as 64-bit little-endian words, one per line, 16 lower-case
// hexadecimal digits, from address 0 up: the form $readmemh loads into a
// memory of 64-bit words.
std::string readmemh_text(std::span<const uint8_t> image);

// A little-endian 64-bit Power ELF executable (ELF V2 ABI) holding the image
// as one loadable segment at address 0, entry point the reset vector; its
// sections cover the reset branches, the test case and the data page, and
// its symbols name the test case, its first template, its final trap and
// the load/store window.
std::string elf_file(std::span<const uint8_t> image, const image_symbols &sym);

} // namespace campaign
