// The command interpreter: the line editor's callbacks and the settings.
#pragma once

#include <cstdint>

#include "gen/generate.h"
#include "lineedit/lineedit.h"

int execute(lineedit_t *pThis, int argc, const char *const *argv);
char **lineedit_complete(lineedit_t *pThis, int argc, const char *const *argv);
void lineedit_print(lineedit_t *pThis, const char *str);
void sigint(lineedit_t *pThis);

void usage();
void set_variable(const char *var, const char *val);
void show_variable(const char *var);
