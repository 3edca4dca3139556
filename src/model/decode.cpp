// The fetch-decode-execute loop, over the decode tables of decode_tables.h.
#include <span>

#include "model/decode_tables.h"

namespace model {

namespace detail {

flow exec_illegal(cpu &, uint32_t, step_result &) { return flow::illegal; }

namespace {

constexpr stop_reason stop_of(flow f)
{
    switch (f) {
    case flow::illegal:
        return stop_reason::illegal;
    case flow::trap:
        return stop_reason::trap;
    case flow::storage:
        return stop_reason::storage;
    case flow::alignment:
        return stop_reason::alignment;
    default:
        return stop_reason::none;
    }
}

constexpr bool completed(flow f) { return f <= flow::jump; }

} // namespace

} // namespace detail

const insn_info *lookup(uint32_t word)
{
    size_t n = detail::row_of(word);
    return n == detail::NO_ROW ? nullptr : &detail::insn_infos[n];
}

std::span<const insn_info> insn_rows() { return detail::insn_infos; }

const char *insn_name(uint32_t word)
{
    const insn_info *i = lookup(word);
    return i ? i->mnemonic : nullptr;
}

step_result step(cpu &c)
{
    step_result r{};
    uint64_t pc = c.pc;
    r.addr = pc;
    uint64_t word;
    if (!detail::load(c, pc, 4, word)) {
        r.stop = stop_reason::storage;
        r.data_addr = pc;
        return r;
    }
    uint32_t w = static_cast<uint32_t>(word);
    r.word = w;
    c.pc = pc + 4;
    detail::flow f = detail::handler_fn(detail::fill_handler(w))(c, w, r);
    if (!detail::completed(f)) {
        c.pc = pc;
        r.store_len = 0;
        r.load_len = 0;
        r.stop = detail::stop_of(f);
        return r;
    }
    c.count++;
    r.stop = stop_reason::none;
    return r;
}

namespace {

step_result finished(stop_reason why, uint64_t pc)
{
    step_result r{};
    r.stop = why;
    r.addr = pc;
    return r;
}

} // namespace

namespace detail {

namespace {

// ---- The dispatch of run() ----
//
// run() executes pre-decoded records: for each word of a run of consecutive
// words (a block), the word and the address of the code in run() that
// executes it.  That code is the handler of the word's row and form (inlined
// where the compiler inlines it, else a direct call), followed by the
// dispatch of the next record, so that each handler ends in its own indirect
// jump, whose target was read one dispatch earlier (TW_NEXT).  The records
// hold the canonical handler numbers that step() decodes to, from the same
// tables.
template <size_t K>
[[gnu::always_inline]] inline flow exec_at(cpu &c, uint32_t w, step_result &r)
{
    constexpr exec_fn f = handler_fn(K);
    return f(c, w, r);
}

constexpr size_t BLOCK_WORDS = 512;

// Decoded blocks kept at once.  A wide test case calls its checkpoint
// routine, far below the call, every few dozen words: with one block, each
// call and each return decoded a block again (whole wide test cases of 8192
// templates spent three quarters of their time so).  With several, the
// routine's block and the return site's stay decoded while the test case
// runs through its blocks.  Two would do for that; four keep the routine
// when a branch or a loop also crosses a block's end, and measured the same
// as two, three and eight (one block of 64 words took 1.5 times as long).
constexpr size_t NR_BLOCKS = 4;

// Up to 1024 handler numbers; more rows need a longer list of labels below.
static_assert(NR_HANDLERS <= 1024, "more handlers than run() has labels for");

} // namespace

} // namespace detail

// The same as calling step() in a loop until pc == stop_pc or max_steps
// instructions have executed.  Within a block, the record at a bound (the
// end of the block, stop_pc's word or the last step allowed, whichever comes
// first) leads out of the dispatch; a taken branch, a store into the block
// and the end of the bound go through `resume`, which checks the stop
// conditions and places the next block: one of the blocks already decoded
// when it holds pc, else a new one.
step_result run(cpu &c, uint64_t max_steps, uint64_t stop_pc)
{
    using namespace detail;

    struct record {
        const void *target;
        uint32_t word;
    };

#define TW_R16(M, p) M(p##0) M(p##1) M(p##2) M(p##3) M(p##4) M(p##5) M(p##6) M(p##7) \
    M(p##8) M(p##9) M(p##a) M(p##b) M(p##c) M(p##d) M(p##e) M(p##f)
#define TW_R256(M, p) TW_R16(M, p##0) TW_R16(M, p##1) TW_R16(M, p##2) TW_R16(M, p##3) \
    TW_R16(M, p##4) TW_R16(M, p##5) TW_R16(M, p##6) TW_R16(M, p##7) TW_R16(M, p##8) \
    TW_R16(M, p##9) TW_R16(M, p##a) TW_R16(M, p##b) TW_R16(M, p##c) TW_R16(M, p##d) \
    TW_R16(M, p##e) TW_R16(M, p##f)
#define TW_R1024(M) TW_R256(M, 0x0) TW_R256(M, 0x1) TW_R256(M, 0x2) TW_R256(M, 0x3)
#define TW_ADDRESS(K) &&handler_##K,

    static const void *const targets[] = {TW_R1024(TW_ADDRESS)};

    // Two records more than a block holds: the bound's record (which may be
    // the one after the last word) jumps to end_of_bound, and the dispatch
    // reads the record after the one it jumps to (see TW_NEXT).
    struct decoded_block {
        std::array<record, BLOCK_WORDS + 2> records;
        uint64_t base;    // the address of records[0]
        size_t nwords;    // records decoded, 0 when none (or no longer) valid
        uint64_t entered; // when it was last entered, 0 when empty
    };
    std::array<decoded_block, NR_BLOCKS> blocks;
    for (decoded_block &b : blocks) {
        b.base = 0;
        b.nwords = 0;
        b.entered = 0;
    }
    size_t in = 0;           // blocks[in] is being run
    uint64_t entries = 0;    // blocks entered so far
    record *block = blocks[0].records.data();
    uint64_t base = 0;       // blocks[in].base
    size_t nwords = 0;       // blocks[in].nwords
    // Every decoded block lies within code_lo .. code_hi - 1, so that a store
    // elsewhere costs one test.
    uint64_t code_lo = 0, code_hi = 0;
    const record *cur = nullptr, *seg = nullptr;
    record *bound = nullptr;      // its target replaced by end_of_bound's
    const void *bound_target = nullptr; // the target it had
    const void *target = nullptr; // cur->target, read one dispatch ahead
    uint64_t npc = 0;        // the address after cur's word
    uint64_t count = c.count; // instructions executed before seg
    const uint64_t last = count + max_steps;
    uint32_t w = 0;
    flow f = flow::next;
    step_result r{};
    uint64_t pc = c.pc;

// The jump's target is read one dispatch ahead, so that it is in a register
// when the jump is reached: the jump is mispredicted for most words, and it
// can resolve (and the processor fetch the right handler) only once its
// target is known.  The bound's record leads to end_of_bound, so the
// dispatch has no test of its own.
#define TW_NEXT()                                                                                 \
    do {                                                                                          \
        w = cur->word;                                                                            \
        c.pc = npc;                                                                               \
        const void *t = target;                                                                   \
        target = cur[1].target;                                                                   \
        goto *t;                                                                                  \
    } while (0)

resume: // pc is the next instruction, count the instructions executed
    if (pc == stop_pc || count == last) {
        c.pc = pc;
        c.count = count;
        return finished(pc == stop_pc ? stop_reason::none : stop_reason::limit, pc);
    }
    if (pc - base >= 4 * nwords || ((pc - base) & 3) != 0) {
        size_t k = 0;
        while (k < NR_BLOCKS && (pc - blocks[k].base >= 4 * blocks[k].nwords ||
                                 ((pc - blocks[k].base) & 3) != 0))
            k++;
        if (k == NR_BLOCKS) {
            const region *m = find_region(c, pc, 4);
            if (!m) { // a fetch fault, or a word across two regions
                c.pc = pc;
                c.count = count;
                r = step(c);
                if (r.stop != stop_reason::none)
                    return r;
                count = c.count;
                pc = c.pc;
                for (decoded_block &b : blocks) // it may have stored into one
                    b.nwords = b.entered = 0;
                nwords = 0;
                code_lo = code_hi = 0;
                goto resume;
            }
            // Running off the end of the block (or on from one a store
            // emptied) decodes the next in its place.  A jump elsewhere keeps
            // the block, which a return may come back to, and replaces the
            // one entered least recently.
            k = in;
            if constexpr (NR_BLOCKS > 1) {
                if (nwords != 0 && pc != base + 4 * nwords) {
                    k = in == 0 ? 1 : 0;
                    for (size_t j = 0; j < NR_BLOCKS; j++)
                        if (j != in && blocks[j].entered < blocks[k].entered)
                            k = j;
                }
            }
            uint64_t off = pc - m->base;
            size_t n = static_cast<size_t>(std::min<uint64_t>(BLOCK_WORDS, (m->size - off) / 4));
            const uint8_t *bytes = m->bytes + off;
            record *rec = blocks[k].records.data();
            for (size_t i = 0; i < n; i++) {
                uint32_t word = static_cast<uint32_t>(get_le(bytes + 4 * i, 4));
                unsigned h = fill_handler(word);
                rec[i] = {targets[h], word};
            }
            rec[n] = {nullptr, 0}; // read ahead, never run
            rec[n + 1] = {nullptr, 0};
            blocks[k].base = pc;
            blocks[k].nwords = n;
            if (code_lo == code_hi) {
                code_lo = pc;
                code_hi = pc + 4 * n;
            } else {
                code_lo = std::min(code_lo, pc);
                code_hi = std::max(code_hi, pc + 4 * n);
            }
        }
        in = k;
        blocks[k].entered = ++entries;
        block = blocks[k].records.data();
        base = blocks[k].base;
        nwords = blocks[k].nwords;
    }
    {
        size_t i = static_cast<size_t>((pc - base) / 4);
        size_t end = nwords;
        uint64_t stop_off = stop_pc - base;
        if (stop_off < 4 * nwords && (stop_off & 3) == 0 && stop_off / 4 > i)
            end = static_cast<size_t>(stop_off / 4);
        uint64_t steps_left = last - count;
        if (steps_left < end - i)
            end = i + static_cast<size_t>(steps_left);
        cur = seg = &block[i];
        bound = &block[end];
        bound_target = bound->target;
        bound->target = &&end_of_bound;
        target = cur->target;
        npc = pc + 4;
    }
    TW_NEXT();

#define TW_HANDLER(K)                                                                             \
    handler_##K:                                                                                  \
    if constexpr (!is_canonical(K))                                                               \
        __builtin_unreachable();                                                                  \
    f = exec_at<K>(c, w, r);                                                                      \
    if (f != flow::next)                                                                          \
        goto other_flow;                                                                          \
    cur++;                                                                                        \
    npc += 4;                                                                                     \
    TW_NEXT();

    TW_R1024(TW_HANDLER)

other_flow:
    bound->target = bound_target;
    pc = npc - 4;
    if (!completed(f)) {
        c.pc = pc;
        c.count = count + static_cast<uint64_t>(cur - seg);
        r.addr = pc;
        r.word = w;
        r.store_len = 0;
        r.stop = stop_of(f);
        return r;
    }
    cur++;
    count += static_cast<uint64_t>(cur - seg);
    if (f == flow::stored) {
        pc += 4;
        if (r.store_addr - code_lo < code_hi - code_lo || code_lo - r.store_addr < r.store_len) {
            for (decoded_block &b : blocks) // the code changed: decode it again
                if (r.store_addr - b.base < 4 * b.nwords || b.base - r.store_addr < r.store_len)
                    b.nwords = b.entered = 0;
            nwords = blocks[in].nwords;
        }
        r.store_len = 0;
    } else { // a taken branch
        pc = c.pc;
    }
    goto resume;

end_of_bound:
    bound->target = bound_target;
    count += static_cast<uint64_t>(cur - seg);
    pc = npc - 4;
    goto resume;

#undef TW_HANDLER
#undef TW_NEXT
#undef TW_ADDRESS
#undef TW_R1024
#undef TW_R256
#undef TW_R16
}

} // namespace model
