// The batch image: its layout.  (The text of the expected-register file,
// FILE.out, is outfile.h's.)
//
// The image is the test memory as a bare processor sees it at reset: a
// branch at address 0 and at the reset vector 0x100 to the simulator form
// of the test case at TESTCASE_BASE, zeros elsewhere.  File offsets are
// addresses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "backend.h"

inline constexpr uint64_t IMAGE_SIZE = MEMPAGE_BASE + MEMPAGE_SIZE;
inline constexpr uint64_t RESET_VECTOR = 0x100;

// An unconditional relative branch without link: b offset.
uint32_t create_branch(int64_t offset);

// One stretch of non-zero image content: `bytes` bytes from `data` at
// image offset `offset`.
struct image_piece {
    uint64_t offset;
    const void *data;
    uint64_t bytes;
};

// The image's contents in the order they are written: the two branches,
// then the code from `code` up to `end`.  The branches are held in `branches`.
std::array<image_piece, 3> image_layout(std::array<uint32_t, 2> &branches, const uint32_t *code,
                                        const uint32_t *end);
