/*
 * Runs test cases drawn from a seed and turns their outcomes into console text. run_one_test is
 * the main path: run_test refuses the count or generates and runs, print_result formats, and with
 * the compare setting find_divergence gets the same seed, with run_on_host as its callback for
 * further runs. Every run reuses the code area at insns_ptr and the data page at mem_ptr, so both
 * must be set before the first test. The load/store window stays in that page and is not part of
 * test_result, so it has to be read before the next run.
 */
#include "shell/runner.h"

#include "run/backend.h"
#include "find/diverge.h"
#include "gen/generate.h"
#include "gen/stubs.h"
#include "base/jenkins.h"
#include "shell/console.h"
#include "base/text_writer.h"

namespace setting {
bool registers = false;
bool insns = false;
hash_type_t hash_type = JENKINS;
generator_t generator = generator_t::classic;
bool compare = false;
} // namespace setting

uint32_t *insns_ptr;
uint64_t *mem_ptr;

namespace {

// The register dump and the load/store window, as the console shows them
// (puthex's 16 digits, putlong's decimal).
void put_dump(text_writer &t, const uint64_t *gprs)
{
    // Stops at 30 because register 31 has no value to show: its slot is zeroed after the run, and
    // the line below prints the bare number.
    for (unsigned n = 0; n <= 30; n++) {
        t.dec(n);
        t.put(' ');
        t.hex(gprs[n], 16);
        t.put("\r\n");
    }
    t.put("31 \r\n");
    // extra_names starts at the CR slot, hence the subtraction: SLOT_CR gives index 0.
    for (unsigned n = SLOT_CR; n <= SLOT_XER; n++) {
        t.put(extra_names[n - SLOT_CR]);
        t.put(' ');
        t.hex(gprs[n], 16);
        t.put("\r\n");
    }
    t.put("Memory @ ");
    t.hex(reinterpret_cast<uintptr_t>(mem_ptr), 16);
    for (unsigned i = 0; i < WINDOW_WORDS; i++) {
        // Breaks the line before words 0, 4, 8 and so on, which gives four words a line; the first
        // break also ends the "Memory @" line.
        t.put(i % 4 == 0 ? "\r\n" : " ");
        t.hex(mem_ptr[i], 16);
    }
    t.put("\r\n\r\n");
}

} // namespace

void host_outcome(const uint64_t *gprs, const run_fault &fault, outcome &out)
{
    // Clears what an earlier use left, since compare_with_model passes the same static object each
    // time. After a fault, registers and window therefore stay at their defaults.
    out = outcome{};
    if (fault.signal) {
        out.what = outcome::kind::fault;
        out.fault = fault;
        return;
    }
    out.what = outcome::kind::registers;
    for (size_t n = 0; n < NR_SAVE_SLOTS; n++)
        out.regs[n] = gprs[n];
    out.has_window = true;
    // Generated code changes this page without the compiler seeing it; volatile makes each word a
    // real load.
    const volatile uint64_t *window = mem_ptr;
    for (size_t i = 0; i < WINDOW_WORDS; i++)
        out.window[i] = window[i];
}

namespace {

// Generates the host form of the test case in the code area and runs it
// through the vote.
void generate_and_run(uint64_t seed, uint64_t nr_insns, bool print_insns, uint64_t *lenp,
                      test_result &r)
{
    r.gprs = {};
    // The request and execute_testcase get the same save area address, so r must stay in place
    // between the two calls. The memory base lies 32 bytes, or four window words, into the page:
    // offset -32 from it is window word 0 and offset 0 is word 4.
    generate_testcase(insns_ptr, {.mem = reinterpret_cast<uintptr_t>(mem_ptr) + 32,
                                  .save = r.gprs.data(), .seed = seed, .nr_insns = nr_insns,
                                  .list = print_insns ? &console_listing : nullptr, .lenp = lenp,
                                  .gen = setting::generator});
    r.tb_diff = execute_testcase(insns_ptr, r.gprs.data(), mem_ptr, &r.fault);
    // Has to follow the run; otherwise what the run left in this slot would enter the checksum.
    r.gprs[SLOT_FRAME] = 0;
}

} // namespace

bool run_on_host(void *ctx, uint64_t count, outcome &out)
{
    // ctx points at the seed. Listing and length are switched off, so reruns for the finder
    // neither print words nor touch the caller's byte count. A fault is still a completed run: it
    // is reported in out, and the return value stays true.
    test_result r;
    generate_and_run(*static_cast<const uint64_t *>(ctx), count, false, nullptr, r);
    host_outcome(r.gprs.data(), r.fault, out);
    return true;
}

