#include "find/diverge.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/check.h"
#include "base/revision.h"
#include "disasm/disasm.h"
#include "gen/generate.h"
#include "base/text_writer.h"
#include "disasm/trace.h"
#include "find/probe.h"
#include "gen/generate_wide.h"

namespace {

// One image at a time: the model's runs and the description share it.
image_t work_image;

constexpr uint64_t NEVER = ~0ull; // a stop address no run reaches


// The model's result from a run of the image now in img.
void run_image(image_t &img, outcome &out)
{
    out = outcome{};
    uint64_t trap = image_end_trap(img);
    model::cpu c = image_cpu(img);
    model::step_result r = model::run(c, IMAGE_STEP_LIMIT, NEVER);
    TW_CHECK(r.stop != model::stop_reason::limit && r.stop != model::stop_reason::none);
    if (r.stop == model::stop_reason::trap && r.addr == trap) {
        out.what = outcome::kind::registers;
        out.regs = final_registers(c);
        out.has_window = true;
        image_window(img, out.window);
        return;
    }
    out.what = outcome::kind::fault;
    out.fault = {signal_of(r.stop), r.addr, r.word};
}

// ---- Rounds of runs ---------------------------------------------------

// The counts of one round and what came back: the first `ran` of them ran.
struct round_runs {
    std::array<uint64_t, MAX_PROBES> counts{};
    size_t n = 0;
    size_t ran = 0;

