// Console text formatting, written purely in terms of putchar_unbuffered.
// Nothing here appends line ends: callers end every line with "\r\n".
#pragma once

#include <cstdint>

void print(const char *str);
void puthex(uint64_t n);  // exactly 16 lower-case hexadecimal digits
void putlong(uint64_t n); // unsigned decimal, no leading zeros
