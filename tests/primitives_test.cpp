// LFSR, hash and console formatting.
#include <gtest/gtest.h>

#include <array>
#include <bit>

#include "fake_console.h"
#include "base/jenkins.h"
#include "base/lfsr.h"
#include "shell/console.h"

namespace {

// Checks the primitives on known answers and on properties that hold for whole ranges of input.
// The LFSR tests build on each other: single steps of mylfsr are pinned to fixed values and full
// periods, and then serve as the reference for the jump-ahead code. The hash tests combine fixed
// results with changes to one word at a time, and the console tests read back through the fake
// console what each call printed. Some LFSR and hash values are also checked by static_assert, so
// those functions must stay usable in constant expressions.
TEST(Lfsr, Width32FromOne)
{
    const std::array<uint64_t, 5> expect = {0x80200003, 0xc0300002, 0x60180001, 0xb02c0003,
                                            0xd8360002};
    uint64_t s = 1;
    for (uint64_t e : expect) {
        s = mylfsr(32, s);
        EXPECT_EQ(s, e);
    }
    static_assert(mylfsr(32, 1) == 0x80200003);
    static_assert(mylfsr(32, 0x80200003) == 0xc0300002);
}

TEST(Lfsr, ZeroStaysZero)
{
    // The step shifts right and applies the mask just when the bit shifted out is 1. From zero
    // that bit is 0, so even an all-ones mask changes nothing.
    for (uint64_t m : {0ull, 1ull, 0x80200003ull, ~0ull})
        EXPECT_EQ(__mylfsr(m, 0), 0u);
}

TEST(Lfsr, WidthsZeroAndOneShiftToZero)
{
    for (uint64_t bits : {0, 1}) {
        uint64_t s = ~0ull;
        int steps = 0;
        // These widths have no taps, so a step is a plain right shift and 64 set bits take 64
        // steps to leave. A non-zero mask here could feed bits back and keep the loop from ending.
        while (s) {
            s = mylfsr(bits, s);
            steps++;
        }
        EXPECT_EQ(steps, 64);
    }
}

// Each mask's top bit is bit n-1, and the small widths really are maximal:
// the sequence from 1 visits all 2^n - 1 non-zero states.
TEST(Lfsr, TapTable)
{
    for (unsigned n = 2; n < 64; n++)
        EXPECT_EQ(std::bit_width(lfsr_taps[n]), n) << "width " << n;
    for (unsigned n = 2; n <= 20; n++) {
        uint64_t s = 1, period = 0;
        do {
            s = mylfsr(n, s);
            // A state at or above 2^n would mean that a tap lies outside the width.
            ASSERT_LT(s, 1ull << n);
            period++;
        } while (s != 1 && period < (1ull << n));
        // The cap in the loop condition ends a walk that never returns to 1; its count of 2^n then
        // fails here. For n = 2 the right count is 3.
        EXPECT_EQ(period, (1ull << n) - 1) << "width " << n;
    }
    EXPECT_EQ(lfsr_taps[32], 0x80200003u);
    EXPECT_EQ(lfsr_taps[63], 0x6000000000000000u);
    EXPECT_EQ(lfsr_taps[37], 0x000000100000001fu);
}

// The states that lfsr_next_states computes from one state are the states
// that single steps reach, for every jump length the generator uses and for
// other widths and lengths: from states along the sequence, from every value
// of the low bits the tables are indexed by, and from states with only the
// high bits set.
template <typename T, unsigned BITS, unsigned K>
void expect_jump_agrees(T s)
{
    std::array<T, K> next = lfsr_next_states<T, BITS, K>(s);
    T one = s;
    // next[k - 1] is the state after k steps, so index 0 is one step on and not s itself.
    for (unsigned k = 1; k <= K; k++) {
        one = static_cast<T>(mylfsr(BITS, one));
        ASSERT_EQ(next[k - 1], one) << "width " << BITS << ", " << k << " of " << K
                                    << " steps from " << std::hex << s;
    }
}

// ASSERT_EQ returns from expect_jump_agrees alone, so after a mismatch the loops here carry on
// with the next state.
template <typename T, unsigned BITS, unsigned K>
void expect_jump_agrees_everywhere()
{
    // BITS ones, built without shifting by BITS, which would be undefined for a width of 64. For
    // 13 bits: 0x1000 | 0x0fff = 0x1fff.
    const T top = static_cast<T>((uint64_t{1} << (BITS - 1)) | ((uint64_t{1} << (BITS - 1)) - 1));
    T s = 1;
    for (int i = 0; i < 20000; i++) {
        expect_jump_agrees<T, BITS, K>(s);
        s = static_cast<T>(mylfsr(BITS, s));
    }
    for (uint64_t low = 0; low < (uint64_t{1} << K); low++) {
        expect_jump_agrees<T, BITS, K>(static_cast<T>(low));
        expect_jump_agrees<T, BITS, K>(static_cast<T>(top & ~((uint64_t{1} << K) - 1)) | static_cast<T>(low));
    }
    // A lone bit at K or above reaches bit 0 after K steps at the earliest, so no mask is applied
    // during the jump and the result must be pure shifts.
    for (unsigned b = K; b < BITS; b++)
        expect_jump_agrees<T, BITS, K>(static_cast<T>(uint64_t{1} << b));
}

TEST(Lfsr, JumpAheadMatchesSingleSteps)
{
    expect_jump_agrees_everywhere<uint32_t, 32, 2>();
    expect_jump_agrees_everywhere<uint32_t, 32, 4>();
    expect_jump_agrees_everywhere<uint32_t, 32, 8>();
    expect_jump_agrees_everywhere<uint32_t, 32, 1>();
    expect_jump_agrees_everywhere<uint64_t, 63, 8>();
    expect_jump_agrees_everywhere<uint32_t, 13, 5>();
    static_assert(lfsr_next_states<uint32_t, 32, 2>(1)[0] == 0x80200003);
    static_assert(lfsr_next_states<uint32_t, 32, 4>(0x80200003)[1] == 0x60180001);
}

TEST(Jhash2, SeedCheckValues)
{
    struct Case {
        uint32_t word, hash;
    };
    for (Case c : {Case{0x00000001, 0x72a82a9b}, Case{0xffffffff, 0x9b11c75b},
                   Case{0x00000000, 0x049396b8}}) {
        EXPECT_EQ(jhash2(&c.word, 1, 0), c.hash) << std::hex << c.word;
    }
    constexpr uint32_t one = 1;
    static_assert(jhash2(&one, 1, 0) == 0x72a82a9b);
}

TEST(Jhash2, LengthZeroReadsNothing)
{
    // A null pointer makes a read of any word fault; the result is the start constant plus the
    // seed.
    EXPECT_EQ(jhash2(nullptr, 0, 0), 0xdeadbeefu);
    EXPECT_EQ(jhash2(nullptr, 0, 5), 0xdeadbeefu + 5);
}

// Every word takes part, in its place: the mix loop (lengths above 3) and
// each of the three tails.
TEST(Jhash2, EveryWordCounts)
{
    for (uint32_t len = 1; len <= 7; len++) {
        std::array<uint32_t, 7> k = {1, 2, 3, 4, 5, 6, 7};
        uint32_t h = jhash2(k.data(), len, 0);
        EXPECT_NE(h, jhash2(k.data(), len, 1)) << len;
        for (uint32_t i = 0; i < len; i++) {
            // The second XOR restores the word, so h stays the reference for the next position.
            k[i] ^= 0x100;
            EXPECT_NE(jhash2(k.data(), len, 0), h) << "length " << len << " word " << i;
            k[i] ^= 0x100;
        }
        std::swap(k[0], k[len - 1]);
        // With one word the swap changes nothing and the hashes would be equal.
        if (len > 1) {
            EXPECT_NE(jhash2(k.data(), len, 0), h) << "length " << len << " order";
        }
    }
}

TEST(Rol32, Rotates)
{
    // Bit 31 wraps round to bit 3 and bit 0 moves to bit 4: 0x08 + 0x10 = 0x18.
    EXPECT_EQ(rol32(0x80000001, 4), 0x00000018u);
    EXPECT_EQ(rol32(0x12345678, 16), 0x56781234u);
    EXPECT_EQ(rol32(0xdeadbeef, 25), (0xdeadbeefu << 25) | (0xdeadbeefu >> 7));
}

TEST(Mystdio, Puthex)
{
    struct Case {
        uint64_t n;
        const char *text;
    };
    // Leading zeros are kept: 0x1c000 has five digits and gets eleven zeros in front.
    for (Case c : {Case{0, "0000000000000000"}, Case{0x1c000, "000000000001c000"},
                   Case{~0ull, "ffffffffffffffff"}, Case{0xabcdef0123456789, "abcdef0123456789"}}) {
        puthex(c.n);
        EXPECT_EQ(fake_console::take(), c.text);
    }
}

TEST(Mystdio, Putlong)
{
    struct Case {
        uint64_t n;
        const char *text;
    };
    // Zero must still print one digit, and the largest value needs all 20.
    for (Case c : {Case{0, "0"}, Case{10, "10"}, Case{7, "7"}, Case{1000000, "1000000"},
                   Case{~0ull, "18446744073709551615"}}) {
        putlong(c.n);
        EXPECT_EQ(fake_console::take(), c.text);
    }
}

TEST(Mystdio, PrintPassesBytesUntranslated)
{
    print("");
    EXPECT_EQ(fake_console::take(), "");
    print("\n");
    EXPECT_EQ(fake_console::take(), "\n");
    // No carriage return may be added before a newline, and bytes from 0x80 up, negative where
    // char is signed, must come through unchanged.
    print("a\r\n\xff\x80z");
    EXPECT_EQ(fake_console::take(), "a\r\n\xff\x80z");
}

} // namespace
