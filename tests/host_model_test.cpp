// The templates that a comparison with QEMU leaves out because QEMU rejects
// their reserved bits: run on the host processor (or its emulator) and on
// the model, instruction for instruction, with those bits cleared.  The
// architecture says reserved bits are ignored, so clearing them changes
// nothing on a correct processor, and the two results must agree.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>

#include "run/backend.h"
#include "gen/generate.h"
#include "gen/stubs.h"
#include "run/model_testcase.h"
#include "qemu_departures.h"

namespace {

// mfocrf and mtocrf with a field mask of other than one bit are undefined,
// and QEMU leaves RT or CR unchanged there: only the one-field words can be
// compared; the others become nops.
uint32_t comparable(const std::string &name, uint32_t word)
{
    if ((name == "mfocrf" || name == "mtocrf") && std::popcount((word >> 12) & 0xff) != 1)
        return NOP_INSN;
    return word;
}

// Runs the host form at `code`, built for the save area `save`, on the model.
void run_on_model(uint32_t *code, save_area_t &save)
{
    run_fault f;
    model_run_testcase_once(reinterpret_cast<uint8_t *>(TESTCASE_BASE),
                            reinterpret_cast<uintptr_t>(code), save.data(), &f);
    EXPECT_EQ(f.signal, 0) << std::hex << f.addr << " " << f.word;
    save[SLOT_FRAME] = 0;
}

class HostAndModel : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!code)
            code = init_testcase(8704);
    }
    void TearDown() override { insns = insns_at_start; }
    static uint32_t *code;
};
uint32_t *HostAndModel::code = nullptr;

TEST_F(HostAndModel, RejectedTemplatesWithReservedBitsCleared)
{
    for (const qemu_rejection &r : qemu_rejected_bits) {
        // mulhw and mulhwu also differ in their result's upper word: only
        // the doubleword forms compare.
        const std::string name(r.name);
        const uint32_t bits = r.bits;
        if (name.starts_with("mulhw") || name == "icbt")
            continue;
        // A pool of this template alone (and the load/store groups).
        for (insn &row : insns)
            row.enabled = row.name == name;
        for (uint64_t seed = 1; seed <= 8; seed++) {
            save_area_t host{};
            uint32_t *end = generate_testcase(code, MEMPAGE_BASE + 32, host.data(), seed, 64,
                                              false, false, nullptr);
            // Clear the rejected bits of every word of this template in the
            // random part (between the register set-up and the exit code).
            size_t first = prolog1.size() + prolog2.size() + SETUP_WORDS;
            size_t last = static_cast<size_t>(end - code) - (HOST_FIXED_WORDS - first);
            for (size_t i = first; i < last; i++)
                for (const insn &row : insns)
                    if (row.enabled && (code[i] & ~row.mask) == row.opcode)
                        code[i] = comparable(name, code[i] & ~bits);
            asm volatile("sync\n\ticbi 0,%0\n\tsync\n\tisync" : : "r"(code) : "memory");

            // The model runs the code on the zeroed window, as the host does.
            for (unsigned i = 0; i < WINDOW_WORDS; i++)
                init_memory()[i] = 0;
            run_on_model(code, host);
            save_area_t mine = host;

            run_fault f;
            execute_testcase(code, host.data(), init_memory(), &f);
            ASSERT_EQ(f.signal, 0) << name << " seed " << seed << " at " << std::hex << f.addr
                                   << ": " << f.word;
            for (size_t n = 0; n < NR_SAVE_SLOTS; n++)
                EXPECT_EQ(mine[n], host[n]) << name << " seed " << seed << " slot " << n;
        }
    }
}

} // namespace