    void add(uint64_t c)
    {
        if (n < counts.size())
            counts[n++] = c;
    }
    bool full() const { return n == counts.size(); }
};

// Their results (a round at a time).
std::array<outcome, MAX_PROBES> round_out;

// Runs the round: with run_many as many of its counts as it takes, else the
// first alone.  False when one cannot be run; d.tested then says why.
bool run_round(const tested_runner &t, round_runs &r, divergence &d)
{
    TW_CHECK(r.n >= 1);
    if (!t.run_many || r.n == 1) {
        r.ran = 1;
        if (!t.run(t.ctx, r.counts[0], round_out[0])) {
            d.tested = round_out[0];
            return false;
        }
        return true;
    }
    size_t ran = 0;
    if (!t.run_many(t.many_ctx, std::span<const uint64_t>(r.counts.data(), r.n), round_out.data(), ran)) {
        TW_CHECK(ran < r.n);
        d.tested = round_out[ran];
        return false;
    }
    TW_CHECK(ran >= 1 && ran <= r.n);
    r.ran = ran;
    return true;
}

// The result of count c in the round, or null when it did not run.
const outcome *answer_for(const round_runs &r, uint64_t c)
{
    for (size_t i = 0; i < r.ran; i++)
        if (r.counts[i] == c)
            return &round_out[i];
    return nullptr;
}

// Fills the round with the counts of the binary search's next steps from
// the interval (lo, hi): its midpoint, then its halves' midpoints, level
// by level, lower counts first.
void add_search_steps(round_runs &r, uint64_t lo, uint64_t hi)
{
    struct span_t {
        uint64_t lo, hi;
    };
    std::array<span_t, 2 * MAX_PROBES + 2> queue;
    size_t head = 0, tail = 0;
    queue[tail++] = {lo, hi};
    while (head < tail && !r.full()) {
        span_t s = queue[head++];
        if (s.hi - s.lo <= 1)
            continue;
        uint64_t mid = s.lo + (s.hi - s.lo) / 2;
        r.add(mid);
        if (tail + 2 <= queue.size()) {
            queue[tail++] = {s.lo, mid};
            queue[tail++] = {mid, s.hi};
        }
    }
}

// Judges the answer of count c run once more (in d.tested) against the
// first one: `first` is the result that differed, or null when count c
// agreed.  Sets d.why when it does not hold.
void judge_again(uint64_t c, const outcome *first, divergence &d)
{
    model_outcome(d.seed, c, d.model, d.gen);
    bool agree = outcomes_agree(d.tested, d.model);
    doubt why = doubt::none;
    if (!first && !agree)
        why = doubt::agreed_then_differed;
    else if (first && agree)
        why = doubt::differed_then_agreed;
    else if (first && !same_answer(d.tested, *first))
        why = doubt::differed_otherwise;
    if (why != doubt::none) {
        d.why = why;
        d.doubt_count = c;
    }
}

// Whether what differs at count k can come from template k.  Judged only
// where the decoder knows the answer: when nothing but GPRs differ, one of
// them must be a target of a word of the template or be changed by it in
// the model.  CR fields, XER, LR, CTR and memory are taken as explained (an
// instruction may write them with the value they had).
bool difference_is_written(const divergence &d)
{
    const outcome &a = d.tested, &b = d.model;
    if (!d.reached || a.what != outcome::kind::registers || b.what != outcome::kind::registers)
        return true;
    if (a.has_window && b.has_window && a.window != b.window)
        return true;
    for (size_t slot : {SLOT_CR, SLOT_LR, SLOT_CTR, SLOT_XER})
        if (a.regs[slot] != b.regs[slot])
            return true;
    uint32_t differing = 0;
    for (unsigned n = 1; n <= 30; n++)
        if (a.regs[n] != b.regs[n])
            differing |= 1u << n;
    // In the wide draw GPR0 XOR GPR31 is the checkpoints' signature, which
    // the checkpoint after every group writes from the registers and the
    // window: a group whose store puts a wrong byte into memory makes it
    // differ without writing r0 or r31 itself.
    if (a.regs[0] != b.regs[0] && d.gen == generator_t::wide)
        return true;
    if (a.regs[0] != b.regs[0]) // GPR0 XOR GPR31: either of the two
        differing |= 1u | 1u << 31;
    if (!differing || d.nwords == 0 || d.nwords == d.words.size()) // a longer group is cut short
        return true;
    uint32_t written = 0;
    for (size_t i = 0; i < d.nwords; i++) {
        insn_inputs in = disasm_inputs(d.words[i]);
        if (!in.known)
            return true;
        written |= in.gprs_written;
    }
    for (unsigned n = 0; n < 32; n++)
        if (d.post.gpr[n] != d.pre.gpr[n])
            written |= 1u << n;
    return (differing & written) != 0;
}

std::array<uint16_t, MAX_CODE_WORDS> origins;

// Accumulates what a run of steps reads before writing it.
struct read_tracker {
    input_set in;
    uint32_t written_gprs = 0;
    bool cr = false, xer = false, lr = false, ctr = false, tar = false, resv = false;
    std::array<input_set::load, 8> stores{};
    size_t nstores = 0;

    void add(const model::cpu &before, const model::cpu &after, uint32_t word,
             const model::step_result &r)
    {
        input_set one = inputs_of(word, r);
        in.regs.known |= one.regs.known;
        in.regs.gprs |= one.regs.gprs & ~written_gprs;
        in.regs.cr_fields |= cr ? 0 : one.regs.cr_fields;
        in.regs.xer |= !xer && one.regs.xer;
        in.regs.lr |= !lr && one.regs.lr;
        in.regs.ctr |= !ctr && one.regs.ctr;
        in.regs.tar |= !tar && one.regs.tar;
        in.reservation |= !resv && one.reservation;
        for (size_t i = 0; i < one.nloads && in.nloads < in.loads.size(); i++) {
            bool stored = false;
            for (size_t s = 0; s < nstores; s++)
                stored |= one.loads[i].addr - stores[s].addr < stores[s].len ||
                          stores[s].addr - one.loads[i].addr < one.loads[i].len;
            if (!stored)
                in.loads[in.nloads++] = one.loads[i];
        }
        if (r.store_len && nstores < stores.size())
            stores[nstores++] = {r.store_addr, r.store_len};
        for (unsigned n = 0; n < 32; n++)
            if (after.gpr[n] != before.gpr[n])
                written_gprs |= 1u << n;
        written_gprs |= one.regs.gprs_written;
        cr |= after.cr != before.cr;
        xer |= after.xer != before.xer;
        lr |= after.lr != before.lr;
        ctr |= after.ctr != before.ctr;
        tar |= after.tar != before.tar;
        resv |= after.resv_valid != before.resv_valid || after.resv_addr != before.resv_addr;
    }
};

} // namespace

