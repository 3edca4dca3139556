// What dispatching costs on this machine when the next handler is as
// random as it is for the words of a test case: a direct-threaded loop over
// pre-filled records, each handler one add between registers and the jump
// to the next record's handler.  Each iteration fills the records of another
// stream of 10,800 words (about the words an 8192-template test case
// executes) and runs it once, as run() meets a test case.
//
// The streams: random handler numbers out of 1 (every jump predicted), 2 or
// 200 (about the handlers a pool reaches: almost no jump predicted); and
// the words of real test cases (default pool, 8192 templates, in the order
// of the code, which has no branch), each word's row of the instruction
// table standing for its handler.  The model's own rate
// (BM_ModelRunTestcase/classic) compares with the last: the difference is what the
// model's handlers do.
//
// Each stream runs with the jump's target loaded from the record just before
// the jump (ahead:0) and, as run() does, read one dispatch ahead and kept in
// a register (ahead:1), so that a mispredicted jump resolves as soon as it
// issues.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "gen/generate.h"
#include "model/model.h"

namespace {

constexpr size_t NR_WORDS = 10800;
constexpr size_t NR_STREAMS = 64;

struct record {
    const void *target;
    uint32_t word;
};

std::array<record, NR_WORDS + 2> records;

// Fills the records from handler numbers and words when `numbers` is given
// (and runs nothing); otherwise runs them from the first.
template <bool AHEAD>
[[gnu::noinline]] uint64_t dispatch(const uint16_t *numbers, const uint32_t *words,
                                    std::array<uint64_t, 32> &regs)
{
#define TW_F16(M, p) M(p##0) M(p##1) M(p##2) M(p##3) M(p##4) M(p##5) M(p##6) M(p##7) \
    M(p##8) M(p##9) M(p##a) M(p##b) M(p##c) M(p##d) M(p##e) M(p##f)
#define TW_F256(M) TW_F16(M, 0x0) TW_F16(M, 0x1) TW_F16(M, 0x2) TW_F16(M, 0x3) TW_F16(M, 0x4) \
    TW_F16(M, 0x5) TW_F16(M, 0x6) TW_F16(M, 0x7) TW_F16(M, 0x8) TW_F16(M, 0x9) TW_F16(M, 0xa) \
    TW_F16(M, 0xb) TW_F16(M, 0xc) TW_F16(M, 0xd) TW_F16(M, 0xe) TW_F16(M, 0xf)
#define TW_ADDRESS(K) &&handler_##K,
    static const void *const targets[] = {TW_F256(TW_ADDRESS)};
    if (numbers) {
        for (size_t i = 0; i < NR_WORDS; i++)
            records[i] = {targets[numbers[i]], words[i]};
        records[NR_WORDS] = {&&done, 0};
        records[NR_WORDS + 1] = {&&done, 0};
        return 0;
    }
    const record *cur = records.data();
    const void *next = cur[1].target;
    goto *cur->target;
#define TW_HANDLER(K)                                                                              \
    handler_##K:                                                                                   \
    regs[(cur->word >> 21) & 31] = regs[(cur->word >> 16) & 31] + (K);                            \
    cur++;                                                                                         \
    if constexpr (AHEAD) {                                                                         \
        const void *t = next;                                                                      \
        next = cur[1].target;                                                                      \
        goto *t;                                                                                   \
    }                                                                                              \
    goto *cur->target;
    TW_F256(TW_HANDLER)
done:
    return regs[3];
#undef TW_HANDLER
#undef TW_ADDRESS
#undef TW_F256
#undef TW_F16
}

using streams = std::array<std::array<uint16_t, NR_WORDS>, NR_STREAMS>;
using stream_words = std::array<std::array<uint32_t, NR_WORDS>, NR_STREAMS>;

void run_streams(benchmark::State &state, const streams &numbers, const stream_words &words, bool ahead)
{
    std::array<uint64_t, 32> regs{};
    size_t which = 0;
    for (auto _ : state) {
        if (ahead) {
            dispatch<true>(numbers[which].data(), words[which].data(), regs);
            benchmark::DoNotOptimize(dispatch<true>(nullptr, nullptr, regs));
        } else {
            dispatch<false>(numbers[which].data(), words[which].data(), regs);
            benchmark::DoNotOptimize(dispatch<false>(nullptr, nullptr, regs));
        }
        which = (which + 1) % NR_STREAMS;
    }
    state.counters["time_per_word"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * NR_WORDS,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DispatchFloor(benchmark::State &state)
{
    const auto nr_handlers = static_cast<uint32_t>(state.range(0));
    static streams numbers;
    static stream_words words;
    uint64_t x = 0x9e3779b97f4a7c15ull; // splitmix64
    auto next = [&x] {
        uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    for (size_t s = 0; s < NR_STREAMS; s++)
        for (size_t i = 0; i < NR_WORDS; i++) {
            uint64_t z = next();
            numbers[s][i] = static_cast<uint16_t>(z % nr_handlers);
            words[s][i] = static_cast<uint32_t>(z >> 32);
        }
    run_streams(state, numbers, words, state.range(1) != 0);
}
BENCHMARK(BM_DispatchFloor)
    ->ArgNames({"handlers", "ahead"})
    ->ArgsProduct({{1, 2, 200}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_DispatchFloorTestcaseWords(benchmark::State &state)
{
    static streams numbers;
    static stream_words words;
    static std::array<uint32_t, MAX_TESTCASE_WORDS> code;
    static save_area_t save;
    const model::insn_info *rows = model::insn_rows().data();
    const size_t nr_rows = model::insn_rows().size();
    if (nr_rows >= 256) {
        state.SkipWithError("more rows than the loop has handlers");
        return;
    }
    insns = insns_at_start;
    for (size_t s = 0; s < NR_STREAMS; s++) {
        uint32_t *end = generate_testcase(code.data(), 0x1c020, save.data(), s + 1, MAX_INSNS,
                                          false, false, nullptr);
        size_t n = static_cast<size_t>(end - code.data());
        for (size_t i = 0; i < NR_WORDS; i++) {
            uint32_t w = code[i % n];
            const model::insn_info *row = model::lookup(w);
            numbers[s][i] = static_cast<uint16_t>(row ? row - rows : nr_rows);
            words[s][i] = w;
        }
    }
    run_streams(state, numbers, words, state.range(0) != 0);
}
BENCHMARK(BM_DispatchFloorTestcaseWords)->ArgName("ahead")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
