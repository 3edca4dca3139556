// Generator throughput at the largest instruction count, with the pool at
// start and with the pool of the comparisons with QEMU (qemu_departures.h
// disabled), where most draws land on a disabled row first.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "gen/generate.h"
#include "qemu_departures.h"

namespace {

void BM_GenerateTestcase(benchmark::State &state, bool qemu_pool, generator_t gen)
{
    insns = insns_at_start;
    if (qemu_pool)
        disable_qemu_departures(insns);
    static std::array<uint32_t, MAX_CODE_WORDS> code;
    save_area_t save{};
    uint64_t seed = 1;
    for (auto _ : state) {
        uint32_t *end = generate_testcase(code.data(), 0x1c020, save.data(), seed++, MAX_INSNS,
                                          false, false, nullptr, gen);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    insns = insns_at_start;
    // Reported as time per template: one iteration draws MAX_INSNS of them.
    state.counters["time_per_template"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * MAX_INSNS,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_GenerateTestcase, default_pool, false, generator_t::classic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GenerateTestcase, qemu_pool, true, generator_t::classic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GenerateTestcase, wide_default_pool, false, generator_t::wide)->Unit(benchmark::kMicrosecond);

} // namespace