// What the model knows about template d.k: its words, and the state before
// and after its instruction.
void describe_template(divergence &d)
{
    image_t &img = work_image;
    if (d.gen == generator_t::wide) {
        if (!wide_image_template(img, origins.data(), d.seed, d.k, d.first_addr, d.nwords))
            return;
    } else {
        build_image(img, d.seed, d.k, d.gen, origins.data());
        if (!image_template(img, d.k, d.first_addr, d.nwords))
            return;
    }
    // The words the record keeps (the model still runs all of them).
    const size_t all_words = d.nwords;
    d.nwords = std::min(d.nwords, d.words.size());
    for (size_t i = 0; i < d.nwords; i++)
        d.words[i] = image_word(img, d.first_addr + 4 * i);
    bool group = d.gen == generator_t::wide;
    // The instruction: a wide template's first word, a classic one's last.
    d.addr = group ? d.first_addr : d.first_addr + 4 * (d.nwords - 1);
    d.word = image_word(img, d.addr);
    d.name = template_name(origins[(d.addr - TESTCASE_BASE) / 4]);

    model::cpu c = image_cpu(img);
    model::step_result r = model::run(c, IMAGE_STEP_LIMIT, d.first_addr);
    if (r.stop != model::stop_reason::none || c.pc != d.first_addr)
        return; // a fault before it, or a branch over it
    // The set-up words of a classic load/store group.
    while (c.pc != d.addr) {
        r = model::step(c);
        if (r.stop != model::stop_reason::none || c.pc < d.first_addr || c.pc > d.addr)
            return;
    }
    d.reached = true;
    d.index = c.count + 1;
    d.pre = c;
    std::memcpy(d.pre_data.data(), img.data() + MEMPAGE_BASE, d.pre_data.size());
    if (!group) {
        d.step = model::step(c);
        d.inputs = inputs_of(d.word, d.step);
        d.post = c;
        return;
    }
    // A wide template runs until it leaves its words (its loop included).
    read_tracker reads;
    const uint64_t end = d.first_addr + 4 * all_words;
    for (int steps = 0; steps < 1024 && c.pc >= d.first_addr && c.pc < end; steps++) {
        model::cpu before = c;
        d.step = model::step(c);
        if (d.step.stop != model::stop_reason::none)
            break;
        reads.add(before, c, d.step.word, d.step);
    }
    d.inputs = reads.in;
    d.post = c;
}

