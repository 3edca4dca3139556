#include "gen/generate.h"

#include <algorithm>
#include <cstring>

#include "gen/generate_wide.h"

#include "base/check.h"
#include "base/text_writer.h"
#include "base/jenkins.h"
#include "base/lfsr.h"

std::array<insn, NR_POOL_INSNS> insns = insns_at_start;
std::array<wide_template, NR_WIDE_TEMPLATES> wide_templates = wide_templates_at_start;
profile_t draw_profile = profile_t::power9;

void list_insn(const listing_sink *list, uint32_t word, const char *name)
{
    if (list)
        list->line(list->context, word, name);
}

namespace {

// Matches `name` against a pattern of `len` characters, a prefix when `wild`.
bool pattern_matches(const char *name, const char *pattern, size_t len, bool wild)
{
    if (strncmp(name, pattern, len) != 0)
        return false;
    return wild || name[len] == '\0';
}

// A pattern as the matcher takes it: a name, or a prefix before "*".
struct parsed_pattern {
    size_t len;
    bool wild;
};

parsed_pattern parse_pattern(const char *pattern)
{
    size_t len = strlen(pattern);
    bool wild = len > 0 && pattern[len - 1] == '*';
    return {wild ? len - 1 : len, wild};
}

template <typename Row>
void switch_row(Row &row, uint16_t id, const char *pattern, parsed_pattern pp, bool enable,
                switched_rows &turned)
{
    if (row.enabled == enable)
        return;
    if (!pattern_matches(row.name, pattern, pp.len, pp.wild))
        return;
    turned.ids[turned.count++] = id;
    row.enabled = enable;
}

void mark(uint16_t *origin, uint16_t *group, const uint32_t *ptr, const uint32_t *from,
          const uint32_t *to, uint16_t id)
{
    for (const uint32_t *q = from; q < to; q++) {
        if (origin)
            origin[q - ptr] = id;
        if (group)
            group[q - ptr] = id;
    }
}

inline uint32_t step(uint32_t lfsr)
{
    return static_cast<uint32_t>(mylfsr(32, lfsr));
}

template <size_t N>
uint32_t *copy_words(uint32_t *p, const std::array<uint32_t, N> &words)
{
    memcpy(p, words.data(), sizeof(words));
    return p + N;
}

// The reservation the accesses drawn so far leave, for the portable
// profile: the offset and size of the last load-and-reserve, until a
// store-conditional.
struct reservation_track {
    bool held = false;
    uint64_t off = 0;
    uint8_t size = 0;
};

// The store-conditional row of a size.
size_t stcx_row_of_size(uint8_t size)
{
    for (size_t j = 0; j < NR_LDST_INSNS; j++)
        if ((ldst_insns[j].facts & model::STCX) && ldst_insns[j].size == size)
            return j;
    TW_CHECK(false);
    return 0;
}

// One load/store group: a nop, the address set-up and the access.  The
// template j has been drawn by the caller.  With `resv` (the portable
// profile), a store-conditional while a reservation of another offset or
// size is held is turned into the store-conditional of the reservation (j
// says which row it became), so that whether it stores is defined.
uint32_t *do_one_loadstore(uint32_t *p, uint64_t mem, size_t &j, uint32_t &lfsr,
                           const listing_sink *list, reservation_track *resv)
{
    const ldst_insn *insnp = &ldst_insns[j];
    *p++ = NOP_INSN;

    lfsr = step(lfsr);
    uint64_t off = lfsr & -static_cast<uint32_t>(insnp->align) & 31;
    if (lfsr & 0x80000000u)
        off = -off;
    else if (off + insnp->size > 32)
        off = 32 - insnp->size;

    lfsr = step(lfsr);
    unsigned ra, rt;
    uint32_t insn;
    if (insnp->form == form_t::X) {
        unsigned rb = lfsr % 32;
        ra = (rb + 1) % 32;
        if (insnp->update && ra == 0)
            ra = 1;
        rt = (ra + 1) % 32;
        uint64_t base = mem;
        // Every reserving access is of this form.  With RA = 0 the address
        // is RB alone: the offset from the centre is 0.
        if (resv) {
            uint64_t at = ra == 0 ? 0 : off;
            if ((insnp->facts & model::STCX) && resv->held &&
                (resv->off != at || resv->size != insnp->size)) {
                j = stcx_row_of_size(resv->size);
                insnp = &ldst_insns[j];
                off = at = resv->off;
                if (ra == 0)
                    base = mem + off;
            }
            if (insnp->facts & model::LARX)
                *resv = {true, at, insnp->size};
            else if (insnp->facts & model::STCX)
                resv->held = false;
        }
        p = load_64bit_imm(p, rb, base);
        p = load_64bit_imm(p, ra, off);
        insn = insnp->opcode | rt << 21 | ra << 16 | rb << 11;
    } else {
        ra = lfsr % 32;
        if (ra == 0)
            ra = 1;
        rt = (ra + 1) % 32;
        p = load_64bit_imm(p, ra, mem);
        insn = d_access(*insnp, rt, static_cast<int64_t>(off), ra);
    }

    list_insn(list, insn, insnp->name);
    *p++ = insn;
    return p;
}

// The pool as the draw loops read it: each row's opcode and mask, and
// whether it is enabled as 1 or 0 and as its complement (which spares the
// sparse draw an instruction a turn).  `sparse` when
// more than a quarter of the rows is disabled: then a branch on whether a
// drawn row is enabled would be mispredicted often enough to cost more than
// the draw without one (draw_pool_templates).
struct pool_rows {
    std::array<uint32_t, NR_POOL_INSNS> opcode;
    std::array<uint32_t, NR_POOL_INSNS> mask;
    std::array<uint8_t, NR_POOL_INSNS> enabled;
    std::array<uint8_t, NR_POOL_INSNS> disabled;
    bool sparse;
};

pool_rows rows_of_pool()
{
    pool_rows r;
    size_t enabled = 0;
    for (size_t j = 0; j < NR_POOL_INSNS; j++) {
        r.opcode[j] = insns[j].opcode;
        r.mask[j] = insns[j].mask;
        r.enabled[j] = insns[j].enabled ? 1 : 0;
        r.disabled[j] = insns[j].enabled ? 0 : 1;
        enabled += insns[j].enabled;
    }
    r.sparse = 4 * enabled < 3 * NR_POOL_INSNS;
    return r;
}

// x % NR_POOL_INSNS for any 32-bit x, by two multiplications: the fraction
// x / NR_POOL_INSNS in 64 bits, times NR_POOL_INSNS, is the remainder in the
// high doubleword (exact for every 32-bit x and divisor).
inline uint32_t pool_index(uint32_t x)
{
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 u128;
    constexpr uint64_t inverse = ~0ull / NR_POOL_INSNS + 1;
    uint64_t fraction = inverse * x;
    return static_cast<uint32_t>((static_cast<u128>(fraction) * NR_POOL_INSNS) >> 64);
#else
    return x % NR_POOL_INSNS;
#endif
}

// The draw of a pool template steps the LFSR until the row it selects (the
// step's value modulo the table length) is enabled, then once more for the
// row's random bits.  The steps are a chain, each from the one before, so
// both draws below compute several of them at once from one state
// (lfsr_next_states), and the work on each step does not wait for the step
// before it.

// Where the draw writes, and what it writes, for each word: the word, its
// origin when ORIGIN, its listing when LIST.  LIST and ORIGIN are template
// parameters so that the loops without them test nothing but their end.
template <bool LIST, bool ORIGIN>
struct pool_out {
    uint32_t *p;
    uint16_t *at; // the origin of the word at p
    const listing_sink *list;

