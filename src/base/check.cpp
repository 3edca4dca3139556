#include "base/check.h"

#include <cstdio>
#include <cstdlib>

// The report has the layout of the C library's assertion message, so that
// it reads as users of such tools expect.
void check_failed(const char *cond, const char *file, int line, const char *func)
{
    fflush(stdout);
    fprintf(stderr, "tarnwheel: %s:%d: %s: Assertion `%s' failed.\n", file, line, func, cond);
    abort();
}