namespace {

void add_fault(text_writer &t, const char *who, const run_fault &f)
{
    t.add("%s: %s at %016" PRIx64 " %08" PRIx32 "\n", who, fault_name(f.signal), f.addr, f.word);
}

void add_result_kind(text_writer &t, const char *who, const outcome &o)
{
    switch (o.what) {
    case outcome::kind::registers:
        t.add("%s: ran to the end\n", who);
        break;
    case outcome::kind::fault:
        add_fault(t, who, o.fault);
        break;
    case outcome::kind::none:
        t.add("%s: no result: ", who);
        // The note may hold several lines; each is shown indented.
        for (const char *p = o.note.data(); *p;) {
            const char *eol = strchr(p, '\n');
            size_t len = eol ? static_cast<size_t>(eol - p) : strlen(p);
            t.add("%s%.*s\n", p == o.note.data() ? "" : "  | ", static_cast<int>(len), p);
            p += len + (eol ? 1 : 0);
        }
        break;
    }
}

// The registers and bytes where the two results differ.
void add_differences(text_writer &t, const divergence &d, const char *tested)
{
    const outcome &a = d.tested, &b = d.model;
    const model::cpu &pre = d.pre;
    // Slot 0 holds GPR0 XOR GPR31.  When the instruction writes just one of
    // the two, the model's value of the other unfolds it.
    uint32_t targets = disasm_inputs(d.word).gprs_written;
    bool w0 = d.reached && (targets & 1u);
    bool w31 = d.reached && (targets & (1u << 31));
    if (a.regs[0] != b.regs[0]) {
        if (w0 != w31) {
            unsigned n = w0 ? 0 : 31;
            uint64_t other = d.post.gpr[31 - n];
            t.add("differs: r%u %s=%016" PRIx64 " model=%016" PRIx64 " was=%016" PRIx64 "\n", n,
                  tested, a.regs[0] ^ other, b.regs[0] ^ other, pre.gpr[n]);
        } else {
            t.add("differs: r0^r31 %s=%016" PRIx64 " model=%016" PRIx64 " was=%016" PRIx64 "\n",
                  tested, a.regs[0], b.regs[0], pre.gpr[0] ^ pre.gpr[31]);
        }
    }
    for (unsigned n = 1; n <= 30; n++)
        if (a.regs[n] != b.regs[n])
            t.add("differs: r%u %s=%016" PRIx64 " model=%016" PRIx64 " was=%016" PRIx64 "\n", n,
                  tested, a.regs[n], b.regs[n], pre.gpr[n]);
    for (unsigned f = 0; f < 8; f++) {
        unsigned shift = 28 - 4 * f;
        unsigned x = (a.regs[SLOT_CR] >> shift) & 0xf, y = (b.regs[SLOT_CR] >> shift) & 0xf;
        if (x != y)
            t.add("differs: cr%u %s=%x model=%x was=%x\n", f, tested, x, y, (pre.cr >> shift) & 0xf);
    }
    if ((a.regs[SLOT_CR] >> 32) != (b.regs[SLOT_CR] >> 32))
        t.add("differs: cr %s=%016" PRIx64 " model=%016" PRIx64 "\n", tested, a.regs[SLOT_CR],
              b.regs[SLOT_CR]);
    const struct {
        const char *name;
        size_t slot;
        uint64_t was;
    } sprs[] = {{"lr", SLOT_LR, pre.lr}, {"ctr", SLOT_CTR, pre.ctr}, {"xer", SLOT_XER, pre.xer}};
    for (const auto &s : sprs)
        if (a.regs[s.slot] != b.regs[s.slot])
            t.add("differs: %s %s=%016" PRIx64 " model=%016" PRIx64 " was=%016" PRIx64 "\n", s.name,
                  tested, a.regs[s.slot], b.regs[s.slot], s.was);
    if (!a.has_window || !b.has_window)
        return;
    // Runs of differing bytes, lowest address first.
    auto byte = [](const std::array<uint64_t, WINDOW_WORDS> &w, size_t i) {
        return static_cast<unsigned>((w[i / 8] >> (8 * (i % 8))) & 0xff);
    };
    const size_t bytes = 8 * WINDOW_WORDS;
    for (size_t i = 0; i < bytes;) {
        if (byte(a.window, i) == byte(b.window, i)) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < bytes && byte(a.window, j) != byte(b.window, j))
            j++;
        t.add("differs: mem[%016" PRIx64 "] %s=", MEMPAGE_BASE + i, tested);
        for (size_t m = i; m < j; m++)
            t.add("%02x", byte(a.window, m));
        t.add(" model=");
        for (size_t m = i; m < j; m++)
            t.add("%02x", byte(b.window, m));
        t.add(" was=");
        for (size_t m = i; m < j; m++)
            t.add("%02x", d.pre_data[m]);
        t.add("\n");
        i = j;
    }
}

} // namespace

