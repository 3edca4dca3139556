// The five-run vote over made-up register states.
#include <gtest/gtest.h>

#include <string>

#include "vote.h"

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
            vote_add(t, s.data(), 10 + i);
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
        vote_add(t, s.data(), 0);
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
        vote_add(t, s.data(), i);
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
        vote_add(t, a.data(), 1);
        vote_add(t, b.data(), 2);
        vote_add(t, b.data(), 3);
        save_area_t out{};
        EXPECT_EQ(vote_select(t, out.data()), 2) << "slot " << n;
        EXPECT_EQ(out, b) << "slot " << n;
    }
}

} // namespace
