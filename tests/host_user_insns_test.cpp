// The added instructions on the host processor (QEMU off POWER) and on the
// model, word for word: directed boundary cases, each a few words with
// every register, XER, CTR, TAR and CR set first, run as a test case of
// its own; the save areas and the test memory must agree.  Where QEMU
// departs (tests/qemu_departures.h: the quadword reservation, dcbf with
// L = 3) no case is drawn.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "gen/generate.h"
#include "gen/stubs.h"
#include "model/insn_codes.h"
#include "run/backend.h"
#include "run/model_testcase.h"

namespace {

using model::encode;

constexpr uint64_t BLOCK = MEMPAGE_BASE + 0x200; // a 128-byte block of the data page

struct host_case {
    const char *what;
    std::vector<uint32_t> words;
    uint64_t r3, r4, r5; // the operands; the others hold boundary values
    uint64_t xer = 0;
};

const uint32_t STD_R6_0_R4 = encode("std")(6, 0, 4);

const host_case cases[] = {
    {"addpcis", {encode("addpcis")(3, 0), encode("addpcis")(4, -1), encode("addpcis")(5, 0x7fff),
                 encode("addpcis")(6, -0x8000), encode("addpcis")(7, 0x41)}, 0, 0, 0},
    {"mcrxrx", {encode("mcrxrx")(0), encode("mcrxrx")(7), encode("mcrxrx")(3)}, 0, 0, 0,
     model::XER_OV | model::XER_CA32 | model::XER_SO},
    {"mcrxrx others", {encode("mcrxrx")(1)}, 0, 0, 0, model::XER_OV32 | model::XER_CA},
    {"mtspr and mfspr tar", {encode("mtspr")(815, 3), encode("mfspr")(4, 815)}, 0x123456789abcdef3, 0, 0},
    {"hints, flushes, barriers",
     {encode("eieio")(), encode("dcbt")(4, 5, 0), encode("dcbt")(0, 4, 16), encode("dcbtst")(4, 5, 8),
      encode("dcbst")(4, 5), encode("dcbf")(4, 5, 0), encode("dcbf")(0, 4, 1), encode("sync")(1),
      encode("sync")(2)},
     0, MEMPAGE_BASE, 8},
    {"dcbz inside the block",
     {STD_R6_0_R4, encode("dcbz")(4, 5), encode("ld")(7, 0, 4), encode("ld")(8, 120, 3),
      encode("ld")(9, 64, 3)},
     BLOCK, BLOCK + 0x10, 0x55},
    {"dcbzl at its start", {STD_R6_0_R4, encode("dcbzl")(0, 4), encode("ld")(7, 0, 4), encode("ld")(8, 120, 3)},
     BLOCK, BLOCK + 0x60, 0},
    {"addg6s", {encode("addg6s")(6, 3, 4), encode("addg6s")(7, 4, 5), encode("addg6s")(8, 5, 5),
                encode("addg6s")(9, 3, 3)},
     0x6666666666666fff, 1, 0x8000000000000000},
    {"addg6s all ones", {encode("addg6s")(6, 3, 4), encode("addg6s")(7, 3, 5)}, ~0ull, 1, 0},
    {"cdtbcd", {encode("cdtbcd")(6, 3), encode("cdtbcd")(7, 4), encode("cdtbcd")(8, 5)},
     0x000000ff000000a3, 0xfff003ff00000000, 0x0000036e0000016e},
    {"cbcdtd", {encode("cbcdtd")(6, 3), encode("cbcdtd")(7, 4), encode("cbcdtd")(8, 5)},
     0xff999999ff123456, 0x0000000000000809, 0x0098908900880998},
    {"lq and stq", {encode("stq")(6, 0, 3), encode("lq")(8, 0, 3), encode("stq")(10, -16, 4), encode("lq")(12, 16, 4),
                    encode("lq")(14, -32, 3)},
     MEMPAGE_BASE + 16, MEMPAGE_BASE + 32, 0},
};

class HostUserInsns : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!code)
            code = init_testcase(8704);
    }
    static uint32_t *code;
};
uint32_t *HostUserInsns::code = nullptr;

// The test case of one case: the entry stubs, every register loaded, XER
// and CR through r0 (loaded again after), the words, the exit code.
size_t build(uint32_t *at, const host_case &k, uint64_t *save)
{
    static std::array<uint32_t, MAX_TESTCASE_WORDS> plain;
    uint32_t *end = generate_testcase(plain.data(), MEMPAGE_BASE + 32, save, 1, 0, nullptr, false, nullptr);
    const size_t setup = prolog1.size() + prolog2.size();
    std::vector<uint32_t> w(plain.begin(), plain.begin() + static_cast<long>(setup));
    auto load = [&](unsigned reg, uint64_t v) {
        std::array<uint32_t, LOAD_IMM_WORDS> imm;
        load_64bit_imm(imm.data(), reg, v);
        w.insert(w.end(), imm.begin(), imm.end());
    };
    for (unsigned n = 0; n < 32; n++)
        load(n, n == 3 ? k.r3 : n == 4 ? k.r4 : n == 5 ? k.r5 : 0x0101010101010101ull * n + (n << 4));
    load(0, k.xer);
    w.push_back(encode("mtspr")(1, 0));
    load(0, 0x9abcdef0);
    w.push_back(encode("mtcrf")(255, 0));
    load(0, 0);
    w.insert(w.end(), k.words.begin(), k.words.end());
    w.insert(w.end(), plain.begin() + static_cast<long>(FIRST_TEMPLATE_WORD), end);
    std::copy(w.begin(), w.end(), at);
    return w.size();
}

TEST_F(HostUserInsns, DirectedCasesAgree)
{
    uint8_t *page = reinterpret_cast<uint8_t *>(init_memory());
    for (const host_case &k : cases) {
        SCOPED_TRACE(k.what);
        save_area_t host{};
        build(code, k, host.data());
        asm volatile("sync\n\ticbi 0,%0\n\tsync\n\tisync" : : "r"(code) : "memory");
        std::vector<uint8_t> start(0x300);
        for (size_t i = 0; i < start.size(); i++)
            start[i] = static_cast<uint8_t>(i * 7 + 1);

        memcpy(page, start.data(), start.size());
        for (unsigned i = 0; i < WINDOW_WORDS; i++)
            init_memory()[i] = 0;
        run_fault f;
        model_run_testcase_once(reinterpret_cast<uint8_t *>(TESTCASE_BASE), reinterpret_cast<uintptr_t>(code),
                                host.data(), &f);
        ASSERT_EQ(f.signal, 0) << std::hex << f.addr << " " << f.word;
        host[SLOT_FRAME] = 0;
        const save_area_t mine = host;
        const std::vector<uint8_t> model_page(page, page + start.size());

        memcpy(page, start.data(), start.size());
        execute_testcase(code, host.data(), init_memory(), &f);
        ASSERT_EQ(f.signal, 0) << std::hex << f.addr << ": " << f.word;
        for (size_t n = 0; n < NR_SAVE_SLOTS; n++)
            EXPECT_EQ(mine[n], host[n]) << "slot " << n;
        EXPECT_EQ(std::vector<uint8_t>(page, page + start.size()), model_page);
    }
}

} // namespace
