// A console that records what the program prints, for unit tests.
#pragma once

#include <string>

namespace fake_console {
// Everything printed since the last take(), and clears it.
std::string take();
} // namespace fake_console
