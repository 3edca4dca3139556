/*
 * Printed bytes gather in one shared string until take() empties it; reading input yields only
 * CONSOLE_EOF.
 */
#include "fake_console.h"

#include "run/backend.h"

namespace {
std::string output;
}

std::string fake_console::take()
{
    std::string s;
    s.swap(output);
    return s;
}

void init_console() {}

int getchar_unbuffered() { return CONSOLE_EOF; }

void putchar_unbuffered(unsigned char c) { output.push_back(static_cast<char>(c)); }