bool same_answer(const outcome &a, const outcome &b)
{
    if (a.what != b.what)
        return false;
    switch (a.what) {
    case outcome::kind::registers:
        return a.regs == b.regs && a.has_window == b.has_window &&
               (!a.has_window || a.window == b.window);
    case outcome::kind::fault:
        return a.fault == b.fault;
    case outcome::kind::none:
        return true;
    }
    return false;
}

bool outcomes_agree(const outcome &tested, const outcome &model)
{
    using kind = outcome::kind;
    if (tested.what == kind::none)
        return model.what == kind::fault;
    if (tested.what != model.what)
        return false;
    if (tested.what == kind::fault)
        return tested.fault == model.fault;
    if (tested.regs != model.regs)
        return false;
    return !tested.has_window || !model.has_window || tested.window == model.window;
}

void model_outcome(uint64_t seed, uint64_t count, outcome &out, generator_t gen)
{
    build_image(work_image, seed, count, gen);
    run_image(work_image, out);
}

void model_outcome(const built_testcase &t, outcome &out)
{
    put_testcase_image(work_image, t);
    run_image(work_image, out);
}

void model_outcome(const image_t &img, outcome &out)
{
    work_image = img;
    run_image(work_image, out);
}

find_status find_divergence(uint64_t seed, uint64_t count, run_tested_fn run, void *ctx,
                            const outcome *tested_at_count, divergence &d, generator_t gen,
                            const built_testcase *full)
{
    return find_divergence(seed, count, tested_runner{run, ctx}, tested_at_count, d, gen, full);
}

find_status find_divergence(uint64_t seed, uint64_t count, const tested_runner &t,
                            const outcome *tested_at_count, divergence &d, generator_t gen,
                            const built_testcase *full)
{
    TW_CHECK(!full || (full->seed == seed && full->count == count && full->gen == gen));
    d = divergence{};
    d.seed = seed;
    d.count = count;
    d.gen = gen;
    auto model_at = [&](uint64_t c, outcome &out) {
        if (full && c == count)
            model_outcome(*full, out);
        else
            model_outcome(seed, c, out, gen);
    };
    // The results of the lowest count known to differ; count hi's stay in d
    // until the end.
    static outcome tested_hi, model_hi;
    // Count `count` differs (its result in d): the search starts from it.
    auto full_differs = [&]() {
        tested_hi = d.tested;
        model_hi = d.model;
        d.tested_full = d.tested;
    };
    bool full_known = false, zero_known = false;
    // The full count's answer: the search ends unless it differs at a
    // count above 0.
    auto take_full = [&](const outcome &o) {
        d.tested = o;
        model_at(count, d.model);
        if (outcomes_agree(d.tested, d.model))
            return find_status::agree;
        if (count == 0)
            return find_status::zero;
        full_differs();
        full_known = true;
        return find_status::diverged;
    };
    if (tested_at_count)
        if (find_status st = take_full(*tested_at_count); st != find_status::diverged)
            return st;
    uint64_t lo = 0, hi = count;
    // Each round runs what is not known yet and the binary search's next
    // steps, then takes the answers in the order the search one count at a
    // time would have asked for them.
    for (;;) {
        round_runs r;
        if (!full_known)
            r.add(count);
        if (!zero_known && count > 0)
            r.add(0);
        add_search_steps(r, lo, hi);
        if (r.n == 0)
            break;
        if (!run_round(t, r, d))
            return find_status::error;
        d.rounds++;
        d.all_runs += r.ran;
        if (!full_known) {
            const outcome *o = answer_for(r, count);
            TW_CHECK(o);
            d.runs++;
            if (find_status st = take_full(*o); st != find_status::diverged)
                return st;
        }
        if (!zero_known) {
            const outcome *o = answer_for(r, 0);
            if (!o)
                continue;
            d.runs++;
            d.tested = *o;
            model_at(0, d.model);
            if (!outcomes_agree(d.tested, d.model))
                return find_status::zero;
            zero_known = true;
        }
        while (hi - lo > 1) {
            uint64_t mid = lo + (hi - lo) / 2;
            const outcome *o = answer_for(r, mid);
            if (!o)
                break;
            d.runs++;
            d.tested = *o;
            model_at(mid, d.model);
            if (outcomes_agree(d.tested, d.model)) {
                lo = mid;
            } else {
                hi = mid;
                tested_hi = d.tested;
                model_hi = d.model;
            }
        }
        if (hi - lo <= 1)
            break;
    }
    d.k = hi;
    d.tested = tested_hi;
    d.model = model_hi;
    describe_template(d);
    find_store_behind(d);
    return find_status::diverged;
}

