// The batch image: its layout, the image built in memory and its run on
// the model.  (The text of the expected-register file, FILE.out, is
// outfile.h's.)
//
// The image is the test memory as a bare processor sees it at reset: a
// branch at address 0 and at the reset vector 0x100 to the simulator form
// of the test case at TESTCASE_BASE, zeros elsewhere.  File offsets are
// addresses.
#pragma once

#include <string>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "run/backend.h"
#include "gen/generate.h"
#include "model/model.h"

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

// ---- The image in memory ----

using image_t = std::array<uint8_t, IMAGE_SIZE>;

// The centre of the load/store window, built into the code: the same in the
// image and in the host's test memory.
inline constexpr uint64_t WINDOW_CENTRE = MEMPAGE_BASE + 32;

// The image of the test case of `count` templates of the current pool,
// drawn by `gen`; origin and group, if given (MAX_CODE_WORDS entries),
// receive the origin and group of each word from TESTCASE_BASE on, as
// generate_testcase gives them.  Returns the number of code words.
size_t build_image(image_t &img, uint64_t seed, uint64_t count, generator_t gen = generator_t::classic,
                   uint16_t *origin = nullptr, uint16_t *group = nullptr);

// A test case built once, as a value that every consumer of its seed reads:
// its simulator form (the image's code from TESTCASE_BASE on) and, when
// asked for, the origin and group of each word.
struct built_testcase {
    uint64_t seed = 0;
    uint64_t count = 0;
    generator_t gen = generator_t::classic;
    bool has_origins = false;
    size_t words = 0;
    std::array<uint32_t, MAX_CODE_WORDS> code{};
    std::array<uint16_t, MAX_CODE_WORDS> origin{}, group{};
};

// Builds the test case of `count` templates of the current pool, drawn by
// `gen`, into t; its origins and groups too when `origins`.
void build_testcase(built_testcase &t, uint64_t seed, uint64_t count, generator_t gen,
                    bool origins);

// Its image, as build_image gives it.
void put_testcase_image(image_t &img, const built_testcase &t);

// The image of the code from `code` up to `end`: zero but for the two
// branches and the code at TESTCASE_BASE.
void put_code_image(image_t &img, const uint32_t *code, const uint32_t *end);

// Words of the image, little-endian.
uint32_t image_word(const image_t &img, uint64_t addr);
void put_image_word(image_t &img, uint64_t addr, uint32_t word);

// The address of the final trap: the last non-zero word of the code area,
// 0 when that is not the trap.
uint64_t image_end_trap(const image_t &img);

// The address of template k (1 for the first) of a test case of the classic
// draw and the words it takes, or false when it has fewer templates.
bool image_template(const image_t &img, uint64_t k, uint64_t &addr, size_t &words);

// The address of template k (1 for the first) of the wide draw of `seed`
// (the current pool) and the words it takes, found by the prefix property:
// the words of count k's random part after count k-1's, checkpoints left
// out.  Leaves the image of count k in img and its origins in `origin`
// (MAX_CODE_WORDS entries); false when there is no such template.
bool wide_image_template(image_t &img, uint16_t *origin, uint64_t seed, uint64_t k,
                         uint64_t &addr, size_t &words);

// A processor fresh from reset with the image as its memory (which it
// changes as it runs).
model::cpu image_cpu(image_t &img);

// The registers a processor that stopped at the final trap holds, as the
// save area and FILE.out give them: GPR0 (which the exit code has already
// folded with GPR31) to GPR30, CR, LR, CTR and XER, slot 31 zero.
save_area_t final_registers(const model::cpu &c);

// The signal a host would raise for a stop of the model.
int signal_of(model::stop_reason r);

// A test case runs through its words once (the wide draw's counted loops
// are short), in the image and in the host form alike: this many steps mean
// something went wrong.
inline constexpr uint64_t IMAGE_STEP_LIMIT = 16 * 1024 * 1024;

// Reads the image file at path into img: exactly IMAGE_SIZE bytes.  "" or
// why not ("PATH: No such file or directory", "PATH: not a memory image:
// shorter than 131072 bytes").
std::string read_image_file(const char *path, image_t &img);

// The window doublewords of the data page as the image holds them (after a
// run on the model: as the run left them), little-endian.
void image_window(const image_t &img, std::array<uint64_t, WINDOW_WORDS> &w);
