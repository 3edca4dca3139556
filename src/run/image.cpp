/*
 * Turns generated test cases into the memory image, locates one template of the wide draw in it,
 * and reads images back from files. Code words from generate_testcase go through put_code_image,
 * which clears the image and writes the pieces image_layout lists, so a fresh build and a stored
 * built_testcase share one path. wide_image_template builds two such images and compares where
 * their random parts end.
 */
#include "run/image.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/check.h"
#include "gen/generate.h"
#include "gen/stubs.h"

uint32_t create_branch(int64_t offset)
{
    // The mask keeps a word-aligned 26-bit signed offset and silently drops the rest, so targets
    // must lie within 32 MB. Offset 0x10000 gives 0x48010000.
    return 0x48000000u | (static_cast<uint32_t>(offset) & 0x03fffffcu);
}

// The pieces point into branches and code rather than copying them, so both must outlive the
// returned array.
std::array<image_piece, 3> image_layout(std::array<uint32_t, 2> &branches, const uint32_t *code,
                                        const uint32_t *end)
{
    branches[0] = create_branch(TESTCASE_BASE);
    // The branch is relative to its own address: 0x100 + 0xff00 = 0x10000.
    branches[1] = create_branch(static_cast<int64_t>(TESTCASE_BASE - RESET_VECTOR));
    return {{
        {0, &branches[0], sizeof(uint32_t)},
        {RESET_VECTOR, &branches[1], sizeof(uint32_t)},
        {TESTCASE_BASE, code, static_cast<uint64_t>(end - code) * sizeof(uint32_t)},
    }};
}

size_t build_image(image_t &img, uint64_t seed, uint64_t count, generator_t gen, uint16_t *origin,
                   uint16_t *group)
{
    // Static, so calls share this buffer and must not overlap; the words are copied into img
    // before returning.
    static std::array<uint32_t, MAX_CODE_WORDS> code;
    save_area_t unused{};
    uint32_t *end = generate_testcase(code.data(), {.mem = WINDOW_CENTRE, .save = unused.data(),
                                                     .seed = seed, .nr_insns = count, .sim = true,
                                                     .gen = gen, .origin = origin, .group = group});
    put_code_image(img, code.data(), end);
    return static_cast<size_t>(end - code.data());
}

void build_testcase(built_testcase &t, uint64_t seed, uint64_t count, generator_t gen,
                    bool origins)
{
    save_area_t unused{};
    t.seed = seed;
    t.count = count;
    t.gen = gen;
    // Without origins, a reused t keeps its old origin and group entries, so readers must test
    // this flag first.
    t.has_origins = origins;
    uint32_t *end = generate_testcase(
        t.code.data(), {.mem = WINDOW_CENTRE, .save = unused.data(), .seed = seed,
                        .nr_insns = count, .sim = true, .gen = gen,
                        .origin = origins ? t.origin.data() : nullptr,
                        .group = origins ? t.group.data() : nullptr});
    t.words = static_cast<size_t>(end - t.code.data());
}

void put_testcase_image(image_t &img, const built_testcase &t)
{
    put_code_image(img, t.code.data(), t.code.data() + t.words);
}

void put_code_image(image_t &img, const uint32_t *code, const uint32_t *end)
{
    // Clearing first matters when img is reused: leftovers of a longer test case would mislead
    // image_end_trap, which looks for the last non-zero word.
    img.fill(0);
    // Keeps the code out of the data page: at most 0xc000 bytes, or 12288 words.
    TW_CHECK(TESTCASE_BASE + 4 * static_cast<uint64_t>(end - code) <= MEMPAGE_BASE);
    // The generator writes host-order words; the image is little-endian.
    std::array<uint32_t, 2> branches;
    for (const image_piece &p : image_layout(branches, code, end)) {
        const uint32_t *words = static_cast<const uint32_t *>(p.data);
        for (uint64_t i = 0; i < p.bytes / 4; i++)
            put_image_word(img, p.offset + 4 * i, words[i]);
    }
}