find_status confirm_divergence(divergence &d, run_tested_fn run, void *ctx)
{
    return confirm_divergence(d, tested_runner{run, ctx});
}

find_status confirm_divergence(divergence &d, const tested_runner &t)
{
    // The answers the result rests on, once more each: counts 0 and k-1
    // agree, k and the full count differ as they did.  d keeps the
    // results of count k.
    static outcome tested_k, model_k;
    tested_k = d.tested;
    model_k = d.model;
    const uint64_t again[] = {0, d.k - 1, d.k, d.count};
    std::array<uint64_t, 4> counts{};
    std::array<const outcome *, 4> firsts{};
    size_t n = 0;
    for (size_t i = 0; i < 4; i++) {
        if (i > 0 && again[i] == again[i - 1])
            continue; // k-1 is 0, or k the full count
        counts[n] = again[i];
        firsts[n++] = i == 2 ? &tested_k : i == 3 ? &d.tested_full : nullptr;
    }
    // A round runs the counts not run yet; their answers are judged in
    // order, up to the first that does not hold.
    for (size_t next = 0; next < n && d.why == doubt::none;) {
        round_runs r;
        for (size_t i = next; i < n; i++)
            r.add(counts[i]);
        if (!run_round(t, r, d))
            return find_status::error;
        d.check_runs += r.ran;
        d.check_rounds++;
        for (size_t i = 0; i < r.ran && d.why == doubt::none; i++) {
            d.tested = round_out[i];
            judge_again(counts[next + i], firsts[next + i], d);
        }
        next += r.ran;
    }
    d.tested = tested_k;
    d.model = model_k;
    if (d.why == doubt::none && !difference_is_written(d)) {
        d.why = doubt::not_written;
        d.doubt_count = d.k;
    }
    return d.why == doubt::none ? find_status::diverged : find_status::unsteady;
}

size_t format_inputs(const divergence &d, std::span<char> out)
{
    text_line t;
    if (d.reached) {
        // A load reads the data page, whose bytes before the instruction
        // the record keeps.
        model::cpu before = d.pre;
        static std::array<uint8_t, MEMPAGE_SIZE> bytes;
        bytes = d.pre_data;
        before.nmem = 0;
        model::add_region(before, MEMPAGE_BASE, bytes.size(), bytes.data());
        add_input_set(t, before, d.inputs);
    }
    text_writer o(out);
    o.add("%s", t.c_str());
    return o.size();
}

namespace {

// The report of a search whose answers do not hold: what failed, and no
// template (the one the search ended at is not where the two part ways).
void add_doubt(text_writer &t, const divergence &d)
{
    t.add("divergence: seed %" PRIu64 ", count %" PRIu64
          ": the processor under test is not deterministic\n",
          d.seed, d.count);
    const uint64_t c = d.doubt_count;
    switch (d.why) {
    case doubt::agreed_then_differed:
        t.add("count %" PRIu64 " agreed with the model, and differed when it ran again\n", c);
        break;
    case doubt::differed_then_agreed:
        t.add("count %" PRIu64 " differed from the model, and agreed when it ran again\n", c);
        break;
    case doubt::differed_otherwise:
        t.add("count %" PRIu64 " differed from the model, and another way when it ran again\n", c);
        break;
    case doubt::not_written: {
        char text[DISASM_TEXT_SIZE];
        disassemble(d.word, d.addr, text);
        t.add("count %" PRIu64 " differs and count %" PRIu64 " agrees, but template %" PRIu64
              " (%s %s) writes no register that differs\n",
              c, c - 1, c, d.name ? d.name : "?", text);
        break;
    }
    case doubt::probe_changed:
        add_probe_doubt(t, d);
        break;
    case doubt::none:
        break;
    }
}

} // namespace

