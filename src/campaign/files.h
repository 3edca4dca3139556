// The campaign's file and pipe input and output: whole reads and writes
// that survive interruptions, files written whole, and regular files only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace campaign {

// Everything up to the end of `fd`; false on a read error.
bool read_all(int fd, std::string &text);
// All `len` bytes, or false.
bool write_all(int fd, const char *p, size_t len);
// Exactly `len` bytes, or false (at an early end too).
bool read_exact(int fd, void *p, size_t len);

std::string errno_text();

// Files appear whole or not at all, as batch mode's do: written under a
// temporary name beside `name`, renamed into place when complete.
bool write_named(const std::string &name, std::string_view data, std::string &error);

// Opens `name` with `flags`, refusing what is not a regular file: a FIFO
// waits for a writer and a device may never end.  Returns the descriptor
// (close-on-exec, blocking), -1 with errno set when open fails, or
// NOT_REGULAR.
inline constexpr int NOT_REGULAR = -2;
int open_regular(const std::string &name, int flags);

} // namespace campaign
