/*
 * Turns strings and 64-bit numbers into single console bytes, keeping no state between calls.
 */
#include "mystdio.h"

#include <array>
#include <cstring>

#include "backend.h"

void print(const char *str)
{
    size_t len = strlen(str);
    for (size_t i = 0; i < len; i++)
        putchar_unbuffered(static_cast<unsigned char>(str[i]));
}

void puthex(uint64_t n)
{
    // Starts at bits 63 to 60, so the highest digit goes out first.
    for (int shift = 60; shift >= 0; shift -= 4) {
        unsigned digit = (n >> shift) & 0xf;
        putchar_unbuffered(static_cast<unsigned char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    }
}

void putlong(uint64_t n)
{
    // The digit loop below would print nothing for zero.
    if (n == 0) {
        putchar_unbuffered('0');
        return;
    }
    std::array<unsigned char, 32> buf; // the largest value needs 20 digits
    size_t len = 0;
    while (n) {
        buf[len++] = static_cast<unsigned char>('0' + n % 10);
        n /= 10;
    }
    // Remainders come lowest digit first: 120 is stored as 0, 2, 1, so it is sent backwards.
    while (len)
        putchar_unbuffered(buf[--len]);
}
