#include "find/probe.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "base/check.h"
#include "base/text_writer.h"
#include "disasm/disasm.h"
#include "gen/stubs.h"
#include "run/image.h"

namespace {

// The images this file builds, one at a time.
image_t probe_image, base_image, scratch_image;
std::array<uint16_t, MAX_CODE_WORDS> origin_k, scratch_origin;
std::array<uint32_t, MAX_CODE_WORDS> probe_code;
built_testcase probe_tc;

// The first address and the words of template j of d's test case.
bool template_words_of(const divergence &d, uint64_t j, uint64_t &addr, size_t &words)
{
    if (d.gen == generator_t::wide)
        return wide_image_template(scratch_image, scratch_origin.data(), d.seed, j, addr, words);
    build_image(scratch_image, d.seed, j, d.gen);
    return image_template(scratch_image, j, addr, words);
}

// The template of d's test case (1 to d.k) whose words hold addr, 0 when
// none does (the set-up, a checkpoint).  Templates lie in order, so the
// last one that begins at or before addr is the one.
uint64_t template_at(const divergence &d, uint64_t addr)
{
    uint64_t a = 0;
    size_t n = 0;
    if (d.k == 0 || !template_words_of(d, 1, a, n) || addr < a)
        return 0;
    uint64_t lo = 1, hi = d.k;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo + 1) / 2;
        if (template_words_of(d, mid, a, n) && a <= addr)
            lo = mid;
        else
            hi = mid - 1;
    }
    if (!template_words_of(d, lo, a, n))
        return 0;
    return addr < a + 4 * n ? lo : 0;
}

// The byte at addr as the probe's loads left it in the registers.
uint8_t probed_byte(const save_area_t &regs, const store_behind &s, uint64_t addr)
{
    const uint64_t first = s.bytes_addr & ~7ull;
    const uint64_t off = addr - first;
    return static_cast<uint8_t>(regs[PROBE_FIRST_REG + off / 8] >> (8 * (off % 8)));
}

unsigned probe_regs(const store_behind &s)
{
    const uint64_t first = s.bytes_addr & ~7ull;
    return static_cast<unsigned>((s.bytes_addr + s.bytes_len - first + 7) / 8);
}

// The probe of the store behind the load: the test case of the store's
// template, with the loads of its bytes after the templates (and in the
// wide draw before the final checkpoint, whose call is moved with it).
bool probe_store(divergence &d, size_t which, run_image_fn run, void *ctx)
{
    const store_behind s = d.behind[which];
    const bool wide = d.gen == generator_t::wide;
    build_testcase(probe_tc, d.seed, s.k, d.gen, false);
    const size_t words = probe_tc.words;
    // After the nop that a word that skips one skips: the exit code's in
    // the classic draw, the one before the final checkpoint's site in the wide.
    const size_t tail = epilog1.size() + 1 + (wide ? WIDE_SITE_WORDS : 0);
    TW_CHECK(words > tail + 1);
    const size_t at = words - tail + (wide ? 0 : 1);
    TW_CHECK(probe_tc.code[at - 1] == NOP_INSN);
    uint32_t *p = std::copy(probe_tc.code.begin(), probe_tc.code.begin() + at, probe_code.begin());
    uint32_t *loads = p;
    p = put_probe_loads(p, s);
    const size_t added = static_cast<size_t>(p - loads);
    if (words + added > probe_code.size())
        return true; // no room: no probe
    p = std::copy(probe_tc.code.begin() + at, probe_tc.code.begin() + words, p);
    if (wide) {
        // The site's bl to the routine, now `added` words further on.
        uint32_t &bl = probe_code[at + added + WIDE_SITE_WORDS - 1];
        TW_CHECK((bl & 0xfc000003u) == 0x48000001u);
        int32_t offset = static_cast<int32_t>((bl & 0x03fffffcu) << 6) >> 6;
        offset -= static_cast<int32_t>(4 * added);
        bl = 0x48000001u | (static_cast<uint32_t>(offset) & 0x03fffffcu);
    }
    put_code_image(probe_image, probe_code.data(), p);
    static outcome tested, model;
    model_outcome(probe_image, model);
    char name[64];
    snprintf(name, sizeof name, "probe-store-%" PRIu64, s.k);
    d.probe.runs++;
    if (!run(ctx, name, probe_image, tested)) {
        d.tested.note = tested.note;
        return false;
    }
    probe_record::store_answer &answer = d.probe.answers[which];
    if (model.what != outcome::kind::registers)
        return true; // nothing to compare with
    if (tested.what != outcome::kind::registers) {
        answer = probe_record::store_answer::no_result;
        return true;
    }
    // The bytes it stored last, the others as the model has them.
    std::array<uint8_t, 16> a{}, b{};
    for (unsigned i = 0; i < s.bytes_len; i++) {
        b[i] = probed_byte(model.regs, s, s.bytes_addr + i);
        a[i] = s.mask >> i & 1 ? probed_byte(tested.regs, s, s.bytes_addr + i) : b[i];
    }
    if (a == b) {
        answer = probe_record::store_answer::agrees;
        return true;
    }
    // The answer the store rests on, once more: the same bytes.
    static outcome again;
    d.probe.runs++;
    if (!run(ctx, name, probe_image, again)) {
        d.tested.note = again.note;
        return false;
    }
    bool held = again.what == outcome::kind::registers;
    for (unsigned i = 0; held && i < s.bytes_len; i++)
        held = !(s.mask >> i & 1) || probed_byte(again.regs, s, s.bytes_addr + i) == a[i];
    if (!held) {
        bool agreed = again.what == outcome::kind::registers;
        for (unsigned i = 0; agreed && i < s.bytes_len; i++)
            agreed = !(s.mask >> i & 1) || probed_byte(again.regs, s, s.bytes_addr + i) == b[i];
        d.stored = s; // for the line
        d.why = doubt::probe_changed;
        d.doubt_count = s.k;
        d.probe.doubt_word = 0;
        d.probe.doubt_first_agreed = false;
        d.probe.doubt_otherwise = !agreed;
        return true;
    }
    // The store is the divergence now: its template, described as the
    // search's answer is, and the probe's results, whose probe registers
    // the bytes stand for.
    static divergence n;
    n = divergence{};
    n.seed = d.seed;
    n.count = d.count;
    n.gen = d.gen;
    n.k = s.k;
    n.runs = d.runs;
    n.check_runs = d.check_runs;
    n.tested_full = d.tested_full;
    describe_template(n);
    n.stored = s;
    n.stored.found = true;
    n.probe = d.probe;
    n.probe.store = probe_record::store_answer::differs;
    n.probe.load_k = d.k;
    n.probe.load_addr = d.addr;
    n.probe.load_word = d.word;
    n.probe.load_name = d.name;
    n.probe.tested_bytes = a;
    n.probe.model_bytes = b;
    n.tested = tested;
    n.model = model;
    for (unsigned r = 0; r < probe_regs(s); r++)
        n.tested.regs[PROBE_FIRST_REG + r] = model.regs[PROBE_FIRST_REG + r];
    d = n;
    return true;
}