    uint32_t make(const pool_rows &pool, uint32_t j, uint32_t bits)
    {
        return pool.opcode[j] | (bits & pool.mask[j]);
    }
    // Stores the word of row j at p; moves on by `completes` (0 or 1), so
    // that a store that did not complete a word is overwritten by the next
    // word or by the code that follows the templates.
    void put(const pool_rows &pool, uint32_t j, uint32_t bits, uint32_t completes)
    {
        uint32_t word = make(pool, j, bits);
        *p = word;
        if constexpr (ORIGIN)
            *at = static_cast<uint16_t>(j | ORIGIN_FIRST);
        if constexpr (LIST)
            if (completes)
                list_insn(list, word, insns[j].name);
        p += completes;
        if constexpr (ORIGIN)
            at += completes;
    }
};

// The pool with few rows disabled: a branch on whether the selected row is
// enabled nearly always goes the same way.  Each selecting step and the step
// after it come from one state.
template <bool LIST, bool ORIGIN>
uint32_t draw_dense(pool_out<LIST, ORIGIN> &to, uint32_t *end, uint32_t s, const pool_rows &pool)
{
    pool_out<LIST, ORIGIN> out = to; // a local copy stays in registers
    while (out.p != end) {
        uint32_t j;
        for (;;) {
            std::array<uint32_t, 2> next = lfsr_next_states<uint32_t, 32, 2>(s);
            j = pool_index(next[0]);
            if (pool.enabled[j]) {
                s = next[1];
                break;
            }
            s = next[0];
        }
        out.put(pool, j, s, 1);
    }
    to = out;
    return s;
}

// The pool with many rows disabled: whether a selected row is enabled is as
// random as the LFSR, and a branch on it would be mispredicted often.  So
// the loop makes one step per turn, whatever the step is for, and decides
// with arithmetic whether the step selects a row or completes a word: turn
// i + 1 completes a word when turn i selected an enabled row and did not
// itself complete one.  That flag is the one chain from turn to turn; a
// batch keeps it to one instruction a turn by holding every other turn's
// flag as its complement.  Two successive turns never both complete a word,
// so while more than BATCH / 2 words are missing a batch of BATCH turns
// cannot overshoot the end; the last words are drawn a step at a time, to
// stop on the step that completes the last one.
constexpr unsigned BATCH = 8;
static_assert(BATCH % 2 == 0);

template <bool LIST, bool ORIGIN>
uint32_t draw_sparse(pool_out<LIST, ORIGIN> &to, uint32_t *end, uint32_t s, const pool_rows &pool)
{
    pool_out<LIST, ORIGIN> out = to; // a local copy stays in registers
    uint32_t j = 0; // the row the last step selected
    uint32_t x = 0; // 1: the next turn completes row j's word
    auto turn = [&](uint32_t v, uint32_t completes) {
        out.put(pool, j, v, completes);
        j = pool_index(v);
    };
    while (end - out.p > BATCH / 2) {
        // Two jumps of four steps keep the jump tables at 256 bytes.
        std::array<uint32_t, BATCH / 2> lo = lfsr_next_states<uint32_t, 32, BATCH / 2>(s);
        std::array<uint32_t, BATCH / 2> hi = lfsr_next_states<uint32_t, 32, BATCH / 2>(lo.back());
        for (const std::array<uint32_t, BATCH / 2> &next : {lo, hi})
            for (unsigned k = 0; k < BATCH / 2; k += 2) {
                turn(next[k], x);
                uint32_t y = pool.disabled[j] | x; // 1: the next turn does not complete
                turn(next[k + 1], y ^ 1);
                x = pool.enabled[j] & y;
            }
        s = hi.back();
    }
    while (out.p != end) {
        s = step(s);
        turn(s, x);
        x = pool.enabled[j] & (x ^ 1);
    }
    to = out;
    return s;
}

// Draws `n` pool templates into p and returns the end; `origin`, when
// ORIGIN, receives the origins of the words from p on.
template <bool LIST, bool ORIGIN>
uint32_t *draw_pool_templates(uint32_t *p, uint64_t n, uint32_t &lfsr, const pool_rows &pool,
                              uint16_t *origin, const listing_sink *list)
{
    pool_out<LIST, ORIGIN> out{p, origin, list};
    lfsr = pool.sparse ? draw_sparse(out, p + n, lfsr, pool) : draw_dense(out, p + n, lfsr, pool);
    return out.p;
}

// Makes the new code visible to instruction fetch.  Power's instruction
// cache is coherent with stores once this sequence has run; the other hosts
// this file is built for never execute the code.
void sync_icache(uint32_t *end)
{
#if defined(__powerpc64__)
    asm volatile("sync\n\t"       // order the stores of the code
                 "icbi 0,%0\n\t"  // discard stale instruction-cache contents
                 "sync\n\t"       // wait for the invalidation
                 "isync"          // drop prefetched instructions
                 :
                 : "r"(end)
                 : "memory");
#else
    (void)end;
#endif
}

} // namespace

