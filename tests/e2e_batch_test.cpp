// Batch mode end to end: the files the real program writes, byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

#include "backend.h"
#include "e2e.h"
#include "generate.h"

namespace {

std::string out_file_text(const save_area_t &st)
{
    std::string s;
    char line[64];
    for (unsigned n = 0; n <= 30; n++) {
        snprintf(line, sizeof line, "GPR%u %016llX\n", n, static_cast<unsigned long long>(st[n]));
        s += line;
    }
    s += "GPR31 \n";
    for (size_t n = SLOT_CR; n <= SLOT_XER; n++) {
        snprintf(line, sizeof line, "%s %016llX\n", extra_names[n - SLOT_CR],
                 static_cast<unsigned long long>(st[n]));
        s += line;
    }
    return s + "\n";
}

// The simulator form as the generator writes it, as little-endian bytes.
std::string simulator_form(uint64_t seed, uint64_t count)
{
    static std::array<uint32_t, MAX_TESTCASE_WORDS> code;
    save_area_t save{};
    uint32_t *end = generate_testcase(code.data(), MEMPAGE_BASE + 32, save.data(), seed, count,
                                      false, true, nullptr);
    std::string bytes;
    for (uint32_t *p = code.data(); p < end; p++)
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<char>(*p >> (8 * i)));
    return bytes;
}

void expect_image(const std::string &bin, uint64_t seed, uint64_t count)
{
    ASSERT_EQ(bin.size(), 131072u);
    EXPECT_EQ(bin.substr(0, 4), std::string("\x00\x00\x01\x48", 4));
    EXPECT_EQ(bin.substr(0x100, 4), std::string("\x00\xff\x00\x48", 4));
    EXPECT_EQ(bin.substr(4, 0xfc), std::string(0xfc, '\0'));
    EXPECT_EQ(bin.substr(0x104, 0x10000 - 0x104), std::string(0x10000 - 0x104, '\0'));
    std::string code = simulator_form(seed, count);
    EXPECT_EQ(bin.substr(0x10000, code.size()), code);
    EXPECT_EQ(bin.substr(0x10000 + code.size()), std::string(0x10000 - code.size(), '\0'));
}

class Batch : public ::testing::Test {
protected:
    temp_dir dir;
    std::string bin() const { return dir.file("t.bin"); }
    std::string out() const { return dir.file("t.out"); }
};

// With no random instructions the host run ends with the set-up values:
// the whole chain of stubs, set-up, exit code and save area is checked.
TEST_F(Batch, ZeroTemplatesWritesImageAndSetUpRegisters)
{
    for (uint64_t seed : {1ull, 2ull, 4242ull, 0xffffffffull}) {
        program_result r = run_program({dir.file("t"), std::to_string(seed), "0"});
        EXPECT_TRUE(r.exited(0)) << r.err;
        EXPECT_EQ(r.out, PROMPT);
        EXPECT_EQ(r.err, "");
        expect_image(read_file(bin()), seed, 0);
        EXPECT_EQ(read_file(out()), out_file_text(setup_state(seed))) << seed;
    }
}

// Seed 72 with one template is lhzux r2,r1,r31 at offset -30 from the
// window centre: r1 becomes the address, r2 the zero halfword.
TEST_F(Batch, OneLoadStoreGroup)
{
    program_result r = run_program({dir.file("t"), "72", "1"});
    EXPECT_TRUE(r.exited(0)) << r.err;
    expect_image(read_file(bin()), 72, 1);
    std::array<uint64_t, 32> regs = setup_registers(72);
    regs[31] = MEMPAGE_BASE + 32; // RB: the window centre
    regs[1] = MEMPAGE_BASE + 32 - 30; // RA: the offset, then the address
    regs[2] = 0;                  // RT: the halfword of the zeroed window
    save_area_t st = state_of(regs);
    EXPECT_EQ(read_file(out()), out_file_text(st));
}