// The probe image of count k with the words of the group at `first`
// after word i (0 for the first) made nops.
void put_cut_image(image_t &img, uint64_t first, size_t words, size_t i)
{
    img = base_image;
    for (size_t w = i + 1; w < words; w++)
        put_image_word(img, first + 4 * w, NOP_INSN);
}

// Runs the probe of the group cut after word i: its result and the
// model's into tested and model.
bool run_cut_probe(divergence &d, run_image_fn run, void *ctx, uint64_t first, size_t words, size_t i,
                   outcome &tested, outcome &model)
{
    d.probe.word_probes++;
    put_cut_image(probe_image, first, words, i);
    model_outcome(probe_image, model);
    char name[64];
    snprintf(name, sizeof name, "probe-%" PRIu64 "-word-%zu", d.k, i + 1);
    d.probe.runs++;
    if (!run(ctx, name, probe_image, tested)) {
        d.tested.note = tested.note;
        return false;
    }
    return true;
}

// A wide group narrowed to the first word after which the two differ:
// the image of count k with the words after word i made nops, for i from
// 0 on; the last word when none before it differs (count k, which the
// search's check ran twice).  Then the probe of that word once more, and
// the one before it (count k-1's, checked already, for the first word).
bool narrow_group(divergence &d, run_image_fn run, void *ctx)
{
    uint64_t first = 0;
    size_t words = 0;
    if (!wide_image_template(base_image, origin_k.data(), d.seed, d.k, first, words) || words < 2)
        return true;
    static outcome tested, model, first_differing;
    size_t i = 0;
    for (; i + 1 < words; i++) {
        if (!run_cut_probe(d, run, ctx, first, words, i, tested, model))
            return false;
        if (!outcomes_agree(tested, model))
            break;
    }
    auto changed = [&](size_t w, bool first_agreed, bool otherwise) {
        d.why = doubt::probe_changed;
        d.doubt_count = d.k;
        d.probe.doubt_word = w + 1;
        d.probe.doubt_first_agreed = first_agreed;
        d.probe.doubt_otherwise = otherwise;
    };
    if (i + 1 < words) {
        first_differing = tested;
        if (!run_cut_probe(d, run, ctx, first, words, i, tested, model))
            return false;
        if (outcomes_agree(tested, model) || !same_answer(tested, first_differing)) {
            changed(i, false, !outcomes_agree(tested, model));
            return true;
        }
    }
    if (i > 0) {
        if (!run_cut_probe(d, run, ctx, first, words, i - 1, tested, model))
            return false;
        if (!outcomes_agree(tested, model)) {
            changed(i - 1, true, false);
            return true;
        }
    }
    probe_record &p = d.probe;
    p.narrowed = true;
    p.word_index = i;
    p.group_words = words;
    p.word_addr = first + 4 * i;
    p.word = image_word(base_image, p.word_addr);
    p.word_name = template_name(origin_k[(p.word_addr - TESTCASE_BASE) / 4]);
    return true;
}

} // namespace