namespace {

// The model's trace lines of the window: the `lines - 1` instructions
// before the instruction of d and its own, from a run of the image of
// count k from address 0.
void add_window(text_writer &t, const divergence &d, uint64_t lines)
{
    image_t &img = work_image;
    build_image(img, d.seed, d.k, d.gen);
    model::cpu c = image_cpu(img);
    const uint64_t first = d.index > lines ? d.index - lines : 0; // instructions run before the first line
    text_line line;
    while (c.count < d.index) {
        model::cpu before = c;
        model::step_result r = model::step(c);
        if (r.stop != model::stop_reason::none)
            return; // not reached: the record said otherwise
        if (before.count < first)
            continue;
        line.clear();
        trace_line(line, before, c, r);
        t.add("window: %s\n", line.c_str());
    }
}

void add_extras(text_writer &t, const divergence &d, const report_extras &x)
{
    if (d.reached)
        t.add("index: %" PRIu64 "\n", d.index);
    char pool[4096];
    format_pool_changes(d.gen, pool);
    // The draw's options of a rerun: the generator and a profile other
    // than the default (which the pool's words do not say: it also
    // changes how the classic draw's store-conditionals are drawn).
    const bool portable = draw_profile == profile_t::portable;
    char gen[64];
    snprintf(gen, sizeof gen, "%s%s", d.gen == generator_t::wide ? "--generator wide " : "",
             portable ? "--profile portable " : "");
    t.add("generator: %s\n", generator_name(d.gen));
    if (portable)
        t.add("profile: portable\n");
    t.add("pool: %s\n", pool[0] ? pool : "as at start");
    t.add("version: %s\n", version_text);
    const char *sep = pool[0] ? " " : "";
    if (x.command) {
        t.add("rerun: tarnwheel-bisect %s%s%s", gen, pool, sep);
        if (x.options && x.options[0])
            t.add("%s ", x.options);
        if (x.window)
            t.add("--window %" PRIu64 " ", x.window);
        t.add("%" PRIu64 " %" PRIu64 " %s %s\n", d.seed, d.count, x.served ? "--dut-serve" : "--", x.command);
    }
    t.add("rerun: tarnwheel-sim %s%s%s--seed %" PRIu64 " --insns %" PRIu64 " --trace-from %" PRIu64
          "\n",
          gen, pool, sep, d.seed, d.k, d.k);
    const uint64_t templates = TESTCASE_BASE + 4 * FIRST_TEMPLATE_WORD;
    if (d.addr >= templates) // the template was found in the image
        t.add("gdb: break *0x%" PRIx64 " (tarnwheel_templates+0x%" PRIx64 ")\n", d.addr,
              d.addr - templates);
    if (x.window && d.reached)
        add_window(t, d, x.window + 1);
}

} // namespace