switched_rows switch_templates(const char *pattern, bool enable, generator_t gen)
{
    switched_rows turned;
    // A missing argument selects nothing; the shell answers it with its help
    // text before it gets here.
    if (pattern == nullptr)
        return turned;
    parsed_pattern pp = parse_pattern(pattern);
    for (size_t j = 0; j < insns.size(); j++)
        switch_row(insns[j], static_cast<uint16_t>(j), pattern, pp, enable, turned);
    if (gen == generator_t::wide)
        for (size_t k = 0; k < wide_templates.size(); k++)
            switch_row(wide_templates[k], static_cast<uint16_t>(TEMPLATE_WIDE_BASE + k), pattern,
                       pp, enable, turned);
    return turned;
}

bool insn_pattern_selects(const char *pattern, generator_t gen)
{
    parsed_pattern pp = parse_pattern(pattern);
    for (const insn &row : insns)
        if (pattern_matches(row.name, pattern, pp.len, pp.wild))
            return true;
    if (gen == generator_t::wide)
        for (const wide_template &row : wide_templates)
            if (pattern_matches(row.name, pattern, pp.len, pp.wild))
                return true;
    return false;
}

bool parse_profile(const char *name, profile_t *p)
{
    if (strcmp(name, "power9") == 0)
        *p = profile_t::power9;
    else if (strcmp(name, "portable") == 0)
        *p = profile_t::portable;
    else
        return false;
    return true;
}