void find_store_behind(divergence &d)
{
    d.nbehind = 0;
    if (!d.reached || d.inputs.nloads == 0 || d.index == 0)
        return;
    // The bytes it loads, and for each the last store to it.
    struct writer {
        uint64_t index = 0; // 0: none
        uint64_t addr = 0;
        uint32_t word = 0;
        bool failed = false;
    };
    constexpr size_t MAX_BYTES = 64;
    std::array<uint64_t, MAX_BYTES> bytes{};
    std::array<writer, MAX_BYTES> last{};
    size_t nbytes = 0;
    for (size_t i = 0; i < d.inputs.nloads; i++)
        for (unsigned b = 0; b < d.inputs.loads[i].len && nbytes < MAX_BYTES; b++) {
            const uint64_t a = d.inputs.loads[i].addr + b;
            if (std::find(bytes.begin(), bytes.begin() + nbytes, a) == bytes.begin() + nbytes)
                bytes[nbytes++] = a;
        }
    build_image(probe_image, d.seed, d.k, d.gen, origin_k.data());
    model::cpu c = image_cpu(probe_image);
    while (c.count + 1 < d.index) {
        // A store-conditional's bytes, from its operands before it runs.
        uint64_t word = 0, cond_addr = 0;
        unsigned cond_len = 0;
        if (model::read_memory(c, c.pc, 4, word)) {
            const model::insn_info *row = model::lookup(static_cast<uint32_t>(word));
            if (row && (row->facts & model::STCX)) {
                const unsigned ra = (word >> 16) & 31, rb = (word >> 11) & 31;
                cond_addr = (ra ? c.gpr[ra] : 0) + c.gpr[rb];
                const char *m = row->mnemonic;
                cond_len = m[2] == 'b' ? 1 : m[2] == 'h' ? 2 : m[2] == 'w' ? 4 : m[2] == 'd' ? 8 : 16;
            }
        }
        const uint64_t index = c.count + 1;
        model::step_result r = model::step(c);
        if (r.stop != model::stop_reason::none)
            return;
        const bool failed = cond_len && !r.store_len;
        const uint64_t sa = failed ? cond_addr : r.store_addr;
        const unsigned sl = failed ? cond_len : r.store_len;
        if (!sl)
            continue;
        for (size_t i = 0; i < nbytes; i++)
            if (bytes[i] - sa < sl)
                last[i] = {index, r.addr, r.word, failed};
    }
    // The stores that wrote them last, the latest first.
    for (;;) {
        uint64_t latest = 0;
        for (size_t i = 0; i < nbytes; i++)
            if (last[i].index > latest)
                latest = last[i].index;
        if (latest == 0 || d.nbehind == d.behind.size())
            return;
        const writer *w = nullptr;
        uint64_t lo = ~0ull, hi = 0;
        for (size_t i = 0; i < nbytes; i++)
            if (last[i].index == latest) {
                w = &last[i];
                lo = std::min(lo, bytes[i]);
                hi = std::max(hi, bytes[i]);
            }
        const uint64_t k = template_at(d, w->addr);
        if (k != 0 && k < d.k) { // not the fixed code's (a checkpoint's)
            store_behind &s = d.behind[d.nbehind++];
            s = store_behind{};
            s.k = k;
            s.addr = w->addr;
            s.word = w->word;
            s.name = template_name(origin_k[(w->addr - TESTCASE_BASE) / 4]);
            s.failed = w->failed;
            s.index = latest;
            s.bytes_addr = lo;
            s.bytes_len = static_cast<unsigned>(std::min<uint64_t>(hi - lo + 1, 16));
            for (size_t i = 0; i < nbytes; i++)
                if (last[i].index == latest && bytes[i] - lo < s.bytes_len)
                    s.mask = static_cast<uint16_t>(s.mask | 1u << (bytes[i] - lo));
        }
        for (size_t i = 0; i < nbytes; i++)
            if (last[i].index == latest)
                last[i].index = 0;
    }
}

uint32_t *put_probe_loads(uint32_t *p, const store_behind &s)
{
    const uint64_t first = s.bytes_addr & ~7ull;
    for (unsigned r = 0; r < probe_regs(s); r++) {
        const unsigned reg = PROBE_FIRST_REG + r;
        p = load_64bit_imm(p, reg, first + 8 * r);
        *p++ = stub_words::ld(reg, 0, reg);
    }
    return p;
}

