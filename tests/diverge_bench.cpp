// The divergence finder's own time at the largest count: the model's runs
// of every count the search needs, and the description of the template it
// finds.  The processor under test answers from results prepared before the
// clock runs, so its time is left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <span>

#include "find/diverge.h"
#include "gen/generate.h"

namespace {

// A processor under test whose result differs from the model's from
// template PLANT on: r5 has one bit flipped.
constexpr uint64_t SEED = 3, PLANT = 5000;
std::map<uint64_t, outcome> prepared;
generator_t draw = generator_t::classic;

bool prepare(void *, uint64_t count, outcome &out)
{
    model_outcome(SEED, count, out, draw);
    out.has_window = false;
    if (count >= PLANT)
        out.regs[5] ^= 1;
    prepared[count] = out;
    return true;
}

bool answer(void *, uint64_t count, outcome &out)
{
    out = prepared.at(count);
    return true;
}

void locate(benchmark::State &state, generator_t gen)
{
    insns = insns_at_start;
    draw = gen;
    prepared.clear();
    static divergence d;
    find_divergence(SEED, MAX_INSNS, prepare, nullptr, nullptr, d, gen);
    if (d.k != PLANT) {
        state.SkipWithError("the planted divergence was not found");
        return;
    }
    for (auto _ : state) {
        find_status s = find_divergence(SEED, MAX_INSNS, answer, nullptr, nullptr, d, gen);
        benchmark::DoNotOptimize(s);
    }
    state.counters["runs"] = static_cast<double>(d.runs);
}
void BM_LocateDivergence8192(benchmark::State &state) { locate(state, generator_t::classic); }
void BM_LocateDivergence8192Wide(benchmark::State &state) { locate(state, generator_t::wide); }
BENCHMARK(BM_LocateDivergence8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateDivergence8192Wide)->Unit(benchmark::kMillisecond);

// Rounds of J runs at once (tarnwheel-bisect --jobs J): the finder's own
// time stays that of one run at a time (the model runs only the counts on
// the search's path), and the counters tell the rounds and the runs of the
// processor under test, whose time a round is when each of its runs has a
// processor of its own.
bool answer_or_prepare(void *, uint64_t count, outcome &out)
{
    auto at = prepared.find(count);
    if (at == prepared.end())
        return prepare(nullptr, count, out);
    out = at->second;
    return true;
}

bool answer_many(void *width, std::span<const uint64_t> counts, outcome *outs, size_t &ran)
{
    ran = std::min(counts.size(), *static_cast<size_t *>(width));
    for (size_t i = 0; i < ran; i++)
        answer_or_prepare(nullptr, counts[i], outs[i]);
    return true;
}

void BM_LocateDivergence8192Jobs(benchmark::State &state)
{
    insns = insns_at_start;
    draw = generator_t::classic;
    prepared.clear();
    size_t width = static_cast<size_t>(state.range(0));
    const tested_runner tested{answer_or_prepare, nullptr, answer_many, &width};
    static divergence d;
    find_divergence(SEED, MAX_INSNS, tested, nullptr, d); // every count it asks for, prepared
    if (d.k != PLANT) {
        state.SkipWithError("the planted divergence was not found");
        return;
    }
    for (auto _ : state) {
        find_status s = find_divergence(SEED, MAX_INSNS, tested, nullptr, d);
        benchmark::DoNotOptimize(s);
    }
    state.counters["rounds"] = static_cast<double>(d.rounds);
    state.counters["runs"] = static_cast<double>(d.all_runs);
}
BENCHMARK(BM_LocateDivergence8192Jobs)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