const char *profile_name(profile_t p)
{
    return p == profile_t::portable ? "portable" : "power9";
}

switched_rows apply_profile(profile_t p)
{
    draw_profile = p;
    switched_rows turned;
    if (p != profile_t::portable)
        return turned;
    for (size_t j = 0; j < NR_POOL_INSNS; j++)
        if (!portable_rows[j] && insns[j].enabled) {
            insns[j].enabled = false;
            turned.ids[turned.count++] = static_cast<uint16_t>(j);
        }
    for (size_t k = 0; k < NR_WIDE_TEMPLATES; k++)
        if (wide_templates[k].kind == wide_kind::ls_resv && wide_templates[k].enabled) {
            wide_templates[k].enabled = false;
            turned.ids[turned.count++] = static_cast<uint16_t>(TEMPLATE_WIDE_BASE + k);
        }
    return turned;
}

bool parse_generator(const char *name, generator_t *gen)
{
    if (strcmp(name, "classic") == 0)
        *gen = generator_t::classic;
    else if (strcmp(name, "wide") == 0)
        *gen = generator_t::wide;
    else
        return false;
    return true;
}

const char *generator_name(generator_t gen)
{
    return gen == generator_t::wide ? "wide" : "classic";
}

bool count_is_drawable(uint64_t nr_insns, generator_t gen)
{
    return nr_insns <= (gen == generator_t::wide ? 0 : 1) || any_insn_enabled(gen);
}

bool any_insn_enabled(generator_t gen)
{
    for (const insn &row : insns)
        if (row.enabled)
            return true;
    if (gen == generator_t::wide)
        for (const wide_template &row : wide_templates)
            if (row.enabled)
                return true;
    return false;
}

const char *template_name(uint16_t id)
{
    id &= static_cast<uint16_t>(~ORIGIN_FIRST);
    if (id < TEMPLATE_LDST_BASE)
        return insns_at_start[id].name;
    if (id < TEMPLATE_WIDE_BASE)
        return ldst_insns[id - TEMPLATE_LDST_BASE].name;
    if (id < TEMPLATE_CHECKPOINT)
        return wide_templates_at_start[id - TEMPLATE_WIDE_BASE].name;
    if (id == TEMPLATE_CHECKPOINT)
        return "checkpoint";
    return "";
}

uint32_t *load_64bit_imm(uint32_t *p, unsigned gpr, uint64_t val)
{
    using model::encode;
    unsigned g = gpr & 31;
    *p++ = encode("addis")(g, 0, val >> 48);  // lis g,val[63:48]
    *p++ = encode("ori")(g, g, val >> 32);    // ori g,g,val[47:32]
    *p++ = encode("rldicr")(g, g, 32, 31);    // rldicr g,g,32,31
    *p++ = encode("oris")(g, g, val >> 16);   // oris g,g,val[31:16]
    *p++ = encode("ori")(g, g, val);          // ori g,g,val[15:0]
    return p;
}

