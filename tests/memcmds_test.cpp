// The memory commands on the test memory, at addresses of every alignment.
// Built with the sanitizers, so a misaligned access is a failure here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>

#include "run/backend.h"
#include "fake_console.h"
#include "shell/memcmds.h"

namespace {

class MemoryCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        void *want = reinterpret_cast<void *>(TESTCASE_BASE);
        void *p = mmap(want, TESTCASE_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p != want)
            GTEST_SKIP() << "the test memory's address is taken in this process";
        mapped = true;
        fake_console::take();
    }
    void TearDown() override
    {
        if (mapped)
            munmap(reinterpret_cast<void *>(TESTCASE_BASE), TESTCASE_SIZE);
    }
    bool mapped = false;
};

const std::string PROGRESS = "Writing\r\nChecking\r\nDone\r\n";

// The pattern's first two words are c030000280200003 and b02c000360180001;
// a word read across them takes the high half of one and the low half of
// the next (little-endian).
TEST_F(MemoryCommands, AnyAlignmentInsideTheTestMemory)
{
    struct step {
        const char *cmd; // "r ADDR" or "m START END"
        std::string out;
    };
    const step steps[] = {
        {"m 10001 10011", PROGRESS},
        {"r 10001", "c030000280200003\r\n"},
        {"r 10009", "b02c000360180001\r\n"},
        {"r 10005", "60180001c0300002\r\n"},
        {"m 10003 1000b", PROGRESS},
        {"r 10003", "c030000280200003\r\n"},
        {"m 1c007 1c017", PROGRESS},
        {"r 1c00f", "b02c000360180001\r\n"},
        {"m 1fff7 1ffff", PROGRESS},
        {"r 1fff7", "c030000280200003\r\n"},
        {"r 1fff3", "8020000300000000\r\n"},
        {"m 1fff2 1fffa", PROGRESS},
        {"r 1fff2", "c030000280200003\r\n"},
        {"r 1fff9", "Address outside the test memory\r\n"},
        {"m 1fff9 20001", "Address outside the test memory\r\n"},
    };
    // Zero the memory the reads below look at beyond the pattern.
    memset(reinterpret_cast<void *>(0x1ffe0), 0, 0x20);
    for (const step &s : steps) {
        SCOPED_TRACE(s.cmd);
        char a[16], b[16];
        if (s.cmd[0] == 'r') {
            sscanf(s.cmd + 2, "%15s", a);
            read_data(a);
        } else {
            sscanf(s.cmd + 2, "%15s %15s", a, b);
            memtest(a, b);
        }
        EXPECT_EQ(fake_console::take(), s.out);
    }
}

} // namespace
