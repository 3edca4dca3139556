// The model build against QEMU, a second opinion that no one here wrote:
// both programs fed the same shell script must print the same lines, except
// where QEMU is known to depart from POWER9.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "run/backend.h"
#include "e2e.h"
#include "fake_console.h"
#include "gen/generate.h"
#include "qemu_departures.h"

namespace {

program_result run_model(const std::string &input)
{
    return run_command(TARNWHEEL_MODEL_PROGRAM, {}, input);
}

// "disable NAME" for every template QEMU departs on.
std::string narrow_pool()
{
    return qemu_disable_script();
}

// The names of the templates a test case lists, with the pool narrowed.
std::multiset<std::string> listed(uint64_t seed, uint64_t count)
{
    std::vector<std::string> v = listed_names(seed, count);
    return {v.begin(), v.end()};
}

// QEMU's reservations differ (it needs an unchanged memory value and checks
// no length); a result may differ only where a store-conditional follows a
// load-and-reserve.
bool uses_reservations(uint64_t seed, uint64_t count)
{
    std::multiset<std::string> n = listed(seed, count);
    bool larx = n.count("lbarx") + n.count("lharx") + n.count("lwarx") + n.count("ldarx");
    bool stcx = n.count("stbcx.") + n.count("sthcx.") + n.count("stwcx.") + n.count("stdcx.");
    return larx && stcx;
}

class ModelVsQemu : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(TARNWHEEL_EMULATOR).empty())
            GTEST_SKIP() << "QEMU is the second opinion only where it runs the POWER build";
        insns = insns_at_start;
    }
    void TearDown() override { insns = insns_at_start; }

    // Runs the script in both programs and compares their lines.  Lines of
    // a seed may differ only where its test case uses reservations; the
    // totals line differs in its time only.
    void compare(const std::string &script, uint64_t count, size_t *differing)
    {
        program_result m = run_model(script);
        program_result q = run_program({}, script);
        ASSERT_TRUE(m.exited(0)) << m.err;
        ASSERT_TRUE(q.exited(0)) << q.err;
        std::vector<std::string> ml = split_at(m.out, "\r\n"), ql = split_at(q.out, "\r\n");
        ASSERT_EQ(ml.size(), ql.size());
        static const std::regex seed_line("^([0-9]+) ([0-9a-f]{16}|exception .*)$");
        static const std::regex totals("^timebase delta = [0-9]+(, # instructions = [0-9]+)$");
        for (size_t i = 0; i < ml.size(); i++) {
            if (ml[i] == ql[i])
                continue;
            std::smatch mm, qm;
            if (std::regex_match(ml[i], mm, totals) && std::regex_match(ql[i], qm, totals)) {
                EXPECT_EQ(mm[1], qm[1]); // the same words were generated
                continue;
            }
            ASSERT_TRUE(std::regex_match(ml[i], mm, seed_line)) << ml[i] << " vs " << ql[i];
            uint64_t seed = std::stoull(mm[1]);
            EXPECT_TRUE(uses_reservations(seed, count))
                << "seed " << seed << ": model " << ml[i] << ", QEMU " << ql[i];
            (*differing)++;
        }
    }
};

TEST_F(ModelVsQemu, NarrowedPoolAgrees)
{
    std::string narrow = narrow_pool();
    // The generator here must draw from the same pool as the programs.
    for (const qemu_departure &d : qemu_departures)
        disable_insn(std::string(d.name).c_str());
    size_t differing = 0;
    compare(narrow + "test_many 0 100 2000\r", 100, &differing);
    EXPECT_LT(differing, 2000u / 20) << "too many differences for reservations alone";
    differing = 0;
    compare(narrow + "test_many 100 8192 100\r", 8192, &differing);
    EXPECT_LT(differing, 100u / 2);
    differing = 0;
    compare(narrow + "set registers 1\rtest_many 9000 100 200\r", 100, &differing);
    EXPECT_LT(differing, 200u / 10);
}

// Every template on, then those QEMU departs on off again: the templates
// that are off at start agree too, once their departures are left out.
TEST_F(ModelVsQemu, WholePoolNarrowedAgrees)
{
    enable_insn("*");
    std::string narrow = narrow_pool();
    for (const qemu_departure &d : qemu_departures)
        disable_insn(std::string(d.name).c_str());
    size_t differing = 0;
    compare("enable *\r" + narrow + "test_many 0 100 1000\r", 100, &differing);
    EXPECT_LT(differing, 1000u / 20) << "too many differences for reservations alone";
}

// With the default pool the model gives a checksum for every seed, and every
// fault QEMU reports is a SIGILL on a word with bits it rejects.
TEST_F(ModelVsQemu, DefaultPoolFaultsAreQemusReservedBits)
{
    const std::string script = "test_many 0 100 500\r";
    program_result m = run_model(script);
    program_result q = run_program({}, script);
    ASSERT_TRUE(m.exited(0));
    ASSERT_TRUE(q.exited(0));
    std::vector<std::string> ml = split_at(m.out, "\r\n"), ql = split_at(q.out, "\r\n");
    static const std::regex checksum("^[0-9]+ 00000000[0-9a-f]{8}$");
    size_t checked = 0;
    for (const std::string &l : ml)
        checked += std::regex_match(l, checksum);
    EXPECT_EQ(checked, 500u);

    static const std::regex fault("^([0-9]+) exception (\\w+) at ([0-9a-f]{16}) ([0-9a-f]{16})$");
    std::map<std::string, uint32_t> rejected;
    for (const qemu_rejection &r : qemu_rejected_bits)
        rejected[std::string(r.name)] = r.bits;
    size_t faults = 0;
    for (const std::string &l : ql) {
        std::smatch f;
        if (!std::regex_match(l, f, fault))
            continue;
        faults++;
        EXPECT_EQ(f[2], "SIGILL") << l;
        uint32_t word = static_cast<uint32_t>(std::stoul(f[4], nullptr, 16));
        // The template that made the word: the enabled row it matches.
        std::string name;
        for (const insn &row : insns_at_start)
            if (row.enabled && (word & ~row.mask) == row.opcode) {
                name = row.name;
                break;
            }
        ASSERT_TRUE(rejected.count(name)) << l << ": " << (name.empty() ? "no template" : name);
        EXPECT_NE(word & rejected[name], 0u) << l << " " << name;
    }
    EXPECT_GT(faults, 100u); // most of them fault under QEMU
}

} // namespace
