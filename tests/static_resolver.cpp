// The name resolver of the statically linked test programs (the POWER
// build's).  GoogleTest can stream its results to a host given on its
// command line, and so refers to getaddrinfo, whose copy in the static C
// library makes the linker warn that it needs the shared libraries at run
// time.  No test streams its results: this resolver, which resolves
// nothing, stands in for it, and the link has nothing to warn about.
#include <netdb.h>

extern "C" int getaddrinfo(const char *, const char *, const struct addrinfo *, struct addrinfo **res)
{
    *res = nullptr;
    return EAI_FAIL;
}

extern "C" void freeaddrinfo(struct addrinfo *) {}