namespace {

// Console text: every "\n" becomes "\r\n".
void print_lines(const char *text)
{
    // print takes a NUL-terminated string, so each character goes out as a string of its own.
    char one[2] = {0, 0};
    for (const char *p = text; *p; p++) {
        if (*p == '\n') {
            print("\r\n");
            continue;
        }
        one[0] = *p;
        print(one);
    }
}

// Runs the model too and, where it differs from the host, prints where the
// two part ways.  True when they differed.
bool compare_with_model(uint64_t seed, uint64_t nr_insns, const uint64_t *gprs,
                        const run_fault &fault)
{
    // Static storage keeps these, with 16 KiB of text, off the stack; the function must therefore
    // not be entered twice at once.
    static outcome host;
    static divergence d;
    static char text[16384];
    host_outcome(gprs, fault, host);
    uint64_t s = seed;
    // Passes the outcome already at hand along with the callback. Any status other than agree is
    // reported and counted as a difference.
    find_status st = find_divergence(seed, nr_insns, run_on_host, &s, &host, d, setting::generator);
    if (st == find_status::agree)
        return false;
    const report_extras extras; // the host: no tarnwheel-bisect line, no window
    format_divergence(d, "host", text, &extras);
    print_lines(text);
    return true;
}

} // namespace

const char *refusal(uint64_t nr_insns)
{
    // A count equal to MAX_INSNS is still accepted.
    if (nr_insns > MAX_INSNS)
        return "Increase MAX_INSNS\r\n";
    if (!count_is_drawable(nr_insns, setting::generator))
        return "No instruction enabled\r\n";
    return nullptr;
}

uint64_t checksum(const uint64_t *gprs, hash_type_t type)
{
    if (type == XOR) {
        // Slot order does not matter here, and two equal slots cancel out: 5 ^ 5 is 0.
        uint64_t hash = 0;
        for (size_t n = 0; n < NR_SAVE_SLOTS; n++)
            hash ^= gprs[n];
        return hash;
    }
    // The save area as 72 words in memory order: on the little-endian host
    // the low half of each slot comes first.
    uint32_t words[2 * NR_SAVE_SLOTS];
    // A slot holding 0x0000000100000002 gives the words 2, then 1.
    for (size_t n = 0; n < NR_SAVE_SLOTS; n++) {
        words[2 * n] = static_cast<uint32_t>(gprs[n]);
        words[2 * n + 1] = static_cast<uint32_t>(gprs[n] >> 32);
    }
    return jhash2(words, 2 * NR_SAVE_SLOTS, 0);
}

bool run_test(uint64_t seed, uint64_t nr_insns, uint64_t *lenp, test_result &r)
{
    // A refused test leaves both r and *lenp untouched.
    if (const char *why = refusal(nr_insns)) {
        print(why);
        return false;
    }
    generate_and_run(seed, nr_insns, setting::insns, lenp, r);
    return true;
}

size_t format_result(uint64_t seed, const test_result &r, std::span<char> out)
{
    text_writer t(out);
    // A fault is the result: it replaces the checksum line and the dump.
    if (r.fault.signal) {
        t.dec(seed);
        t.put(" exception ");
        t.put(fault_name(r.fault.signal));
        t.put(" at ");
        t.hex(r.fault.addr, 16);
        t.put(' ');
        t.hex(r.fault.word, 16);
        t.put("\r\n");
        return t.size();
    }

    if (setting::registers) {
        put_dump(t, r.gprs.data());
        return t.size();
    }
    t.dec(seed);
    t.put(' ');
    t.hex(checksum(r.gprs.data(), setting::hash_type), 16);
    t.put("\r\n");
    return t.size();
}

void print_result(uint64_t seed, const test_result &r)
{
    // Shared by all calls: each result overwrites the text of the one before.
    static char text[RESULT_TEXT_SIZE];
    format_result(seed, r, text);
    print(text);
}

int64_t run_one_test(uint64_t seed, uint64_t nr_insns, uint64_t *lenp, bool *differs)
{
    // Set before anything can return, so a refused test reads as not differing.
    if (differs)
        *differs = false;
    test_result r;
    if (!run_test(seed, nr_insns, lenp, r))
        return 0;
    // Printing comes before the comparison because the dump reads the window from the data page,
    // which the finder's reruns use again.
    print_result(seed, r);
    if (setting::compare) {
        bool d = compare_with_model(seed, nr_insns, r.gprs.data(), r.fault);
        if (differs)
            *differs = d;
    }
    return r.tb_diff;
}

void run_many_tests(uint64_t seed, uint64_t nr_insns, uint64_t nr_tests)
{
    int64_t tb_ticks = 0;
    uint64_t total_bytes = 0;
    uint64_t differing = 0;
    // Seeds run from seed to seed + nr_tests - 1, modulo 2^64. A refused test adds 0 ticks and
    // does not stop the loop, so its refusal line appears once per test.
    for (uint64_t i = 0; i < nr_tests; i++) {
        bool differs = false;
        // Summed modulo 2^64: the total is printed unsigned.
        tb_ticks = static_cast<int64_t>(
            static_cast<uint64_t>(tb_ticks) +
            static_cast<uint64_t>(run_one_test(seed + i, nr_insns, &total_bytes, &differs)));
        differing += differs;
    }
    print("timebase delta = ");
    // A negative sum shows as a large number: -1 prints as 18446744073709551615.
    putlong(static_cast<uint64_t>(tb_ticks));
    print(", # instructions = ");
    // Instructions are 4-byte words, so 4000 bytes count as 1000.
    putlong(total_bytes >> 2);
    print("\r\n");
    if (setting::compare) {
        print("differing seeds = ");
        putlong(differing);
        print("\r\n");
    }
}
