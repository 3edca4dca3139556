// Internal consistency checks.  Unlike assert() they stay in every build
// type: a failed check writes the condition to standard error and stops.
#pragma once

[[noreturn]] void check_failed(const char *cond, const char *file, int line, const char *func);

#define TW_CHECK(cond) \
    ((cond) ? static_cast<void>(0) : check_failed(#cond, __FILE__, __LINE__, __func__))

// The same, reporting `text` as the condition.
#define TW_CHECK_TEXT(cond, text) \
    ((cond) ? static_cast<void>(0) : check_failed(text, __FILE__, __LINE__, __func__))