find_status run_probes(divergence &d, run_image_fn run, void *ctx)
{
    for (size_t i = 0; i < d.nbehind && !d.stored.found && d.why == doubt::none; i++)
        if (!probe_store(d, i, run, ctx))
            return find_status::error;
    if (d.why == doubt::none && d.gen == generator_t::wide && d.reached && !narrow_group(d, run, ctx))
        return find_status::error;
    return d.why == doubt::none ? find_status::diverged : find_status::unsteady;
}

void add_probe_doubt(text_writer &t, const divergence &d)
{
    const probe_record &p = d.probe;
    const char *then = p.doubt_first_agreed ? "agreed with the model, and differed"
                       : p.doubt_otherwise  ? "differed from the model, and another way"
                                            : "differed from the model, and agreed";
    if (p.doubt_word == 0)
        t.add("the probe of count %" PRIu64 " followed by loads of mem[%016" PRIx64 "] (%u byte%s) %s when it ran again\n",
              d.doubt_count, d.stored.bytes_addr, d.stored.bytes_len, d.stored.bytes_len == 1 ? "" : "s", then);
    else
        t.add("the probe of count %" PRIu64 " with template %" PRIu64 " cut after its word %zu %s when it ran again\n",
              d.doubt_count, d.k, p.doubt_word, then);
}

void add_probed_bytes(text_writer &t, const divergence &d, const char *tested)
{
    const store_behind &s = d.stored;
    const probe_record &p = d.probe;
    for (unsigned i = 0; i < s.bytes_len;) {
        if (p.tested_bytes[i] == p.model_bytes[i]) { // (the bytes it did not store agree)
            i++;
            continue;
        }
        unsigned j = i;
        while (j < s.bytes_len && p.tested_bytes[j] != p.model_bytes[j])
            j++;
        t.add("differs: mem[%016" PRIx64 "] %s=", s.bytes_addr + i, tested);
        for (unsigned m = i; m < j; m++)
            t.add("%02x", p.tested_bytes[m]);
        t.add(" model=");
        for (unsigned m = i; m < j; m++)
            t.add("%02x", p.model_bytes[m]);
        t.add(" was=");
        for (unsigned m = i; m < j; m++) {
            const uint64_t a = s.bytes_addr + m;
            const bool in_page = a - MEMPAGE_BASE < MEMPAGE_SIZE;
            t.add("%02x", in_page ? d.pre_data[a - MEMPAGE_BASE] : 0);
        }
        t.add("\n");
        i = j;
    }
}

void add_probe_lines(text_writer &t, const divergence &d, const char *tested)
{
    char text[DISASM_TEXT_SIZE];
    const store_behind &s = d.stored;
    const probe_record &p = d.probe;
    if (p.store == probe_record::store_answer::differs) {
        disassemble(p.load_word, p.load_addr, text);
        t.add("probe: found by a probe image: count %" PRIu64 " followed by loads of mem[%016" PRIx64
              "] (%u byte%s) differs; the search named template %" PRIu64 ", %016" PRIx64 " %08" PRIx32
              " %s %s, which loads those bytes\n",
              s.k, s.bytes_addr, s.bytes_len, s.bytes_len == 1 ? "" : "s", p.load_k, p.load_addr, p.load_word,
              p.load_name ? p.load_name : "?", text);
    } else {
        for (size_t i = 0; i < d.nbehind; i++) {
            const store_behind &b = d.behind[i];
            disassemble(b.word, b.addr, text);
            t.add("stored: template %" PRIu64 ", %016" PRIx64 " %08" PRIx32 " %s %s, the last store to mem[%016" PRIx64
                  "] (%u byte%s)%s, which %s loads: it may be the cause\n",
                  b.k, b.addr, b.word, b.name ? b.name : "?", text, b.bytes_addr, b.bytes_len,
                  b.bytes_len == 1 ? "" : "s", b.failed ? " (it fails in the model)" : "",
                  d.gen == generator_t::wide ? "the group" : "the instruction");
            if (p.answers[i] == probe_record::store_answer::agrees)
                t.add("probe: count %" PRIu64 " followed by loads of those bytes agrees with the model\n", b.k);
            else if (p.answers[i] == probe_record::store_answer::no_result)
                t.add("probe: count %" PRIu64 " followed by loads of those bytes: %s gave no result\n", b.k, tested);
        }
    }
    if (p.narrowed) {
        disassemble(p.word, p.word_addr, text);
        t.add("word: %016" PRIx64 " %08" PRIx32 " %s %s, word %zu of the group's %zu: the first after which the"
              " two differ (%zu probes)\n",
              p.word_addr, p.word, p.word_name ? p.word_name : "?", text, p.word_index + 1, p.group_words,
              p.word_probes);
    }
}
