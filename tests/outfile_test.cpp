// The FILE.out text, byte for byte.  The end-to-end tests compare the files
// of real runs; this one pins the layout on values that show every digit.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "files/outfile.h"

namespace {

TEST(Outfile, TextOfEveryLine)
{
    save_area_t regs{};
    for (unsigned n = 0; n <= 30; n++)
        regs[n] = 0x0123456789abcdefull * n;
    regs[SLOT_FRAME] = 0xdeadbeef; // not shown
    regs[SLOT_CR] = 0x22000000;
    regs[SLOT_LR] = 0xfedcba9876543210;
    regs[SLOT_CTR] = 1;
    regs[SLOT_XER] = 0x20000000;
    std::array<char, OUTFILE_TEXT_SIZE + 1> text;
    text.back() = '#';
    size_t n = format_outfile(regs, std::span(text).first<OUTFILE_TEXT_SIZE>());
    EXPECT_EQ(n, OUTFILE_TEXT_SIZE);
    EXPECT_EQ(text.back(), '#');

    std::string want;
    char line[40];
    for (unsigned r = 0; r <= 30; r++) {
        snprintf(line, sizeof line, "GPR%u %016llX\n", r,
                 static_cast<unsigned long long>(0x0123456789abcdefull * r));
        want += line;
    }
    want += "GPR31 \n"
            "CR 0000000022000000\n"
            "LR FEDCBA9876543210\n"
            "CTR 0000000000000001\n"
            "XER 0000000020000000\n"
            "\n";
    EXPECT_EQ(std::string(text.data(), n), want);
    EXPECT_EQ(std::string(text.data(), 22), "GPR0 0000000000000000\n");
    EXPECT_EQ(std::string(text.data() + 22, 22), "GPR1 0123456789ABCDEF\n");
}

} // namespace
