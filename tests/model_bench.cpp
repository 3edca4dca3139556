// Interpreter throughput: whole host-form test cases of the largest
// instruction count, default pool, run from entry to the return address,
// drawn by the classic and by the wide generator.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "gen/generate.h"
#include "model/model.h"

namespace {

constexpr uint64_t CODE_BASE = 0x10000;
constexpr uint64_t WINDOW_CENTRE = 0x1c020;
constexpr uint64_t STACK_BASE = 0x7fff0000;
constexpr uint64_t RETURN_ADDRESS = 0xdead0000;
// More test cases than a branch predictor can learn: each run meets its test
// case as if new, as a test does (with a few, the rates here rose over a
// longer run as the predictor learned their jumps).
constexpr size_t NR_CASES = 64;

alignas(8) uint8_t memory[0x10000];
std::array<std::array<uint8_t, MAX_CODE_WORDS * 4>, NR_CASES> images;
std::array<size_t, NR_CASES> image_bytes;
save_area_t save;
uint8_t stack[8192];

void prepare(generator_t gen)
{
    static std::array<uint32_t, MAX_CODE_WORDS> code;
    for (size_t i = 0; i < NR_CASES; i++) {
        uint32_t *end = generate_testcase(code.data(), WINDOW_CENTRE, save.data(), i + 1, MAX_INSNS,
                                          nullptr, false, nullptr, gen);
        size_t n = static_cast<size_t>(end - code.data());
        for (size_t k = 0; k < n; k++)
            for (unsigned b = 0; b < 4; b++)
                images[i][4 * k + b] = static_cast<uint8_t>(code[k] >> (8 * b));
        image_bytes[i] = 4 * n;
    }
}

void BM_ModelRunTestcase(benchmark::State &state, generator_t gen)
{
    prepare(gen);
    uint64_t executed = 0;
    size_t which = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(memory, images[which].data(), image_bytes[which]);
        std::memset(memory + 0xc000, 0, 64);
        model::cpu c = model::make_cpu();
        model::add_region(c, CODE_BASE, sizeof memory, memory);
        model::add_region(c, reinterpret_cast<uintptr_t>(save.data()), sizeof save,
                          reinterpret_cast<uint8_t *>(save.data()));
        model::add_region(c, STACK_BASE, sizeof stack, stack);
        c.gpr[1] = STACK_BASE + 4096;
        c.gpr[3] = reinterpret_cast<uintptr_t>(save.data());
        c.lr = RETURN_ADDRESS;
        c.pc = CODE_BASE;
        state.ResumeTiming();

        model::step_result r = model::run(c, 1u << 20, RETURN_ADDRESS);
        benchmark::DoNotOptimize(r);
        executed += c.count;
        which = (which + 1) % NR_CASES;
    }
    state.counters["insns_per_second"] =
        benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_ModelRunTestcase, classic, generator_t::classic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ModelRunTestcase, wide, generator_t::wide)->Unit(benchmark::kMicrosecond);

} // namespace


// A whole test of the model build, its output excluded: generate the test
// case into the test memory, run it on the model through the backend, take
// the checksum, as the shell's test_many does for each seed.  With the pool
// at start and with the pool of the comparisons with QEMU (tools/compare-speed).
#include <sys/mman.h>

#include "run/backend.h"
#include "qemu_departures.h"
#include "shell/runner.h"

namespace {

bool map_test_memory()
{
    void *want = reinterpret_cast<void *>(TESTCASE_BASE);
    void *p = mmap(want, TESTCASE_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != want)
        return false;
    insns_ptr = static_cast<uint32_t *>(p);
    mem_ptr = reinterpret_cast<uint64_t *>(MEMPAGE_BASE);
    return true;
}

void BM_ModelBuildTest(benchmark::State &state, bool qemu_pool, generator_t gen)
{
    static const bool mapped = map_test_memory();
    if (!mapped) {
        state.SkipWithError("cannot map the test memory at 0x10000");
        return;
    }
    insns = insns_at_start;
    wide_templates = wide_templates_at_start;
    if (qemu_pool) {
        disable_qemu_departures(insns);
        disable_qemu_departures(wide_templates);
    }
    setting::generator = gen;
    uint64_t seed = 0, executed = 0;
    for (auto _ : state) {
        test_result r;
        run_test(seed++, MAX_INSNS, nullptr, r);
        benchmark::DoNotOptimize(checksum(r.gprs.data(), JENKINS));
        executed += static_cast<uint64_t>(r.tb_diff);
    }
    insns = insns_at_start;
    wide_templates = wide_templates_at_start;
    setting::generator = generator_t::classic;
    state.counters["tests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["insns_per_second"] =
        benchmark::Counter(static_cast<double>(executed), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_ModelBuildTest, default_pool, false, generator_t::classic)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ModelBuildTest, qemu_pool, true, generator_t::classic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ModelBuildTest, wide_default_pool, false, generator_t::wide)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ModelBuildTest, wide_qemu_pool, true, generator_t::wide)->Unit(benchmark::kMicrosecond);

} // namespace
