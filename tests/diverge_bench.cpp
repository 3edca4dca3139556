// The divergence finder's own time at the largest count: the model's runs
// of every count the search needs, and the description of the template it
// finds.  The processor under test answers from results prepared before the
// clock runs, so its time is left out.
#include <benchmark/benchmark.h>

#include <map>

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

} // namespace
