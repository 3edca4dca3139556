// The five-run vote over made-up register states.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "run/vote.h"

namespace {

save_area_t state(uint64_t tag)
{
    save_area_t s{};
    for (size_t n = 0; n < NR_SAVE_SLOTS; n++)
        s[n] = tag * 0x100 + n;
    s[SLOT_FRAME] = 0;
    return s;
}

struct Case {
    const char *runs; // one letter per run: equal letters, equal states
    char winner;
    int64_t delta;    // the delta of the first run of the winner
};

TEST(Vote, Table)
{
    for (Case c : {Case{"AAAAA", 'A', 10}, Case{"ABABC", 'A', 10}, Case{"ABBCC", 'B', 11},
                   Case{"ABCDE", 'A', 10}, Case{"ABCBC", 'B', 11}, Case{"AABBB", 'B', 12},
                   Case{"ABCCC", 'C', 12}}) {
        vote_table t;
        for (int i = 0; i < 5; i++) {
            save_area_t s = state(c.runs[i]);
            vote_add(t, s.data(), {}, 10 + i);
        }
        save_area_t out{};
        int64_t delta = vote_select(t, out.data());
        EXPECT_EQ(out, state(c.winner)) << c.runs;
        EXPECT_EQ(delta, c.delta) << c.runs;
    }
}

TEST(Vote, CountsDistinctStates)
{
    vote_table t;
    for (const char *r = "ABBCC"; *r; r++) {
        save_area_t s = state(*r);
        vote_add(t, s.data(), {}, 0);
    }
    EXPECT_EQ(t.nc, 3u);
    EXPECT_EQ(t.count[0], 1u);
    EXPECT_EQ(t.count[1], 2u);
    EXPECT_EQ(t.count[2], 2u);
}

// The backend zeroes slot 31 before it votes: states that differed only in
// the host stack pointer then count as one.
TEST(Vote, Slot31IsZeroedBeforeTheVote)
{
    vote_table t;
    for (int i = 0; i < 5; i++) {
        save_area_t s = state('A');
        s[SLOT_FRAME] = 0x7fff0000 + 16 * i; // as the entry stub stored it
        s[SLOT_FRAME] = 0;                   // as the backend hands it over
        vote_add(t, s.data(), {}, i);
    }
    EXPECT_EQ(t.nc, 1u);
    EXPECT_EQ(t.count[0], 5u);
}

// A difference in any other slot, even the last byte, is a different state.
TEST(Vote, EverySlotCounts)
{
    for (size_t n = 0; n < NR_SAVE_SLOTS; n++) {
        if (n == SLOT_FRAME)
            continue;
        vote_table t;
        save_area_t a = state('A'), b = state('A');
        b[n] ^= 1ull << 63;
        vote_add(t, a.data(), {}, 1);
        vote_add(t, b.data(), {}, 2);
        vote_add(t, b.data(), {}, 3);
        save_area_t out{};
        EXPECT_EQ(vote_select(t, out.data()), 2) << "slot " << n;
        EXPECT_EQ(out, b) << "slot " << n;
    }
}

// A faulting run is a result like a register state: the same signal at the
// same address is the same result, whatever the word.
TEST(Vote, FaultsAreResults)
{
    const save_area_t zero{};
    const run_fault ill{SIGILL, 0x10328, 0x7fa95920}, ill_elsewhere{SIGILL, 0x1032c, 0x7fa95920},
        trap{SIGTRAP, 0x10328, 0x7fa95920};
    struct Run {
        const save_area_t *state;
        run_fault fault;
    };
    save_area_t a = state('A');
    struct Case {
        std::vector<Run> runs;
        run_fault winner;
        int64_t delta;
    };
    const Case cases[] = {
        {{{&zero, ill}, {&zero, ill}, {&a, {}}, {&a, {}}, {&zero, ill}}, ill, 0},
        {{{&a, {}}, {&zero, ill}, {&zero, ill_elsewhere}, {&zero, trap}, {&a, {}}}, {}, 0},
        {{{&zero, ill}, {&zero, trap}, {&zero, trap}, {&a, {}}, {&a, {}}}, trap, 1},
    };
    for (const Case &c : cases) {
        vote_table t;
        for (size_t i = 0; i < c.runs.size(); i++)
            vote_add(t, c.runs[i].state->data(), c.runs[i].fault, static_cast<int64_t>(i));
        save_area_t out{};
        run_fault f{};
        EXPECT_EQ(vote_select(t, out.data(), &f), c.delta);
        EXPECT_EQ(f, c.winner);
        EXPECT_EQ(out, c.winner.signal ? zero : a);
    }
    EXPECT_STREQ(fault_name(SIGILL), "SIGILL");
    EXPECT_STREQ(fault_name(SIGTRAP), "SIGTRAP");
    EXPECT_STREQ(fault_name(SIGSEGV), "SIGSEGV");
    EXPECT_STREQ(fault_name(SIGBUS), "SIGBUS");
}

} // namespace
