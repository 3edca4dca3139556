// Console text formatting, written purely in terms of putchar_unbuffered,
// and the conversion of the numbers that commands are given.  Nothing here
// appends line ends: callers end every line with "\r\n".
#pragma once

#include <cstddef>
#include <cstdint>

void print(const char *str);
void puthex(uint64_t n);  // exactly 16 lower-case hexadecimal digits
void putlong(uint64_t n); // unsigned decimal, no leading zeros

// A caller-owned buffer that takes the console's bytes in place of the
// console: programs that run tests without a terminal collect the very
// lines the shell prints.  Bytes beyond `size` are counted in `len` but
// not stored.
struct console_capture {
    char *data;
    size_t size;
    size_t len;
};

// From now on print, puthex and putlong append to `c` (nullptr: back to
// the console, one flushed byte at a time).  Returns the previous capture.
console_capture *capture_console(console_capture *c);

// The generator's listing (generate.h) on the console, as "set insns 1"
// shows it: each word as 16 hexadecimal digits, a space and the name of its
// template, one line.
struct listing_sink;
extern const listing_sink console_listing;

// Number conversion without validation: every byte is a digit of some value
// (the digit value of a byte from 'a' is byte - 'a' + 10, from 'A' byte - 'A'
// + 10, below that byte - '0'), and the result wraps modulo 2^64.
uint64_t digits_to_u64(const char *text, unsigned base);
unsigned digit_value(unsigned char c);
