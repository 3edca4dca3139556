/*
 * Turns the revision macro into one linkable string.
 */
#include "base/revision.h"

#include "version.h"

// Const, yet externally linked through the header's earlier extern declaration.
const char *const version_text = TARNWHEEL_REVISION;