TEST_F(Batch, CountAboveTheLimitWritesNothing)
{
    program_result r = run_program({dir.file("t"), "5", "8193"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(r.out, PROMPT + "Increase MAX_INSNS\r\n");
    EXPECT_EQ(r.err, "");
    bool exists = true;
    read_file(bin(), &exists);
    EXPECT_FALSE(exists);
    read_file(out(), &exists);
    EXPECT_FALSE(exists);
}

// The image of the largest test case is written before the host run; the
// run itself may fault under an emulator that rejects reserved bits.
TEST_F(Batch, LargestCountIsAccepted)
{
    program_result r = run_program({dir.file("t"), "5", "8192"});
    expect_image(read_file(bin()), 5, 8192);
    if (r.exited(0)) {
        std::string text = read_file(out());
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 37);
    }
}

TEST_F(Batch, ExistingFilesAreReplaced)
{
    {
        FILE *f = fopen(bin().c_str(), "w");
        std::string big(200000, 'x');
        fwrite(big.data(), 1, big.size(), f);
        fclose(f);
        f = fopen(out().c_str(), "w");
        fputs("old contents that are longer than nothing\n", f);
        fclose(f);
    }
    program_result r = run_program({dir.file("t"), "3", "0"});
    EXPECT_TRUE(r.exited(0));
    expect_image(read_file(bin()), 3, 0);
    EXPECT_EQ(read_file(out()), out_file_text(setup_state(3)));
}

TEST_F(Batch, ArgumentsConvertLikeStrtoul)
{
    // No digits is seed 0, which the generator treats as 0xffffffff.
    program_result r = run_program({dir.file("t"), "abc", "0"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(read_file(out()), out_file_text(setup_state(0xffffffff)));
    r = run_program({dir.file("t"), "  +17xyz", "0"});
    EXPECT_TRUE(r.exited(0));
    EXPECT_EQ(read_file(out()), out_file_text(setup_state(17)));
}

TEST_F(Batch, ImageThatCannotBeWrittenIsAnAssertion)
{
    program_result r = run_program({dir.file("missing/t"), "1", "0"});
    EXPECT_FALSE(r.exited(0));
    EXPECT_NE(r.err.find("Assertion `ftruncate(fd, MEMPAGE_BASE+MEMPAGE_SIZE) == 0' failed."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, PROMPT);
}

TEST_F(Batch, OutFileThatCannotBeCreated)
{
    ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
    program_result r = run_program({dir.file("t"), "1", "0"});
    EXPECT_TRUE(r.exited(2));
    EXPECT_EQ(r.err, "tarnwheel: cannot create " + out() + ": Is a directory\n");
    expect_image(read_file(bin()), 1, 0); // the image is complete all the same
}

TEST_F(Batch, NameTooLongForTheBuffer)
{
    // FILE, the suffix and the NUL must fit 4096 bytes: 4091 characters do.
    std::string name = dir.path() + "/" + std::string(4091 - dir.path().size() - 1, 'n');
    ASSERT_EQ(name.size(), 4091u);
    program_result r = run_program({name + "x", "1", "0"});
    EXPECT_TRUE(r.exited(2));
    EXPECT_EQ(r.err, "tarnwheel: cannot name " + name + "x.out: File name too long\n");
    EXPECT_EQ(r.out, PROMPT);
    // 4091 characters fit the buffer; the system then refuses the path
    // component, which is an ordinary failure to open.
    r = run_program({name, "1", "0"});
    EXPECT_FALSE(r.exited(0));
    EXPECT_NE(r.err.find("ftruncate"), std::string::npos) << r.err;
}

// The host run faults (seed 1, seven templates, under an emulator that
// rejects reserved bits): the image stays, no FILE.out is left behind, one
// line on standard error, exit status 3.
TEST_F(Batch, HostRunFaults)
{
    if (std::string(TARNWHEEL_EMULATOR).empty())
        GTEST_SKIP() << "the faulting word is chosen for an emulator that rejects reserved bits";
    {
        FILE *f = fopen(out().c_str(), "w");
        fputs("from an earlier run\n", f);
        fclose(f);
    }
    program_result r = run_program({dir.file("t"), "1", "7"});
    EXPECT_TRUE(r.exited(3)) << r.status;
    EXPECT_EQ(r.out, PROMPT);
    EXPECT_EQ(r.err, "tarnwheel: the host run raised SIGILL at 0000000000010328 (word 7fa95920); " +
                         out() + " not written\n");
    expect_image(read_file(bin()), 1, 7);
    bool exists = true;
    read_file(out(), &exists);
    EXPECT_FALSE(exists);
}

} // namespace