uint32_t *generate_testcase(uint32_t *ptr, const testcase_request &req)
{
    const auto [mem, save, seed, nr_insns, list, sim, lenp, gen, origin, group] = req;
    const bool wide = gen == generator_t::wide;
    TW_CHECK(group == nullptr || origin != nullptr); // the classic draw copies one into the other
    // Without an enabled row the draw below would never end.
    TW_CHECK(count_is_drawable(nr_insns, gen));

    uint32_t *p = ptr;
    uint32_t s = static_cast<uint32_t>(seed);
    if (s == 0)
        s = 0xffffffff;
    uint32_t lfsr = jhash2(&s, 1, 0);

    if (sim) {
        for (size_t i = 0; i < prolog1.size(); i++)
            *p++ = NOP_INSN;
    } else {
        p = copy_words(p, prolog1);
    }
    p = copy_words(p, prolog2);

    const uint32_t *routine = nullptr;
    if (wide)
        p = wide_preamble(p, mem, &routine);

    for (unsigned i = 0; i < 32; i++) {
        lfsr = step(lfsr);
        p = load_64bit_imm(p, i, fxvalues[lfsr % NR_FXVALUES]);
    }
    mark(origin, group, ptr, ptr, p, TEMPLATE_NONE);

    if (wide) {
        p = wide_random_part(p, ptr, mem, lfsr, nr_insns, list, routine, origin, group);
    } else {
        // Every 32nd template, from the first, is a load/store group; the 31
        // after it are drawn from the pool.
        const pool_rows pool = rows_of_pool();
        reservation_track resv;
        reservation_track *track = draw_profile == profile_t::portable ? &resv : nullptr;
        for (uint64_t i = 0; i < nr_insns; i += 32) {
            size_t j;
            do {
                lfsr = step(lfsr);
                j = lfsr % NR_LDST_INSNS;
            } while (!ldst_insns[j].enabled);
            uint64_t n = std::min<uint64_t>(nr_insns - i - 1, 31);
            uint32_t *group_start = p;
            p = do_one_loadstore(p, mem, j, lfsr, list, track);
            mark(origin, group, ptr, group_start, p - 1, TEMPLATE_NONE);
            mark(origin, group, ptr, p - 1, p, (TEMPLATE_LDST_BASE + j) | ORIGIN_FIRST);
            uint32_t *rows_start = p;
            uint16_t *at = origin ? origin + (p - ptr) : nullptr;
            if (at)
                p = list ? draw_pool_templates<true, true>(p, n, lfsr, pool, at, list)
                         : draw_pool_templates<false, true>(p, n, lfsr, pool, at, list);
            else
                p = list ? draw_pool_templates<true, false>(p, n, lfsr, pool, at, list)
                         : draw_pool_templates<false, false>(p, n, lfsr, pool, at, list);
            // A row of the pool is a template of its own.
            if (group)
                memcpy(group + (rows_start - ptr), origin + (rows_start - ptr),
                       static_cast<size_t>(p - rows_start) * sizeof(uint16_t));
        }
    }

    uint32_t *exit_code = p;
    p = copy_words(p, epilog1);

    if (sim) {
        *p++ = TRAP_INSN;
    } else {
        p = load_64bit_imm(p, 31, reinterpret_cast<uintptr_t>(save));
        for (unsigned n = 0; n <= 30; n++)
            *p++ = std_to_slot(n);
        p = copy_words(p, epilog2);
    }
    TW_CHECK(static_cast<size_t>(p - ptr) <= MAX_CODE_WORDS);
    mark(origin, group, ptr, exit_code, p, TEMPLATE_NONE);
    if (!sim)
        sync_icache(p);

    if (lenp)
        *lenp += static_cast<uint64_t>(p - ptr) * 4;
    return p;
}

size_t format_pool_changes(generator_t gen, std::span<char> out)
{
    struct row {
        const char *name;
        bool now, at_start;
    };
    static std::array<row, NR_POOL_INSNS + NR_WIDE_TEMPLATES> rows;
    size_t n = 0, enabled = 0;
    for (size_t j = 0; j < insns.size(); j++)
        rows[n++] = {insns[j].name, insns[j].enabled, insns_at_start[j].enabled};
    if (gen == generator_t::wide)
        for (size_t k = 0; k < wide_templates.size(); k++)
            rows[n++] = {wide_templates[k].name, wide_templates[k].enabled,
                         wide_templates_at_start[k].enabled};
    for (size_t i = 0; i < n; i++)
        enabled += rows[i].now;
    text_writer t(out);
    // Mostly disabled: everything off, then the rows that are on.
    const bool from_none = 2 * enabled < n;
    if (from_none)
        t.add("--disable '*'");
    for (size_t i = 0; i < n; i++) {
        const bool start = from_none ? false : rows[i].at_start;
        if (rows[i].now != start)
            t.add("%s--%s %s", t.size() ? " " : "", rows[i].now ? "enable" : "disable", rows[i].name);
    }
    return t.size();
}
