/*
 * Takes a seed and a template count through one test: refuse or generate, execute, then print a
 * fault, a register dump or a checksum line. run_test leaves the outcome in a test_result, which
 * print_result formats; run_many_tests repeats this over consecutive seeds and adds up the
 * time-base deltas. insns_ptr and mem_ptr must be set before the first test.
 */
#include "runner.h"

#include "backend.h"
#include "generate.h"
#include "helpers.h"
#include "jenkins.h"
#include "mystdio.h"

namespace setting {
bool registers = false;
bool insns = false;
hash_type_t hash_type = JENKINS;
generator_t generator = generator_t::classic;
} // namespace setting

uint32_t *insns_ptr;
uint64_t *mem_ptr;

namespace {

void print_dump(const uint64_t *gprs)
{
    for (unsigned n = 0; n <= 30; n++) {
        putlong(n);
        print(" ");
        puthex(gprs[n]);
        print("\r\n");
    }
    print("31 \r\n");
    for (unsigned n = SLOT_CR; n <= SLOT_XER; n++) {
        print(extra_names[n - SLOT_CR]);
        print(" ");
        puthex(gprs[n]);
        print("\r\n");
    }
    print("Memory @ ");
    puthex(reinterpret_cast<uintptr_t>(mem_ptr));
    for (unsigned i = 0; i < WINDOW_WORDS; i++) {
        print(i % 4 == 0 ? "\r\n" : " ");
        puthex(mem_ptr[i]);
    }
    print("\r\n\r\n");
}

} // namespace

const char *refusal(uint64_t nr_insns)
{
    if (nr_insns > MAX_INSNS)
        return "Increase MAX_INSNS\r\n";
    // Classic: every template but the first of each 32 is drawn from the
    // pool.  Wide: every template is.
    bool wide = setting::generator == generator_t::wide;
    // With nothing enabled, a classic test of one template still passes and one of two is refused;
    // a wide test is refused from one template on.
    if (nr_insns > (wide ? 0 : 1) && !any_insn_enabled(setting::generator))
        return "No instruction enabled\r\n";
    return nullptr;
}

uint64_t checksum(const uint64_t *gprs, hash_type_t type)
{
    // XOR ignores which slot a value is in, so swapped registers give the same hash; the Jenkins
    // hash below depends on the order.
    if (type == XOR) {
        uint64_t hash = 0;
        for (size_t n = 0; n < NR_SAVE_SLOTS; n++)
            hash ^= gprs[n];
        return hash;
    }
    // The save area as 72 words in memory order: on the little-endian host
    // the low half of each slot comes first.
    uint32_t words[2 * NR_SAVE_SLOTS];
    // A slot of 0x1122334455667788 becomes 0x55667788, then 0x11223344.
    for (size_t n = 0; n < NR_SAVE_SLOTS; n++) {
        words[2 * n] = static_cast<uint32_t>(gprs[n]);
        words[2 * n + 1] = static_cast<uint32_t>(gprs[n] >> 32);
    }
    return jhash2(words, 2 * NR_SAVE_SLOTS, 0);
}

bool run_test(uint64_t seed, uint64_t nr_insns, uint64_t *lenp, test_result &r)
{
    if (const char *why = refusal(nr_insns)) {
        print(why);
        return false;
    }
    r.gprs = {};
    // The save area's address is built into the generated code, so the execution below must get
    // the same r.gprs. The 32 is in bytes, four doublewords into the data page, because mem_ptr is
    // cast before the addition.
    generate_testcase(insns_ptr, reinterpret_cast<uintptr_t>(mem_ptr) + 32, r.gprs.data(), seed,
                      nr_insns, setting::insns, false, lenp, setting::generator);
    r.tb_diff = execute_testcase(insns_ptr, r.gprs.data(), mem_ptr, &r.fault);
    // checksum covers all the slots, so this one is cleared before the result is used.
    r.gprs[SLOT_FRAME] = 0;
    return true;
}

void print_result(uint64_t seed, const test_result &r)
{
    // A fault is the result: it replaces the checksum line and the dump.
    if (r.fault.signal) {
        putlong(seed);
        print(" exception ");
        print(fault_name(r.fault.signal));
        print(" at ");
        puthex(r.fault.addr);
        print(" ");
        puthex(r.fault.word);
        print("\r\n");
        return;
    }

    if (setting::registers) {
        print_dump(r.gprs.data());
        return;
    }
    putlong(seed);
    print(" ");
    puthex(checksum(r.gprs.data(), setting::hash_type));
    print("\r\n");
}

int64_t run_one_test(uint64_t seed, uint64_t nr_insns, uint64_t *lenp)
{
    test_result r;
    if (!run_test(seed, nr_insns, lenp, r))
        return 0;
    print_result(seed, r);
    return r.tb_diff;
}

void run_many_tests(uint64_t seed, uint64_t nr_insns, uint64_t nr_tests)
{
    int64_t tb_ticks = 0;
    uint64_t total_bytes = 0;
    // A refused test prints its reason and adds 0, and the loop goes on with the next seed.
    for (uint64_t i = 0; i < nr_tests; i++)
        // Summed modulo 2^64: the total is printed unsigned.
        tb_ticks = static_cast<int64_t>(static_cast<uint64_t>(tb_ticks) +
                                        static_cast<uint64_t>(run_one_test(seed + i, nr_insns, &total_bytes)));
    print("timebase delta = ");
    putlong(static_cast<uint64_t>(tb_ticks));
    print(", # instructions = ");
    putlong(total_bytes >> 2);
    print("\r\n");
}
