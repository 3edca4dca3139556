// Generator throughput at the largest instruction count.
#include <benchmark/benchmark.h>

#include <array>

#include "generate.h"

namespace {

void BM_GenerateTestcase(benchmark::State &state)
{
    static std::array<uint32_t, MAX_TESTCASE_WORDS> code;
    save_area_t save{};
    uint64_t seed = 1;
    for (auto _ : state) {
        uint32_t *end = generate_testcase(code.data(), 0x1c020, save.data(), seed++, MAX_INSNS,
                                          false, false, nullptr);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    // Reported as time per template: one iteration draws MAX_INSNS of them.
    state.counters["time_per_template"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * MAX_INSNS,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GenerateTestcase)->Unit(benchmark::kMicrosecond);

} // namespace