namespace {

// The end of the random part of a wide test case: the nop before its final
// checkpoint, which is the last checkpoint.
size_t random_part_end(const uint16_t *origin, size_t code_words)
{
    // Scans backwards so that the last checkpoint is met first; 0 means none was found.
    for (size_t i = code_words; i-- > 0;)
        if (origin[i] == (TEMPLATE_CHECKPOINT | ORIGIN_FIRST))
            return i > 0 ? i - 1 : 0;
    return 0;
}

size_t code_words_of(const image_t &img)
{
    uint64_t trap = image_end_trap(img);
    // The trap itself counts: a trap at 0x10010 gives 5 words.
    return trap ? static_cast<size_t>((trap - TESTCASE_BASE) / 4 + 1) : 0;
}

} // namespace

// Template k of the wide draw, by the prefix property: the words of count
// k's random part after the end of count k-1's (and after a checkpoint that
// follows template k-1).  Leaves the image of count k in img, its origins
// in `origin`.
bool wide_image_template(image_t &img, uint16_t *origin, uint64_t seed, uint64_t k,
                         uint64_t &addr, size_t &words)
{
    // Count k - 1 would wrap around for k = 0.
    if (k == 0)
        return false;
    build_image(img, seed, k - 1, generator_t::wide, origin);
    size_t before = random_part_end(origin, code_words_of(img));
    // Built second so that img and origin end up holding count k; the index in before stays valid
    // because count k repeats the words of count k - 1.
    build_image(img, seed, k, generator_t::wide, origin);
    size_t end = random_part_end(origin, code_words_of(img));
    // Not the checkpoint after template k-1, nor the one after template k.
    auto checkpoint = [&](size_t w) {
        return static_cast<uint16_t>(origin[w] & ~ORIGIN_FIRST) == TEMPLATE_CHECKPOINT;
    };
    size_t i = before;
    while (i < end && checkpoint(i))
        i++;
    while (end > i && checkpoint(end - 1))
        end--;
    if (before == 0 || i >= end)
        return false;
    // With before = 40, end = 46 and a one-word checkpoint at 40, i is 41: addr is 0x100a4 and
    // words is 5.
    addr = TESTCASE_BASE + 4 * i;
    words = end - i;
    return true;
}

std::string read_image_file(const char *path, image_t &img)
{
    char why[512];
    FILE *f = fopen(path, "rb");
    if (!f) {
        snprintf(why, sizeof why, "%s: %s", path, strerror(errno));
        return why;
    }
    size_t got = fread(img.data(), 1, IMAGE_SIZE, f);
    bool read_error = ferror(f);
    // One byte past the expected size tells a longer file from an exact one.
    int extra = fgetc(f);
    // Saved before fclose, which may change errno.
    int err = errno;
    fclose(f);
    if (read_error) {
        snprintf(why, sizeof why, "%s: %s", path, strerror(err ? err : EIO));
        return why;
    }
    if (got != IMAGE_SIZE || extra != EOF) {
        snprintf(why, sizeof why, "%s: not a memory image: %s than %" PRIu64 " bytes", path,
                 got != IMAGE_SIZE ? "shorter" : "longer", IMAGE_SIZE);
        return why;
    }
    return "";
}

void image_window(const image_t &img, std::array<uint64_t, WINDOW_WORDS> &w)
{
    for (size_t i = 0; i < WINDOW_WORDS; i++) {
        uint64_t v = 0;
        // Assembled byte by byte, so the result does not depend on the host's byte order: bytes 01
        // 02 followed by zeros give 0x0201.
        for (unsigned b = 0; b < 8; b++)
            v |= static_cast<uint64_t>(img[MEMPAGE_BASE + 8 * i + b]) << (8 * b);
        w[i] = v;
    }
}