size_t format_divergence(const divergence &d, const char *tested, std::span<char> out,
                         const report_extras *extras)
{
    text_writer t(out);
    if (d.why != doubt::none) {
        add_doubt(t, d);
        // The registers that differ after template k, as the processor gave
        // them the first time.
        if (d.why == doubt::not_written)
            add_differences(t, d, tested);
        return t.size();
    }
    if (d.k == 0) {
        t.add("divergence: seed %" PRIu64 ", count %" PRIu64 ": the two differ with no template\n",
              d.seed, d.count);
    } else {
        t.add("divergence: seed %" PRIu64 ", count %" PRIu64 ", template %" PRIu64 " (%" PRIu64
              " runs)\n",
              d.seed, d.count, d.k, d.runs);
        char text[DISASM_TEXT_SIZE];
        disassemble(d.word, d.addr, text);
        t.add("template: %016" PRIx64 " %08" PRIx32 " %s %s\n", d.addr, d.word,
              d.name ? d.name : "?", text);
        if (d.nwords > 1) {
            t.add("group: %016" PRIx64, d.first_addr);
            for (size_t i = 0; i < d.nwords; i++)
                t.add(" %08" PRIx32, d.words[i]);
            t.add("\n");
        }
        if (d.reached) {
            char in[1024];
            format_inputs(d, in);
            t.add("reads:%s\n", in);
        } else {
            t.add("reads: (the model does not reach this template)\n");
        }
    }
    const outcome &a = d.tested, &b = d.model;
    if (d.probe.store == probe_record::store_answer::differs)
        add_probed_bytes(t, d, tested);
    if (a.what == outcome::kind::registers && b.what == outcome::kind::registers) {
        add_differences(t, d, tested);
    } else {
        add_result_kind(t, tested, a);
        add_result_kind(t, "model", b);
    }
    if (d.k != 0)
        add_probe_lines(t, d, tested);
    if (extras && d.k != 0)
        add_extras(t, d, *extras);
    return t.size();
}

bool build_reproducer(const divergence &d, image_t &img, save_area_t &expected,
                      uint64_t *templates)
{
    if (!d.reached)
        return false;
    // The wide draw's preamble (the routine's 151 words and five more), a nop and the site.
    constexpr size_t wide_words = 160 + 1 + WIDE_SITE_WORDS;
    std::array<uint32_t, 4 * (LOAD_IMM_WORDS + 1) + 32 * LOAD_IMM_WORDS + 64 + 3 + wide_words +
                             MAX_PROBE_WORDS> code{};
    uint32_t *p = code.data();
    const model::cpu &s = d.pre;
    // The wide draw's checkpoint routine, jumped over, and the signature
    // set to zero.
    const bool wide = d.gen == generator_t::wide;
    const uint32_t *routine = nullptr;
    if (wide)
        p = wide_preamble(p, WINDOW_CENTRE, &routine);
    // CR, XER, LR and CTR through r0, then every GPR, r0 last.
    const struct {
        uint64_t value;
        uint32_t move; // mtcrf 0xff / mtxer / mtlr / mtctr from r0
    } sprs[] = {{s.cr, 0x7c0ff120}, {s.xer, 0x7c0103a6}, {s.lr, 0x7c0803a6}, {s.ctr, 0x7c0903a6}};
    for (const auto &r : sprs) {
        p = load_64bit_imm(p, 0, r.value);
        *p++ = r.move;
    }
    for (unsigned n = 31; n >= 1; n--)
        p = load_64bit_imm(p, n, s.gpr[n]);
    p = load_64bit_imm(p, 0, s.gpr[0]);
    if (templates)
        *templates = TESTCASE_BASE + 4 * static_cast<uint64_t>(p - code.data());
    for (size_t i = 0; i < d.nwords; i++)
        *p++ = d.words[i];
    if (d.probe.store == probe_record::store_answer::differs)
        p = put_probe_loads(p, d.stored);
    if (wide) {
        *p++ = NOP_INSN; // what a last word that skips one skips
        p = wide_checkpoint(p, routine);
    }
    for (uint32_t w : epilog1)
        *p++ = w;
    *p++ = TRAP_INSN;
    TW_CHECK(p <= code.data() + code.size());
    put_code_image(img, code.data(), p);
    std::memcpy(img.data() + MEMPAGE_BASE, d.pre_data.data(), d.pre_data.size());

    static image_t scratch;
    scratch = img;
    outcome o;
    run_image(scratch, o);
    if (o.what != outcome::kind::registers)
        return false;
    expected = o.regs;
    return true;
}
