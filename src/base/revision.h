// The revision the programs were built from, as "version" and --version
// print it.
#pragma once

extern const char *const version_text;
