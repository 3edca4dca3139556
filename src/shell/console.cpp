/*
 * Formats text and numbers for the console and parses digits. All output passes through emit,
 * which sends each character to putchar_unbuffered or, while a capture is set, into its buffer.
 * capture_console switches between the two for everything printed afterwards, the instruction
 * listing included.
 */
#include "shell/console.h"

#include <array>
#include <cstring>

#include "run/backend.h"
#include "gen/generate.h"

namespace {

console_capture *capture = nullptr;

inline void emit(unsigned char c)
{
    if (capture == nullptr) {
        putchar_unbuffered(c);
        return;
    }
    // len counts on past the end, so the caller can tell that text was cut: six characters into a
    // size of 4 leave len at 6.
    if (capture->len < capture->size)
        capture->data[capture->len] = static_cast<char>(c);
    capture->len++;
}

} // namespace

console_capture *capture_console(console_capture *c)
{
    console_capture *old = capture;
    capture = c;
    // Handing back the previous target lets a caller restore it, so captures can nest.
    return old;
}

void print(const char *str)
{
    size_t len = strlen(str);
    for (size_t i = 0; i < len; i++)
        emit(static_cast<unsigned char>(str[i]));
}

void puthex(uint64_t n)
{
    for (int shift = 60; shift >= 0; shift -= 4) {
        unsigned digit = (n >> shift) & 0xf;
        emit(static_cast<unsigned char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    }
}

void putlong(uint64_t n)
{
    if (n == 0) {
        emit('0');
        return;
    }
    std::array<unsigned char, 32> buf; // the largest value needs 20 digits
    size_t len = 0;
    // Digits come out lowest first, so 120 is stored as 0, 2, 1 and emitted backwards.
    while (n) {
        buf[len++] = static_cast<unsigned char>('0' + n % 10);
        n /= 10;
    }
    while (len)
        emit(buf[--len]);
}

namespace {

void list_on_console(void *, uint32_t word, const char *name)
{
    puthex(word);
    print(" ");
    print(name);
    print("\r\n");
}

} // namespace

const listing_sink console_listing = {list_on_console, nullptr};

unsigned digit_value(unsigned char c)
{
    if (c >= 'a')
        return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A')
        return static_cast<uint8_t>(c - 'A' + 10);
    return static_cast<uint8_t>(c - '0');
}

// The text must hold only digits of the given base; an empty one gives 0.
uint64_t digits_to_u64(const char *text, unsigned base)
{
    uint64_t result = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        result = result * base + digit_value(*p);
    return result;
}
