// Shell commands on raw memory: "read" and "memtest".  Addresses are
// hexadecimal texts; only the test memory (the code area and the data page)
// may be touched.
#pragma once

void read_data(const char *addr);
void memtest(const char *start, const char *end);
