// Disassembles instruction words with binutils' objdump, as an independent
// check of the tables and of the generator's encoders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One text per word: the mnemonic, one blank and the operands as objdump
// prints them in raw mode (".long 0x..." for a word it cannot decode).  The
// words lie at consecutive addresses from `start`, which decides the targets
// objdump prints for branches.
std::vector<std::string> objdump_words(std::span<const uint32_t> words, uint64_t start = 0);

// The mnemonic of a disassembled text.
std::string mnemonic(const std::string &text);
