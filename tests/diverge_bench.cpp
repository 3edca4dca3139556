// The divergence finder's own time at the largest count: the model's runs
// of every count the search needs, and the description of the template it
// finds.  The processor under test answers from results prepared before the
// clock runs, so its time is left out.
#include <benchmark/benchmark.h>

#include <map>

#include "diverge.h"
#include "generate.h"

namespace {

// A processor under test whose result differs from the model's from
// template PLANT on: r5 has one bit flipped.
constexpr uint64_t SEED = 3, PLANT = 5000;
std::map<uint64_t, outcome> prepared;

bool prepare(void *, uint64_t count, outcome &out)
{
    model_outcome(SEED, count, out);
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

void BM_LocateDivergence8192(benchmark::State &state)
{
    insns = insns_at_start;
    static divergence d;
    find_divergence(SEED, MAX_INSNS, prepare, nullptr, nullptr, d);
    if (d.k != PLANT) {
        state.SkipWithError("the planted divergence was not found");
        return;
    }
    for (auto _ : state) {
        find_status s = find_divergence(SEED, MAX_INSNS, answer, nullptr, nullptr, d);
        benchmark::DoNotOptimize(s);
    }
    state.counters["runs"] = static_cast<double>(d.runs);
}
BENCHMARK(BM_LocateDivergence8192)->Unit(benchmark::kMillisecond);

} // namespace
